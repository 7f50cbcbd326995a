// Private to the platform: what the media kit's indexing of a file tells the kits above it, and
// what they tell it. The application kit installs the hooks once, in BApplication's constructor;
// without them (the media kit used alone) nothing is told.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace BPrivate {

// A wait for the index longer than this is long enough for the user to be told (a moment).
constexpr std::chrono::milliseconds kLongIndexWait(200);

struct IndexHooks {
    // On the thread that opens a media file: how to tell that thread's looper later, from any
    // thread, that the frame counts of the file's tracks have become exact. Empty on a thread
    // that runs no looper.
    std::function<std::function<void()>()> notifierForThisThread;
    // On a thread that has waited for a file's index for kLongIndexWait: the wait goes on; and,
    // once it has begun, that it has ended.
    std::function<void()> longWaitBegins;
    std::function<void()> longWaitEnds;
};

// Any thread, before files are opened; replaces the hooks installed before.
void SetIndexHooks(IndexHooks hooks);
const IndexHooks& CurrentIndexHooks();

// The application kit, on a looper's thread that has no message left to handle: the files this
// thread opened may now be indexed beyond their start, the thread having nothing else to do (a
// window with its file open and shown).
void ThreadIsIdle();

// The media kit, any thread: onIdle is called once, by the first ThreadIsIdle on thread, unless
// StopAwaitingIdle(key) came first; key names the wait (its owner). onIdle runs with the lock
// of the waits held: once StopAwaitingIdle returns, it is not running and is never called.
void AwaitIdle(const void* key, std::thread::id thread, std::function<void()> onIdle);
void StopAwaitingIdle(const void* key);

}  // namespace BPrivate
