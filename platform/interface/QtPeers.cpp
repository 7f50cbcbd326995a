/*
 * Carries the interface kit's calls to Qt objects and the user's actions back as messages.
 * Functions in the peer namespace mostly copy their arguments into work posted to the GUI thread,
 * which finds the object through the ViewPeer and skips the work if there is none; so Create has
 * to come before the calls that configure a view. Events and signals travel the other way: the
 * widgets build messages and post them to the peer's port. Pictures take a separate path: Publish
 * copies a canvas into the peer under a mutex, and the widget's paint event picks it up.
 */
#include <interface/QtPeers.h>

#include <app/AppDefs.h>
#include <app/GuiThread.h>
#include <app/LooperPort.h>
#include <app/Message.h>
#include <interface/Bitmap.h>
#include <interface/Slider.h>
#include <kernel/OS.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QWindow>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QWidget>
#include <qdrawutil.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cmath>
#include <mutex>
#include <deque>
#include <optional>

// The Qt side of a view, window, menu or menu item.
struct ViewPeer {
    explicit ViewPeer(peer_kind kind_) : kind(kind_) {}

    // Fixed at construction, so ShowsCanvas can read it on any thread without a lock. Menu items
    // have no kind of their own and use the menu's.
    const peer_kind kind;

    // The picture a drawing view shows; written by the thread that holds the window lock,
    // read by the GUI thread when it paints.
    std::mutex pictureMutex;
    // A QImage copy shares its pixels, so a paint that took a copy of this one keeps the buffer in
    // use after the mutex is released. Publish checks for that before it writes.
    QImage picture;
    QImage spare;  // the buffer that took the previous turn, while a paint may still hold it

    // Windows: whether the window is active; written by the GUI thread, read by any.
    std::atomic<bool> active{false};

    // GUI thread only from here on.
    QPointer<QObject> object;
    // Weak, so that a peer does not keep the port of a finished looper alive.
    std::weak_ptr<LooperPort> port;
    BHandler* handler = nullptr;  // receives value changes; the target of nothing else
    std::optional<BMessage> invocation;
    std::optional<BMessage> modification;
    bigtime_t snoozeAmount = 20000;  // microseconds between two modification messages
    // The system_time() of the last drag message; 0 until there was one, which lets the first
    // through. It is not reset between drags, so the spacing holds from one drag to the next.
    bigtime_t lastModification = 0;
    bool marked = false;
    // What the program asked for, remembered while the widget has no parent: showing it then would
    // open it as a window of its own. SetParent applies it later.
    bool visible = true;
    rgb_color viewColor{216, 216, 216, 255};
    border_style border = B_FANCY_BORDER;
    // The last window sizes the window asked for itself, newest last. A resize event of one of
    // these sizes is an echo of a request (the window system may send one late or twice), not a
    // user's resize; a size of the user's own clears them.
    std::deque<QSize> requestedSizes;
};

// The drawing side's own image. Publish copies it out, so drawing can go on in it while the GUI
// thread paints the copy.
struct ViewCanvas {
    QImage image;
};

namespace {

QColor ToQColor(rgb_color color) { return QColor(color.red, color.green, color.blue, color.alpha); }

// Inclusive frame to widget geometry: (l, t, r, b) covers r − l + 1 by b − t + 1 pixels.
QRect ToQRect(BRect frame)
{
    // The edges are rounded first and the size is taken from the rounded edges, so views that
    // share an edge still meet. A frame from 10.4 to 19.6 becomes 10 to 20, which is 11 pixels
    // wide; a frame whose right edge lies one or more below its left has width 0.
    const int left = int(std::lround(frame.left));
    const int top = int(std::lround(frame.top));
    return QRect(left, top, std::max(0, int(std::lround(frame.right)) - left + 1),
                 std::max(0, int(std::lround(frame.bottom)) - top + 1));
}

// Locking the weak pointer keeps the port alive for the length of the post. With no port set, or
// once it is gone, the message is dropped silently.
void Send(ViewPeer* peer, BMessage message, BHandler* target = nullptr)
{
    if (auto port = peer->port.lock())
        port->Post(std::make_unique<BMessage>(std::move(message)), target);
}

// Posts the view's message as an invocation: with "when" (by default now) and "source".
void Invoke(ViewPeer* peer, const std::optional<BMessage>& message, bigtime_t when = system_time())
{
    if (!message)
        return;
    // The stored message is a template sent at every invocation, so the extra fields go into a
    // copy and do not pile up in it.
    BMessage copy(*message);
    copy.AddInt64("when", when);
    copy.AddPointer("source", peer->handler);
    Send(peer, std::move(copy));
}

// Tells the control itself about the user's new value. Callers send this before Invoke, so the
// control's update is posted ahead of the program's message.
void SendValue(ViewPeer* peer, int value)
{
    if (peer->handler == nullptr)
        return;
    BMessage message(peer::kValueChangedByUser);
    message.AddInt32("be:value", value);
    Send(peer, std::move(message), peer->handler);
}

// A view that shows what it draws.
class ViewWidget : public QWidget {
public:
    explicit ViewWidget(ViewPeer* peer) : fPeer(peer) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QImage picture;
        {
            // The lock covers just the shallow copy, so a slow paint does not hold up Publish. The
            // copy also marks the buffer as shared, which keeps Publish from overwriting it during
            // the drawing below.
            std::lock_guard<std::mutex> lock(fPeer->pictureMutex);
            picture = fPeer->picture;
        }
        // Null until the first Publish; the widget then shows its background and decoration alone.
        if (!picture.isNull())
            painter.drawImage(0, 0, picture);
        // Painted last so that the border lies on top of the picture.
        PaintDecoration(painter);
    }

