// Private to the media kit: decoded pictures by frame number, in the decoder's own format,
// bounded in bytes: the least recently used of those its owner does not want dropped first,
// then the least recently used of the rest. Not thread-safe: its owner locks.
#pragma once

#include <common/FfmpegPointers.h>

#include <cstddef>
#include <cstdint>
#include <functional>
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
    // Whether the owner wants frame kept before others; empty: no frame is.
    using Wanted = std::function<bool(int64_t frame)>;
    // Keeps a reference of its own to picture as frame's, the most recently used; a frame
    // already cached keeps its picture and its place. Then drops pictures (those wanted last,
    // the least recently used first) until the rest fit, the newest always kept.
    void Insert(int64_t frame, const AVFrame* picture, const Wanted& wanted = Wanted());
    void Clear();
    // Drops pictures as Insert does until the rest fit in capacityBytes.
    void SetCapacity(size_t capacityBytes, const Wanted& wanted = Wanted());
    // Bytes of the pictures' buffers.
    size_t Bytes() const { return fBytes; }
    size_t Count() const { return fEntries.size(); }
    size_t Capacity() const { return fCapacity; }

private:
    void Shrink(const Wanted& wanted);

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
