// Private to the media kit: process-wide counts of its indexing of files, which its tests and
// benchmarks read to tell what the index did. Free of FFmpeg, for the benchmarks to include.
#pragma once

#include <cstdint>

namespace BPrivate {

struct IndexStatistics {
    // Frames delivered by ReadFrames while their track's index was not complete yet.
    int64_t readsBeforeComplete;
    // Waits of a reader for a part of an index that was not there yet.
    int64_t waits;
    // Passes that index files in the background, running now.
    int32_t passes;
    // Bytes held by the complete indexes of the files open now, and their frames (video frames
    // and audio sample frames counted apart).
    int64_t indexBytes;
    int64_t indexedVideoFrames;
    int64_t indexedAudioFrames;
};

IndexStatistics CurrentIndexStatistics();

// The counting, from any thread.
void CountReadBeforeComplete();
void CountIndexWait();
void CountPass(int32_t change);
void CountIndex(int64_t bytes, int64_t videoFrames, int64_t audioFrames);

}  // namespace BPrivate
