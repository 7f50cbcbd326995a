/*
 * Turns Qt's close, resize, focus and key events into messages for the program's window, and
 * carries the window's own requests to its widget on the GUI thread. Sizes the program asked for
 * are remembered, so that the resize events they cause are not reported back as the user's. The
 * room on the screen is measured on the GUI thread and kept under a mutex, and the active state is
 * atomic, so other threads can read both without waiting for Qt. Sizes are inclusive on the
 * program's side: a width of 300 is 301 pixels here.
 */
#include <interface/WindowWidget.h>

#include <app/AppDefs.h>
#include <interface/QtKeys.h>
#include <interface/QtPeers.h>
#include <interface/ViewPeer.h>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace peer {

WindowWidget::WindowWidget(ViewPeer* peer) : fPeer(peer)
{
    // Lets the window widget itself take the keyboard, so that keys reach keyPressEvent when no
    // child has the focus.
    setFocusPolicy(Qt::StrongFocus);
    // The window system's keyboard focus decides: Qt's own idea of the active widget window can
    // be left behind by a dialog that closed.
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] { RefreshActive(); });
}

void WindowWidget::closeEvent(QCloseEvent* event)
{
    // The window decides; it hides and deletes this widget when it quits.
    event->ignore();
    Send(fPeer, BMessage(B_QUIT_REQUESTED));
}

void WindowWidget::resizeEvent(QResizeEvent* event)
{
    // Measured before the size is reported, so that a handler of the message that asks ScreenRoom
    // gets the new room.
    MeasureScreenRoom();
    std::deque<QSize>& requested = fPeer->gui.requestedSizes;
    // A match stays in the list, since the same size can arrive more than once. With 401 × 301 and
    // 501 × 301 requested, both pass silently in either order; a drag to 450 × 301 is reported and
    // empties the list, after which a drag back to 401 × 301 is reported too.
    if (std::find(requested.begin(), requested.end(), event->size()) != requested.end())
        return;
    requested.clear();
    ReportSize(event->size());
}

void WindowWidget::moveEvent(QMoveEvent* event)
{
    // Another place can be another screen, and the window manager's frame comes with a move.
    MeasureScreenRoom();
    QWidget::moveEvent(event);
}

void WindowWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The room cannot be measured while the window is hidden, so showing it is the first chance.
    MeasureScreenRoom();
}

void WindowWidget::ReportSize(QSize size)
{
    BMessage message(B_WINDOW_RESIZED);
    message.AddInt64("when", system_time());
    message.AddFloat("width", float(size.width() - 1));
    message.AddFloat("height", float(size.height() - 1));
    Send(fPeer, std::move(message));
}

// An available area of 1920 × 1040 with frame margins of 1 at the sides and bottom and 30 at the
// top leaves 1918 × 1009. While the window is hidden or has no screen the result is an empty size,
// which is stored as well and replaces the earlier room.
QSize WindowWidget::MeasureScreenRoom()
{
    QSize room;
    QWindow* handle = windowHandle();
    if (isVisible() && handle != nullptr && handle->screen() != nullptr)
        room = handle->screen()->availableGeometry().size().shrunkBy(handle->frameMargins());
    std::lock_guard<std::mutex> lock(fPeer->screenRoom.mutex);
    fPeer->screenRoom.largest = room;
    return room;
}

void WindowWidget::ResizeWithinScreen(QSize size)
{
    const QSize room = MeasureScreenRoom();
    // The minimum is applied last and so wins over the room. A request for 2001 × 1501 in a room
    // of 1918 × 1009 gives 1918 × 1009, but a minimum height of 1100 would make it 1918 × 1100.
    const QSize fitted = room.isEmpty() ? size : size.boundedTo(room).expandedTo(minimumSize());
    // Resizing to the present size causes no resize event, so nothing is remembered for it.
    if (this->size() != fitted) {
        constexpr size_t kRememberedSizes = 16;
        std::deque<QSize>& requested = fPeer->gui.requestedSizes;
        // Remembered before resize, which may deliver its event at once.
        requested.push_back(fitted);
        // Requests that never match an event would pile up, so the oldest is dropped beyond 16.
        if (requested.size() > kRememberedSizes)
            requested.pop_front();
        resize(fitted);
    }
    // The window's thread measured the room before the window system last changed it.
    if (fitted != size)
        ReportSize(fitted);
    // A room that is not empty also shows that the window handle and its screen exist, which the
    // lines below rely on.
    if (room.isEmpty())
        return;
    const QRect area = windowHandle()->screen()->availableGeometry();
    const QSize outer = fitted.grownBy(windowHandle()->frameMargins());
    const QPoint at = frameGeometry().topLeft();
    // QRect::right() is the last column inside, hence the + 1. With columns 0 to 1919 and an outer
    // width of 1000, x may go up to 920, so a window at 1200 moves to 920. The max keeps the upper
    // bound from falling below the lower one, which std::clamp requires; a window larger than the
    // area goes to its left or top edge.
    const QPoint within(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width())),
                        std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height())));
    if (within != at)
        move(within);
}

