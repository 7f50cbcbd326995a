/*
 * Joins a view with an owned message. Changes of label, message and enabled state are stored and
 * then passed to the Qt peer. User changes come the other way, as a kValueChangedByUser message
 * that MessageReceived turns into a ValueChangedByUser call. The base SetValue stores the number
 * without telling the peer.
 */
#include <interface/Control.h>

#include <app/Message.h>
#include <interface/QtPeers.h>

BInvoker::BInvoker(BMessage* message) : fMessage(message) {}

BInvoker::~BInvoker() = default;

status_t BInvoker::SetMessage(BMessage* message)
{
    // Takes ownership and deletes the previous message, so pointers obtained earlier from
    // Message() end here.
    fMessage.reset(message);
    return B_OK;
}

BMessage* BInvoker::Message() const { return fMessage.get(); }

// A result of 0 can mean no message or a message whose code is 0.
uint32 BInvoker::Command() const { return fMessage ? fMessage->what : 0; }

BControl::BControl(BRect frame, const char* name, const char* label, BMessage* message,
                   uint32 resizingMode, uint32 flags)
    : BControl(frame, name, label, message, resizingMode, flags, peer_kind::view)
{
}

BControl::BControl(BRect frame, const char* name, const char* label, BMessage* message,
                   uint32 resizingMode, uint32 flags, peer_kind kind)
    : BView(frame, name, resizingMode, flags, kind),
      BInvoker(message),
      fLabel(label != nullptr ? label : ""),
      fValue(0),
      fEnabled(true)
{
    peer::SetLabel(Peer(), fLabel);
    peer::SetInvocation(Peer(), message);
}

BControl::~BControl() = default;

void BControl::MessageReceived(BMessage* message)
{
    int32 value;
    // Without an int32 under be:value the message goes on to BView like any other.
    if (message->what == peer::kValueChangedByUser && message->FindInt32("be:value", &value) == B_OK) {
        ValueChangedByUser(value);
        return;
    }
    BView::MessageReceived(message);
}

void BControl::ValueChangedByUser(int32 value) { fValue = value; }

status_t BControl::SetMessage(BMessage* message)
{
    BInvoker::SetMessage(message);
    peer::SetInvocation(Peer(), message);
    return B_OK;
}

void BControl::SetLabel(const char* label)
{
    fLabel = label != nullptr ? label : "";
    peer::SetLabel(Peer(), fLabel);
}

const char* BControl::Label() const { return fLabel.c_str(); }

void BControl::SetValue(int32 value) { fValue = value; }

int32 BControl::Value() const { return fValue; }

void BControl::SetEnabled(bool enabled)
{
    fEnabled = enabled;
    peer::SetEnabled(Peer(), enabled);
}

bool BControl::IsEnabled() const { return fEnabled; }
