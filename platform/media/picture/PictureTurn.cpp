#include <picture/PictureTurn.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace BPrivate {

namespace {

// A sideways turn works on squares of this many pixels a side, whose lines stay in the cache;
// in them, on blocks of kTurnBlockPixels a side turned in registers. Bands are whole squares.
constexpr int kTurnTilePixels = kBandLineMultiple;
constexpr int kTurnBlockPixels = 4;
constexpr int kBytesPerPixel = 4;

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

}  // namespace

void TurnPicture(const PictureTurn& turn, const uint8_t* source, ptrdiff_t sourceStride,
    int width, int height, uint8_t* destination, ptrdiff_t bytesPerRow, int bands)
{
    // Where the next pixel along a line (x) and down a column (y) of the upright picture
    // lands, as (column, row) steps in the destination.
    int xColumn = 1, xRow = 0, yColumn = 0, yRow = 1;
    for (int quarter = 0; quarter < turn.quarterTurns; quarter++) {
        // A clockwise quarter turn takes the step (column, row) to (-row, column).
        std::swap(xColumn, xRow);
        xColumn = -xColumn;
        std::swap(yColumn, yRow);
        yColumn = -yColumn;
    }
    if (turn.mirrored) {
        xColumn = -xColumn;
        yColumn = -yColumn;
    }
    const bool sideways = turn.Sideways();
    const ptrdiff_t shownWidth = sideways ? height : width;
    const ptrdiff_t shownHeight = sideways ? width : height;
    TurnPlan plan;
    plan.source = source;
    plan.sourceStride = sourceStride;
    plan.xStep = ptrdiff_t(xColumn) * kBytesPerPixel + ptrdiff_t(xRow) * bytesPerRow;
    plan.yStep = ptrdiff_t(yColumn) * kBytesPerPixel + ptrdiff_t(yRow) * bytesPerRow;
    // The destination pixel of the upright picture's top left.
    const ptrdiff_t originColumn = xColumn < 0 || yColumn < 0 ? shownWidth - 1 : 0;
    const ptrdiff_t originRow = xRow < 0 || yRow < 0 ? shownHeight - 1 : 0;
    plan.origin = destination + originColumn * kBytesPerPixel + originRow * bytesPerRow;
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

void ForEachBand(int height, int bands, const std::function<void(int, int)>& work)
{
    const int tiles = (height + kBandLineMultiple - 1) / kBandLineMultiple;
    const int lines = (tiles + bands - 1) / bands * kBandLineMultiple;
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

}  // namespace BPrivate
