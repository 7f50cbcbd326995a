/*
 * Runs message loops. Posts from any thread are put in a port's queue as envelopes under the
 * port's mutex. Loop() on the looper's own thread, or DispatchQueued() on its caller's thread,
 * pops them in order and dispatches them with the looper lock held. The queue mutex and the looper
 * lock are separate, so posting doesn't wait for a running handler. The port is shared and can
 * outlive the looper; closing it makes later posts fail. Once Run() has started the thread, the
 * looper is deleted at the end of Loop().
 */
#include <app/Looper.h>

#include <app/LooperPort.h>
#include <app/Message.h>
#include <index/IndexHooks.h>

#include <algorithm>
#include <chrono>

namespace {

// The looper whose thread this is; null on other threads.
thread_local BLooper* sThisThreadsLooper = nullptr;

}  // namespace

BLooper* LooperOfThisThread()
{
    return sThisThreadsLooper;
}

status_t LooperPort::Post(std::unique_ptr<BMessage> message, BHandler* target, bool quit,
    uint64_t* sequence)
{
    std::function<void()> wake;
    if (sequence != nullptr)
        *sequence = 0;
    {
        // Notified under the mutex: once the looper can pop this message it may end and drop
        // the port, so nothing here may touch the port after the mutex is released.
        std::lock_guard<std::mutex> lock(mutex);
        if (closed)
            return B_BAD_PORT_ID;
        // The count is raised before it is stored, so the first post gets 1 and 0 is left to mean
        // dropped.
        queue.push_back(LooperEnvelope{std::move(message), target, quit, ++posts});
        if (sequence != nullptr)
            *sequence = posts;
        changed.notify_one();
        // Copied while the port is known to exist; the call below then uses only the local copy.
        wake = onPost;
    }
    if (wake)
        wake();
    return B_OK;
}

bool LooperPort::TryPop(LooperEnvelope* envelope)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (queue.empty())
        return false;
    *envelope = std::move(queue.front());
    queue.pop_front();
    return true;
}

void LooperPort::WaitForMessage()
{
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is tested before sleeping, so a post that arrives after TryPop() found nothing
    // is not missed.
    changed.wait(lock, [this] { return !queue.empty(); });
}

bool LooperPort::HasMessages()
{
    std::lock_guard<std::mutex> lock(mutex);
    return !queue.empty();
}

void LooperPort::Close()
{
    // Declared outside the locked block so that the dropped messages are destroyed after the mutex
    // is released.
    std::deque<LooperEnvelope> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        dropped.swap(queue);
    }
}

BLooper::BLooper(const char* name, int32 priority)
    : BHandler(name),
      fPort(std::make_shared<LooperPort>()),
      fPreferred(nullptr),
      fCurrentMessage(nullptr),
      fPriority(priority),
      fThread(-1),
      fQuitting(false),
      fLockDepth(0),
      fOwnerId(-1)
{
    // The looper is in its own handler list, so Dispatch() accepts it as an explicit target.
    AddHandler(this);
}

BLooper::~BLooper()
{
    fPort->Close();
    for (BHandler* handler : fHandlers)
        handler->fLooper = nullptr;
}

thread_id BLooper::Run()
{
    if (fThread >= 0)
        return B_BAD_THREAD_ID;
    // Stored before the thread is resumed, so that Quit() called there recognises its own thread.
    // After a failed spawn it stays negative, and Run() may be tried again.
    fThread = spawn_thread(ThreadEntry, Name(), fPriority, this);
    if (fThread < 0)
        return fThread;
    resume_thread(fThread);
    return fThread;
}

int32 BLooper::ThreadEntry(void* looper)
{
    static_cast<BLooper*>(looper)->Loop();
    return B_OK;
}

void BLooper::Loop()
{
    sThisThreadsLooper = this;
    // The lock is taken before a message is popped, so a thread that finds the queue empty and
    // the lock free knows the looper is idle.
    for (;;) {
        Lock();
        LooperEnvelope envelope;
        if (!fPort->TryPop(&envelope)) {
            Unlock();
            // Nothing to do: the files this looper opened may be indexed on.
            BPrivate::ThreadIsIdle();
            fPort->WaitForMessage();
            continue;
        }
        if (envelope.quit)
            fQuitting = true;
        else
            Dispatch(envelope);
        // Stored after the dispatch, also for a message whose handler has left. With release
        // order, a thread that reads 5 with acquire also sees what handling messages 1 to 5 wrote.
        fPort->handled.store(envelope.sequence, std::memory_order_release);
        if (fQuitting)
            break;  // still locked
        Unlock();
    }
    LoopEnded();
    // Posts made during LoopEnded() are still accepted, but are discarded here without being
    // dispatched.
    fPort->Close();
    delete this;
}

// The target is settled now, not when posting: a null target goes to whichever handler is
// preferred at this moment. The envelope keeps ownership of the message.
void BLooper::Dispatch(LooperEnvelope& envelope)
{
    BHandler* target = envelope.target;
    if (target == nullptr)
        target = fPreferred != nullptr ? fPreferred : this;
    else if (std::find(fHandlers.begin(), fHandlers.end(), target) == fHandlers.end())
        return;  // the handler left this looper after the message was posted
    fCurrentMessage = envelope.message.get();
    DispatchMessage(envelope.message.get(), target);
    fCurrentMessage = nullptr;
}

