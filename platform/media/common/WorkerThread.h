// Private to the media kit: a thread that works for its owner until the owner asks it to end.
// The decode worker, the audio read-ahead and the sound server's latency probe each run one.
// The owner's lock guards the owner's state and the request to end, so the thread sees the
// request in the same locked look at its state in which it decides to wait, and no wake-up is
// lost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace BPrivate {

class WorkerThread {
public:
    // lock guards the owner's state and the request to end; it outlives this object.
    explicit WorkerThread(std::mutex& lock);
    // Ends the thread as Stop does; call without the lock held.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs body on a thread of its own named name (at most 15 characters, as the system's tools
    // show it; the thread names itself before body runs). Once, from the owner's side, lock held
    // or not. False when no thread could be made: body never runs.
    [[nodiscard]] bool Start(const char* name, std::function<void()> body);
    // Asks the thread to end, wakes it, and returns once it has ended (at once when it never
    // started or has ended already). Call without the lock held.
    void Stop();

    // With the lock held: Stop was called; body is to return.
    bool StopRequested() const { return fStopRequested; }
    // Wakes the thread if it waits; with the lock held or not (after the change it is to see).
    void Notify() { fWake.notify_all(); }
    // On the thread, with the lock held by lock: waits for Notify or Stop (a wake-up may also
    // come without either: the caller looks at its state again), or at most until deadline.
    void Wait(std::unique_lock<std::mutex>& lock) { fWake.wait(lock); }
    void WaitUntil(std::unique_lock<std::mutex>& lock,
        std::chrono::steady_clock::time_point deadline)
    {
        fWake.wait_until(lock, deadline);
    }
    // On the thread, with the lock held by lock: waits until deadline or until Stop, whichever
    // comes first (Notify does not end the wait).
    void SleepUntil(std::unique_lock<std::mutex>& lock,
        std::chrono::steady_clock::time_point deadline)
    {
        fWake.wait_until(lock, deadline, [this] { return fStopRequested; });
    }

private:
    std::mutex& fLock;
    std::condition_variable fWake;
    bool fStopRequested;  // guarded by fLock
    std::thread fThread;  // the owner's side only
};

}  // namespace BPrivate
