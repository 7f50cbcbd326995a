// Private to the media kit: process-wide counts of its video decoding, which its tests and
// benchmarks read to tell whether a picture came from memory or was decoded for the read, and
// the frame cache's budget. Free of FFmpeg, for the benchmarks to include.
#pragma once

#include <cstddef>
#include <cstdint>

namespace BPrivate {

struct DecodeStatistics {
    int64_t readerPictures;  // pictures decoded on the thread of a ReadFrames call
    int64_t workerPictures;  // pictures decoded by decode workers and kept
    // pictures converted to the negotiated format on the thread of a ReadFrames call (the
    // others were converted ahead by decode workers)
    int64_t readerConversions;
    int32_t busyWorkers;     // workers with work left, or waiting to begin work after a pause
};

DecodeStatistics CurrentDecodeStatistics();

// Bytes of decoded pictures a video track keeps: LUMVO_CACHE_MB (mebibytes, a positive whole
// number) when set, otherwise an eighth of physical memory, at least 512 MiB and at most 4 GiB.
size_t FrameCacheBudget();

}  // namespace BPrivate
