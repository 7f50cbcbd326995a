#include <picture/PictureConverter.h>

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
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// A sideways turn works on squares of this many pixels a side, whose lines stay in the cache;
// in them, on blocks of kTurnBlockPixels a side turned in registers.
constexpr int kTurnTilePixels = 128;
constexpr int kTurnBlockPixels = 4;
constexpr int kBytesPerPixel = 4;
// libswscale's YUV to RGB converters write lines in whole groups of this many pixels: on a
// shorter line they stop short of its end or write past it (FFmpeg 5.1, x86).
constexpr size_t kScalerPixelGroup = 16;
// Alignment in bytes of the lines of the staging picture: room for whole groups.
constexpr size_t kStagingLineAlignment = kScalerPixelGroup * kBytesPerPixel;
constexpr double kDegreesPerQuarterTurn = 90;

#if defined(__SSE2__)
// Four pixels in the reverse order.
inline __m128i Reversed(__m128i pixels) { return _mm_shuffle_epi32(pixels, _MM_SHUFFLE(0, 1, 2, 3)); }

inline __m128i LoadPixels(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

inline void StorePixels(uint8_t* at, __m128i pixels) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), pixels); }
#endif

// The pixel loops of a turn are left out of the fuzz build's coverage instrumentation: their
// edges and compares count only pixels and blocks, which tells the fuzzer nothing about an
// input, and traced (every pointer step's overflow check included) they made the fuzz target's
// read of a turned 640 x 480 picture cost four times as much (2.3 ms, not 0.6). The sanitizers
// still check every access, and whether lines stay lines or become columns stays covered.
#if defined(__clang__)
#define LUMVO_UNCOVERED_PIXEL_LOOP __attribute__((no_sanitize("coverage")))
#else
#define LUMVO_UNCOVERED_PIXEL_LOOP
#endif

// Where the pixels of a scaled, upright picture go: pixel (x, y) of source, sourceStride bytes a
// line, to origin + x * xStep + y * yStep.
struct TurnPlan {
    LUMVO_UNCOVERED_PIXEL_LOOP const uint8_t* Source(int x, int y) const
    {
        return source + ptrdiff_t(y) * sourceStride + ptrdiff_t(x) * kBytesPerPixel;
    }
    LUMVO_UNCOVERED_PIXEL_LOOP uint8_t* Target(int x, int y) const { return origin + x * xStep + y * yStep; }

    const uint8_t* source;
    ptrdiff_t sourceStride;
    uint8_t* origin;
    ptrdiff_t xStep, yStep;
};

// A turn that keeps lines lines (none, or a half turn, mirrored or not): each is copied as it is
// or reversed.
LUMVO_UNCOVERED_PIXEL_LOOP void CopyLines(const TurnPlan& plan, int width, int height)
{
    for (int y = 0; y < height; y++) {
        const uint8_t* from = plan.Source(0, y);
        uint8_t* to = plan.Target(0, y);
        if (plan.xStep > 0) {
            std::memcpy(to, from, size_t(width) * kBytesPerPixel);
            continue;
        }
        int x = 0;
#if defined(__SSE2__)
        constexpr ptrdiff_t kBlockBytes = kTurnBlockPixels * kBytesPerPixel;
        for (to -= kBlockBytes - kBytesPerPixel; x + kTurnBlockPixels <= width; x += kTurnBlockPixels) {
            StorePixels(to, Reversed(LoadPixels(from)));
            from += kBlockBytes;
            to -= kBlockBytes;
        }
        to += kBlockBytes - kBytesPerPixel;
#endif
        for (; x < width; x++) {
            std::memcpy(to, from, kBytesPerPixel);
            from += kBytesPerPixel;
            to -= kBytesPerPixel;
        }
    }
}

