/*
 * Supplies FFmpeg's decoder with picture buffers carved out of single PictureMemory mappings. Use
 * installs the callback, which checks the picture's size against the largest packet noted, lays
 * out the planes and wraps the mapping in an AVBuffer. When the last reference to that buffer
 * goes, its free callback returns the mapping.
 */
#include <decode/PicturePool.h>

#include <index/StreamPackets.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <cstdint>
#include <new>

namespace BPrivate {

namespace {

// Alignment of every plane and of every line: the widest vector loads of FFmpeg's decoders.
constexpr int kAlignment = 64;
// Bytes after each plane that a decoder may read past its last line, as FFmpeg's own pool
// leaves them.
constexpr size_t kPlanePadding = 64;

// What a picture's buffer holds of its mapping: whose it is and its size.
struct Lease {
    // Shared ownership keeps the PictureMemory alive while a picture outlives its pool.
    std::shared_ptr<PictureMemory> memory;
    size_t bytes;
};

void GiveBackLease(void* opaque, uint8_t* data)
{
    // Frees the lease on return, after GiveBack, since that may drop the last reference to the
    // PictureMemory.
    std::unique_ptr<Lease> lease(static_cast<Lease*>(opaque));
    lease->memory->GiveBack(data, lease->bytes);
}

// Rounds up to a multiple of kAlignment: 1920 stays 1920, 1921 becomes 1984.
size_t Aligned(size_t bytes)
{
    return (bytes + kAlignment - 1) / kAlignment * kAlignment;
}

}  // namespace

PicturePool::PicturePool() : fMemory(std::make_shared<PictureMemory>()) {}

void PicturePool::Use(AVCodecContext* codec, PicturePool* pool)
{
    codec->opaque = pool;
    codec->get_buffer2 = GetBuffer;
}

void PicturePool::NotePacket(int64_t bytes)
{
    // A separate load and store suffice because one thread writes; the number guards no other
    // data, hence relaxed order.
    if (bytes > fLargestPacket.load(std::memory_order_relaxed))
        fLargestPacket.store(bytes, std::memory_order_relaxed);
}

int PicturePool::GetBuffer(AVCodecContext* codec, AVFrame* picture, int flags)
{
    PicturePool* pool = static_cast<PicturePool*>(codec->opaque);
    const int64_t largest = pool->fLargestPacket.load(std::memory_order_relaxed);
    // With no packet noted yet, largest is 0 and the size is not checked.
    if (largest > 0 && picture->width > 0 && picture->height > 0
        && !IntraPictureFits(codec->codec_id, uint64_t(largest), uint64_t(picture->width),
            uint64_t(picture->height)))
        return AVERROR_INVALIDDATA;
    // Palettes and hardware pictures, and decoders that allocate their own way, as FFmpeg does.
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(AVPixelFormat(picture->format));
    if (!(codec->codec->capabilities & AV_CODEC_CAP_DR1) || format == nullptr
        || (format->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)))
        return avcodec_default_get_buffer2(codec, picture, flags);
    int width = picture->width, height = picture->height;
    int lineAlignment[AV_NUM_DATA_POINTERS];
    // Enlarges only the local copies; the picture keeps its own dimensions.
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
        // Planes of 1920 x 1088, 960 x 544 and 960 x 544 bytes start at 0, 2089024 and 2611328,
        // each followed by its padding.
        offsets[i] = bytes;
        if (planes[i] > 0)
            bytes += Aligned(planes[i] + kPlanePadding);
    }
    const std::shared_ptr<PictureMemory>& memory = pool->fMemory;
    uint8_t* mapping = memory->Take(bytes);
    if (mapping == nullptr)
        return AVERROR(ENOMEM);
    auto* lease = new (std::nothrow) Lease{memory, bytes};
    picture->buf[0] = lease != nullptr
        ? av_buffer_create(mapping, bytes, GiveBackLease, lease, 0)
        : nullptr;
    // No buffer owns the mapping yet, so GiveBackLease will not run: both are released by hand.
    if (picture->buf[0] == nullptr) {
        delete lease;
        memory->GiveBack(mapping, bytes);
        return AVERROR(ENOMEM);
    }
    for (int i = 0; i < 4; i++) {
        picture->data[i] = planes[i] > 0 ? picture->buf[0]->data + offsets[i] : nullptr;
        picture->linesize[i] = planes[i] > 0 ? lines[i] : 0;
    }
    picture->extended_data = picture->data;
    return 0;
}

}  // namespace BPrivate
