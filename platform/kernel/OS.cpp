/*
 * Provides threads with ids and exit values on top of std::thread, plus sleeping and a clock. A
 * record enters gThreads in spawn_thread, gets its thread in resume_thread, and leaves when
 * wait_for_thread is done with it or the start fails. gThreadsLock settles whether a finishing
 * thread is joined by a waiter or detaches itself.
 */
#include <kernel/OS.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// One spawned thread. Guarded by gThreadsLock; the thread itself only reads func and data.
struct ThreadRecord {
    thread_func func = nullptr;
    void* data = nullptr;
    std::string name;
    std::thread thread;
    bool started = false;
    bool finished = false;
    bool waited = false;  // someone called wait_for_thread and will join
    status_t result = B_OK;
};

std::mutex gThreadsLock;
std::condition_variable gThreadsChanged;
// Shared ownership keeps a record alive for its running thread and its waiter after the entry is
// erased.
std::map<thread_id, std::shared_ptr<ThreadRecord>> gThreads;
std::atomic<thread_id> gNextId{1};
thread_local thread_id tCurrentId = 0;

void RunThread(thread_id id, std::shared_ptr<ThreadRecord> record)
{
    tCurrentId = id;
    const status_t result = record->func(record->data);
    // This also waits out resume_thread, which holds the lock until record->thread is assigned and
    // named, so a very short thread cannot detach too early.
    std::lock_guard<std::mutex> lock(gThreadsLock);
    record->result = result;
    record->finished = true;
    // Nobody is joining: the thread goes, and its result waits for a wait_for_thread.
    if (!record->waited)
        record->thread.detach();
    gThreadsChanged.notify_all();
}

}  // namespace

thread_id spawn_thread(thread_func func, const char* name, int32 priority, void* data)
{
    (void)priority;
    if (func == nullptr)
        return B_BAD_VALUE;
    auto record = std::make_shared<ThreadRecord>();
    record->func = func;
    record->data = data;
    record->name = name != nullptr ? name : "";
    const thread_id id = gNextId++;
    std::lock_guard<std::mutex> lock(gThreadsLock);
    gThreads[id] = record;
    return id;
}

status_t resume_thread(thread_id id)
{
    std::lock_guard<std::mutex> lock(gThreadsLock);
    auto it = gThreads.find(id);
    if (it == gThreads.end())
        return B_BAD_THREAD_ID;
    ThreadRecord& record = *it->second;
    if (record.started)
        return B_BAD_THREAD_ID;
    record.started = true;
    try {
        record.thread = std::thread(RunThread, id, it->second);
    } catch (const std::system_error&) {
        gThreads.erase(it);
        return B_NO_MEMORY;
    }
    // Linux takes names of at most 15 characters plus the terminating zero and rejects longer
    // ones.
    pthread_setname_np(record.thread.native_handle(), record.name.substr(0, 15).c_str());
    return B_OK;
}

status_t wait_for_thread(thread_id id, status_t* exitValue)
{
    std::shared_ptr<ThreadRecord> record;
    {
        std::unique_lock<std::mutex> lock(gThreadsLock);
        auto it = gThreads.find(id);
        if (it == gThreads.end() || it->second->waited)
            return B_BAD_THREAD_ID;
        // A thread that joined itself would wait forever.
        if (id == tCurrentId)
            return B_NOT_ALLOWED;
        record = it->second;
        if (record->finished && !record->waited) {
            // It ended before anyone waited: its result was kept.
            if (exitValue != nullptr)
                *exitValue = record->result;
            gThreads.erase(it);
            return B_OK;
        }
        record->waited = true;
        if (!record->started) {
            // Never resumed: it will never run, so it ends here.
            gThreads.erase(it);
            if (exitValue != nullptr)
                *exitValue = B_INTERRUPTED;
            return B_OK;
        }
    }
    // Joined without the lock, because RunThread needs it to store the result before the thread
    // can end.
    record->thread.join();
    {
        std::lock_guard<std::mutex> lock(gThreadsLock);
        gThreads.erase(id);
    }
    if (exitValue != nullptr)
        *exitValue = record->result;
    return B_OK;
}

thread_id find_thread(const char* name)
{
    if (name != nullptr)
        return B_NAME_NOT_FOUND;
    // A thread not started through resume_thread, such as the main one, takes an id from the same
    // counter on its first call, so it cannot clash with a spawned one; it has no record to wait
    // for.
    if (tCurrentId == 0)
        tCurrentId = gNextId++;
    return tCurrentId;
}

status_t snooze(bigtime_t microseconds)
{
    if (microseconds > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
    return B_OK;
}

bigtime_t system_time()
{
    using namespace std::chrono;
    // The steady clock never goes back, so differences are reliable, but the value is no calendar
    // time.
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}
