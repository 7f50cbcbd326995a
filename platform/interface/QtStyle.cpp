// The desktop's look as the program sees it: the sliders' style and the interface colours.
#include <interface/SliderStyle.h>

#include <app/GuiThread.h>
#include <interface/GraphicsDefs.h>

#include <QApplication>
#include <QPalette>
#include <QPointer>
#include <QStyleOptionSlider>

#include <algorithm>
#include <mutex>

namespace peer {

int SliderStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                           QStyleHintReturn* returnData) const
{
    if (hint == SH_Slider_AbsoluteSetButtons)
        return int(Qt::LeftButton | Qt::MiddleButton);
    if (hint == SH_Slider_PageSetButtons)
        return int(Qt::NoButton);
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QRect SliderStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                  SubControl subControl, const QWidget* widget) const
{
    const QRect rect = QProxyStyle::subControlRect(control, option, subControl, widget);
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_Slider || slider == nullptr || slider->orientation != Qt::Horizontal
        || (subControl != SC_SliderHandle && subControl != SC_SliderGroove))
        return rect;
    // The rows the hash marks leave: the marks are drawn from the slider's edge as long as the
    // tick mark offset, and a row apart from the thumb.
    const int marks = proxy()->pixelMetric(PM_SliderTickmarkOffset, option, widget) + 1;
    int top = slider->rect.top(), bottom = slider->rect.bottom();
    if (slider->tickPosition & QSlider::TicksAbove)
        top += marks;
    if (slider->tickPosition & QSlider::TicksBelow)
        bottom -= marks;
    const QRect styleHandle = subControl == SC_SliderHandle
        ? rect
        : QProxyStyle::subControlRect(control, option, SC_SliderHandle, widget);
    if (bottom < top || (styleHandle.top() >= top && styleHandle.bottom() <= bottom))
        return rect;
    QRect handle = styleHandle;
    handle.setHeight(std::min(handle.height(), bottom - top + 1));
    handle.moveTop(std::clamp(handle.top(), top, bottom - handle.height() + 1));
    if (subControl == SC_SliderHandle)
        return handle;
    // The bar runs through the thumb's middle, thinner than the thumb.
    QRect groove = rect;
    groove.setHeight(std::max(1, std::min(groove.height(), handle.height() - 4)));
    groove.moveTop(handle.top() + (handle.height() - groove.height()) / 2);
    return groove;
}

SliderStyle* SliderStyle::Shared()
{
    static QPointer<SliderStyle> style;
    if (style.isNull()) {
        style = new SliderStyle;
        style->setParent(qApp);
    }
    return style.data();
}

}  // namespace peer

namespace {

// The palette's colours, read once from the GUI thread by the first ui_color; gColorsRead orders
// that write before every read.
std::once_flag gColorsRead;
rgb_color gPanelColor{216, 216, 216, 255};
rgb_color gTextColor{0, 0, 0, 255};

}  // namespace

rgb_color ui_color(color_which which)
{
    std::call_once(gColorsRead, [] {
        gui::Call([] {
            if (QApplication::instance() == nullptr)
                return;
            const QPalette palette = QApplication::palette();
            const QColor window = palette.color(QPalette::Window);
            const QColor text = palette.color(QPalette::WindowText);
            gPanelColor = rgb_color{uint8(window.red()), uint8(window.green()), uint8(window.blue()), 255};
            gTextColor = rgb_color{uint8(text.red()), uint8(text.green()), uint8(text.blue()), 255};
        });
    });
    return which == B_PANEL_TEXT_COLOR ? gTextColor : gPanelColor;
}
