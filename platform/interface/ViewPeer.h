// Private to the interface kit's Qt side: what a view, window, menu or menu item keeps next to
// its Qt object, and the helpers every peer file uses to reach that object and to post input.
#pragma once

#include <app/GuiThread.h>
#include <app/Message.h>
#include <interface/GraphicsDefs.h>
#include <interface/InterfaceDefs.h>
#include <interface/PictureHandOver.h>
#include <interface/Rect.h>
#include <interface/View.h>
#include <kernel/OS.h>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

class BHandler;
struct LooperPort;

// The Qt side of a view, window, menu or menu item. The Be-style object holds it by shared
// pointer, and so does every call queued for the GUI thread, so it outlives its Qt object.
struct ViewPeer {
    explicit ViewPeer(peer_kind kind_) : kind(kind_) {}

    const peer_kind kind;

    // Drawing views: the picture shown, behind a mutex of its own (the window's thread puts, the
    // GUI thread paints).
    PictureHandOver picture;

    // Windows: the largest client size, in pixels, at which the whole window, frame included, lies
    // within the available area of its screen; empty until the window is shown. The GUI thread
    // measures it, the window's thread reads it when it resizes itself.
    struct ScreenRoom {
        mutable std::mutex mutex;
        QSize largest;  // guarded by mutex
    } screenRoom;

    // Atomics, read by any thread without a lock.
    struct Atomics {
        // Windows: whether the window has the desktop's keyboard focus. Written by the GUI thread.
        std::atomic<bool> active{false};
    } atomics;

    // The GUI thread's own: other threads change these only through gui::Post.
    struct GuiThreadOnly {
        QPointer<QObject> object;  // the widget or action; NULL until made, and once deleted
        std::weak_ptr<LooperPort> port;
        BHandler* handler = nullptr;  // receives value changes; the target of nothing else
        std::optional<BMessage> invocation;
        std::optional<BMessage> modification;
        bigtime_t snoozeAmount = 20000;  // microseconds between two modification messages
        bigtime_t lastModification = 0;  // system_time() of the last one sent; 0 before any
        bool marked = false;
        bool visible = true;
        border_style border = B_FANCY_BORDER;
        // The last window sizes the window asked for itself, newest last. A resize event of one of
        // these sizes is an echo of a request (the window system may send one late or twice), not
        // a user's resize; a size of the user's own clears them.
        std::deque<QSize> requestedSizes;
    } gui;
};

namespace peer {

inline QColor ToQColor(rgb_color color) { return QColor(color.red, color.green, color.blue, color.alpha); }

// Inclusive frame to widget geometry: (l, t, r, b) covers r − l + 1 by b − t + 1 pixels.
QRect ToQRect(BRect frame);

// Runs work(peer, object) on the GUI thread once the peer's object exists and is an Object.
template <typename Object, typename Work>
void With(const std::shared_ptr<ViewPeer>& peer, Work work)
{
    if (!peer)
        return;
    gui::Post([peer, work = std::move(work)]() mutable {
        if (auto* object = qobject_cast<Object*>(peer->gui.object.data()))
            work(peer.get(), object);
    });
}

// Input to the looper, GUI thread only. Send posts a message to the window's queue (for target,
// or the preferred handler); dropped when the window is gone. Both return the post's sequence
// number in the window's queue (LooperPort::handled tells when it has been handled), 0 when
// nothing was posted.
uint64_t Send(ViewPeer* peer, BMessage message, BHandler* target = nullptr);
// Posts the view's message as an invocation, with "when" (microseconds, system_time()) and
// "source"; nothing when message is empty.
uint64_t Invoke(ViewPeer* peer, const std::optional<BMessage>& message,
    bigtime_t when = system_time());
// Tells the control's handler that the user changed its value, before the control's message.
void SendValue(ViewPeer* peer, int value);

}  // namespace peer
