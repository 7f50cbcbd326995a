// Private to the media kit: process-wide counts of its video decoding, which its tests and
// benchmarks read to tell whether a picture came from memory or was decoded for the read. Free
// of FFmpeg, for the benchmarks to include.
#pragma once

#include <cstdint>

namespace BPrivate {

struct DecodeStatistics {
    int64_t readerPictures;  // pictures decoded on the thread of a ReadFrames call
    int64_t readerPassedPictures;  // of those, pictures decoded on the way and not kept
    int64_t readerPackets;   // packets sent to a decoder on the thread of a ReadFrames call
    int64_t workerPictures;  // pictures decoded by decode workers and kept
    int64_t workerPassedPictures;  // pictures decoded by decode workers on the way, not kept
    // pictures converted to the negotiated format on the thread of a ReadFrames call, straight
    // into the caller's buffer
    int64_t readerConversions;
    int64_t workerConversions;  // pictures converted ahead by decode workers
    int64_t convertedCopies;    // reads that copied a picture converted ahead
    int32_t busyWorkers;     // workers with work left, or waiting to begin work after a pause
};

DecodeStatistics CurrentDecodeStatistics();

// The counting, from any thread.
void CountReaderPicture(bool kept);
void CountReaderPackets(int64_t packets);
void CountWorkerPicture(bool kept);
void CountReaderConversion();
void CountWorkerConversion();
void CountConvertedCopy();

// A decode worker's place in busyWorkers: counted while set. Not thread-safe: the worker's lock
// guards it.
class BusyWorkerMark {
public:
    BusyWorkerMark() = default;
    ~BusyWorkerMark() { Set(false); }
    BusyWorkerMark(const BusyWorkerMark&) = delete;
    BusyWorkerMark& operator=(const BusyWorkerMark&) = delete;

    void Set(bool busy);

private:
    bool fBusy = false;
};

}  // namespace BPrivate
