/*
 * Addresses a looper, or one handler in it, without keeping either alive. The constructor works
 * out the looper and keeps a weak pointer to its port, which IsValid and SendMessage lock anew at
 * each call. The raw handler and looper pointers are only passed on after construction, not
 * followed.
 */
#include <app/Messenger.h>

#include <app/Looper.h>
#include <app/LooperPort.h>
#include <app/Message.h>

BMessenger::BMessenger() : fHandler(nullptr), fLooper(nullptr) {}

BMessenger::BMessenger(const BHandler* handler, const BLooper* looper, status_t* result)
    : fHandler(nullptr), fLooper(nullptr)
{
    status_t status = B_BAD_VALUE;
    if (handler != nullptr) {
        BLooper* owner = handler->Looper();
        // The handler must already belong to a looper, and a looper given with it must be that
        // same one; otherwise the messenger has no target.
        if (owner != nullptr && (looper == nullptr || looper == owner)) {
            fLooper = owner;
            fHandler = const_cast<BHandler*>(handler);
            status = B_OK;
        } else {
            status = B_MISMATCHED_VALUES;
        }
    } else if (looper != nullptr) {
        fLooper = const_cast<BLooper*>(looper);
        status = B_OK;
    }
    if (fLooper != nullptr)
        fPort = fLooper->Port();
    if (result != nullptr)
        *result = status;
}

BMessenger::BMessenger(const BMessenger& other) = default;
BMessenger& BMessenger::operator=(const BMessenger& other) = default;
BMessenger::~BMessenger() = default;

bool BMessenger::IsValid() const
{
    std::shared_ptr<LooperPort> port = fPort.lock();
    if (!port)
        return false;
    // A port can still exist after it was closed, so the flag decides, read under the port's
    // mutex.
    std::lock_guard<std::mutex> lock(port->mutex);
    return !port->closed;
}

status_t BMessenger::SendMessage(uint32 command, BHandler* replyTo) const
{
    BMessage message(command);
    return SendMessage(&message, replyTo);
}

status_t BMessenger::SendMessage(BMessage* message, BHandler*) const
{
    if (message == nullptr)
        return B_BAD_VALUE;
    // The shared pointer keeps the port alive until Post returns.
    std::shared_ptr<LooperPort> port = fPort.lock();
    if (!port)
        return B_BAD_PORT_ID;
    // A handler target that is the looper itself goes to the looper; NULL means preferred.
    return port->Post(std::make_unique<BMessage>(*message), fHandler);
}

BHandler* BMessenger::Target(BLooper** looper) const
{
    // A null handler with a non-null looper means the looper's preferred handler.
    if (looper != nullptr)
        *looper = IsValid() ? fLooper : nullptr;
    return IsValid() ? fHandler : nullptr;
}
