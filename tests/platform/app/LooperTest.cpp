// The looper: its own thread, FIFO order, the re-entrant lock, posting from many threads, quitting.
#include <app/Looper.h>
#include <app/Message.h>
#include <app/Messenger.h>
#include <kernel/OS.h>

#include "Gui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Runs loopers through a recording subclass that stores each sender and sequence pair under its
// own mutex and wakes the waiting test thread. A test creates the looper on the heap, usually
// starts it with Run, posts numbered messages, and compares a copy of the record once enough have
// arrived. Every test ends by making its loopers quit, which deletes them, so the pointers are not
// used again. Whatever must be checked after that lives in the test itself, such as the deletion
// flag or a messenger.
constexpr uint32 kRecord = MakeCode('r', 'c', 'r', 'd');

// Records what it receives; tells the test when it was deleted.
class RecordingLooper : public BLooper {
public:
    // The flag, if given, is written by the destructor, so it has to outlive the looper.
    explicit RecordingLooper(std::atomic<bool>* deleted = nullptr) : BLooper("recording"), fDeleted(deleted) {}
    ~RecordingLooper() override
    {
        if (fDeleted != nullptr)
            *fDeleted = true;
    }

    void MessageReceived(BMessage* message) override
    {
        // A field that is not found leaves -1, which the tests' checks on the numbers would then
        // reject.
        int32 sender = -1, sequence = -1;
        message->FindInt32("sender", &sender);
        message->FindInt32("sequence", &sequence);
        std::lock_guard<std::mutex> lock(fMutex);
        fReceived.emplace_back(sender, sequence);
        // Once false it stays false: a single dispatch without the looper's lock is remembered
        // whatever follows.
        fLockedDuringDispatch = fLockedDuringDispatch && IsLocked();
        fChanged.notify_all();
    }

    // Waits until count messages have arrived; returns what arrived.
    std::vector<std::pair<int32, int32>> WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(fMutex);
        // The predicate covers messages that came before the wait began, and spurious wakeups.
        // After 20 seconds the wait gives up and the shorter record is returned, so callers check
        // its size first.
        fChanged.wait_for(lock, std::chrono::seconds(20), [&] { return fReceived.size() >= count; });
        return fReceived;
    }

    bool LockedDuringDispatch()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fLockedDuringDispatch;
    }

private:
    std::atomic<bool>* fDeleted;
    std::mutex fMutex;
    std::condition_variable fChanged;
    std::vector<std::pair<int32, int32>> fReceived;
    // Starts true, so it says something only after at least one message was received.
    bool fLockedDuringDispatch = true;
};

BMessage Numbered(int32 sender, int32 sequence)
{
    BMessage message(kRecord);
    message.AddInt32("sender", sender);
    message.AddInt32("sequence", sequence);
    return message;
}

// Quit is called with the lock held and deletes the looper, so there is no Unlock afterwards. A
// failed ASSERT leaves only this function, not the test that called it.
void QuitFromOutside(BLooper* looper)
{
    ASSERT_TRUE(looper->Lock());
    looper->Quit();
}

TEST(Looper, HandlesMessagesInOrderOnItsOwnThreadWithTheLockHeld)
{
    auto* looper = new RecordingLooper;
    const thread_id thread = looper->Run();
    ASSERT_GT(thread, 0);
    EXPECT_NE(thread, find_thread(nullptr));
    for (int32 i = 0; i < 100; i++) {
        BMessage message = Numbered(0, i);
        ASSERT_EQ(looper->PostMessage(&message), B_OK);
    }
    const auto received = looper->WaitFor(100);
    // Has to be fatal: after a timeout the loop below would index past the end.
    ASSERT_EQ(received.size(), 100u);
    for (int32 i = 0; i < 100; i++)
        EXPECT_EQ(received[size_t(i)].second, i);
    EXPECT_TRUE(looper->LockedDuringDispatch());
    QuitFromOutside(looper);
}

