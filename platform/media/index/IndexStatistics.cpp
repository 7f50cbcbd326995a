/*
 * Keeps process-wide counters that the Count functions add to and CurrentIndexStatistics copies
 * into a plain struct.
 */
#include <index/IndexStatistics.h>

#include <common/StatisticsCounters.h>

namespace BPrivate {

namespace {

enum class Counter {
    kReadsBeforeComplete,
    kWaits,
    kPasses,
    kIndexBytes,
    kIndexedVideoFrames,
    kIndexedAudioFrames,
    kCount,
};

constinit StatisticsCounters<Counter> sCounters;

}  // namespace

IndexStatistics CurrentIndexStatistics()
{
    // Filled by position, so this order must match the fields of IndexStatistics. The counters are
    // read one after another, not as one snapshot.
    return {sCounters[Counter::kReadsBeforeComplete], sCounters[Counter::kWaits],
        int32_t(sCounters[Counter::kPasses]), sCounters[Counter::kIndexBytes],
        sCounters[Counter::kIndexedVideoFrames], sCounters[Counter::kIndexedAudioFrames]};
}

void CountReadBeforeComplete()
{
    sCounters.Add(Counter::kReadsBeforeComplete);
}

void CountIndexWait()
{
    sCounters.Add(Counter::kWaits);
}

void CountPass(int32_t change)
{
    sCounters.Add(Counter::kPasses, change);
}

void CountIndex(int64_t bytes, int64_t videoFrames, int64_t audioFrames)
{
    // The amounts are signed: adding 4096 bytes and later -4096 brings the total back to where it
    // was.
    sCounters.Add(Counter::kIndexBytes, bytes);
    sCounters.Add(Counter::kIndexedVideoFrames, videoFrames);
    sCounters.Add(Counter::kIndexedAudioFrames, audioFrames);
}

}  // namespace BPrivate
