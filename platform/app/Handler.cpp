/*
 * Keeps a name and a pointer to the looper that the handler was added to, and locks through that
 * pointer. BLooper, a friend, sets and clears it.
 */
#include <app/Handler.h>

#include <app/Looper.h>

BHandler::BHandler(const char* name) : fName(name != nullptr ? name : ""), fLooper(nullptr) {}

BHandler::~BHandler()
{
    if (fLooper != nullptr && fLooper != this)
        fLooper->RemoveHandler(this);
}

void BHandler::MessageReceived(BMessage*) {}

BLooper* BHandler::Looper() const { return fLooper; }

const char* BHandler::Name() const { return fName.c_str(); }

void BHandler::SetName(const char* name) { fName = name != nullptr ? name : ""; }

bool BHandler::LockLooper()
{
    BLooper* looper = fLooper;
    if (looper == nullptr || !looper->Lock())
        return false;
    // The pointer was read before the lock was held, so the handler may have moved to another
    // looper during the wait; the old looper's lock would then not cover it.
    if (fLooper != looper) {
        looper->Unlock();
        return false;
    }
    return true;
}

status_t BHandler::LockLooperWithTimeout(bigtime_t timeout)
{
    BLooper* looper = fLooper;
    if (looper == nullptr)
        return B_BAD_VALUE;
    const status_t status = looper->LockWithTimeout(timeout);
    if (status != B_OK)
        return status;
    if (fLooper != looper) {
        looper->Unlock();
        return B_MISMATCHED_VALUES;
    }
    return B_OK;
}

void BHandler::UnlockLooper()
{
    if (fLooper != nullptr)
        fLooper->Unlock();
}