    virtual void PaintDecoration(QPainter&) {}

    // Raw because a shared pointer here would form no part of the peer's own lifetime: Destroy's
    // posted work holds the peer while it deletes the widget.
    ViewPeer* fPeer;  // outlives the widget: the widget is deleted before the peer lets go
};

class BoxWidget : public ViewWidget {
public:
    using ViewWidget::ViewWidget;

protected:
    void PaintDecoration(QPainter& painter) override
    {
        const QRect area = rect();
        switch (fPeer->border) {
        case B_PLAIN_BORDER:
            painter.setPen(palette().color(QPalette::Mid));
            // A one-pixel pen draws the right and bottom edges at x + width and y + height, one
            // pixel beyond the rectangle. Shrunk by one, a box 100 pixels wide is outlined in
            // columns 0 to 99.
            painter.drawRect(area.adjusted(0, 0, -1, -1));
            break;
        case B_FANCY_BORDER:
            // The last two arguments ask for a sunken panel with lines one pixel wide.
            qDrawShadePanel(&painter, area, palette(), true, 1);
            break;
        case B_NO_BORDER:
            break;
        }
    }
};

// Text of a key press as the platform sends it: special keys as one-byte codes.
QByteArray KeyBytes(const QKeyEvent* event)
{
    // Return and Enter give the same byte; a receiver that must tell them apart has to use the
    // message's "key".
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QByteArray(1, char(B_RETURN));
    case Qt::Key_Backspace:
        return QByteArray(1, char(B_BACKSPACE));
    case Qt::Key_Tab:
        return QByteArray(1, char(B_TAB));
    case Qt::Key_Escape:
        return QByteArray(1, char(B_ESCAPE));
    case Qt::Key_Left:
        return QByteArray(1, char(B_LEFT_ARROW));
    case Qt::Key_Right:
        return QByteArray(1, char(B_RIGHT_ARROW));
    case Qt::Key_Up:
        return QByteArray(1, char(B_UP_ARROW));
    case Qt::Key_Down:
        return QByteArray(1, char(B_DOWN_ARROW));
    case Qt::Key_Delete:
        return QByteArray(1, char(B_DELETE));
    case Qt::Key_Home:
        return QByteArray(1, char(B_HOME));
    case Qt::Key_End:
        return QByteArray(1, char(B_END));
    case Qt::Key_PageUp:
        return QByteArray(1, char(B_PAGE_UP));
    case Qt::Key_PageDown:
        return QByteArray(1, char(B_PAGE_DOWN));
    case Qt::Key_Insert:
        return QByteArray(1, char(B_INSERT));
    default:
        // All function keys give this one byte, since Qt has no text for them that could serve
        // instead.
        if (event->key() >= Qt::Key_F1 && event->key() <= Qt::Key_F35)
            return QByteArray(1, char(B_FUNCTION_KEY));
        return event->text().toUtf8();
    }
}

