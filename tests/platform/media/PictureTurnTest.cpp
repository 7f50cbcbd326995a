// The turn of a converted picture as a plain unit: every pixel of small hand-built pictures lands
// where a clockwise quarter turn and a left-right mirror put it, for each of the eight turns, on
// sizes that end inside and on the edges of the turn's register blocks and cache tiles, in one
// band and in several; the destination's padding past each line is left as it was.
#include <picture/PictureTurn.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace BPrivate;

namespace {

constexpr int kBytesPerPixel = 4;
constexpr uint8_t kPadding = 0xa5;

// Pixel (x, y) of the upright picture: no two alike in pictures of these sizes.
uint32_t PixelAt(int x, int y) { return 0xff000000u | uint32_t(y) << 12 | uint32_t(x); }

struct TurnCase {
    int width, height;
    int quarterTurns;
    bool mirrored;
    int bands;
};

std::string CaseName(const testing::TestParamInfo<TurnCase>& info)
{
    const TurnCase& c = info.param;
    return std::to_string(c.width) + "x" + std::to_string(c.height) + "_"
        + std::to_string(c.quarterTurns) + "Quarter" + (c.mirrored ? "Mirrored" : "") + "_"
        + std::to_string(c.bands) + "Bands";
}

class PictureTurnTest : public testing::TestWithParam<TurnCase> {};

TEST_P(PictureTurnTest, EachPixelLandsWhereTheTurnPutsIt)
{
    const TurnCase& c = GetParam();
    // Source lines longer than the picture, as a converter's staging lines are.
    const int sourceStride = (c.width + 3) * kBytesPerPixel;
    std::vector<uint8_t> source(size_t(sourceStride) * size_t(c.height), 0);
    for (int y = 0; y < c.height; y++) {
        for (int x = 0; x < c.width; x++) {
            const uint32_t pixel = PixelAt(x, y);
            std::memcpy(&source[size_t(y) * sourceStride + size_t(x) * kBytesPerPixel], &pixel,
                kBytesPerPixel);
        }
    }
    const PictureTurn turn{c.quarterTurns, c.mirrored};
    const int shownWidth = turn.Sideways() ? c.height : c.width;
    const int shownHeight = turn.Sideways() ? c.width : c.height;
    const int paddingPixels = 5;
    const int bytesPerRow = (shownWidth + paddingPixels) * kBytesPerPixel;
    std::vector<uint8_t> shown(size_t(bytesPerRow) * size_t(shownHeight), kPadding);
    TurnPicture(turn, source.data(), sourceStride, c.width, c.height, shown.data(), bytesPerRow,
        c.bands);

    int misplaced = 0;
    for (int y = 0; y < c.height; y++) {
        for (int x = 0; x < c.width; x++) {
            // Turned clockwise one quarter at a time: (x, y) of a w x h picture goes to
            // (h - 1 - y, x) of the h x w one; then mirrored.
            int column = x, row = y, w = c.width, h = c.height;
            for (int quarter = 0; quarter < c.quarterTurns; quarter++) {
                const int turnedColumn = h - 1 - row;
                row = column;
                column = turnedColumn;
                std::swap(w, h);
            }
            if (c.mirrored)
                column = w - 1 - column;
            uint32_t pixel;
            const size_t at = size_t(row) * bytesPerRow + size_t(column) * kBytesPerPixel;
            std::memcpy(&pixel, &shown[at], kBytesPerPixel);
            if (pixel != PixelAt(x, y) && misplaced++ < 5) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is not at (" << column << ", "
                              << row << ")";
            }
        }
    }
    EXPECT_EQ(misplaced, 0);
    for (int row = 0; row < shownHeight; row++) {
        for (int byte = shownWidth * kBytesPerPixel; byte < bytesPerRow; byte++)
            ASSERT_EQ(shown[size_t(row) * bytesPerRow + size_t(byte)], kPadding) << "line " << row;
    }
}

std::vector<TurnCase> Cases()
{
    // A single pixel, a line, sizes inside one register block, around its edges, across a cache
    // tile's edge, and tall enough to be split into bands a tile high.
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {7, 1}, {1, 6}, {4, 4}, {5, 3}, {9, 13}, {131, 6}, {6, 133}, {130, 260}};
    std::vector<TurnCase> cases;
    for (const auto& size : sizes) {
        for (int quarterTurns = 0; quarterTurns < 4; quarterTurns++) {
            for (bool mirrored : {false, true}) {
                cases.push_back({size.width, size.height, quarterTurns, mirrored, 1});
                if (size.height > kBandLineMultiple)
                    cases.push_back({size.width, size.height, quarterTurns, mirrored, 3});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Turns, PictureTurnTest, testing::ValuesIn(Cases()), CaseName);

TEST(PictureTurnBands, EveryLineIsWorkedOnceInBandsStartingOnWholeMultiples)
{
    for (int height : {1, 127, 128, 129, 1000, 2160}) {
        for (int bands : {1, 2, 3, 8}) {
            std::vector<int> times(size_t(height), 0);
            std::vector<std::pair<int, int>> seen;
            std::mutex lock;
            ForEachBand(height, bands, [&](int first, int last) {
                std::lock_guard<std::mutex> hold(lock);
                seen.emplace_back(first, last);
                for (int line = first; line < last; line++)
                    times[size_t(line)]++;
            });
            for (int line = 0; line < height; line++)
                ASSERT_EQ(times[size_t(line)], 1)
                    << "line " << line << " of " << height << ", " << bands << " bands";
            EXPECT_LE(seen.size(), size_t(bands));
            for (const auto& band : seen)
                EXPECT_EQ(band.first % kBandLineMultiple, 0);
        }
    }
}

}  // namespace