// A quarter turn (mirrored or not): lines become columns.
LUMVO_UNCOVERED_PIXEL_LOOP void TurnLines(const TurnPlan& plan, int width, int height)
{
    const ptrdiff_t xStep = plan.xStep, yStep = plan.yStep;
    for (int top = 0; top < height; top += kTurnTilePixels) {
        const int bottom = std::min(top + kTurnTilePixels, height);
        for (int left = 0; left < width; left += kTurnTilePixels) {
            const int right = std::min(left + kTurnTilePixels, width);
            // The whole blocks of the tile, turned in registers: the four pixels of a column of
            // a block are the four next to each other on a destination line.
            int blocksBottom = top, blocksRight = left;
#if defined(__SSE2__)
            blocksBottom = top + (bottom - top) / kTurnBlockPixels * kTurnBlockPixels;
            blocksRight = left + (right - left) / kTurnBlockPixels * kTurnBlockPixels;
            // Where a block's column goes: its pixels from the top or, reversed, from the bottom.
            const bool reversed = yStep < 0;
            const int firstOnLine = reversed ? kTurnBlockPixels - 1 : 0;
            const ptrdiff_t stride = plan.sourceStride;
            for (int x = left; x < blocksRight; x += kTurnBlockPixels) {
                const uint8_t* from = plan.Source(x, top);
                uint8_t* to = plan.Target(x, top + firstOnLine);
                for (int y = top; y < blocksBottom; y += kTurnBlockPixels) {
                    const __m128i line0 = LoadPixels(from);
                    const __m128i line1 = LoadPixels(from + stride);
                    const __m128i line2 = LoadPixels(from + 2 * stride);
                    const __m128i line3 = LoadPixels(from + 3 * stride);
                    const __m128i low01 = _mm_unpacklo_epi32(line0, line1);
                    const __m128i low23 = _mm_unpacklo_epi32(line2, line3);
                    const __m128i high01 = _mm_unpackhi_epi32(line0, line1);
                    const __m128i high23 = _mm_unpackhi_epi32(line2, line3);
                    __m128i column0 = _mm_unpacklo_epi64(low01, low23);
                    __m128i column1 = _mm_unpackhi_epi64(low01, low23);
                    __m128i column2 = _mm_unpacklo_epi64(high01, high23);
                    __m128i column3 = _mm_unpackhi_epi64(high01, high23);
                    if (reversed) {
                        column0 = Reversed(column0);
                        column1 = Reversed(column1);
                        column2 = Reversed(column2);
                        column3 = Reversed(column3);
                    }
                    StorePixels(to, column0);
                    StorePixels(to + xStep, column1);
                    StorePixels(to + 2 * xStep, column2);
                    StorePixels(to + 3 * xStep, column3);
                    from += kTurnBlockPixels * stride;
                    to += kTurnBlockPixels * yStep;
                }
            }
#endif
            // What no whole block covers, one pixel at a time.
            for (int y = top; y < bottom; y++) {
                const int first = y < blocksBottom ? blocksRight : left;
                const uint8_t* from = plan.Source(first, y);
                uint8_t* to = plan.Target(first, y);
                for (int x = first; x < right; x++) {
                    std::memcpy(to, from, kBytesPerPixel);
                    from += kBytesPerPixel;
                    to += xStep;
                }
            }
        }
    }
}

// Runs work(first, last) on lines first to last (exclusive) of height lines, split into bands
// whole tiles high: the first on the caller's thread, each other on a thread of its own (or on
// the caller's when none can start), all done when it returns.
void ForEachBand(int height, int bands, const std::function<void(int, int)>& work)
{
    const int tiles = (height + kTurnTilePixels - 1) / kTurnTilePixels;
    const int lines = (tiles + bands - 1) / bands * kTurnTilePixels;
    std::vector<std::thread> helpers;
    for (int first = lines; first < height; first += lines) {
        const int last = std::min(height, first + lines);
        try {
            helpers.emplace_back(work, first, last);
        } catch (const std::system_error&) {
            work(first, last);
        }
    }
    work(0, std::min(height, lines));
    for (std::thread& helper : helpers)
        helper.join();
}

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
            return picture->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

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
    fQuarterTurns(0),
    fMirrored(false),
    fPixelAspect{1, 1},
    fSourceWidth(0),
    fSourceHeight(0),
    fSourceFormat(AV_PIX_FMT_NONE),
    fWidth(0),
    fHeight(0),
    fStagingStride(0)
{
}

void PictureConverter::SetPresentation(const AVStream* stream, int pixelWidth, int pixelHeight)
{
    fQuarterTurns = 0;
    fMirrored = false;
    size_t size = 0;
    const uint8_t* data = stream != nullptr
        ? av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size)
        : nullptr;
    if (data != nullptr && size >= 9 * sizeof(int32_t)) {
        int32_t matrix[9];
        std::memcpy(matrix, data, sizeof(matrix));
        // A matrix that mirrors (negative determinant) is a turn followed by a left-right
        // flip; flipping it once more leaves the turn.
        fMirrored = int64_t(matrix[0]) * matrix[4] - int64_t(matrix[1]) * matrix[3] < 0;
        if (fMirrored)
            av_display_matrix_flip(matrix, 1, 0);
        double counterclockwise = av_display_rotation_get(matrix);
        if (std::isfinite(counterclockwise)) {
            long turns = std::lround(-counterclockwise / kDegreesPerQuarterTurn) % 4;
            fQuarterTurns = int(turns < 0 ? turns + 4 : turns);
        }
    }
    const bool sensible = pixelWidth > 0 && pixelHeight > 0
        && int64_t(pixelWidth) <= int64_t(pixelHeight) * kMaxPixelAspect
        && int64_t(pixelHeight) <= int64_t(pixelWidth) * kMaxPixelAspect;
    fPixelAspect = sensible ? AVRational{pixelWidth, pixelHeight} : AVRational{1, 1};
}