// The widget of a window. It reports close requests, resizes, activation and key presses to the
// window's looper and leaves the decisions there.
class WindowWidget : public QWidget {
public:
    explicit WindowWidget(ViewPeer* peer) : fPeer(peer)
    {
        // Lets the window itself hold the keyboard focus, so that keyPressEvent gets the keys. The
        // child controls fit in with this: buttons take focus by Tab alone and sliders not at all,
        // so clicking them leaves the keys with the window.
        setFocusPolicy(Qt::StrongFocus);
        // The window system's keyboard focus decides: Qt's own idea of the active widget window
        // can be left behind by a dialog that closed.
        QObject::connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] { RefreshActive(); });
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // The window decides; it hides and deletes this widget when it quits.
        event->ignore();
        Send(fPeer, BMessage(B_QUIT_REQUESTED));
    }

    void resizeEvent(QResizeEvent* event) override
    {
        std::deque<QSize>& requested = fPeer->requestedSizes;
        // A matching size stays in the list, so a second echo of the same request is recognised
        // too.
        if (std::find(requested.begin(), requested.end(), event->size()) != requested.end())
            return;
        requested.clear();
        BMessage message(B_WINDOW_RESIZED);
        message.AddInt64("when", system_time());
        // The platform's sizes are inclusive: a widget 640 pixels wide is reported as 639.
        // ResizeWindow adds the 1 back.
        message.AddFloat("width", float(event->size().width() - 1));
        message.AddFloat("height", float(event->size().height() - 1));
        Send(fPeer, std::move(message));
    }

    void changeEvent(QEvent* event) override
    {
        // A second trigger beside the focus signal; RefreshActive sorts out the repeats.
        if (event->type() == QEvent::ActivationChange)
            RefreshActive();
        QWidget::changeEvent(event);
    }

    void RefreshActive()
    {
        // The handle is null until the native window exists, and focusWindow() is null when no
        // window of the application has the focus. Without the first test the two nulls would
        // compare equal and count as active.
        const bool active = windowHandle() != nullptr && QGuiApplication::focusWindow() == windowHandle();
        // The exchange stores the new state and yields the old one in a single step, so the
        // message goes out on a change alone, however many triggers report it.
        if (fPeer->active.exchange(active) != active) {
            BMessage message(B_WINDOW_ACTIVATED);
            message.AddBool("active", active);
            Send(fPeer, std::move(message));
        }
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        // Ctrl combinations belong to menu shortcuts.
        const QByteArray bytes = KeyBytes(event);
        // Keys that make no message go on to QWidget instead of being swallowed, so Qt's own
        // handling still sees them.
        if ((event->modifiers() & Qt::ControlModifier) || bytes.isEmpty()) {
            QWidget::keyPressEvent(event);
            return;
        }
        BMessage message(B_KEY_DOWN);
        message.AddInt64("when", system_time());
        message.AddString("bytes", bytes.constData());
        // Qt's key code replaces the scan code where the platform reports 0.
        message.AddInt32("key", event->nativeScanCode() != 0 ? int32(event->nativeScanCode()) : int32(event->key()));
        uint32 modifiers = 0;
        if (event->modifiers() & Qt::ShiftModifier)
            modifiers |= B_SHIFT_KEY;
        if (event->modifiers() & Qt::AltModifier)
            modifiers |= B_OPTION_KEY;
        message.AddInt32("modifiers", int32(modifiers));
        message.AddInt32("be:key_repeat", event->isAutoRepeat() ? 1 : 0);
        Send(fPeer, std::move(message));
    }

private:
    ViewPeer* fPeer;
};

// The application's style, except that the left button on a slider's bar puts the thumb at the
// click and starts dragging it there (Qt's own styles page toward the click).
class ClickToPositionStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        // The hint's value is a set of mouse buttons. Those named here move the thumb straight to
        // the click.
        if (hint == SH_Slider_AbsoluteSetButtons)
            return int(Qt::LeftButton | Qt::MiddleButton);
        // Emptied to match: a button left in this set would page toward the click.
        if (hint == SH_Slider_PageSetButtons)
            return int(Qt::NoButton);
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    // One for every slider, made on the GUI thread, deleted with the application.
    static ClickToPositionStyle* Shared()
    {
        // The guarded pointer turns null when the application deletes the style, so a later call
        // makes a new one instead of returning a dangling pointer.
        static QPointer<ClickToPositionStyle> style;
        if (style.isNull()) {
            style = new ClickToPositionStyle;
            // QWidget::setStyle takes no ownership, so the application is made the owner.
            style->setParent(qApp);
        }
        return style.data();
    }
};

// Qt's slider with a click on the bar handled as the start of a drag from the click: the thumb
// jumps there, and the release sends the invocation as after any drag. Pressing() is true while
// Qt handles the press, when the jump's value change comes before the slider counts as down.
class BarSlider : public QSlider {
public:
    explicit BarSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) { setStyle(ClickToPositionStyle::Shared()); }

    bool Pressing() const { return fPressing; }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // valueChanged is emitted from inside the base class's call, so the flag has to be set
        // just around it for UserChanged to see it.
        fPressing = true;
        QSlider::mousePressEvent(event);
        fPressing = false;
    }

private:
    bool fPressing = false;
};

// A slider: its label above the bar, hash marks above the bar.
class SliderWidget : public QWidget {
public:
    explicit SliderWidget(ViewPeer* peer) : fPeer(peer), fLabel(new QLabel(this)), fSlider(new BarSlider(this))
    {
        // Keeps a click on the slider from taking the keyboard away from the window.
        fSlider->setFocusPolicy(Qt::NoFocus);
        fSlider->setTickPosition(QSlider::NoTicks);
        fLabel->setTextFormat(Qt::PlainText);
        // Changes made by the program run with signals blocked, so what arrives here is the user's
        // doing.
        QObject::connect(fSlider, &QSlider::valueChanged, fSlider, [this](int value) { UserChanged(value); });
        QObject::connect(fSlider, &QSlider::sliderReleased, fSlider, [this] {
            // Sent without regard to the snooze amount: the drag's last change may have been held
            // back, and this makes sure that the final value arrives before the invocation.
            SendValue(fPeer, fSlider->value());
            Invoke(fPeer, fPeer->invocation);
        });
    }

