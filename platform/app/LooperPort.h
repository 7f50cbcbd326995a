// Private to the platform: the message queue of a looper. It lives as long as anything that can
// post to it (messengers, Qt peers), so posting after the looper is gone is safe: the port is
// closed then and drops the message.
#pragma once

#include <app/Message.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class BHandler;
class BLooper;

// The looper whose thread calls; NULL on a thread that runs no looper.
BLooper* LooperOfThisThread();

struct LooperEnvelope {
    std::unique_ptr<BMessage> message;
    BHandler* target = nullptr;  // NULL: the looper's preferred handler
    bool quit = false;           // ends the looper's thread
    uint64_t sequence = 0;       // the port's count of posts when this one was made, from 1
};

struct LooperPort {
    // Queue and closed flag; guarded by mutex. Any thread may post; the looper's thread pops.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<LooperEnvelope> queue;
    bool closed = false;
    uint64_t posts = 0;
    // The sequence number of the last message the looper has handled (posts are handled in
    // order, so every earlier one has been too). Written by the looper's thread, read by any.
    std::atomic<uint64_t> handled{0};
    // Called after each post, outside the mutex, from the posting thread (the application uses it
    // to wake the GUI thread). Set once before the port is shared.
    std::function<void()> onPost;

    // Takes ownership of message; B_BAD_PORT_ID when the port is closed. *sequence (when not
    // null) is set to the post's sequence number, 0 when it was dropped.
    status_t Post(std::unique_ptr<BMessage> message, BHandler* target, bool quit = false,
        uint64_t* sequence = nullptr);
    bool TryPop(LooperEnvelope* envelope);
    void WaitForMessage();
    bool HasMessages();
    void Close();
};
