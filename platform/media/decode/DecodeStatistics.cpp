/*
 * Keeps one process-wide set of atomic tallies that decoding threads change and a snapshot
 * function copies out. Nothing here resets them, so the work done in an interval is the difference
 * between two snapshots. The busy worker tally alone also goes down, through a mark each worker
 * sets and clears.
 */
#include <decode/DecodeStatistics.h>

#include <common/StatisticsCounters.h>

namespace BPrivate {

namespace {

enum class Counter {
    kReaderPictures,
    kReaderPassedPictures,
    kReaderPackets,
    kWorkerPictures,
    kWorkerPassedPictures,
    kReaderConversions,
    kWorkerConversions,
    kConvertedCopies,
    kBusyWorkers,
    kCount,
};

constinit StatisticsCounters<Counter> sCounters;

}  // namespace

DecodeStatistics CurrentDecodeStatistics()
{
    // Values are matched to the fields of DecodeStatistics by position, so a new field needs its
    // counter at the same place here.
    return {sCounters[Counter::kReaderPictures], sCounters[Counter::kReaderPassedPictures],
        sCounters[Counter::kReaderPackets], sCounters[Counter::kWorkerPictures],
        sCounters[Counter::kWorkerPassedPictures], sCounters[Counter::kReaderConversions],
        sCounters[Counter::kWorkerConversions], sCounters[Counter::kConvertedCopies],
        int32_t(sCounters[Counter::kBusyWorkers])};
}

void CountReaderPicture(bool kept)
{
    sCounters.Add(Counter::kReaderPictures);
    if (!kept)
        sCounters.Add(Counter::kReaderPassedPictures);
}

void CountReaderPackets(int64_t packets)
{
    sCounters.Add(Counter::kReaderPackets, packets);
}

void CountWorkerPicture(bool kept)
{
    // A picture counts in just one of these two, unlike the reader's: three decoded with one
    // passed give 2 and 1 here, but 3 and 1 there.
    sCounters.Add(kept ? Counter::kWorkerPictures : Counter::kWorkerPassedPictures);
}

void CountReaderConversion()
{
    sCounters.Add(Counter::kReaderConversions);
}

void CountWorkerConversion()
{
    sCounters.Add(Counter::kWorkerConversions);
}

void CountConvertedCopy()
{
    sCounters.Add(Counter::kConvertedCopies);
}

void BusyWorkerMark::Set(bool busy)
{
    // Only a change counts, so the destructor's Set(false) does not subtract a second time.
    if (busy == fBusy)
        return;
    fBusy = busy;
    sCounters.Add(Counter::kBusyWorkers, busy ? 1 : -1);
}

}  // namespace BPrivate
