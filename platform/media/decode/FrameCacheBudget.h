// Private to the media kit: how many bytes of decoded pictures a video track keeps. Free of
// FFmpeg, for the benchmarks to include.
#pragma once

#include <cstddef>

namespace BPrivate {

// LUMVO_CACHE_MB (mebibytes, a positive whole number up to 1 TiB's worth) when set, otherwise
// an eighth of physical memory, at least 512 MiB and at most 4 GiB.
size_t FrameCacheBudget();

}  // namespace BPrivate
