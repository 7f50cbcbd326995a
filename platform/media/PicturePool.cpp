/*
 * Gives a decoder picture memory from a pool of anonymous mappings in place of FFmpeg's default
 * buffers. Use hooks the pool into a codec context, and FFmpeg then calls GetBuffer for its
 * pictures. GetBuffer works out strides and plane offsets, asks PoolFor for a pool of that total
 * size and points the picture's planes into one buffer. Pictures it can't lay out this way go to
 * FFmpeg's default allocator.
 */
#include "PicturePool.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <sys/mman.h>

#include <cstdint>

namespace BPrivate {

namespace {

// Alignment of every plane and of every line: the widest vector loads of FFmpeg's decoders.
constexpr int kAlignment = 64;
// Bytes after each plane that a decoder may read past its last line, as FFmpeg's own pool
// leaves them.
constexpr size_t kPlanePadding = 64;

void Unmap(void* mappedBytes, uint8_t* data)
{
    // munmap needs the length, which Map stored in the opaque pointer as a plain number; it points
    // to nothing.
    munmap(data, reinterpret_cast<uintptr_t>(mappedBytes));
}

AVBufferRef* Map(void*, size_t bytes)
{
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
        -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    AVBufferRef* buffer = av_buffer_create(static_cast<uint8_t*>(memory), bytes, Unmap,
        reinterpret_cast<void*>(uintptr_t(bytes)), 0);
    if (buffer == nullptr)
        munmap(memory, bytes);
    return buffer;
}

size_t Aligned(size_t bytes)
{
    // Rounds up to a multiple of 64: 1 gives 64, 64 stays 64, 65 gives 128.
    return (bytes + kAlignment - 1) / kAlignment * kAlignment;
}

}  // namespace

void PicturePool::Use(AVCodecContext* codec, PicturePool* pool)
{
    codec->opaque = pool;
    codec->get_buffer2 = GetBuffer;
}

AVBufferPool* PicturePool::PoolFor(size_t bytes)
{
    if (!fPool || fBytes != bytes) {
        fPool.reset(av_buffer_pool_init2(bytes, this, Map, nullptr));
        // After a failure the size is 0 and the pool null, so the next call tries again.
        fBytes = fPool ? bytes : 0;
    }
    return fPool.get();
}

int PicturePool::GetBuffer(AVCodecContext* codec, AVFrame* picture, int flags)
{
    // Palettes and hardware pictures, and decoders that allocate their own way, as FFmpeg does.
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(AVPixelFormat(picture->format));
    if (!(codec->codec->capabilities & AV_CODEC_CAP_DR1) || format == nullptr
        || (format->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)))
        return avcodec_default_get_buffer2(codec, picture, flags);
    int width = picture->width, height = picture->height;
    int lineAlignment[AV_NUM_DATA_POINTERS];
    // Enlarges only the local copies to what the codec writes; the picture keeps its own
    // dimensions.
    avcodec_align_dimensions2(codec, &width, &height, lineAlignment);
    int lines[4];
    if (av_image_fill_linesizes(lines, AVPixelFormat(picture->format), width) < 0)
        return AVERROR(EINVAL);
    ptrdiff_t strides[4];
    for (int i = 0; i < 4; i++) {
        lines[i] = int(Aligned(size_t(lines[i])));
        if (lineAlignment[i] > kAlignment && lines[i] % lineAlignment[i] != 0)
            return avcodec_default_get_buffer2(codec, picture, flags);
        strides[i] = lines[i];
    }
    size_t planes[4];
    if (av_image_fill_plane_sizes(planes, AVPixelFormat(picture->format), height, strides) < 0)
        return AVERROR(EINVAL);
    size_t offsets[4];
    size_t bytes = 0;
    for (int i = 0; i < 4; i++) {
        offsets[i] = bytes;
        // With strides of 1920, 960 and 960 and plane heights of 1088, 544 and 544, the offsets
        // are 0, 2089024 and 2611328, and the total is 3133632.
        if (planes[i] > 0)
            bytes += Aligned(planes[i] + kPlanePadding);
    }
    auto* pool = static_cast<PicturePool*>(codec->opaque);
    AVBufferPool* buffers = pool->PoolFor(bytes);
    picture->buf[0] = buffers != nullptr ? av_buffer_pool_get(buffers) : nullptr;
    if (picture->buf[0] == nullptr)
        return AVERROR(ENOMEM);
    for (int i = 0; i < 4; i++) {
        // Mappings start on a page boundary, so offsets in multiples of 64 keep every plane
        // aligned.
        picture->data[i] = planes[i] > 0 ? picture->buf[0]->data + offsets[i] : nullptr;
        picture->linesize[i] = planes[i] > 0 ? lines[i] : 0;
    }
    picture->extended_data = picture->data;
    return 0;
}

}  // namespace BPrivate
