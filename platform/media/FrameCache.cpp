/*
 * Keeps decoded pictures in a map by frame number, beside a list of the same numbers in order of
 * use. Each map entry holds its list position, so a hit or an eviction needs no search through the
 * list. Both containers and the byte total must change together. Insertions and capacity changes
 * end in the same eviction loop.
 */
#include "FrameCache.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace BPrivate {

namespace {

constexpr size_t kMebibyte = size_t(1) << 20;
constexpr size_t kMinCacheBytes = size_t(512) << 20;  // 512 MiB
constexpr size_t kMaxCacheBytes = size_t(4) << 30;    // 4 GiB
// Share of physical memory the cache takes by default: 1 / kMemoryShare.
constexpr size_t kMemoryShare = 8;
// Largest LUMVO_CACHE_MB taken: 1 TiB.
constexpr unsigned long long kMaxCacheMebibytes = 1ull << 20;

size_t PictureBytes(const AVFrame* picture)
{
    // Sums the whole reference-counted buffers, padding included; without any, the size is
    // computed from format and dimensions, and an error code counts as 0.
    size_t bytes = 0;
    for (int i = 0; i < AV_NUM_DATA_POINTERS && picture->buf[i] != nullptr; i++)
        bytes += picture->buf[i]->size;
    if (bytes == 0)
        bytes = size_t(std::max(0, av_image_get_buffer_size(AVPixelFormat(picture->format),
            picture->width, picture->height, 1)));
    return bytes;
}

}  // namespace

size_t FrameCacheBudget()
{
    if (const char* value = std::getenv("LUMVO_CACHE_MB"); value != nullptr && *value != '\0') {
        char* end = nullptr;
        // strtoull sets errno on overflow but never clears it, so an earlier error would reject a
        // good value.
        errno = 0;
        unsigned long long mebibytes = std::strtoull(value, &end, 10);
        if (errno == 0 && *end == '\0' && value[0] != '-' && mebibytes > 0
            && mebibytes <= kMaxCacheMebibytes)
            return size_t(mebibytes) * kMebibyte;
    }
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageBytes = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageBytes <= 0)
        return kMinCacheBytes;
    size_t physical = size_t(pages) * size_t(pageBytes);
    // 16 GiB of memory gives 2 GiB; 2 GiB would give 256 MiB and is raised to 512 MiB.
    return std::clamp(physical / kMemoryShare, kMinCacheBytes, kMaxCacheBytes);
}

FrameCache::FrameCache(size_t capacityBytes)
    :
    fBytes(0),
    fCapacity(capacityBytes)
{
}

FrameCache::~FrameCache()
{
    Clear();
}

AVFrame* FrameCache::Find(int64_t frame)
{
    auto it = fEntries.find(frame);
    if (it == fEntries.end())
        return nullptr;
    // Splicing relinks the node without invalidating iterators, so the entry's stored position
    // stays good.
    fUses.splice(fUses.begin(), fUses, it->second.use);
    return it->second.picture;
}

bool FrameCache::Contains(int64_t frame) const
{
    return fEntries.count(frame) != 0;
}

void FrameCache::Insert(int64_t frame, const AVFrame* picture)
{
    // Contains, unlike Find, leaves the order of use alone.
    if (Contains(frame))
        return;
    AVFrame* copy = av_frame_clone(picture);
    if (copy == nullptr)
        return;
    fUses.push_front(frame);
    Entry entry{copy, PictureBytes(copy), fUses.begin()};
    fBytes += entry.bytes;
    fEntries.emplace(frame, entry);
    Shrink();
}

void FrameCache::SetCapacity(size_t capacityBytes)
{
    fCapacity = capacityBytes;
    Shrink();
}

void FrameCache::Shrink()
{
    // The newest entry stays even when it alone exceeds the capacity.
    while (fBytes > fCapacity && fEntries.size() > 1) {
        int64_t oldest = fUses.back();
        // Every number in the list has a map entry, so this lookup succeeds.
        auto it = fEntries.find(oldest);
        fBytes -= it->second.bytes;
        av_frame_free(&it->second.picture);
        fEntries.erase(it);
        fUses.pop_back();
    }
}

void FrameCache::Clear()
{
    for (auto& [frame, entry] : fEntries)
        av_frame_free(&entry.picture);
    fEntries.clear();
    fUses.clear();
    fBytes = 0;
}

}  // namespace BPrivate
