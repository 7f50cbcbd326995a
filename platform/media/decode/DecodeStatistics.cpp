#include <decode/DecodeStatistics.h>

#include <atomic>

namespace BPrivate {

namespace {

std::atomic<int64_t> sReaderPictures(0);
std::atomic<int64_t> sReaderPassedPictures(0);
std::atomic<int64_t> sReaderPackets(0);
std::atomic<int64_t> sWorkerPictures(0);
std::atomic<int64_t> sWorkerPassedPictures(0);
std::atomic<int64_t> sReaderConversions(0);
std::atomic<int64_t> sWorkerConversions(0);
std::atomic<int64_t> sConvertedCopies(0);
std::atomic<int32_t> sBusyWorkers(0);

}  // namespace

DecodeStatistics CurrentDecodeStatistics()
{
    return {sReaderPictures.load(), sReaderPassedPictures.load(), sReaderPackets.load(), sWorkerPictures.load(),
        sWorkerPassedPictures.load(), sReaderConversions.load(), sWorkerConversions.load(),
        sConvertedCopies.load(), sBusyWorkers.load()};
}

void CountReaderPicture(bool kept)
{
    sReaderPictures++;
    if (!kept)
        sReaderPassedPictures++;
}

void CountReaderPackets(int64_t packets)
{
    sReaderPackets += packets;
}

void CountWorkerPicture(bool kept)
{
    (kept ? sWorkerPictures : sWorkerPassedPictures)++;
}

void CountReaderConversion()
{
    sReaderConversions++;
}

void CountWorkerConversion()
{
    sWorkerConversions++;
}

void CountConvertedCopy()
{
    sConvertedCopies++;
}

void BusyWorkerMark::Set(bool busy)
{
    if (busy == fBusy)
        return;
    fBusy = busy;
    sBusyWorkers += busy ? 1 : -1;
}

}  // namespace BPrivate
