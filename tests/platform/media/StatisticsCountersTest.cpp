// The counters behind the kit's decode and index statistics: counts from a table of steps, each
// counter apart from the others, and counts from several threads at once, none lost.
#include <common/StatisticsCounters.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <thread>
#include <vector>

using BPrivate::StatisticsCounters;

namespace {

// kCount stays last, so its value, 3, is the number of counters before it and the length of
// CountCase::expected. A new counter goes before it and needs its own expected entry and check.
enum class Counter { kPictures, kPackets, kWorkers, kCount };

struct Step {
    Counter counter;
    // Signed, because a count may fall: workers +1, +1, -1 end at 1.
    int64_t change;
};

struct CountCase {
    const char* name;
    std::vector<Step> steps;
    std::array<int64_t, 3> expected;  // kPictures, kPackets, kWorkers
};

TEST(StatisticsCountersTest, EachCounterSumsItsOwnChanges)
{
    const CountCase cases[] = {
        {"nothing counted", {}, {0, 0, 0}},
        {"one each", {{Counter::kPictures, 1}, {Counter::kPackets, 1}, {Counter::kWorkers, 1}},
            {1, 1, 1}},
        {"one counter only", {{Counter::kPackets, 1}, {Counter::kPackets, 1}}, {0, 2, 0}},
        {"a change of many", {{Counter::kPackets, 4096}, {Counter::kPackets, 3}}, {0, 4099, 0}},
        {"a count that goes down again (workers busy, then idle)",
            {{Counter::kWorkers, 1}, {Counter::kWorkers, 1}, {Counter::kWorkers, -1}},
            {0, 0, 1}},
        {"beyond 32 bits", {{Counter::kPictures, int64_t(1) << 40}, {Counter::kPictures, 1}},
            {(int64_t(1) << 40) + 1, 0, 0}},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so no total carries over; the case without steps checks that
        // counters start at zero.
        StatisticsCounters<Counter> counters;
        for (const Step& step : c.steps)
            counters.Add(step.counter, step.change);
        EXPECT_EQ(counters[Counter::kPictures], c.expected[0]);
        EXPECT_EQ(counters[Counter::kPackets], c.expected[1]);
        EXPECT_EQ(counters[Counter::kWorkers], c.expected[2]);
    }
}

TEST(StatisticsCountersTest, CountsFromSeveralThreadsAtOnceAreAllKept)
{
    constexpr int kThreads = 4;
    constexpr int kCountsEach = 100000;
    StatisticsCounters<Counter> counters;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // All threads share the one object by reference, so their additions contend for the same
        // two counters.
        threads.emplace_back([&counters] {
            for (int i = 0; i < kCountsEach; i++) {
                counters.Add(Counter::kPictures);
                // Adding 2 here and 1 above gives different totals, 800000 and 400000, so counts
                // landing in the wrong counter would show.
                counters.Add(Counter::kWorkers, 2);
            }
        });
    }
    // Joined before the totals are read, so every addition is in; destroying a std::thread still
    // joinable would also end the process.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counters[Counter::kPictures], int64_t(kThreads) * kCountsEach);
    EXPECT_EQ(counters[Counter::kPackets], 0);
    EXPECT_EQ(counters[Counter::kWorkers], int64_t(kThreads) * kCountsEach * 2);
}

}  // namespace
