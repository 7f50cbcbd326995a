/*
 * Runs a body on a named thread and ends it by raising a flag under the owner's lock, waking the
 * thread and joining it.
 */
#include <common/WorkerThread.h>

#include <pthread.h>

#include <string>
#include <system_error>
#include <utility>

namespace BPrivate {

WorkerThread::WorkerThread(std::mutex& lock)
    :
    fLock(lock),
    fStopRequested(false)
{
}

WorkerThread::~WorkerThread()
{
    Stop();
}

bool WorkerThread::Start(const char* name, std::function<void()> body)
{
    // A thread whose body has returned stays joinable until Stop, so a second Start reports true
    // without running its body.
    if (fThread.joinable())
        return true;
    try {
        fThread = std::thread([name = std::string(name), body = std::move(body)] {
            pthread_setname_np(pthread_self(), name.c_str());
            body();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void WorkerThread::Stop()
{
    {
        std::lock_guard<std::mutex> lock(fLock);
        fStopRequested = true;
    }
    fWake.notify_all();
    // Joined with fLock released, because a waiting thread must retake it to leave its wait.
    if (fThread.joinable())
        fThread.join();
}

}  // namespace BPrivate
