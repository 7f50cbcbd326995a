#include <picture/PictureConverter.h>

#include <picture/PictureTurn.h>
#include <picture/YuvToBgra.h>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/display.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace BPrivate {

namespace {

// Pictures at least this wide are converted on several threads.
constexpr int kThreadedConversionWidth = 1280;
constexpr int kMaxConversionThreads = 8;
// The turn after a conversion, which moves memory more than it computes, gains little from
// more threads than this.
constexpr int kMaxTurnThreads = 4;
// Sample aspect ratios wider than this either way are taken for damage: square pixels.
constexpr int kMaxPixelAspect = 8;
constexpr int kBytesPerPixel = 4;
// libswscale's YUV to RGB converters write lines in whole groups of this many pixels: on a
// shorter line they stop short of its end or write past it (FFmpeg 5.1, x86).
constexpr size_t kScalerPixelGroup = 16;
// Alignment in bytes of the lines of the staging picture: room for whole groups.
constexpr size_t kStagingLineAlignment = kScalerPixelGroup * kBytesPerPixel;
constexpr double kDegreesPerQuarterTurn = 90;

// A picture's colour field as the number the decoder stored, which may be none of the field's
// enumerators: some decoders store a damaged stream's code unchecked (ProRes: any byte of its
// frame header), and such a value may not be read as the enumeration.
template <typename Field>
int CodeOf(const Field& field)
{
    static_assert(sizeof(Field) == sizeof(int));
    int code;
    std::memcpy(&code, &field, sizeof code);
    return code;
}

int SwsColorspace(const AVFrame* picture)
{
    switch (CodeOf(picture->colorspace)) {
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
            return picture->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

bool IsFullRange(const AVFrame* picture)
{
    if (CodeOf(picture->color_range) == AVCOL_RANGE_JPEG)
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
    fPixelAspect{1, 1},
    fStreamPeakNits(0),
    fSourceWidth(0),
    fSourceHeight(0),
    fSourceFormat(AV_PIX_FMT_NONE),
    fWidth(0),
    fHeight(0),
    fScaledFormat(AV_PIX_FMT_NONE),
    fStagingStride(0)
{
}

void PictureConverter::SetPresentation(const AVStream* stream, int pixelWidth, int pixelHeight)
{
    fTurn = PictureTurn();
    size_t size = 0;
    const uint8_t* data = stream != nullptr
        ? av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size)
        : nullptr;
    if (data != nullptr && size >= 9 * sizeof(int32_t)) {
        int32_t matrix[9];
        std::memcpy(matrix, data, sizeof(matrix));
        // A matrix that mirrors (negative determinant) is a turn followed by a left-right
        // flip; flipping it once more leaves the turn.
        fTurn.mirrored = int64_t(matrix[0]) * matrix[4] - int64_t(matrix[1]) * matrix[3] < 0;
        if (fTurn.mirrored)
            av_display_matrix_flip(matrix, 1, 0);
        double counterclockwise = av_display_rotation_get(matrix);
        if (std::isfinite(counterclockwise)) {
            long turns = std::lround(-counterclockwise / kDegreesPerQuarterTurn) % 4;
            fTurn.quarterTurns = int(turns < 0 ? turns + 4 : turns);
        }
    }
    const bool sensible = pixelWidth > 0 && pixelHeight > 0
        && int64_t(pixelWidth) <= int64_t(pixelHeight) * kMaxPixelAspect
        && int64_t(pixelHeight) <= int64_t(pixelWidth) * kMaxPixelAspect;
    fPixelAspect = sensible ? AVRational{pixelWidth, pixelHeight} : AVRational{1, 1};
    fStreamPeakNits = StreamPeakNits(stream);
}

void PictureConverter::CopyPresentation(const PictureConverter& other)
{
    fTurn = other.fTurn;
    fPixelAspect = other.fPixelAspect;
    fStreamPeakNits = other.fStreamPeakNits;
}

void PictureConverter::DisplayedSize(uint32 codedWidth, uint32 codedHeight, uint32* width,
    uint32* height) const
{
    uint64_t w = codedWidth, h = codedHeight;
    const uint64_t num = uint64_t(fPixelAspect.num), den = uint64_t(fPixelAspect.den);
    // A stretched width is rounded to the nearest even one: libswscale scales to an odd width
    // on a path five times slower (720x576 to 1047 wide: 8 ms, to 1048: 1.4 ms).
    if (num > den)
        w = (w * num + den) / (2 * den) * 2;
    else if (num < den)
        h = (h * den + num / 2) / num;
    if (fTurn.Sideways())
        std::swap(w, h);
    *width = uint32(std::min<uint64_t>(w, UINT32_MAX));
    *height = uint32(std::min<uint64_t>(h, UINT32_MAX));
}

void PictureConverter::TurnInto(uint8_t* destination, int bytesPerRow, int width,
    int height) const
{
    // Large pictures are turned in bands of lines, one a thread, as libswscale converts them:
    // on the thread that reads, the turn was otherwise the longest part of each read.
    const int bands = width >= kThreadedConversionWidth
        ? std::clamp(av_cpu_count(), 1, kMaxTurnThreads)
        : 1;
    TurnPicture(fTurn, fStaging->data, fStagingStride, width, height, destination, bytesPerRow,
        bands);
}

status_t PictureConverter::Convert(const AVFrame* picture, uint8_t* destination, int shownWidth,
    int shownHeight, int bytesPerRow)
{
    // Scaling stretches out the pixel aspect; a turn, when there is one, is a copy after it.
    // So is a destination whose lines have no room for the scaler's last group of pixels, which
    // would otherwise be left unwritten or written past the line (past the buffer on the last).
    const bool sideways = fTurn.Sideways();
    const int width = sideways ? shownHeight : shownWidth;
    const int height = sideways ? shownWidth : shownHeight;
    // 4:2:0 pictures of more than 8 bits shown at their coded size take the kit's own path
    // (YuvToBgra.h), which writes whole lines.
    const bool scales = picture->width != width || picture->height != height;
    const bool ownPath = IsHighDepthYuv420(picture->format) && !scales;
    // libswscale scales to an odd width on a path seven times slower (320x240 to 4609 x 320:
    // 25 ms, to 4610: 3.5 ms). Such a picture is scaled one pixel wider, and its last column
    // left out of the copy to the destination.
    const int scaledWidth = scales && width % 2 != 0 ? width + 1 : width;
    const bool staged = fTurn.Turns() || scaledWidth != width
        || (!ownPath && size_t(bytesPerRow) < FFALIGN(size_t(width), kScalerPixelGroup) * kBytesPerPixel);
    uint8_t* target = destination;
    int targetStride = bytesPerRow;
    if (staged) {
        const size_t stride = FFALIGN(size_t(scaledWidth) * kBytesPerPixel, kStagingLineAlignment);
        const size_t size = stride * size_t(height);
        if (!fStaging || size_t(fStaging->size) != size) {
            fStaging.reset(av_buffer_alloc(size));
            if (!fStaging)
                return B_NO_MEMORY;
        }
        fStagingStride = int(stride);
        target = fStaging->data;
        targetStride = fStagingStride;
    }
    // HDR pictures are tone-mapped on the conversion's bands of lines. A picture whose signal
    // differs from the last one's (tags that change) takes a tone map of its own from here on.
    const std::optional<HdrSignal> hdr = HdrSignalOf(picture, fStreamPeakNits);
    if (hdr && (!fToneMap || !(fToneMap->Signal() == *hdr)))
        fToneMap = std::make_unique<ToneMap>(*hdr);
    const int bands = width >= kThreadedConversionWidth
        ? std::clamp(av_cpu_count(), 1, kMaxConversionThreads)
        : 1;
    if (ownPath) {
        const int* coefficients = sws_getCoefficients(SwsColorspace(picture));
        const bool fullRange = IsFullRange(picture);
        if (!hdr) {
            ConvertHighDepthYuv420(picture, coefficients, fullRange, target, targetStride);
        } else {
            const ToneMap& toneMap = *fToneMap;
            ForEachBand(height, bands, [&](int first, int last) {
                toneMap.ConvertLines(picture, coefficients, fullRange, target, targetStride,
                    first, last);
            });
        }
        if (staged)
            TurnInto(destination, bytesPerRow, width, height);
        return B_OK;
    }
    // Other HDR pictures are scaled as they are (in 4:4:4 at 16 bits), then tone-mapped.
    const int scaledFormat = hdr ? AV_PIX_FMT_YUV444P16 : AV_PIX_FMT_BGRA;
    if (!fScaler || fSourceWidth != picture->width || fSourceHeight != picture->height
        || fSourceFormat != picture->format || fWidth != scaledWidth || fHeight != height
        || fScaledFormat != scaledFormat) {
        fScaler.reset(sws_alloc_context());
        if (!fScaler)
            return B_NO_MEMORY;
        // The cores this process may run on (av_cpu_count follows its affinity): more threads
        // than those only wait for each other.
        int threads = scaledWidth >= kThreadedConversionWidth
            ? std::clamp(av_cpu_count(), 1, kMaxConversionThreads)
            : 1;
        av_opt_set_int(fScaler.get(), "srcw", picture->width, 0);
        av_opt_set_int(fScaler.get(), "srch", picture->height, 0);
        av_opt_set_int(fScaler.get(), "src_format", WithoutRangeFlavour(picture->format), 0);
        av_opt_set_int(fScaler.get(), "dstw", scaledWidth, 0);
        av_opt_set_int(fScaler.get(), "dsth", height, 0);
        // B_RGB32's unused byte is written as 255 too, as picture code expects.
        av_opt_set_int(fScaler.get(), "dst_format", scaledFormat, 0);
        av_opt_set_int(fScaler.get(), "sws_flags", SWS_BICUBIC, 0);
        av_opt_set_int(fScaler.get(), "threads", threads, 0);
        if (sws_init_context(fScaler.get(), nullptr, nullptr) < 0) {
            fScaler.reset();
            return B_MEDIA_BAD_FORMAT;
        }
        // BGRA in full range; an HDR picture scaled in its own matrix and range.
        const int* coefficients = sws_getCoefficients(SwsColorspace(picture));
        const int fullRange = IsFullRange(picture) ? 1 : 0;
        sws_setColorspaceDetails(fScaler.get(), coefficients, fullRange,
            hdr ? coefficients : sws_getCoefficients(SWS_CS_DEFAULT), hdr ? fullRange : 1, 0,
            1 << 16, 1 << 16);
        fSourceWidth = picture->width;
        fSourceHeight = picture->height;
        fSourceFormat = picture->format;
        fWidth = scaledWidth;
        fHeight = height;
        fScaledFormat = scaledFormat;
    }
    if (hdr) {
        if (!fSignal || fSignal->width != scaledWidth || fSignal->height != height) {
            fSignal.reset(av_frame_alloc());
            if (!fSignal)
                return B_NO_MEMORY;
            fSignal->format = AV_PIX_FMT_YUV444P16;
            fSignal->width = scaledWidth;
            fSignal->height = height;
            if (av_frame_get_buffer(fSignal.get(), 0) < 0) {
                fSignal.reset();
                return B_NO_MEMORY;
            }
        }
        const int result = sws_scale_frame(fScaler.get(), fSignal.get(), picture);
        if (result < 0)
            return result == AVERROR(ENOMEM) ? B_NO_MEMORY : B_MEDIA_BAD_FORMAT;
        // The scaled picture keeps the source's matrix and range.
        fSignal->color_range = picture->color_range;
        fSignal->colorspace = picture->colorspace;
        const int* coefficients = sws_getCoefficients(SwsColorspace(picture));
        const bool fullRange = IsFullRange(picture);
        const ToneMap& toneMap = *fToneMap;
        const AVFrame* scaled = fSignal.get();
        ForEachBand(height, bands, [&](int first, int last) {
            toneMap.ConvertLines(scaled, coefficients, fullRange, target, targetStride, first,
                last);
        });
        if (staged)
            TurnInto(destination, bytesPerRow, width, height);
        return B_OK;
    }
    // Only the frame interface spreads the work over the scaler's threads (sws_scale runs on
    // one). It takes the destination as a frame with a reference-counted buffer: target is
    // lent to it under one whose free callback does nothing.
    FramePtr scaled(av_frame_alloc());
    if (!scaled)
        return B_NO_MEMORY;
    scaled->format = AV_PIX_FMT_BGRA;
    scaled->width = scaledWidth;
    scaled->height = height;
    scaled->data[0] = target;
    scaled->linesize[0] = targetStride;
    scaled->buf[0] = av_buffer_create(target, size_t(targetStride) * size_t(height),
        [](void*, uint8_t*) {}, nullptr, 0);
    if (scaled->buf[0] == nullptr)
        return B_NO_MEMORY;
    int result = sws_scale_frame(fScaler.get(), scaled.get(), picture);
    scaled.reset();
    if (result < 0)
        return result == AVERROR(ENOMEM) ? B_NO_MEMORY : B_MEDIA_BAD_FORMAT;
    if (staged)
        TurnInto(destination, bytesPerRow, width, height);
    return B_OK;
}

}  // namespace BPrivate
