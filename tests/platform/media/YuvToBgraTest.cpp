// The kit's own conversion of 4:2:0 pictures of more than 8 bits to BGRA, as a plain unit: colours
// made from their standard's equations at each depth, range and matrix come back as the colours
// they were made from, a picture's own chroma sample colours its 2 x 2 pixels, and lines of any
// width are written whole and no further.
#include <common/FfmpegPointers.h>
#include <picture/YuvToBgra.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace BPrivate;

namespace {

struct Rgb {
    int r, g, b;
};

// Luma weights of each matrix (Kr, Kb), and libswscale's name for it.
struct Standard {
    const char* name;
    int colorspace;  // SWS_CS_*
    double kr, kb;
};

const Standard kBt601 = {"Bt601", SWS_CS_ITU601, 0.299, 0.114};
const Standard kBt709 = {"Bt709", SWS_CS_ITU709, 0.2126, 0.0722};
const Standard kBt2020 = {"Bt2020", SWS_CS_BT2020, 0.2627, 0.0593};

// The samples of rgb (0..255) at depth by the standard's equations, rounded.
void SamplesOf(const Rgb& rgb, const Standard& s, int depth, bool fullRange, int* y, int* u,
    int* v)
{
    const double r = rgb.r / 255.0, g = rgb.g / 255.0, b = rgb.b / 255.0;
    const double luma = s.kr * r + (1 - s.kr - s.kb) * g + s.kb * b;
    const double cb = (b - luma) / (2 * (1 - s.kb));
    const double cr = (r - luma) / (2 * (1 - s.kr));
    const double scale = double(1 << (depth - 8));
    const double max = double((1 << depth) - 1);
    if (fullRange) {
        *y = int(std::lround(luma * max));
        *u = int(std::lround((1 << (depth - 1)) + cb * max));
        *v = int(std::lround((1 << (depth - 1)) + cr * max));
    } else {
        *y = int(std::lround((16 + 219 * luma) * scale));
        *u = int(std::lround((128 + 224 * cb) * scale));
        *v = int(std::lround((128 + 224 * cr) * scale));
    }
}

FramePtr MakePicture(AVPixelFormat format, int width, int height)
{
    FramePtr picture(av_frame_alloc());
    picture->format = format;
    picture->width = width;
    picture->height = height;
    if (av_frame_get_buffer(picture.get(), 0) < 0)
        return FramePtr();
    return picture;
}

void Fill(AVFrame* picture, int plane, int width, int height, int value)
{
    for (int row = 0; row < height; row++) {
        auto* line = reinterpret_cast<uint16_t*>(picture->data[plane] + row * picture->linesize[plane]);
        for (int x = 0; x < width; x++)
            line[x] = uint16_t(value);
    }
}

struct ColourCase {
    const char* name;
    AVPixelFormat format;
    bool fullRange;
    Standard standard;
};

void PrintTo(const ColourCase& c, std::ostream* os)
{
    *os << c.name;
}

const ColourCase kColourCases[] = {
    {"Limited10Bit709", AV_PIX_FMT_YUV420P10LE, false, kBt709},
    {"Full10Bit709", AV_PIX_FMT_YUV420P10LE, true, kBt709},
    {"Limited10Bit601", AV_PIX_FMT_YUV420P10LE, false, kBt601},
    {"Limited10Bit2020", AV_PIX_FMT_YUV420P10LE, false, kBt2020},
    {"Limited9Bit709", AV_PIX_FMT_YUV420P9LE, false, kBt709},
    {"Limited12Bit709", AV_PIX_FMT_YUV420P12LE, false, kBt709},
    {"Full12Bit601", AV_PIX_FMT_YUV420P12LE, true, kBt601},
    {"Limited14Bit2020", AV_PIX_FMT_YUV420P14LE, false, kBt2020},
};

// White, black, the primaries and secondaries, a grey and two mixed colours.
const Rgb kColours[] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255},
    {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {128, 128, 128}, {191, 64, 32}, {20, 100, 220}};

// A colour's 8-bit value may differ by this much from the colour it was made from: the samples'
// own rounding at the depth, and the conversion's fixed point.
constexpr int kTolerance = 1;

class YuvToBgraColourTest : public testing::TestWithParam<ColourCase> {};

