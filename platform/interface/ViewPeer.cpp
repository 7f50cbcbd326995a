/*
 * Converts frames to Qt geometry and posts user input to the window's queue, with Invoke and
 * SendValue both going through Send.
 */
#include <interface/ViewPeer.h>

#include <app/LooperPort.h>
#include <interface/QtPeers.h>

#include <algorithm>
#include <cmath>

namespace peer {

QRect ToQRect(BRect frame)
{
    // The edges are rounded before the size is taken: 0.4 to 9.6 becomes 0 to 10, so 11 pixels.
    const int left = int(std::lround(frame.left));
    const int top = int(std::lround(frame.top));
    return QRect(left, top, std::max(0, int(std::lround(frame.right)) - left + 1),
                 std::max(0, int(std::lround(frame.bottom)) - top + 1));
}

uint64_t Send(ViewPeer* peer, BMessage message, BHandler* target)
{
    uint64_t sequence = 0;
    if (auto port = peer->gui.port.lock())
        port->Post(std::make_unique<BMessage>(std::move(message)), target, false, &sequence);
    return sequence;
}

uint64_t Invoke(ViewPeer* peer, const std::optional<BMessage>& message, bigtime_t when)
{
    if (!message)
        return 0;
    // The stored message is copied so that repeated invocations do not pile up fields in it.
    BMessage copy(*message);
    copy.AddInt64("when", when);
    copy.AddPointer("source", peer->gui.handler);
    return Send(peer, std::move(copy));
}

void SendValue(ViewPeer* peer, int value)
{
    // Send reads a null target as the preferred handler, so without a handler nothing may be sent.
    if (peer->gui.handler == nullptr)
        return;
    BMessage message(kValueChangedByUser);
    message.AddInt32("be:value", value);
    Send(peer, std::move(message), peer->gui.handler);
}

}  // namespace peer