// Takes the lock anew for each message, so other threads can get in between. Messages posted by
// the handlers meanwhile are dispatched in the same call. A quit envelope ends the call and leaves
// later messages queued.
void BLooper::DispatchQueued()
{
    LooperEnvelope envelope;
    while (Lock()) {
        const bool popped = fPort->TryPop(&envelope);
        if (popped && !envelope.quit)
            Dispatch(envelope);
        if (popped)
            fPort->handled.store(envelope.sequence, std::memory_order_release);
        Unlock();
        if (!popped || envelope.quit)
            break;
    }
}

void BLooper::LoopEnded() {}

void BLooper::Quit()
{
    if (fThread >= 0 && find_thread(nullptr) == fThread) {
        // Only sets the flag, because the current handler is still running on this looper; Loop()
        // tests it after the dispatch returns.
        fQuitting = true;
        return;
    }
    if (fThread < 0) {
        // Never ran: nothing else can be using it.
        while (IsLocked())
            Unlock();
        delete this;
        return;
    }
    // Let the looper's thread finish whatever it is doing, then it deletes the looper.
    const thread_id thread = fThread;
    const std::shared_ptr<LooperPort> port = fPort;  // the looper is gone once the message is seen
    // Every nested level must go: at depth 2, one Unlock() would leave the looper's thread waiting
    // for the lock while this thread waits for it to end.
    while (IsLocked())
        Unlock();
    // Queued behind earlier posts, so those are dispatched first unless the looper quits before
    // reaching them.
    port->Post(nullptr, nullptr, true);
    status_t result;
    wait_for_thread(thread, &result);
}

bool BLooper::QuitRequested() { return true; }

void BLooper::DispatchMessage(BMessage* message, BHandler* handler)
{
    // Sent to any other handler, the preferred one included, this code is an ordinary message.
    if (message->what == B_QUIT_REQUESTED && handler == this) {
        if (QuitRequested())
            Quit();
        return;
    }
    handler->MessageReceived(message);
}

void BLooper::MessageReceived(BMessage*) {}

status_t BLooper::PostMessage(uint32 command)
{
    BMessage message(command);
    return PostMessage(&message);
}

status_t BLooper::PostMessage(BMessage* message, BHandler* handler, BHandler*)
{
    if (message == nullptr)
        return B_BAD_VALUE;
    if (handler != nullptr && handler->Looper() != this)
        return B_MISMATCHED_VALUES;
    return fPort->Post(std::make_unique<BMessage>(*message), handler);
}

BMessage* BLooper::CurrentMessage() const { return fCurrentMessage; }

bool BLooper::IsMessageWaiting() const { return fPort->HasMessages(); }

void BLooper::AddHandler(BHandler* handler)
{
    if (handler == nullptr || handler->fLooper == this)
        return;
    if (handler->fLooper != nullptr)
        handler->fLooper->RemoveHandler(handler);
    handler->fLooper = this;
    fHandlers.push_back(handler);
}

// Messages already queued for the handler stay in the queue; Dispatch() discards them unless it
// has been added again by then. The looper itself cannot be removed.
bool BLooper::RemoveHandler(BHandler* handler)
{
    auto it = std::find(fHandlers.begin(), fHandlers.end(), handler);
    if (it == fHandlers.end() || handler == this)
        return false;
    fHandlers.erase(it);
    handler->fLooper = nullptr;
    if (fPreferred == handler)
        fPreferred = nullptr;
    return true;
}

BHandler* BLooper::PreferredHandler() const { return fPreferred; }

void BLooper::SetPreferredHandler(BHandler* handler) { fPreferred = handler; }

bool BLooper::Lock() { return LockWithTimeout(-1) == B_OK; }

// The timeout is in microseconds: negative waits without limit, 0 tries once, 1000 waits up to a
// millisecond. The owner gets in again at once, whatever the timeout.
status_t BLooper::LockWithTimeout(bigtime_t timeout)
{
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(fLockMutex);
    if (fLockDepth > 0 && fOwner == me) {
        fLockDepth++;
        return B_OK;
    }
    auto free = [this] { return fLockDepth == 0; };
    if (timeout < 0)
        fLockReleased.wait(lock, free);
    else if (!fLockReleased.wait_for(lock, std::chrono::microseconds(timeout), free))
        return B_TIMED_OUT;
    fOwner = me;
    fLockDepth = 1;
    fOwnerId = find_thread(nullptr);
    return B_OK;
}

void BLooper::Unlock()
{
    std::unique_lock<std::mutex> lock(fLockMutex);
    // A call from a thread that does not hold the lock changes nothing.
    if (fLockDepth == 0 || fOwner != std::this_thread::get_id())
        return;
    // After two Lock() calls the first Unlock() only lowers the depth to 1; the second frees the
    // lock and wakes one waiter.
    if (--fLockDepth == 0) {
        fOwner = std::thread::id();
        fOwnerId = -1;
        lock.unlock();
        fLockReleased.notify_one();
    }
}

bool BLooper::IsLocked() const
{
    std::lock_guard<std::mutex> lock(fLockMutex);
    return fLockDepth > 0 && fOwner == std::this_thread::get_id();
}

thread_id BLooper::Thread() const { return fThread; }

thread_id BLooper::LockingThread() const
{
    std::lock_guard<std::mutex> lock(fLockMutex);
    return fOwnerId;
}

const std::shared_ptr<LooperPort>& BLooper::Port() const { return fPort; }
