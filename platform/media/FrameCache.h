// Private to the media kit: decoded pictures by frame number, in the decoder's own format,
// least recently used dropped first, bounded in bytes. Not thread-safe: its owner locks.
#pragma once

#include "FfmpegPointers.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>

namespace BPrivate {

class FrameCache {
public:
    explicit FrameCache(size_t capacityBytes);
    FrameCache(const FrameCache&) = delete;
    FrameCache& operator=(const FrameCache&) = delete;

    // The cached picture of frame, owned by the cache (valid until the next change); NULL when
    // absent. Counts as a use.
    AVFrame* Find(int64_t frame);
    bool Contains(int64_t frame) const;
    // Keeps a reference of its own to picture as frame's, the most recently used; a frame
    // already cached keeps its picture and its place. Then drops the least recently used
    // pictures until the rest fit, the newest always kept.
    void Insert(int64_t frame, const AVFrame* picture);
    void Clear();
    // Drops the least recently used pictures until the rest fit in capacityBytes.
    void SetCapacity(size_t capacityBytes);
    // Bytes of the pictures' buffers.
    size_t Bytes() const { return fBytes; }
    size_t Count() const { return fEntries.size(); }
    size_t Capacity() const { return fCapacity; }

private:
    void Shrink();

    struct Entry {
        FramePtr picture;
        size_t bytes;
        std::list<int64_t>::iterator use;
    };
    std::unordered_map<int64_t, Entry> fEntries;
    std::list<int64_t> fUses;  // most recent first
    size_t fBytes;
    size_t fCapacity;
};

}  // namespace BPrivate
