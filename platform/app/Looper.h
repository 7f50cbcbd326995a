// A message loop with its own thread, a FIFO queue and a re-entrant lock held around every
// dispatch.
#pragma once

#include <app/Handler.h>
#include <kernel/OS.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class BMessage;
struct LooperPort;

class BLooper : public BHandler {
public:
    explicit BLooper(const char* name = NULL, int32 priority = B_NORMAL_PRIORITY);
    virtual ~BLooper();

    // Starts the looper's thread; returns its id.
    virtual thread_id Run();
    // From the looper's own thread: the loop ends after the current message and the looper
    // deletes itself. From another thread (which should hold the lock): the call waits for the
    // looper's thread to end; the looper is deleted when it returns.
    virtual void Quit();
    // Asked by B_QUIT_REQUESTED; true lets the looper quit. Default true.
    virtual bool QuitRequested();
    // Hands the message to the handler (B_QUIT_REQUESTED: QuitRequested, then Quit).
    virtual void DispatchMessage(BMessage* message, BHandler* handler);
    virtual void MessageReceived(BMessage* message);

    // Queues a copy of the message for handler (NULL: the preferred handler, normally the looper
    // itself). Safe from any thread; the looper's lock is not needed.
    status_t PostMessage(uint32 command);
    status_t PostMessage(BMessage* message, BHandler* handler = NULL, BHandler* replyTo = NULL);
    // The message being dispatched now, on the looper's thread; NULL otherwise.
    BMessage* CurrentMessage() const;
    bool IsMessageWaiting() const;

    void AddHandler(BHandler* handler);
    bool RemoveHandler(BHandler* handler);
    BHandler* PreferredHandler() const;
    void SetPreferredHandler(BHandler* handler);

    // The lock is re-entrant for the thread that holds it.
    bool Lock();
    void Unlock();
    status_t LockWithTimeout(bigtime_t timeout);
    bool IsLocked() const;  // held by the calling thread
    thread_id Thread() const;
    thread_id LockingThread() const;

    // Private to the platform: the queue that messengers and peers post to.
    const std::shared_ptr<LooperPort>& Port() const;

protected:
    // Runs on the looper's thread after the loop has ended, with the lock held, before the
    // looper is deleted.
    virtual void LoopEnded();
    // Dispatches every queued message on the calling thread (for loopers without a thread of
    // their own, such as the application on the GUI thread).
    void DispatchQueued();

private:
    static int32 ThreadEntry(void* looper);
    void Loop();
    void Dispatch(struct LooperEnvelope& envelope);

    std::shared_ptr<LooperPort> fPort;
    std::vector<BHandler*> fHandlers;
    BHandler* fPreferred;
    BMessage* fCurrentMessage;
    int32 fPriority;
    thread_id fThread;
    bool fQuitting;  // set on the looper's thread by Quit(); read there

    // The looper lock: owner and depth, guarded by fLockMutex.
    mutable std::mutex fLockMutex;
    std::condition_variable fLockReleased;
    std::thread::id fOwner;
    int32 fLockDepth;
    thread_id fOwnerId;
};
