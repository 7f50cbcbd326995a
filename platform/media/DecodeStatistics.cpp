/*
 * Keeps process-wide decoding counters as atomics, so threads can count and read them without a
 * lock.
 */
#include "DecodeStatistics.h"

#include <atomic>

namespace BPrivate {

namespace {

std::atomic<int64_t> sReaderPictures(0);
std::atomic<int64_t> sWorkerPictures(0);
std::atomic<int64_t> sReaderConversions(0);
std::atomic<int32_t> sBusyWorkers(0);

}  // namespace

// Loads each counter separately, so the four values need not belong to one instant.
DecodeStatistics CurrentDecodeStatistics()
{
    return {sReaderPictures.load(), sWorkerPictures.load(), sReaderConversions.load(),
        sBusyWorkers.load()};
}

void CountReaderPicture()
{
    sReaderPictures++;
}

void CountWorkerPicture()
{
    sWorkerPictures++;
}

void CountReaderConversion()
{
    sReaderConversions++;
}

void BusyWorkerMark::Set(bool busy)
{
    // Only a change counts, so repeating the same state leaves the total right.
    if (busy == fBusy)
        return;
    fBusy = busy;
    sBusyWorkers += busy ? 1 : -1;
}

}  // namespace BPrivate