    QSlider* Slider() const { return fSlider; }
    QLabel* Label() const { return fLabel; }

    void SetLabel(const QString& label)
    {
        fLabel->setText(label);
        Arrange();
    }

    void SetHashMarks(int location, int count)
    {
        // Fewer than two marks cannot span the range, so they count as none.
        fSlider->setTickPosition(location == B_HASH_MARKS_NONE || count < 2 ? QSlider::NoTicks
                                 : location == B_HASH_MARKS_TOP          ? QSlider::TicksAbove
                                 : location == B_HASH_MARKS_BOTTOM       ? QSlider::TicksBelow
                                                                         : QSlider::TicksBothSides);
        // Read at the time of the call, so the range has to be set before the hash marks.
        const int range = fSlider->maximum() - fSlider->minimum();
        // The marks include both ends, so count marks make count - 1 gaps: 5 marks over 0 to 100
        // give an interval of 25. The lower bound of 1 serves ranges with fewer steps than gaps,
        // because Qt takes 0 as "choose an interval itself".
        fSlider->setTickInterval(count > 1 ? std::max(1, int(std::lround(double(range) / (count - 1)))) : 0);
    }

    void SetValueQuietly(int value)
    {
        if (fSlider->isSliderDown())
            return;  // the user's drag wins
        // Without this the program's own change would come back through UserChanged as the user's
        // and send an invocation.
        QSignalBlocker block(fSlider);
        fSlider->setValue(value);
    }

protected:
    void resizeEvent(QResizeEvent*) override { Arrange(); }

private:
    void Arrange()
    {
        // An empty label takes no room. In a view 40 pixels high, a label of 16 leaves the slider
        // 24 pixels from y = 16; a view lower than its label leaves it 0.
        const int labelHeight = fLabel->text().isEmpty() ? 0 : fLabel->sizeHint().height();
        fLabel->setGeometry(0, 0, width(), labelHeight);
        fSlider->setGeometry(0, labelHeight, width(), std::max(0, height() - labelHeight));
    }

    // Splits the user's changes in two. During a drag they are spaced out and send the
    // modification message, and the release sends the invocation. Other changes, such as a wheel
    // step, have no release to wait for and send the invocation at once.
    void UserChanged(int value)
    {
        if (fSlider->isSliderDown() || fSlider->Pressing()) {
            const bigtime_t now = system_time();
            // With 20000 microseconds, after a message at 1000000 a change at 1015000 is dropped
            // and one at 1020000 is sent. Dropped values are not queued.
            if (fPeer->lastModification != 0 && now - fPeer->lastModification < fPeer->snoozeAmount)
                return;
            fPeer->lastModification = now;
            SendValue(fPeer, value);
            // Stamped with the time the spacing was judged by, so that two messages' "when"
            // are never closer than the snooze amount.
            Invoke(fPeer, fPeer->modification, now);
        } else {
            SendValue(fPeer, value);
            Invoke(fPeer, fPeer->invocation);
        }
    }

    ViewPeer* fPeer;
    QLabel* fLabel;
    BarSlider* fSlider;
};

QKeySequence ShortcutFor(char shortcut, uint32 modifiers)
{
    if (shortcut == 0)
        return QKeySequence();
    // Upper case because Qt names letter keys by their capitals; a lower-case code would match no
    // letter key.
    QKeyCombination combination(Qt::ControlModifier,
                                Qt::Key(QChar(shortcut).toUpper().unicode()));
    // Starts from Ctrl whatever modifiers holds, so a plain 0 still gives Ctrl with the character.
    Qt::KeyboardModifiers extra = Qt::ControlModifier;
    if (modifiers & B_SHIFT_KEY)
        extra |= Qt::ShiftModifier;
    if (modifiers & B_OPTION_KEY)
        extra |= Qt::AltModifier;
    return QKeySequence(QKeyCombination(extra, combination.key()));
}

