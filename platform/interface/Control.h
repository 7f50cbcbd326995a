// Controls: views that send a message when the user works them.
#pragma once

#include <interface/View.h>

#include <memory>
#include <string>

class BMessage;

// Holds the message a control or menu item sends; it owns the message.
class BInvoker {
public:
    explicit BInvoker(BMessage* message = NULL);
    virtual ~BInvoker();

    virtual status_t SetMessage(BMessage* message);
    BMessage* Message() const;
    uint32 Command() const;

private:
    std::unique_ptr<BMessage> fMessage;
};

enum : int32 {
    B_CONTROL_OFF = 0,
    B_CONTROL_ON = 1,
};

class BControl : public BView, public BInvoker {
public:
    BControl(BRect frame, const char* name, const char* label, BMessage* message,
             uint32 resizingMode, uint32 flags);
    virtual ~BControl();

    virtual void MessageReceived(BMessage* message);
    virtual status_t SetMessage(BMessage* message);
    virtual void SetLabel(const char* label);
    const char* Label() const;
    virtual void SetValue(int32 value);
    int32 Value() const;
    virtual void SetEnabled(bool enabled);
    bool IsEnabled() const;

protected:
    BControl(BRect frame, const char* name, const char* label, BMessage* message,
             uint32 resizingMode, uint32 flags, peer_kind kind);
    // A value the user set through the widget; the widget shows it already.
    virtual void ValueChangedByUser(int32 value);

private:
    std::string fLabel;
    int32 fValue;
    bool fEnabled;
};