void WindowWidget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange)
        RefreshActive();
    QWidget::changeEvent(event);
}

void WindowWidget::RefreshActive()
{
    // Without the handle test, a window not yet created would count as active whenever no window
    // has the focus, as both pointers would be null.
    const bool active = windowHandle() != nullptr && QGuiApplication::focusWindow() == windowHandle();
    // A dialog that keeps this window waiting takes the keyboard back: a window manager may give
    // it to the window itself when the window is clicked, where no key would be answered.
    if (active) {
        QWidget* modal = QApplication::activeModalWidget();
        // Counts a dialog that blocks the whole application, or one whose parent widget lies in
        // this window.
        if (modal != nullptr && modal != this
            && (modal->windowModality() == Qt::ApplicationModal
                || (modal->parentWidget() != nullptr && modal->parentWidget()->window() == this))) {
            modal->raise();
            modal->activateWindow();
            // Leaves before the active flag is touched, so no activation is reported for this
            // short change.
            return;
        }
    }
    // Both the focus signal and ActivationChange lead here, often for the same change; exchange
    // returns the former state, so it is reported once.
    if (fPeer->atomics.active.exchange(active) != active) {
        BMessage message(B_WINDOW_ACTIVATED);
        message.AddBool("active", active);
        Send(fPeer, std::move(message));
    }
}

void WindowWidget::keyPressEvent(QKeyEvent* event)
{
    if (std::optional<BMessage> message = KeyDownMessage(event))
        Send(fPeer, std::move(*message));
    else
        QWidget::keyPressEvent(event);
}

void SetTitle(const std::shared_ptr<ViewPeer>& window, const std::string& title)
{
    With<QWidget>(window, [title](ViewPeer*, QWidget* widget) { widget->setWindowTitle(QString::fromStdString(title)); });
}

void SetSizeLimits(const std::shared_ptr<ViewPeer>& window, float minWidth, float maxWidth, float minHeight, float maxHeight)
{
    // Rounds, then adds the inclusive pixel: 299.6 becomes 301. Results above Qt's largest widget
    // size are cut to it, and negative ones to 0.
    auto pixels = [](float size) { return int(std::clamp<double>(std::lround(size) + 1.0, 0, QWIDGETSIZE_MAX)); };
    With<QWidget>(window, [=](ViewPeer*, QWidget* widget) {
        widget->setMinimumSize(pixels(minWidth), pixels(minHeight));
        widget->setMaximumSize(pixels(maxWidth), pixels(maxHeight));
    });
}

// False means the room is not known, and leaves width and height untouched. The values are
// inclusive, so a room of 1918 pixels gives 1917.
bool ScreenRoom(const std::shared_ptr<ViewPeer>& window, float* width, float* height)
{
    if (!window)
        return false;
    std::lock_guard<std::mutex> lock(window->screenRoom.mutex);
    const QSize room = window->screenRoom.largest;
    if (room.isEmpty())
        return false;
    *width = float(room.width() - 1);
    *height = float(room.height() - 1);
    return true;
}

void ResizeWindow(const std::shared_ptr<ViewPeer>& window, float width, float height)
{
    const QSize size(int(std::lround(width)) + 1, int(std::lround(height)) + 1);
    With<QWidget>(window, [size](ViewPeer*, QWidget* widget) {
        // ResizeWithinScreen remembers the size it sets, so the resize event is not taken for the
        // user's.
        if (auto* windowWidget = dynamic_cast<WindowWidget*>(widget))
            windowWidget->ResizeWithinScreen(size);
    });
}

void MoveWindow(const std::shared_ptr<ViewPeer>& window, float x, float y)
{
    // For a window, QWidget::move places the corner of the outer frame, not of the contents.
    With<QWidget>(window, [x, y](ViewPeer*, QWidget* widget) { widget->move(int(std::lround(x)), int(std::lround(y))); });
}

void ShowWindow(const std::shared_ptr<ViewPeer>& window, bool show)
{
    With<QWidget>(window, [show](ViewPeer*, QWidget* widget) {
        if (!show) {
            widget->hide();
            return;
        }
        widget->show();
        widget->raise();
        widget->activateWindow();
        // Gives the keyboard to the window widget itself instead of a child that had it before.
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

bool IsActive(const std::shared_ptr<ViewPeer>& window) { return window && window->atomics.active.load(); }

void SetWaitCursor(const std::shared_ptr<ViewPeer>& window, bool waiting)
{
    With<QWidget>(window, [waiting](ViewPeer*, QWidget* widget) {
        // unsetCursor returns to the inherited cursor, so no earlier shape has to be remembered.
        if (waiting)
            widget->setCursor(Qt::WaitCursor);
        else
            widget->unsetCursor();
    });
}

}  // namespace peer
