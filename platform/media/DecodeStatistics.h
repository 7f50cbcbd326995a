// Private to the media kit: process-wide counts of its video decoding, which its tests and
// benchmarks read to tell whether a picture came from memory or was decoded for the read.
#pragma once

#include <cstdint>

namespace BPrivate {

struct DecodeStatistics {
    int64_t readerPictures;  // pictures decoded on the thread of a ReadFrames call
    int64_t workerPictures;  // pictures decoded by decode workers and kept
    int32_t busyWorkers;     // workers with work left, or waiting to begin work after a pause
};

DecodeStatistics CurrentDecodeStatistics();

}  // namespace BPrivate
