/*
 * Keeps references to pictures by frame number within a byte capacity. A map finds the entries and
 * a list orders them by use, newest first; each entry holds its place in the list, so map, list
 * and fBytes must change together. Insert and SetCapacity both end in Shrink, which evicts from
 * the oldest end.
 */
#include <decode/FrameCache.h>

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <utility>

namespace BPrivate {

namespace {

size_t PictureBytes(const AVFrame* picture)
{
    size_t bytes = 0;
    for (int i = 0; i < AV_NUM_DATA_POINTERS && picture->buf[i] != nullptr; i++)
        bytes += picture->buf[i]->size;
    // Without reference-counted buffers the size is computed from format and dimensions; a
    // negative error code counts as 0.
    if (bytes == 0)
        bytes = size_t(std::max(0, av_image_get_buffer_size(AVPixelFormat(picture->format),
            picture->width, picture->height, 1)));
    return bytes;
}

}  // namespace

FrameCache::FrameCache(size_t capacityBytes)
    :
    fBytes(0),
    fCapacity(capacityBytes)
{
}

AVFrame* FrameCache::Find(int64_t frame)
{
    auto it = fEntries.find(frame);
    if (it == fEntries.end())
        return nullptr;
    // Splicing moves the node without invalidating iterators, so the entry's stored place stays
    // good.
    fUses.splice(fUses.begin(), fUses, it->second.use);
    return it->second.picture.get();
}

bool FrameCache::Contains(int64_t frame) const
{
    return fEntries.count(frame) != 0;
}

void FrameCache::Insert(int64_t frame, const AVFrame* picture, const Wanted& wanted)
{
    if (Contains(frame))
        return;
    FramePtr copy(av_frame_clone(picture));
    if (!copy)
        return;
    const size_t bytes = PictureBytes(copy.get());
    fUses.push_front(frame);
    fEntries.emplace(frame, Entry{std::move(copy), bytes, fUses.begin()});
    fBytes += bytes;
    Shrink(wanted);
}

void FrameCache::SetCapacity(size_t capacityBytes, const Wanted& wanted)
{
    fCapacity = capacityBytes;
    Shrink(wanted);
}

void FrameCache::Shrink(const Wanted& wanted)
{
    // From the least recently used on: first the pictures not wanted, then any; the newest
    // entry stays even when it alone exceeds the capacity.
    for (bool unwantedOnly : {true, false}) {
        if (unwantedOnly && !wanted)
            continue;
        auto use = fUses.end();
        // With capacity 100 and frames 4, 3, 2, 1 (newest first) of 30 bytes each, 1 being wanted,
        // the first pass skips 1, drops 2 and stops at 90.
        while (fBytes > fCapacity && fEntries.size() > 1 && use != fUses.begin()) {
            --use;
            if (use == fUses.begin() || (unwantedOnly && wanted(*use)))
                continue;
            auto it = fEntries.find(*use);
            fBytes -= it->second.bytes;
            fEntries.erase(it);
            use = fUses.erase(use);
        }
    }
}

void FrameCache::Clear()
{
    fEntries.clear();
    fUses.clear();
    fBytes = 0;
}

}  // namespace BPrivate
