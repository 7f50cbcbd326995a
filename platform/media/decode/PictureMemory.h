// Private to the media kit: the memory a track's video decoders decode their pictures into.
// Each picture is one mapping of its own, taken from a pool of mappings of that size and given
// back to it, never cleared by the process: fresh mappings come zeroed from the system, and a
// reused one holds an earlier picture of the same stream, which the decoder overwrites. FFmpeg's
// own buffers are cleared when they are made, a second pass over every new picture's memory.
//
// A track's decoders share one pool, which counts every byte mapped for their pictures, in use
// or kept for reuse, against the limit the track sets: a mapping given back while more is mapped
// than the limit is unmapped instead of kept (but for the last two), so that what one decoder
// let go is not held for it while the other needs more.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace BPrivate {

// The mappings of a track's pictures; thread-safe (the decoders' threads take and give back
// mappings, the track's reader and its decode worker read the counts).
class PictureMemory {
public:
    PictureMemory() = default;
    ~PictureMemory();
    PictureMemory(const PictureMemory&) = delete;
    PictureMemory& operator=(const PictureMemory&) = delete;

    // Bytes the pictures' mappings may take together (SIZE_MAX until set); more are mapped when
    // a decoder needs them, and unmapped as they come back (two are kept in any case).
    void SetLimit(size_t bytes) { fLimit = bytes; }
    size_t Limit() const { return fLimit; }
    // Bytes of the mappings that hold pictures now (decoders', the cache's, readers').
    size_t InUse() const { return fInUse; }

    // A mapping of bytes, reused or new; null when none can be had. Give it back with GiveBack.
    uint8_t* Take(size_t bytes);
    void GiveBack(uint8_t* mapping, size_t bytes);

private:
    std::atomic<size_t> fLimit{SIZE_MAX};
    std::atomic<size_t> fInUse{0};
    std::atomic<size_t> fMapped{0};
    // Guards the mappings kept for reuse, all of fSize bytes (pictures change size only when
    // the stream does: the others are let go then).
    std::mutex fLock;
    std::vector<uint8_t*> fKept;
    size_t fSize = 0;
};

}  // namespace BPrivate
