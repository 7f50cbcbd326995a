#include <index/IndexStatistics.h>

#include <atomic>

namespace BPrivate {

namespace {

std::atomic<int64_t> sReadsBeforeComplete(0);
std::atomic<int64_t> sWaits(0);
std::atomic<int32_t> sPasses(0);
std::atomic<int64_t> sIndexBytes(0);
std::atomic<int64_t> sIndexedVideoFrames(0);
std::atomic<int64_t> sIndexedAudioFrames(0);

}  // namespace

IndexStatistics CurrentIndexStatistics()
{
    return {sReadsBeforeComplete.load(), sWaits.load(), sPasses.load(), sIndexBytes.load(),
        sIndexedVideoFrames.load(), sIndexedAudioFrames.load()};
}

void CountReadBeforeComplete()
{
    sReadsBeforeComplete++;
}

void CountIndexWait()
{
    sWaits++;
}

void CountPass(int32_t change)
{
    sPasses += change;
}

void CountIndex(int64_t bytes, int64_t videoFrames, int64_t audioFrames)
{
    sIndexBytes += bytes;
    sIndexedVideoFrames += videoFrames;
    sIndexedAudioFrames += audioFrames;
}

}  // namespace BPrivate