TEST_P(YuvToBgraColourTest, ColoursComeBackAsTheyWereMade)
{
    const ColourCase& c = GetParam();
    ASSERT_TRUE(IsHighDepthYuv420(c.format));
    const int depth = av_pix_fmt_desc_get(c.format)->comp[0].depth;
    // Wide enough for whole groups of pixels and a rest.
    constexpr int kWidth = 37, kHeight = 6;
    for (const Rgb& colour : kColours) {
        int y, u, v;
        SamplesOf(colour, c.standard, depth, c.fullRange, &y, &u, &v);
        FramePtr picture = MakePicture(c.format, kWidth, kHeight);
        ASSERT_TRUE(picture);
        Fill(picture.get(), 0, kWidth, kHeight, y);
        Fill(picture.get(), 1, (kWidth + 1) / 2, (kHeight + 1) / 2, u);
        Fill(picture.get(), 2, (kWidth + 1) / 2, (kHeight + 1) / 2, v);
        std::vector<uint8_t> bgra(size_t(kWidth) * 4 * kHeight);
        ConvertHighDepthYuv420(picture.get(), sws_getCoefficients(c.standard.colorspace),
            c.fullRange, bgra.data(), kWidth * 4);
        for (int row = 0; row < kHeight; row++) {
            for (int x = 0; x < kWidth; x++) {
                const uint8_t* pixel = &bgra[(size_t(row) * kWidth + x) * 4];
                SCOPED_TRACE(testing::Message() << "colour " << colour.r << "," << colour.g << ","
                                                << colour.b << " at " << x << "," << row);
                EXPECT_NEAR(pixel[0], colour.b, kTolerance);
                EXPECT_NEAR(pixel[1], colour.g, kTolerance);
                EXPECT_NEAR(pixel[2], colour.r, kTolerance);
                EXPECT_EQ(pixel[3], 255);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, YuvToBgraColourTest, testing::ValuesIn(kColourCases),
    [](const testing::TestParamInfo<ColourCase>& info) { return info.param.name; });

TEST(YuvToBgra, EachChromaSampleColoursItsTwoByTwoPixelsAndLinesEndWhereTheyShould)
{
    // Odd sizes: the last column and line have chroma samples of their own. Every pixel is
    // white or black by its luma; every chroma sample is neutral but one, which reddens its
    // 2 x 2 pixels only. Lines are written into a wider buffer, whose rest stays as it was.
    constexpr int kWidth = 35, kHeight = 5, kBytesPerRow = 40 * 4;
    constexpr int kDepth = 10;
    const Standard& s = kBt709;
    int white, black, neutral, unused;
    SamplesOf({255, 255, 255}, s, kDepth, false, &white, &neutral, &unused);
    SamplesOf({0, 0, 0}, s, kDepth, false, &black, &unused, &unused);
    FramePtr picture = MakePicture(AV_PIX_FMT_YUV420P10LE, kWidth, kHeight);
    ASSERT_TRUE(picture);
    for (int row = 0; row < kHeight; row++) {
        auto* line = reinterpret_cast<uint16_t*>(picture->data[0] + row * picture->linesize[0]);
        for (int x = 0; x < kWidth; x++)
            line[x] = uint16_t((x + row) % 3 == 0 ? white : black);
    }
    Fill(picture.get(), 1, (kWidth + 1) / 2, (kHeight + 1) / 2, neutral);
    Fill(picture.get(), 2, (kWidth + 1) / 2, (kHeight + 1) / 2, neutral);
    for (const auto& [column, line] : {std::pair(9, 1), std::pair(17, 2), std::pair(0, 0)}) {
        SCOPED_TRACE(testing::Message() << "chroma sample " << column << "," << line);
        Fill(picture.get(), 2, (kWidth + 1) / 2, (kHeight + 1) / 2, neutral);
        reinterpret_cast<uint16_t*>(picture->data[2] + line * picture->linesize[2])[column]
            = uint16_t(neutral + 400);
        std::vector<uint8_t> bgra(size_t(kBytesPerRow) * kHeight, 0x5a);
        ConvertHighDepthYuv420(picture.get(), sws_getCoefficients(s.colorspace), false,
            bgra.data(), kBytesPerRow);
        for (int row = 0; row < kHeight; row++) {
            for (int x = 0; x < kWidth; x++) {
                const uint8_t* pixel = &bgra[size_t(row) * kBytesPerRow + size_t(x) * 4];
                const bool isWhite = (x + row) % 3 == 0;
                const bool reddened = x / 2 == column && row / 2 == line;
                // V above neutral: more red, less green, blue as luma makes it.
                EXPECT_EQ(pixel[0], isWhite ? 255 : 0) << x << "," << row;
                if (reddened) {
                    EXPECT_GT(int(pixel[2]), isWhite ? 254 : 150) << x << "," << row;
                    EXPECT_LT(int(pixel[1]), isWhite ? 220 : 1) << x << "," << row;
                } else {
                    EXPECT_EQ(pixel[1], isWhite ? 255 : 0) << x << "," << row;
                    EXPECT_EQ(pixel[2], isWhite ? 255 : 0) << x << "," << row;
                }
            }
            for (size_t byte = size_t(kWidth) * 4; byte < size_t(kBytesPerRow); byte++)
                ASSERT_EQ(bgra[size_t(row) * kBytesPerRow + byte], 0x5a) << "line " << row;
        }
    }
}

TEST(YuvToBgra, TakesPlanarFourTwoZeroOfMoreThanEightBitsOnly)
{
    for (AVPixelFormat format : {AV_PIX_FMT_YUV420P9LE, AV_PIX_FMT_YUV420P10LE,
             AV_PIX_FMT_YUV420P12LE, AV_PIX_FMT_YUV420P14LE})
        EXPECT_TRUE(IsHighDepthYuv420(format)) << av_get_pix_fmt_name(format);
    for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P16LE,
             AV_PIX_FMT_YUV420P10BE, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P10LE,
             AV_PIX_FMT_YUVA420P10LE, AV_PIX_FMT_P010LE, AV_PIX_FMT_NV12, AV_PIX_FMT_GBRP10LE,
             AV_PIX_FMT_BGRA, AV_PIX_FMT_NONE})
        EXPECT_FALSE(IsHighDepthYuv420(format)) << av_get_pix_fmt_name(format);
}

}  // namespace
