// The widgets of views, boxes, buttons and labels: making them, placing them in the tree, and
// their texts and state.
#include <interface/QtPeers.h>

#include <interface/SliderWidget.h>
#include <interface/ViewPeer.h>
#include <interface/ViewWidget.h>
#include <interface/WindowWidget.h>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <qdrawutil.h>

namespace peer {

// Holds one image for the whole paint, so the null test and the drawing see the same picture. The
// decoration is painted last and so lies over the picture.
void ViewWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QImage picture = fPeer->picture.Current();
    if (!picture.isNull())
        painter.drawImage(0, 0, picture);
    PaintDecoration(painter);
}

// Reads the border style that SetBorder stored in the peer; both run on the GUI thread, so no lock
// is needed.
void BoxWidget::PaintDecoration(QPainter& painter)
{
    const QRect area = rect();
    switch (fPeer->gui.border) {
    case B_PLAIN_BORDER:
        painter.setPen(palette().color(QPalette::Mid));
        // A one-pixel pen draws the right and bottom lines one pixel beyond the rectangle's size.
        // For a 50 × 20 widget the rectangle is therefore 49 × 19, which puts those lines on
        // column 49 and row 19, the last ones inside.
        painter.drawRect(area.adjusted(0, 0, -1, -1));
        break;
    case B_FANCY_BORDER:
        qDrawShadePanel(&painter, area, palette(), true, 1);
        break;
    case B_NO_BORDER:
        break;
    }
}

namespace {

// Makes the object without a parent; SetParent places it in the tree later. The raw peer pointer
// kept by some of the objects stays good because Destroy deletes the object while it still holds
// the peer. A kind without a case gives null.
QObject* MakeObject(ViewPeer* peer, peer_kind kind)
{
    switch (kind) {
    case peer_kind::view:
        return new ViewWidget(peer);
    case peer_kind::box:
        return new BoxWidget(peer);
    case peer_kind::button: {
        auto* button = new QPushButton();
        // Tab reaches the button, but a click does not take the keyboard focus from the widget
        // that has it.
        button->setFocusPolicy(Qt::TabFocus);
        button->setAutoDefault(false);
        // The invocation is read at the click, not here, so a later SetInvocation takes effect.
        // With the button as context object the connection ends when the button does.
        QObject::connect(button, &QPushButton::clicked, button, [peer] { Invoke(peer, peer->gui.invocation); });
        return button;
    }
    case peer_kind::slider:
        return new SliderWidget(peer);
    case peer_kind::string_view: {
        auto* label = new QLabel();
        // Without this QLabel guesses the format, and a text such as "<b>" would be taken as
        // markup instead of being shown.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return label;
    }
    case peer_kind::menu_bar: {
        auto* bar = new QMenuBar();
        // Keeps the bar inside the window on desktops that would otherwise show it elsewhere.
        bar->setNativeMenuBar(false);
        return bar;
    }
    case peer_kind::menu:
        return new QMenu();
    case peer_kind::window:
        return new WindowWidget(peer);
    }
    return nullptr;
}

}  // namespace

// Returns before the widget exists: the object is filled in when the posted call runs. The setters
// below therefore look the object up inside their own posted calls, and the captured pointer keeps
// the peer alive until then.
std::shared_ptr<ViewPeer> Create(peer_kind kind, BRect frame, uint32)
{
    auto made = std::make_shared<ViewPeer>(kind);
    gui::Post([made, kind, frame] {
        QObject* object = MakeObject(made.get(), kind);
        made->gui.object = object;
        if (auto* widget = qobject_cast<QWidget*>(object)) {
            // A menu takes its size from its entries and its place when it opens, so the frame is
            // not applied to it.
            if (kind != peer_kind::menu)
                widget->setGeometry(ToQRect(frame));
        }
    });
    return made;
}

void Destroy(const std::shared_ptr<ViewPeer>& view)
{
    if (!view)
        return;
    gui::Post([view] {
        // Deleted now, while this call still holds the peer that the object points to.
        delete view->gui.object.data();
    });
}

void SetParent(const std::shared_ptr<ViewPeer>& view, const std::shared_ptr<ViewPeer>& parent)
{
    if (!view)
        return;
    gui::Post([view, parent] {
        auto* widget = qobject_cast<QWidget*>(view->gui.object.data());
        if (widget == nullptr)
            return;
        QWidget* parentWidget = parent ? qobject_cast<QWidget*>(parent->gui.object.data()) : nullptr;
        // QWidget::setParent moves the widget to (0, 0) of its new parent, so the geometry is
        // saved before and put back after.
        const QRect geometry = widget->geometry();
        widget->setParent(parentWidget);
        widget->setGeometry(geometry);
        // setParent also leaves the widget hidden, so a visible view must be shown again. Without
        // a parent it stays hidden, since a parentless widget would open as a window of its own.
        if (parentWidget != nullptr && view->gui.visible)
            widget->show();
    });
}

