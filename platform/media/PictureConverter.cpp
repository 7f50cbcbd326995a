/*
 * Turns a decoded frame into BGRA rows in the caller's memory through one cached swscale context.
 * Convert builds the context on first use and again when the source size, source pixel format or
 * destination size changes; otherwise it goes straight to scaling. The helpers above it supply
 * what swscale needs at set-up: the matrix, the range, and a pixel format that no longer implies a
 * range.
 */
#include "PictureConverter.h"

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>

namespace BPrivate {

namespace {

// Pictures at least this wide are converted on several threads.
constexpr int kThreadedConversionWidth = 1280;
constexpr int kMaxConversionThreads = 8;

int SwsColorspace(const AVFrame* picture)
{
    switch (picture->colorspace) {
        case AVCOL_SPC_BT709:
            return SWS_CS_ITU709;
        case AVCOL_SPC_FCC:
            return SWS_CS_FCC;
        case AVCOL_SPC_SMPTE240M:
            return SWS_CS_SMPTE240M;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return SWS_CS_BT2020;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
            return SWS_CS_ITU601;
        default:
            // An untagged picture is judged by its height: 1280x720 gets BT.709, 720x576 gets
            // BT.601.
            return picture->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

// Either sign is enough: the frame's range tag, or one of the YUVJ formats, which imply full range
// even where the tag does not say so.
bool IsFullRange(const AVFrame* picture)
{
    if (picture->color_range == AVCOL_RANGE_JPEG)
        return true;
    switch (picture->format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P:
            return true;
        default:
            return false;
    }
}

// swscale wants the range given separately from the pixel format.
int WithoutRangeFlavour(int format)
{
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            return AV_PIX_FMT_YUV411P;
        default:
            return format;
    }
}

}  // namespace

PictureConverter::PictureConverter()
    :
    fScaler(nullptr),
    fSourceWidth(0),
    fSourceHeight(0),
    fSourceFormat(AV_PIX_FMT_NONE),
    fWidth(0),
    fHeight(0)
{
}

PictureConverter::~PictureConverter()
{
    sws_freeContext(fScaler);
}

status_t PictureConverter::Convert(const AVFrame* picture, uint8_t* destination, int width,
    int height, int bytesPerRow)
{
    if (fScaler == nullptr || fSourceWidth != picture->width || fSourceHeight != picture->height
        || fSourceFormat != picture->format || fWidth != width || fHeight != height) {
        // Freeing a null context does nothing, so the first call takes this path too.
        sws_freeContext(fScaler);
        fScaler = sws_alloc_context();
        if (fScaler == nullptr)
            return B_NO_MEMORY;
        // The cores this process may run on (av_cpu_count follows its affinity): more threads
        // than those only wait for each other.
        int threads = width >= kThreadedConversionWidth
            ? std::clamp(av_cpu_count(), 1, kMaxConversionThreads)
            : 1;
        // These options take effect in sws_init_context, so all of them have to be set before it.
        av_opt_set_int(fScaler, "srcw", picture->width, 0);
        av_opt_set_int(fScaler, "srch", picture->height, 0);
        av_opt_set_int(fScaler, "src_format", WithoutRangeFlavour(picture->format), 0);
        av_opt_set_int(fScaler, "dstw", width, 0);
        av_opt_set_int(fScaler, "dsth", height, 0);
        // B_RGB32's unused byte is written as 255 too, as picture code expects.
        av_opt_set_int(fScaler, "dst_format", AV_PIX_FMT_BGRA, 0);
        av_opt_set_int(fScaler, "sws_flags", SWS_BICUBIC, 0);
        av_opt_set_int(fScaler, "threads", threads, 0);
        if (sws_init_context(fScaler, nullptr, nullptr) < 0) {
            sws_freeContext(fScaler);
            // A null fScaler forces a new set-up on the next call, whatever the size fields still
            // hold.
            fScaler = nullptr;
            return B_MEDIA_BAD_FORMAT;
        }
        // The source range comes from the picture and the output is full range (the 1 after the
        // second table). Brightness 0 and 1 << 16, which is 1.0 in 16.16 fixed point, leave
        // brightness, contrast and saturation unchanged.
        const int* coefficients = sws_getCoefficients(SwsColorspace(picture));
        sws_setColorspaceDetails(fScaler, coefficients, IsFullRange(picture) ? 1 : 0,
            sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        fSourceWidth = picture->width;
        fSourceHeight = picture->height;
        fSourceFormat = picture->format;
        fWidth = width;
        fHeight = height;
    }
    // BGRA is packed, so only the first plane and stride are used.
    uint8_t* planes[4] = {destination, nullptr, nullptr, nullptr};
    int strides[4] = {bytesPerRow, 0, 0, 0};
    int lines = sws_scale(fScaler, picture->data, picture->linesize, 0, picture->height, planes,
        strides);
    return lines > 0 ? B_OK : B_MEDIA_BAD_FORMAT;
}

}  // namespace BPrivate