// Makes the Qt object for a kind, without a parent; SetParent or AddSubmenu attaches it later.
// Callbacks keep the raw peer pointer, so the peer has to outlive the object. GUI thread only.
QObject* MakeObject(ViewPeer* peer, peer_kind kind)
{
    switch (kind) {
    case peer_kind::view:
        return new ViewWidget(peer);
    case peer_kind::box:
        return new BoxWidget(peer);
    case peer_kind::button: {
        auto* button = new QPushButton();
        button->setFocusPolicy(Qt::TabFocus);
        button->setAutoDefault(false);
        // The invocation is looked up at the click, so a message set after the button was made is
        // the one sent.
        QObject::connect(button, &QPushButton::clicked, button, [peer] { Invoke(peer, peer->invocation); });
        return button;
    }
    case peer_kind::slider:
        return new SliderWidget(peer);
    case peer_kind::string_view: {
        auto* label = new QLabel();
        // Qt would otherwise guess the format and could read text with tags in it as markup.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return label;
    }
    case peer_kind::menu_bar: {
        auto* bar = new QMenuBar();
        // Keeps the bar inside the window, where its frame puts it, on desktops that would move it
        // to a shared bar.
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

// Runs work on the peer's object once it exists, on the GUI thread.
template <typename Object, typename Work>
void With(const std::shared_ptr<ViewPeer>& peer, Work work)
{
    if (!peer)
        return;
    // The shared pointer keeps the peer alive until the work has run. The object is looked up then
    // and not now, because it may not have been made yet or may be deleted in between; a missing
    // object or one of another type skips the work.
    gui::Post([peer, work = std::move(work)]() mutable {
        if (auto* object = qobject_cast<Object*>(peer->object.data()))
            work(peer.get(), object);
    });
}

// These values stand when there is no QApplication to ask for its palette.
rgb_color gPanelColor{216, 216, 216, 255};
rgb_color gTextColor{0, 0, 0, 255};
std::once_flag gColorsRead;

}  // namespace

rgb_color ui_color(color_which which)
{
    // The palette is read once, on the first call from any thread; call_once makes the other
    // callers wait and then see the stored colours.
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
    // Any value other than the panel text colour gets the panel's background colour.
    return which == B_PANEL_TEXT_COLOR ? gTextColor : gPanelColor;
}

namespace peer {

// Returns the peer while its widget may still be waiting to be made; the thread that calls this
// must not count on the object. The last argument is not used.
std::shared_ptr<ViewPeer> Create(peer_kind kind, BRect frame, uint32)
{
    auto made = std::make_shared<ViewPeer>(kind);
    gui::Post([made, kind, frame] {
        QObject* object = MakeObject(made.get(), kind);
        made->object = object;
        if (auto* widget = qobject_cast<QWidget*>(object)) {
            // A menu is a pop-up that gets its place when it opens, so a frame has no meaning for
            // it.
            if (kind != peer_kind::menu)
                widget->setGeometry(ToQRect(frame));
        }
    });
    return made;
}

// The guarded pointer in the peer clears itself on deletion, so work posted later finds no object
// and does nothing. The same holds for child widgets, which Qt deletes with their parent:
// destroying their peers afterwards deletes null.
void Destroy(const std::shared_ptr<ViewPeer>& view)
{
    if (!view)
        return;
    gui::Post([view] {
        // Deleted now, while this call still holds the peer that the object points to.
        delete view->object.data();
    });
}

void SetParent(const std::shared_ptr<ViewPeer>& view, const std::shared_ptr<ViewPeer>& parent)
{
    if (!view)
        return;
    gui::Post([view, parent] {
        auto* widget = qobject_cast<QWidget*>(view->object.data());
        if (widget == nullptr)
            return;
        QWidget* parentWidget = parent ? qobject_cast<QWidget*>(parent->object.data()) : nullptr;
        // Saved because setParent moves the widget to (0, 0) of its new parent.
        const QRect geometry = widget->geometry();
        widget->setParent(parentWidget);
        widget->setGeometry(geometry);
        // Changing the parent hides a widget, so it has to be shown again, unless the program hid
        // it. Without a parent it stays hidden, as it would become a window.
        if (parentWidget != nullptr && view->visible)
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
        // Recorded even if the widget cannot be shown yet; SetParent reads it when a parent comes.
        peer->visible = visible;
        if (widget->parentWidget() != nullptr)
            widget->setVisible(visible);
    });
}

void SetTarget(const std::shared_ptr<ViewPeer>& view, const std::shared_ptr<LooperPort>& port, BHandler* handler)
{
    if (!view)
        return;
    // Made weak before it is captured, so that queued work does not prolong the port's life
    // either.
    std::weak_ptr<LooperPort> weak = port;
    gui::Post([view, weak, handler] {
        // Port and handler change in one step on the GUI thread, so no event can pair the new
        // handler with the old port.
        view->port = weak;
        view->handler = handler;
    });
}

void SetViewColor(const std::shared_ptr<ViewPeer>& view, rgb_color color)
{
    With<QWidget>(view, [color](ViewPeer* peer, QWidget* widget) {
        peer->viewColor = color;
        widget->update();
    });
}

void SetTitle(const std::shared_ptr<ViewPeer>& window, const std::string& title)
{
    With<QWidget>(window, [title](ViewPeer*, QWidget* widget) { widget->setWindowTitle(QString::fromStdString(title)); });
}

void SetSizeLimits(const std::shared_ptr<ViewPeer>& window, float minWidth, float maxWidth, float minHeight, float maxHeight)
{
    // Inclusive sizes to pixels: 639 becomes 640 and -1 becomes 0. Limits meant as "unbounded" are
    // cut to the largest size Qt accepts.
    auto pixels = [](float size) { return int(std::clamp<double>(std::lround(size) + 1.0, 0, QWIDGETSIZE_MAX)); };
    With<QWidget>(window, [=](ViewPeer*, QWidget* widget) {
        widget->setMinimumSize(pixels(minWidth), pixels(minHeight));
        widget->setMaximumSize(pixels(maxWidth), pixels(maxHeight));
    });
}

void ResizeWindow(const std::shared_ptr<ViewPeer>& window, float width, float height)
{
    const QSize size(int(std::lround(width)) + 1, int(std::lround(height)) + 1);
    With<QWidget>(window, [size](ViewPeer* peer, QWidget* widget) {
        // An unchanged size brings no resize event, so there is no echo to remember.
        if (widget->size() == size)
            return;
        constexpr size_t kRememberedSizes = 16;
        // Remembered before the resize, because resizeEvent can run inside the call below and has
        // to find the size there.
        peer->requestedSizes.push_back(size);
        // Bounds the list: a seventeenth request drops the oldest.
        if (peer->requestedSizes.size() > kRememberedSizes)
            peer->requestedSizes.pop_front();
        widget->resize(size);
    });
}

void MoveWindow(const std::shared_ptr<ViewPeer>& window, float x, float y)
{
    With<QWidget>(window, [x, y](ViewPeer*, QWidget* widget) { widget->move(int(std::lround(x)), int(std::lround(y))); });
}

void ShowWindow(const std::shared_ptr<ViewPeer>& window, bool show)
{
    With<QWidget>(window, [show](ViewPeer*, QWidget* widget) {
        if (!show) {
            widget->hide();
            return;
        }
        // Shown first, since raising and activating work on a visible window. The focus then goes
        // to the window itself, so that key presses reach its keyPressEvent.
        widget->show();
        widget->raise();
        widget->activateWindow();
        widget->setFocus(Qt::ActiveWindowFocusReason);
    });
}

void ActivateWindow(const std::shared_ptr<ViewPeer>& window)
{
    With<QWidget>(window, [](ViewPeer*, QWidget* widget) {
        widget->raise();
        widget->activateWindow();
    });
}

// Reads the atomic flag that RefreshActive keeps, without a trip to the GUI thread. A null window
// counts as inactive.
bool IsActive(const std::shared_ptr<ViewPeer>& window) { return window && window->active.load(); }

// GUI thread only, like the pointer it reads. Null for a null peer, for a menu item, and before
// the widget is made or after it is deleted.
QWidget* WidgetOf(const std::shared_ptr<ViewPeer>& view)
{
    return view ? qobject_cast<QWidget*>(view->object.data()) : nullptr;
}

ViewCanvas* CreateCanvas(BRect bounds, rgb_color color)
{
    auto* canvas = new ViewCanvas;
    const QRect area = ToQRect(bounds);
    // At least one pixel each way: a QImage with a side of 0 is null, and a painter cannot open
    // it.
    canvas->image = QImage(std::max(1, area.width()), std::max(1, area.height()), QImage::Format_RGB32);
    // A new QImage's memory is not initialised.
    canvas->image.fill(ToQColor(color));
    return canvas;
}

void DeleteCanvas(ViewCanvas* canvas) { delete canvas; }

// Just these two kinds paint a published picture; the others are drawn by Qt's own widgets.
bool ShowsCanvas(const std::shared_ptr<ViewPeer>& view)
{
    return view && (view->kind == peer_kind::view || view->kind == peer_kind::box);
}

bool CanvasFits(const ViewCanvas* canvas, BRect bounds)
{
    const QRect area = ToQRect(bounds);
    // Has to use the same lower bound as CreateCanvas. An empty view has a canvas of 1 x 1, and
    // compared with 0 x 0 it would never fit.
    return canvas->image.size() == QSize(std::max(1, area.width()), std::max(1, area.height()));
}

void ClearCanvas(ViewCanvas* canvas, rgb_color color) { canvas->image.fill(ToQColor(color)); }

void DrawBitmap(ViewCanvas* canvas, const BBitmap* bitmap, BRect rect)
{
    if (bitmap == nullptr || bitmap->Bits() == nullptr)
        return;
    const BRect bounds = bitmap->Bounds();
    // Wraps the bitmap's memory without copying it, so the bitmap has to stay as it is until the
    // drawing is done. Bounds are inclusive: a right edge of 1919 from 0 means 1920 pixels. The
    // row length is passed because rows may be padded.
    const QImage source(static_cast<const uchar*>(bitmap->Bits()), int(bounds.Width()) + 1, int(bounds.Height()) + 1,
                        bitmap->BytesPerRow(),
                        bitmap->ColorSpace() == B_RGBA32 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QPainter painter(&canvas->image);
    const QRectF target(rect.left, rect.top, rect.Width() + 1, rect.Height() + 1);
    // Enlarged pictures show their pixels as they are, for judging frames; reduced ones are
    // filtered so that they do not shimmer.
    painter.setRenderHint(QPainter::SmoothPixmapTransform,
                          target.width() < source.width() || target.height() < source.height());
    // At equal size the picture is placed by its corner alone, with no scaling.
    if (target.size() == QSizeF(source.size()))
        painter.drawImage(target.topLeft(), source);
    else
        painter.drawImage(target, source);
}

// Hands the canvas's picture to the GUI thread by copying it into the peer. The canvas is left
// unchanged, so the next drawing builds on it.
void Publish(const std::shared_ptr<ViewPeer>& view, const ViewCanvas* canvas)
{
    if (!view)
        return;
    {
        // Two buffers take turns: the copy goes into one that no paint holds, so that no new
        // buffer of a picture's size is made per frame (which leaves the heap fragmented).
        std::lock_guard<std::mutex> lock(view->pictureMutex);
        const QImage& source = canvas->image;
        // A buffer can be written if no other QImage shares it, which means no paint holds it, and
        // if size and format match. A null image fails the test, so the first call ends in the
        // last branch below.
        const auto reusable = [&source](const QImage& image) {
            return image.isDetached() && image.size() == source.size() && image.format() == source.format();
        };
        // If a paint holds the shown buffer and the spare is free, they trade places and the paint
        // keeps its pixels undisturbed.
        if (!reusable(view->picture) && reusable(view->spare))
            std::swap(view->picture, view->spare);
        if (reusable(view->picture))
            std::memcpy(view->picture.bits(), source.constBits(), size_t(source.sizeInBytes()));
        else {
            // Neither buffer is free. The shown one becomes the spare, to be used again once its
            // paint ends, unless its size no longer fits, as after a resize; then it is let go.
            view->spare = view->picture.size() == source.size() ? std::move(view->picture) : QImage();
            view->picture = source.copy();
        }
    }
    // Asked for after the lock is released. Qt may merge several requests into one paint, which
    // then shows the newest picture.
    With<QWidget>(view, [](ViewPeer*, QWidget* widget) { widget->update(); });
}

void SetBorder(const std::shared_ptr<ViewPeer>& box, border_style border)
{
    With<QWidget>(box, [border](ViewPeer* peer, QWidget* widget) {
        peer->border = border;
        widget->update();
    });
}

void SetLabel(const std::shared_ptr<ViewPeer>& view, const std::string& label)
{
    if (!view)
        return;
    // Tries the kinds that have a label in turn; others are left alone. SliderWidget declares no
    // Qt meta-object of its own, so it needs dynamic_cast.
    gui::Post([view, text = QString::fromStdString(label)] {
        QObject* object = view->object.data();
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
        // Starts from the application's font and not the label's present one, so a short text
        // after a long one gets its full size back.
        QFont font = QApplication::font(label);
        // Goes down in half points: from 9 at most six steps to 6, where a text that is still too
        // wide is cut. The width is the label's at this moment.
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
        label->setAlignment(horizontal | Qt::AlignVCenter);
    });
}

void SetEnabled(const std::shared_ptr<ViewPeer>& view, bool enabled)
{
    if (!view)
        return;
    // Menu items are actions and not widgets, so both types are tried.
    gui::Post([view, enabled] {
        if (auto* widget = qobject_cast<QWidget*>(view->object.data()))
            widget->setEnabled(enabled);
        else if (auto* action = qobject_cast<QAction*>(view->object.data()))
            action->setEnabled(enabled);
    });
}

void SetInvocation(const std::shared_ptr<ViewPeer>& view, const BMessage* message)
{
    if (!view)
        return;
    // Copied on the caller's thread, because the caller may change or delete its message before
    // the posted work runs. Null leaves the copy empty, which turns the invocation off.
    std::optional<BMessage> copy;
    if (message != nullptr)
        copy = *message;
    gui::Post([view, copy = std::move(copy)] { view->invocation = copy; });
}

void SetModification(const std::shared_ptr<ViewPeer>& slider, const BMessage* message)
{
    if (!slider)
        return;
    // Copied for the same reason; an empty one stops the messages during a drag but not the value
    // changes.
    std::optional<BMessage> copy;
    if (message != nullptr)
        copy = *message;
    gui::Post([slider, copy = std::move(copy)] { slider->modification = copy; });
}

void SetSliderRange(const std::shared_ptr<ViewPeer>& slider, int32 minimum, int32 maximum)
{
    With<QWidget>(slider, [=](ViewPeer*, QWidget* widget) {
        if (auto* sliderWidget = dynamic_cast<SliderWidget*>(widget)) {
            // A narrower range can pull the value in, such as from 80 to a new maximum of 50;
            // unblocked, that would be reported as the user's change.
            QSignalBlocker block(sliderWidget->Slider());
            sliderWidget->Slider()->setRange(minimum, maximum);
        }
    });
}

void SetSliderValue(const std::shared_ptr<ViewPeer>& slider, int32 value)
{
    With<QWidget>(slider, [value](ViewPeer*, QWidget* widget) {
        if (auto* sliderWidget = dynamic_cast<SliderWidget*>(widget))
            sliderWidget->SetValueQuietly(value);
    });
}

void SetHashMarks(const std::shared_ptr<ViewPeer>& slider, int32 location, int32 count)
{
    With<QWidget>(slider, [=](ViewPeer*, QWidget* widget) {
        if (auto* sliderWidget = dynamic_cast<SliderWidget*>(widget))
            sliderWidget->SetHashMarks(location, count);
    });
}

void SetSnoozeAmount(const std::shared_ptr<ViewPeer>& slider, int32 microseconds)
{
    if (!slider)
        return;
    // With 0, no change during a drag is held back.
    gui::Post([slider, microseconds] { slider->snoozeAmount = microseconds; });
}

std::shared_ptr<ViewPeer> CreateAction(const std::string& label, char shortcut, uint32 modifiers, bool separator)
{
    auto made = std::make_shared<ViewPeer>(peer_kind::menu);
    gui::Post([made, text = QString::fromStdString(label), shortcut, modifiers, separator] {
        auto* action = new QAction(text);
        action->setSeparator(separator);
        action->setShortcut(ShortcutFor(shortcut, modifiers));
        // A raw pointer, because a shared one held by the action's connection would keep the peer
        // alive for as long as the action exists.
        ViewPeer* peer = made.get();
        QObject::connect(action, &QAction::triggered, action, [peer, action] {
            // By now Qt has already toggled the action, so the mark the program set is restored
            // before the message is sent.
            if (action->isCheckable())
                action->setChecked(peer->marked);  // the item's mark is the program's to change
            Invoke(peer, peer->invocation);
        });
        made->object = action;
    });
    return made;
}

void AddAction(const std::shared_ptr<ViewPeer>& menu, const std::shared_ptr<ViewPeer>& action)
{
    if (!menu || !action)
        return;
    gui::Post([menu, action] {
        auto* qaction = qobject_cast<QAction*>(action->object.data());
        QWidget* widget = qobject_cast<QWidget*>(menu->object.data());
        if (qaction == nullptr || widget == nullptr)
            return;
        // Gives the action an owner, as adding it to a widget does not.
        qaction->setParent(widget);
        widget->addAction(qaction);
    });
}

void AddSubmenu(const std::shared_ptr<ViewPeer>& parent, const std::shared_ptr<ViewPeer>& menu, const std::string& label)
{
    if (!parent || !menu)
        return;
    gui::Post([parent, menu, text = QString::fromStdString(label)] {
        auto* qmenu = qobject_cast<QMenu*>(menu->object.data());
        QWidget* widget = qobject_cast<QWidget*>(parent->object.data());
        if (qmenu == nullptr || widget == nullptr)
            return;
        qmenu->setTitle(text);
        // Keeps the menu's window flags, without which it would become an ordinary child widget.
        qmenu->setParent(widget, qmenu->windowFlags());
        if (auto* bar = qobject_cast<QMenuBar*>(widget))
            bar->addMenu(qmenu);
        else if (auto* up = qobject_cast<QMenu*>(widget))
            up->addMenu(qmenu);
    });
}

void SetMarked(const std::shared_ptr<ViewPeer>& action, bool marked)
{
    if (!action)
        return;
    gui::Post([action, marked] {
        // Kept in the peer as well as in the action, as the reference the triggered handler goes
        // back to.
        action->marked = marked;
        if (auto* qaction = qobject_cast<QAction*>(action->object.data())) {
            qaction->setCheckable(true);
            qaction->setChecked(marked);
        }
    });
}

float MenuBarHeight()
{
    static std::atomic<int> height{0};
    // The height is measured once and then served from the atomic to any thread; 0 stands for "not
    // measured".
    if (height == 0) {
        gui::Call([] {
            QMenuBar bar;
            bar.setNativeMenuBar(false);
            // An empty bar would not give the height of a bar with items, so a sample menu is
            // added before measuring.
            bar.addMenu("File");
            height = std::max(1, bar.sizeHint().height());
        });
    }
    return float(height.load());
}

}  // namespace peer
