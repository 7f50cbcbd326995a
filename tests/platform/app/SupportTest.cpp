// Text, paths and threads of the support and kernel kits.
#include <kernel/OS.h>
#include <storage/Entry.h>
#include <storage/Path.h>
#include <support/String.h>

#include "Gui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>

// Checks string building, path normalising, threads and the clock, each against fixed
// expectations. The string rows are built by chained appends, so the table compares finished text:
// floats appear in short form, 25.0f as 25 and 29.97f as 29.97. The thread tests share a small
// function that bumps a counter, which shows whether and how often it ran.
TEST(String, AppendsTextAndNumbers)
{
    struct Row {
        BString made;
        const char* expected;
    };
    const Row rows[] = {
        {BString("a") << "b" << 'c', "abc"},
        {BString() << int32(-12), "-12"},
        {BString() << uint32(4000000000u), "4000000000"},
        {BString() << int64(-9000000000000LL), "-9000000000000"},
        {BString() << 25.0f, "25"},
        {BString() << 29.97f, "29.97"},
        {BString() << 44100.0f, "44100"},
        {BString() << 0.5f, "0.5"},
        {BString("x").Prepend('0', 2), "00x"},
        {BString("abcdef", 3), "abc"},
    };
    for (const Row& row : rows)
        EXPECT_STREQ(row.made.String(), row.expected);
    BString text("Step");
    EXPECT_EQ(text.Length(), 4);
    EXPECT_TRUE(text == "Step");
    EXPECT_LT(BString("a").Compare("b"), 0);
    EXPECT_TRUE(BString() == "");
}

TEST(Path, IsAbsoluteAndNormalised)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The relative path is resolved against the working directory, and its dot parts drop out:
    // clips/../clips/./take1.mov ends as /clips/take1.mov below it.
    entry_ref ref("clips/../clips/./take1.mov");
    BPath path(&ref);
    ASSERT_EQ(path.InitCheck(), B_OK);
    EXPECT_EQ(std::string(path.Path()), std::string(cwd) + "/clips/take1.mov");
    EXPECT_STREQ(path.Leaf(), "take1.mov");
    EXPECT_STREQ(ref.name, "take1.mov");
    entry_ref empty;
    EXPECT_NE(BPath(&empty).InitCheck(), B_OK);
    EXPECT_EQ(BPath(&empty).Path(), nullptr);
}

namespace {

// The counter shows that the thread ran; 42 is the result the waiter must receive.
int32 AddOne(void* data)
{
    static_cast<std::atomic<int32>*>(data)->fetch_add(1);
    return 42;
}

}  // namespace

TEST(Threads, RunOnlyWhenResumedAndReportTheirResult)
{
    std::atomic<int32> counter{0};
    const thread_id thread = spawn_thread(AddOne, "adder", B_NORMAL_PRIORITY, &counter);
    ASSERT_GT(thread, 0);
    // Nothing may run before resume_thread, so this wait is expected to time out.
    EXPECT_FALSE(test::WaitUntil([&] { return counter != 0; }, test::kQuietMs));
    ASSERT_EQ(resume_thread(thread), B_OK);
    status_t result = 0;
    ASSERT_EQ(wait_for_thread(thread, &result), B_OK);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(counter, 1);
    // The first wait used up the thread id. Waiting for the calling thread itself must also fail,
    // as it could never end.
    EXPECT_EQ(wait_for_thread(thread, &result), B_BAD_THREAD_ID);
    EXPECT_EQ(wait_for_thread(find_thread(nullptr), &result), B_BAD_THREAD_ID);

    // A thread that is never resumed is released by waiting for it.
    const thread_id idle = spawn_thread(AddOne, "idle", B_NORMAL_PRIORITY, &counter);
    EXPECT_EQ(wait_for_thread(idle, &result), B_OK);
    // Still 1: the idle thread's function never ran.
    EXPECT_EQ(counter, 1);
}

TEST(Threads, ClockIsMonotonicAndSnoozeWaits)
{
    const bigtime_t start = system_time();
    snooze(20000);
    const bigtime_t slept = system_time() - start;
    EXPECT_GE(slept, 20000);
    const bigtime_t before = system_time();
    snooze(0);
    // Zero and negative times must return without setting the clock back.
    snooze(-5);
    EXPECT_GE(system_time(), before);
}
