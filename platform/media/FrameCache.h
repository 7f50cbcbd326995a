// Private to the media kit: decoded pictures by frame number, in the decoder's own format,
// least recently used dropped first, bounded in bytes. Not thread-safe: its owner locks.
#pragma once

#include "DecodeStatistics.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>

namespace BPrivate {

class FrameCache {
public:
    explicit FrameCache(size_t capacityBytes);
    ~FrameCache();
    FrameCache(const FrameCache&) = delete;
    FrameCache& operator=(const FrameCache&) = delete;

    AVFrame* Find(int64_t frame);  // NULL when absent; counts as a use
    bool Contains(int64_t frame) const;
    void Insert(int64_t frame, const AVFrame* picture);  // takes a new reference
    void Clear();
    // Drops the least recently used pictures until the rest fit in capacityBytes.
    void SetCapacity(size_t capacityBytes);
    size_t Bytes() const { return fBytes; }
    size_t Count() const { return fEntries.size(); }
    size_t Capacity() const { return fCapacity; }

private:
    void Shrink();

    struct Entry {
        AVFrame* picture;
        size_t bytes;
        std::list<int64_t>::iterator use;
    };
    std::unordered_map<int64_t, Entry> fEntries;
    std::list<int64_t> fUses;  // most recent first
    size_t fBytes;
    size_t fCapacity;
};

}  // namespace BPrivate