TEST(Looper, PostingFromManyThreadsAtOnceLosesNothing)
{
    auto* looper = new RecordingLooper;
    looper->Run();
    constexpr int32 kThreads = 8;
    constexpr int32 kEach = 2000;
    std::vector<std::thread> senders;
    for (int32 t = 0; t < kThreads; t++) {
        // The loop variable is captured by value, because it changes while the threads already
        // started are running.
        senders.emplace_back([looper, t] {
            BMessenger messenger(nullptr, looper);
            for (int32 i = 0; i < kEach; i++) {
                BMessage message = Numbered(t, i);
                // Half through the looper, half through a messenger: both are the same queue.
                if (i % 2 == 0)
                    looper->PostMessage(&message);
                else
                    messenger.SendMessage(&message);
            }
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    const auto received = looper->WaitFor(size_t(kThreads * kEach));
    ASSERT_EQ(received.size(), size_t(kThreads * kEach));
    // Each sender's messages arrive in the order it sent them.
    std::vector<int32> next(kThreads, 0);
    // next[s] is the sequence number due from sender s: after 0 and 1 from sender 3, next[3] is 2.
    // Senders may interleave freely; a lost, repeated or swapped message breaks the count.
    for (const auto& [sender, sequence] : received) {
        ASSERT_GE(sender, 0);
        EXPECT_EQ(sequence, next[size_t(sender)]++);
    }
    QuitFromOutside(looper);
}

TEST(Looper, LockIsReentrantAndExcludesOtherThreads)
{
    auto* looper = new RecordingLooper;
    looper->Run();
    ASSERT_TRUE(looper->Lock());
    ASSERT_TRUE(looper->Lock());
    EXPECT_TRUE(looper->IsLocked());
    EXPECT_EQ(looper->LockingThread(), find_thread(nullptr));

    // Another thread cannot take it, and its timed attempt gives up.
    status_t other = B_OK;
    // The attempt needs a thread of its own, since this one already holds the lock and would
    // simply get it again. Joining before the check makes the plain variable fine to read.
    std::thread([&] { other = looper->LockWithTimeout(20000); }).join();
    EXPECT_EQ(other, B_TIMED_OUT);

    // Held twice, released once: still held.
    looper->Unlock();
    EXPECT_TRUE(looper->IsLocked());
    std::thread([&] { other = looper->LockWithTimeout(20000); }).join();
    EXPECT_EQ(other, B_TIMED_OUT);

    // The second Unlock matches the second Lock, and only now is the looper free.
    looper->Unlock();
    EXPECT_FALSE(looper->IsLocked());
    std::thread([&] {
        other = looper->LockWithTimeout(1000000);
        if (other == B_OK)
            looper->Unlock();
    }).join();
    EXPECT_EQ(other, B_OK);
    QuitFromOutside(looper);
}

TEST(Looper, ThreadWaitingForTheLockGetsItWhenReleased)
{
    auto* looper = new RecordingLooper;
    looper->Run();
    ASSERT_TRUE(looper->Lock());
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        if (looper->Lock()) {
            got = true;
            looper->Unlock();
        }
    });
    // Here the wait is expected to run out: the waiter must still be blocked after the quiet
    // period.
    EXPECT_FALSE(test::WaitUntil([&] { return got.load(); }, test::kQuietMs));
    looper->Unlock();
    waiter.join();
    EXPECT_TRUE(got);
    QuitFromOutside(looper);
}

TEST(Looper, QuitFromOutsideEndsTheThreadAndDeletesTheLooper)
{
    std::atomic<bool> deleted{false};
    auto* looper = new RecordingLooper(&deleted);
    const thread_id thread = looper->Run();
    BMessage message = Numbered(0, 0);
    looper->PostMessage(&message);
    BMessenger messenger(nullptr, looper);
    QuitFromOutside(looper);
    // Checked without waiting: when Quit returns to another thread, the looper must already be
    // deleted and its thread gone.
    EXPECT_TRUE(deleted);
    status_t result;
    EXPECT_EQ(wait_for_thread(thread, &result), B_BAD_THREAD_ID);
    // A messenger to a looper that is gone fails instead of crashing.
    EXPECT_FALSE(messenger.IsValid());
    EXPECT_EQ(messenger.SendMessage(kRecord), B_BAD_PORT_ID);
}

TEST(Looper, QuitRequestedMessageEndsTheLooperOnItsOwnThread)
{
    std::atomic<bool> deleted{false};
    auto* looper = new RecordingLooper(&deleted);
    const thread_id thread = looper->Run();
    looper->PostMessage(B_QUIT_REQUESTED);
    status_t result;
    // The looper may delete itself at any time after the post, so the test waits on the saved
    // thread id and leaves the pointer alone.
    wait_for_thread(thread, &result);
    EXPECT_TRUE(deleted);
}

TEST(Looper, PostingToAHandlerOfAnotherLooperIsRefused)
{
    auto* first = new RecordingLooper;
    auto* second = new RecordingLooper;
    BHandler handler("stranger");
    second->AddHandler(&handler);
    BMessage message(kRecord);
    EXPECT_EQ(first->PostMessage(&message, &handler), B_MISMATCHED_VALUES);
    // The handler is on the stack, so it is taken out before its looper is deleted.
    second->RemoveHandler(&handler);
    QuitFromOutside(first);
    QuitFromOutside(second);
}

}  // namespace
