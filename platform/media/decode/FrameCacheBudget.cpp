/*
 * Works out the byte budget for decoded pictures afresh on each call, from an environment override
 * or else from physical memory.
 */
#include <decode/FrameCacheBudget.h>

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

}  // namespace

size_t FrameCacheBudget()
{
    if (const char* value = std::getenv("LUMVO_CACHE_MB"); value != nullptr && *value != '\0') {
        char* end = nullptr;
        // strtoull sets errno on overflow but leaves it alone on success, so an older error would
        // reject a good value.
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
    // 16 GiB of memory gives 2 GiB; 2 GiB would give 256 MiB and is raised to 512 MiB; 64 GiB is
    // cut to 4 GiB.
    return std::clamp(physical / kMemoryShare, kMinCacheBytes, kMaxCacheBytes);
}

}  // namespace BPrivate
