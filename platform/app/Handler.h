// Something that receives messages from a looper.
#pragma once

#include <support/SupportDefs.h>

#include <string>

class BLooper;
class BMessage;

class BHandler {
public:
    explicit BHandler(const char* name = NULL);
    virtual ~BHandler();

    // Default: ignores the message.
    virtual void MessageReceived(BMessage* message);

    BLooper* Looper() const;
    const char* Name() const;
    void SetName(const char* name);

    // Lock the looper this handler belongs to; false (or an error) when it has none.
    bool LockLooper();
    status_t LockLooperWithTimeout(bigtime_t timeout);
    void UnlockLooper();

private:
    friend class BLooper;

    std::string fName;
    BLooper* fLooper;
};
