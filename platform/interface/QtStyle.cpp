// The desktop's look as the program sees it: the sliders' style and the interface colours.
#include <interface/ClickToPositionStyle.h>

#include <app/GuiThread.h>
#include <interface/GraphicsDefs.h>

#include <QApplication>
#include <QPalette>
#include <QPointer>

#include <mutex>

namespace peer {

int ClickToPositionStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                    QStyleHintReturn* returnData) const
{
    if (hint == SH_Slider_AbsoluteSetButtons)
        return int(Qt::LeftButton | Qt::MiddleButton);
    if (hint == SH_Slider_PageSetButtons)
        return int(Qt::NoButton);
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

ClickToPositionStyle* ClickToPositionStyle::Shared()
{
    static QPointer<ClickToPositionStyle> style;
    if (style.isNull()) {
        style = new ClickToPositionStyle;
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
