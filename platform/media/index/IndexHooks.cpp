/*
 * Holds one process-wide set of hooks and a list of callbacks, each waiting for a given thread to
 * run out of work. AwaitIdle adds a wait, and ThreadIsIdle, called on that thread, runs and
 * removes it unless StopAwaitingIdle took it out first.
 */
#include <index/IndexHooks.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace BPrivate {

namespace {

IndexHooks sHooks;

struct IdleWait {
    const void* key;
    std::thread::id thread;
    std::function<void()> onIdle;
};

// The waits for a thread to be idle; guarded by sIdleLock. sAwaitingCount lets ThreadIsIdle
// return at once when there are none.
std::mutex sIdleLock;
std::vector<IdleWait> sAwaitingIdle;
std::atomic<int> sAwaitingCount(0);

}  // namespace

void SetIndexHooks(IndexHooks hooks)
{
    sHooks = std::move(hooks);
}

const IndexHooks& CurrentIndexHooks()
{
    return sHooks;
}

void ThreadIsIdle()
{
    if (sAwaitingCount.load() == 0)
        return;
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(sIdleLock);
    for (auto at = sAwaitingIdle.begin(); at != sAwaitingIdle.end();) {
        if (at->thread == self) {
            // Runs under sIdleLock, which is not recursive, so onIdle must not call AwaitIdle or
            // StopAwaitingIdle itself.
            at->onIdle();
            at = sAwaitingIdle.erase(at);
            sAwaitingCount--;
        } else {
            ++at;
        }
    }
}

void AwaitIdle(const void* key, std::thread::id thread, std::function<void()> onIdle)
{
    std::lock_guard<std::mutex> lock(sIdleLock);
    sAwaitingIdle.push_back({key, thread, std::move(onIdle)});
    sAwaitingCount++;
}

void StopAwaitingIdle(const void* key)
{
    std::lock_guard<std::mutex> lock(sIdleLock);
    // Takes out the first match only, so a key should have one wait at a time; finding none is
    // fine, as when onIdle has already run.
    auto at = std::find_if(sAwaitingIdle.begin(), sAwaitingIdle.end(),
        [key](const IdleWait& wait) { return wait.key == key; });
    if (at != sAwaitingIdle.end()) {
        sAwaitingIdle.erase(at);
        sAwaitingCount--;
    }
}

}  // namespace BPrivate
