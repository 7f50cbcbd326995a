// A target for messages: a looper, or one handler in it. It stays safe to use after the target
// is gone; sending then fails with B_BAD_PORT_ID.
#pragma once

#include <support/SupportDefs.h>

#include <memory>

class BHandler;
class BLooper;
class BMessage;
struct LooperPort;

class BMessenger {
public:
    BMessenger();
    // With a handler, targets that handler in its looper; with only a looper, the looper's
    // preferred handler.
    BMessenger(const BHandler* handler, const BLooper* looper = NULL, status_t* result = NULL);
    BMessenger(const BMessenger& other);
    BMessenger& operator=(const BMessenger& other);
    ~BMessenger();

    bool IsValid() const;
    status_t SendMessage(uint32 command, BHandler* replyTo = NULL) const;
    // Queues a copy of the message.
    status_t SendMessage(BMessage* message, BHandler* replyTo = NULL) const;
    BHandler* Target(BLooper** looper) const;

private:
    std::weak_ptr<LooperPort> fPort;
    BHandler* fHandler;
    BLooper* fLooper;
};