void PictureConverter::CopyPresentation(const PictureConverter& other)
{
    fQuarterTurns = other.fQuarterTurns;
    fMirrored = other.fMirrored;
    fPixelAspect = other.fPixelAspect;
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
    if (fQuarterTurns % 2 != 0)
        std::swap(w, h);
    *width = uint32(std::min<uint64_t>(w, UINT32_MAX));
    *height = uint32(std::min<uint64_t>(h, UINT32_MAX));
}

void PictureConverter::TurnInto(uint8_t* destination, int bytesPerRow, int width,
    int height) const
{
    // Where the next pixel along a line (x) and down a column (y) of the scaled picture
    // lands, as (column, row) steps in the destination.
    int xColumn = 1, xRow = 0, yColumn = 0, yRow = 1;
    for (int turn = 0; turn < fQuarterTurns; turn++) {
        // A clockwise quarter turn takes the step (column, row) to (-row, column).
        std::swap(xColumn, xRow);
        xColumn = -xColumn;
        std::swap(yColumn, yRow);
        yColumn = -yColumn;
    }
    if (fMirrored) {
        xColumn = -xColumn;
        yColumn = -yColumn;
    }
    const bool sideways = fQuarterTurns % 2 != 0;
    const ptrdiff_t shownWidth = sideways ? height : width;
    const ptrdiff_t shownHeight = sideways ? width : height;
    TurnPlan plan;
    plan.source = fStaging->data;
    plan.sourceStride = fStagingStride;
    plan.xStep = ptrdiff_t(xColumn) * kBytesPerPixel + ptrdiff_t(xRow) * bytesPerRow;
    plan.yStep = ptrdiff_t(yColumn) * kBytesPerPixel + ptrdiff_t(yRow) * bytesPerRow;
    // The destination pixel of the scaled picture's top left.
    const ptrdiff_t originColumn = xColumn < 0 || yColumn < 0 ? shownWidth - 1 : 0;
    const ptrdiff_t originRow = xRow < 0 || yRow < 0 ? shownHeight - 1 : 0;
    plan.origin = destination + originColumn * kBytesPerPixel + originRow * bytesPerRow;
    // Large pictures are turned in bands of lines, one a thread, as libswscale converts them:
    // on the thread that reads, the turn was otherwise the longest part of each read.
    const int bands = width >= kThreadedConversionWidth
        ? std::clamp(av_cpu_count(), 1, kMaxTurnThreads)
        : 1;
    ForEachBand(height, bands, [&plan, sideways, width](int first, int last) {
        TurnPlan band = plan;
        band.source = plan.Source(0, first);
        band.origin = plan.Target(0, first);
        if (!sideways)
            CopyLines(band, width, last - first);
        else
            TurnLines(band, width, last - first);
    });
}

status_t PictureConverter::Convert(const AVFrame* picture, uint8_t* destination, int shownWidth,
    int shownHeight, int bytesPerRow)
{
    // Scaling stretches out the pixel aspect; a turn, when there is one, is a copy after it.
    // So is a destination whose lines have no room for the scaler's last group of pixels, which
    // would otherwise be left unwritten or written past the line (past the buffer on the last).
    const bool sideways = fQuarterTurns % 2 != 0;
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
    const bool staged = Turns() || scaledWidth != width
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
    if (ownPath) {
        ConvertHighDepthYuv420(picture, sws_getCoefficients(SwsColorspace(picture)),
            IsFullRange(picture), target, targetStride);
        if (staged)
            TurnInto(destination, bytesPerRow, width, height);
        return B_OK;
    }
    if (!fScaler || fSourceWidth != picture->width || fSourceHeight != picture->height
        || fSourceFormat != picture->format || fWidth != scaledWidth || fHeight != height) {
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
        av_opt_set_int(fScaler.get(), "dst_format", AV_PIX_FMT_BGRA, 0);
        av_opt_set_int(fScaler.get(), "sws_flags", SWS_BICUBIC, 0);
        av_opt_set_int(fScaler.get(), "threads", threads, 0);
        if (sws_init_context(fScaler.get(), nullptr, nullptr) < 0) {
            fScaler.reset();
            return B_MEDIA_BAD_FORMAT;
        }
        const int* coefficients = sws_getCoefficients(SwsColorspace(picture));
        sws_setColorspaceDetails(fScaler.get(), coefficients, IsFullRange(picture) ? 1 : 0,
            sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        fSourceWidth = picture->width;
        fSourceHeight = picture->height;
        fSourceFormat = picture->format;
        fWidth = scaledWidth;
        fHeight = height;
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
