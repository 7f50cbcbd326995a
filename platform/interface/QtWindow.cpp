#include <interface/WindowWidget.h>

#include <app/AppDefs.h>
#include <interface/QtKeys.h>
#include <interface/QtPeers.h>
#include <interface/ViewPeer.h>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace peer {

WindowWidget::WindowWidget(ViewPeer* peer) : fPeer(peer)
{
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
    std::deque<QSize>& requested = fPeer->gui.requestedSizes;
    if (std::find(requested.begin(), requested.end(), event->size()) != requested.end())
        return;
    requested.clear();
    BMessage message(B_WINDOW_RESIZED);
    message.AddInt64("when", system_time());
    message.AddFloat("width", float(event->size().width() - 1));
    message.AddFloat("height", float(event->size().height() - 1));
    Send(fPeer, std::move(message));
}

void WindowWidget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange)
        RefreshActive();
    QWidget::changeEvent(event);
}

void WindowWidget::RefreshActive()
{
    const bool active = windowHandle() != nullptr && QGuiApplication::focusWindow() == windowHandle();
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
        if (widget->size() == size)
            return;
        constexpr size_t kRememberedSizes = 16;
        peer->gui.requestedSizes.push_back(size);
        if (peer->gui.requestedSizes.size() > kRememberedSizes)
            peer->gui.requestedSizes.pop_front();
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

bool IsActive(const std::shared_ptr<ViewPeer>& window) { return window && window->atomics.active.load(); }

void SetWaitCursor(const std::shared_ptr<ViewPeer>& window, bool waiting)
{
    With<QWidget>(window, [waiting](ViewPeer*, QWidget* widget) {
        if (waiting)
            widget->setCursor(Qt::WaitCursor);
        else
            widget->unsetCursor();
    });
}

}  // namespace peer