void SetGeometry(const std::shared_ptr<ViewPeer>& view, BRect frame)
{
    With<QWidget>(view, [frame](ViewPeer*, QWidget* widget) { widget->setGeometry(ToQRect(frame)); });
}

void SetVisible(const std::shared_ptr<ViewPeer>& view, bool visible)
{
    With<QWidget>(view, [visible](ViewPeer* peer, QWidget* widget) {
        // Recorded even when the widget has no parent yet; SetParent reads it once there is one.
        peer->gui.visible = visible;
        if (widget->parentWidget() != nullptr)
            widget->setVisible(visible);
    });
}

void SetTarget(const std::shared_ptr<ViewPeer>& view, const std::shared_ptr<LooperPort>& port, BHandler* handler)
{
    if (!view)
        return;
    // The peer and the posted call hold the port weakly, so neither keeps it alive after its owner
    // lets go.
    std::weak_ptr<LooperPort> weak = port;
    gui::Post([view, weak, handler] {
        view->gui.port = weak;
        view->gui.handler = handler;
    });
}

// Unlike the setters, this reads the object at once, so it belongs on the GUI thread. It gives
// null until the call posted by Create has run.
QWidget* WidgetOf(const std::shared_ptr<ViewPeer>& view)
{
    return view ? qobject_cast<QWidget*>(view->gui.object.data()) : nullptr;
}

void SetBorder(const std::shared_ptr<ViewPeer>& box, border_style border)
{
    With<QWidget>(box, [border](ViewPeer* peer, QWidget* widget) {
        peer->gui.border = border;
        widget->update();
    });
}

void SetLabel(const std::shared_ptr<ViewPeer>& view, const std::string& label)
{
    if (!view)
        return;
    gui::Post([view, text = QString::fromStdString(label)] {
        QObject* object = view->gui.object.data();
        if (auto* button = qobject_cast<QPushButton*>(object))
            button->setText(text);
        else if (auto* slider = dynamic_cast<SliderWidget*>(object))
            slider->SetLabel(text);
        else if (auto* menu = qobject_cast<QMenu*>(object))
            menu->setTitle(text);
    });
}

void SetText(const std::shared_ptr<ViewPeer>& view, const std::string& text)
{
    With<QLabel>(view, [text = QString::fromStdString(text)](ViewPeer*, QLabel* label) {
        // A text wider than its view is set a little smaller, down to a legible limit, rather
        // than cut: the views keep the sizes the program gave them.
        constexpr qreal kSmallestPoints = 6;
        // Starts from the application's font, not the label's present one, so a short text set
        // after a long one regains the full size.
        QFont font = QApplication::font(label);
        // Goes down in half points, for example 9, 8.5, 8, until the text fits or the size is no
        // longer above 6. The width is the label's at this moment; a later resize does not repeat
        // the fitting.
        while (font.pointSizeF() > kSmallestPoints && QFontMetrics(font).horizontalAdvance(text) > label->width())
            font.setPointSizeF(font.pointSizeF() - 0.5);
        label->setFont(font);
        label->setText(text);
    });
}

void SetAlignment(const std::shared_ptr<ViewPeer>& view, alignment align)
{
    With<QLabel>(view, [align](ViewPeer*, QLabel* label) {
        const Qt::Alignment horizontal = align == B_ALIGN_RIGHT    ? Qt::AlignRight
                                         : align == B_ALIGN_CENTER ? Qt::AlignHCenter
                                                                   : Qt::AlignLeft;
        // setAlignment replaces both directions, so the vertical centring has to be given again.
        label->setAlignment(horizontal | Qt::AlignVCenter);
    });
}

void SetEnabled(const std::shared_ptr<ViewPeer>& view, bool enabled)
{
    if (!view)
        return;
    // Not done through With<QWidget>, because the object can be a QAction, which is not a widget.
    gui::Post([view, enabled] {
        if (auto* widget = qobject_cast<QWidget*>(view->gui.object.data()))
            widget->setEnabled(enabled);
        else if (auto* action = qobject_cast<QAction*>(view->gui.object.data()))
            action->setEnabled(enabled);
    });
}

void SetInvocation(const std::shared_ptr<ViewPeer>& view, const BMessage* message)
{
    if (!view)
        return;
    // Copied before returning, so the caller may change or delete its message. Null leaves the
    // copy empty, which clears the invocation.
    std::optional<BMessage> copy;
    if (message != nullptr)
        copy = *message;
    gui::Post([view, copy = std::move(copy)] { view->gui.invocation = copy; });
}

}  // namespace peer
