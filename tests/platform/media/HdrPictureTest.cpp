// HDR clips (HLG and PQ) are shown as an SDR BT.709 screen should show them: the colour chart's
// patches of the 75 % amplitude come back as the exact inverse of their signal gives them
// (BT.2100's equations back to BT.709 light at reference white, in double precision from the
// decoded samples), which is the SDR chart but for coding noise; its white (reference white) is
// near the top and neutral, its ramps rise steadily and the highlights above reference white roll
// off to the top instead of clipping, colours outside BT.709 keep their hue; absurd tags give a
// sane picture, tags that change take effect from the next picture on, and SDR pictures are
// converted exactly as before.
#include "MediaTestSupport.h"

#include <FirstPicture.h>

#include <common/FfmpegPointers.h>
#include <picture/ToneMap.h>
#include <picture/YuvToBgra.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace mediatest;
using lvfixtures::kChartHeight;
using lvfixtures::kChartPatches;
using lvfixtures::kChartWidth;

namespace {

// Most a 75 % patch may differ from the SDR chart in any channel, in 8-bit levels.
constexpr int kPatchTolerance = 6;
// Least every channel of the chart's 100 % white, and most its channels may differ.
constexpr int kLeastWhite = 230;
constexpr int kWhiteSpread = 2;
// Least distinct levels of the light ramp from reference white to its end.
constexpr size_t kLeastHighlightLevels = 10;
// Most a saturated colour's hue (CIE 1976 L*u*v*'s h_uv) may turn, degrees.
constexpr double kHueTolerance = 5;
// Pixels of a patch averaged, a side; and lines of a ramp averaged.
constexpr int kPatchSample = 16;
constexpr int kRampLines = 16;

struct Rgb {
    double r, g, b;
};

// A picture as read, with means of its pixels.
class Shown {
public:
    explicit Shown(const VideoReader& reader)
        : fData(reader.buffer), fStride(int(reader.format.u.raw_video.display.bytes_per_row)),
        fStretch(double(reader.format.Width()) / kChartWidth)
    {
    }

    // The mean colour of the width x height pixels of the chart centred on its (x, y), as
    // shown (stretched out when its pixels are not square).
    Rgb Mean(int x, int y, int width, int height) const
    {
        double sum[3] = {0, 0, 0};
        const int shownX = int(std::lround(x * fStretch));
        for (int line = y - height / 2; line < y - height / 2 + height; line++) {
            for (int column = shownX - width / 2; column < shownX - width / 2 + width; column++) {
                const uint8_t* p = &fData[size_t(line) * size_t(fStride) + size_t(column) * 4];
                sum[0] += p[2];
                sum[1] += p[1];
                sum[2] += p[0];
            }
        }
        const double n = double(width) * height;
        return {sum[0] / n, sum[1] / n, sum[2] / n};
    }

    // The green channel's mean over kRampLines lines from top, column by column.
    std::vector<double> Ramp(int top) const
    {
        std::vector<double> levels;
        for (int x = 0; x < kChartWidth; x++)
            levels.push_back(Mean(x, top + kRampLines / 2, 1, kRampLines).g);
        return levels;
    }

private:
    const std::vector<uint8>& fData;
    int fStride;
    double fStretch;
};

// The first picture of the clip as libavcodec decodes it; null when it cannot.
BPrivate::FramePtr DecodeFirstPicture(Clip clip)
{
    return lvfixtures::DecodeFirstPicture(FixturePath(clip));
}

// The mean of plane's samples over a kPatchSample square centred on (x, y) of the picture.
double MeanSample(const AVFrame* picture, int plane, int x, int y)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(picture->format));
    const int across = plane == 0 ? 0 : d->log2_chroma_w, down = plane == 0 ? 0 : d->log2_chroma_h;
    const int width = kPatchSample >> across, height = kPatchSample >> down;
    double sum = 0;
    for (int line = (y >> down) - height / 2; line < (y >> down) + height / 2; line++) {
        const auto* samples = reinterpret_cast<const uint16_t*>(
            picture->data[plane] + ptrdiff_t(line) * picture->linesize[plane]);
        for (int column = (x >> across) - width / 2; column < (x >> across) + width / 2; column++)
            sum += samples[column];
    }
    return sum / (width * height);
}

// The exact inverse of a 10-bit HDR chart's signal at (x, y): BT.2100's PQ or HLG (with the
// system gamma of a 1000 cd/m2 display) to light, BT.2020 to BT.709 primaries, reference white as
// the screen's white through BT.1886's gamma, in 8-bit levels, clipped.
Rgb ExactInverse(const AVFrame* picture, int x, int y)
{
    const double luma = (MeanSample(picture, 0, x, y) - 64) / 876;
    const double cb = (MeanSample(picture, 1, x, y) - 512) / 896;
    const double cr = (MeanSample(picture, 2, x, y) - 512) / 896;
    const double kr = 0.2627, kb = 0.0593;
    const double red = luma + 2 * (1 - kr) * cr, blue = luma + 2 * (1 - kb) * cb;
    const double signal[3] = {red, (luma - kr * red - kb * blue) / (1 - kr - kb), blue};
    double light[3];
    const bool hlg = picture->color_trc == AVCOL_TRC_ARIB_STD_B67;
    for (int i = 0; i < 3; i++) {
        const double e = std::clamp(signal[i], 0.0, 1.0);
        if (hlg) {
            constexpr double a = 0.17883277, b = 1 - 4 * a;
            const double c = 0.5 - a * std::log(4 * a);
            light[i] = e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
        } else {
            constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
            constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
            const double p = std::pow(e, 1 / m2);
            light[i] = 10000 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1)
                / lvfixtures::kChartReferenceWhiteNits;
        }
    }
    if (hlg) {
        const double scene = 0.2627 * light[0] + 0.6780 * light[1] + 0.0593 * light[2];
        const double gain = 1000 / lvfixtures::kChartReferenceWhiteNits * std::pow(scene, 0.2);
        for (double& l : light)
            l *= gain;
    }
    static const double kToBt709[9] = {1.6605, -0.5876, -0.0728, -0.1246, 1.1329, -0.0083,
        -0.0182, -0.1006, 1.1187};
    double out[3];
    for (int i = 0; i < 3; i++) {
        const double l = kToBt709[i * 3] * light[0] + kToBt709[i * 3 + 1] * light[1]
            + kToBt709[i * 3 + 2] * light[2];
        out[i] = 255 * std::pow(std::clamp(l, 0.0, 1.0), 1 / 2.4);
    }
    return {out[0], out[1], out[2]};
}

// The chart's patches as shown against the exact inverse of the decoded picture's.
void ExpectChartPatches(const Shown& shown, const AVFrame* decoded, const char* where)
{
    for (const lvfixtures::ChartPatch& p : kChartPatches) {
        const Rgb c = shown.Mean(p.x, p.y, kPatchSample, kPatchSample);
        if (p.peak) {
            EXPECT_GE(std::min({c.r, c.g, c.b}), kLeastWhite) << where << ": " << p.name;
            EXPECT_LE(std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}), kWhiteSpread)
                << where << ": " << p.name << " is not neutral";
            continue;
        }
        const Rgb exact = ExactInverse(decoded, p.x, p.y);
        EXPECT_NEAR(c.r, exact.r, kPatchTolerance) << where << ": " << p.name << " red";
        EXPECT_NEAR(c.g, exact.g, kPatchTolerance) << where << ": " << p.name << " green";
        EXPECT_NEAR(c.b, exact.b, kPatchTolerance) << where << ": " << p.name << " blue";
    }
}

struct HdrChart {
    const char* name;
    Clip clip;
    double stretch = 1;  // of the chart's width as shown
};

void PrintTo(const HdrChart& c, std::ostream* os)
{
    *os << c.name;
}

const HdrChart kHdrCharts[] = {
    {"HlgMp4", Clip::kHlgChartMp4},
    {"HlgMkv", Clip::kHlgChartMkv},
    {"HlgTs", Clip::kHlgChartTs},
    {"PqMp4", Clip::kPqChartMp4},
    {"PqMasteredMkv", Clip::kPqChartMkv},
    {"PqTs", Clip::kPqChartTs},
    // A peak no display has is taken for damage: the picture is as if none were given.
    {"PqAbsurdPeakMkv", Clip::kPqAbsurdPeakMkv},
    // Pictures that libswscale takes (4:2:2; scaled to square pixels) are tone-mapped alike.
    {"Hlg422Mp4", Clip::kHlgChart422Mp4},
    {"PqAnamorphicMkv", Clip::kPqChartAnamorphicMkv, 1.5},
};

class HdrChartTest : public testing::TestWithParam<HdrChart> {};

TEST_P(HdrChartTest, ChartComesBackAsTheExactInverseWithWhiteNearTheTop)
{
    VideoReader reader(GetParam().clip, 0);
    ASSERT_TRUE(reader.Ok());
    ASSERT_EQ(reader.format.Width(), uint32(kChartWidth * GetParam().stretch));
    ASSERT_EQ(reader.format.Height(), uint32(kChartHeight));
    int64 count = 0;
    ASSERT_EQ(reader.track->ReadFrames(reader.buffer.data(), &count, NULL), B_OK);
    const BPrivate::FramePtr decoded = DecodeFirstPicture(GetParam().clip);
    ASSERT_TRUE(decoded);
    ExpectChartPatches(Shown(reader), decoded.get(), GetParam().name);
}

TEST_P(HdrChartTest, RampsRiseAndHighlightsRollOffToThePeakInsteadOfClipping)
{
    VideoReader reader(GetParam().clip, 0);
    ASSERT_TRUE(reader.Ok());
    int64 count = 0;
    ASSERT_EQ(reader.track->ReadFrames(reader.buffer.data(), &count, NULL), B_OK);
    const Shown shown(reader);
    // Means of kRampBin columns, so that coding noise stays well below a level.
    constexpr int kRampBin = 8;
    constexpr double kNoise = 0.25;
    for (int top : {lvfixtures::kChartGreyRampTop, lvfixtures::kChartLightRampTop}) {
        const std::vector<double> levels = shown.Ramp(top);
        double previous = -1;
        for (int x = 0; x + kRampBin <= kChartWidth; x += kRampBin) {
            double bin = 0;
            for (int i = 0; i < kRampBin; i++)
                bin += levels[size_t(x + i)] / kRampBin;
            ASSERT_GE(bin, previous - kNoise) << "ramp at line " << top << ", column " << x;
            previous = bin;
        }
    }
    const std::vector<double> light = shown.Ramp(lvfixtures::kChartLightRampTop);
    std::set<long> highlights;
    const int referenceWhite = int(std::ceil(lvfixtures::kChartReferenceWhiteNits
        / lvfixtures::kChartRampPeakNits * (kChartWidth - 1)));
    for (int x = referenceWhite; x < kChartWidth; x++)
        highlights.insert(std::lround(light[size_t(x)]));
    EXPECT_GE(highlights.size(), kLeastHighlightLevels);
    // Reference white near the top, the peak at the top.
    EXPECT_GE(light[size_t(referenceWhite)], kLeastWhite);
    EXPECT_GE(light.back(), 250);
}

INSTANTIATE_TEST_SUITE_P(Clips, HdrChartTest, testing::ValuesIn(kHdrCharts),
    [](const testing::TestParamInfo<HdrChart>& info) { return std::string(info.param.name); });

// The CIE 1976 L*u*v* hue angle h_uv of linear light in BT.709 (or BT.2020) primaries, degrees:
// the angle of its u'v' chromaticity about the D65 white's.
double HueOf(const double* light, bool bt2020)
{
    static const double kBt709ToXyz[9] = {0.4124, 0.3576, 0.1805, 0.2126, 0.7152, 0.0722, 0.0193,
        0.1192, 0.9505};
    static const double kBt2020ToXyz[9] = {0.6370, 0.1446, 0.1689, 0.2627, 0.6780, 0.0593, 0.0,
        0.0281, 1.0610};
    const double* m = bt2020 ? kBt2020ToXyz : kBt709ToXyz;
    double xyz[3];
    for (int i = 0; i < 3; i++)
        xyz[i] = m[i * 3] * light[0] + m[i * 3 + 1] * light[1] + m[i * 3 + 2] * light[2];
    const double d = xyz[0] + 15 * xyz[1] + 3 * xyz[2];
    constexpr double kWhiteU = 0.1978, kWhiteV = 0.4683;
    return std::atan2(9 * xyz[1] / d - kWhiteV, 4 * xyz[0] / d - kWhiteU) * 180 / M_PI;
}

TEST(HdrPicture, ColoursBeyondBt709KeepTheirHue)
{
    VideoReader reader(Clip::kPqWideChartMp4, 0);
    ASSERT_TRUE(reader.Ok());
    int64 count = 0;
    ASSERT_EQ(reader.track->ReadFrames(reader.buffer.data(), &count, NULL), B_OK);
    const Shown shown(reader);
    for (const lvfixtures::ChartPatch& p : kChartPatches) {
        if (p.r == p.g && p.g == p.b)
            continue;
        const double source[3] = {std::pow(p.r / 255.0, 2.4), std::pow(p.g / 255.0, 2.4),
            std::pow(p.b / 255.0, 2.4)};
        const Rgb c = shown.Mean(p.x, p.y, kPatchSample, kPatchSample);
        const double light[3] = {std::pow(c.r / 255, 2.4), std::pow(c.g / 255, 2.4),
            std::pow(c.b / 255, 2.4)};
        double turn = std::fabs(HueOf(source, true) - HueOf(light, false));
        turn = std::min(turn, 360 - turn);
        EXPECT_LE(turn, kHueTolerance) << p.name << " shown as (" << c.r << ", " << c.g << ", "
                                      << c.b << ")";
    }
}

TEST(HdrPicture, TagsThatChangeTakeEffectFromTheNextPictureOn)
{
    VideoReader reader(Clip::kPqThenHlgChartTs, 0);
    ASSERT_TRUE(reader.Ok());
    const BPrivate::FramePtr pq = DecodeFirstPicture(Clip::kPqChartTs);
    const BPrivate::FramePtr hlg = DecodeFirstPicture(Clip::kHlgChartTs);
    ASSERT_TRUE(pq && hlg);
    for (int frame = 0; frame < 2 * lvfixtures::kChartFrames; frame++) {
        int64 count = 0;
        ASSERT_EQ(reader.track->ReadFrames(reader.buffer.data(), &count, NULL), B_OK);
        const bool first = frame < lvfixtures::kChartFrames;
        ExpectChartPatches(Shown(reader), first ? pq.get() : hlg.get(), first ? "PQ" : "HLG");
    }
}

// The first picture of the clip as the kit reads it, B_RGB32.
std::vector<uint8> FirstPicture(Clip clip, int* bytesPerRow)
{
    VideoReader reader(clip, 0);
    int64 count = 0;
    if (!reader.Ok() || reader.track->ReadFrames(reader.buffer.data(), &count, NULL) != B_OK)
        return {};
    *bytesPerRow = int(reader.format.u.raw_video.display.bytes_per_row);
    return reader.buffer;
}

TEST(HdrPicture, SdrPicturesAndHdrTagsThatMakeNoSenseAreConvertedAsSdr)
{
    // The SDR chart in 10 bits, decoded by libavcodec and converted by the kit's SDR conversion.
    const BPrivate::FramePtr picture = DecodeFirstPicture(Clip::kSdrChart10Mp4);
    ASSERT_TRUE(picture);
    ASSERT_TRUE(BPrivate::IsHighDepthYuv420(picture->format));
    const int stride = kChartWidth * 4;
    std::vector<uint8> expected(size_t(stride) * kChartHeight);
    BPrivate::ConvertHighDepthYuv420(picture.get(), sws_getCoefficients(SWS_CS_ITU709), false,
        expected.data(), stride);

    int bytesPerRow = 0;
    const std::vector<uint8> sdr = FirstPicture(Clip::kSdrChart10Mp4, &bytesPerRow);
    ASSERT_FALSE(sdr.empty());
    for (int y = 0; y < kChartHeight; y++) {
        ASSERT_EQ(std::memcmp(&sdr[size_t(y) * size_t(bytesPerRow)], &expected[size_t(y) * stride],
                      size_t(stride)), 0)
            << "line " << y;
    }
    // 8-bit samples tagged HLG (on BT.709 primaries) are shown as their SDR twin, bit for bit.
    int oddStride = 0, twinStride = 0;
    const std::vector<uint8> odd = FirstPicture(Clip::kHlgOn8BitChartMp4, &oddStride);
    const std::vector<uint8> twin = FirstPicture(Clip::kSdrChart8Mp4, &twinStride);
    ASSERT_FALSE(odd.empty());
    EXPECT_TRUE(odd == twin);
}

// Which pictures are taken for HDR, and the peak their tone map rolls the highlights off to.
struct SignalCase {
    const char* name;
    AVColorTransferCharacteristic transfer;
    AVPixelFormat format;
    AVColorPrimaries primaries;
    double masteringNits;  // the picture's mastering display's maximum luminance; 0: none
    int maxCll;            // the picture's MaxCLL; 0: none
    double streamPeakNits;
    bool hdr;
    AVColorPrimaries shownPrimaries;
    double peakNits;
};

void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr AVPixelFormat k10Bit = AV_PIX_FMT_YUV420P10LE;
constexpr AVColorPrimaries kBt2020 = AVCOL_PRI_BT2020;

const SignalCase kSignalCases[] = {
    {"Bt709", AVCOL_TRC_BT709, k10Bit, AVCOL_PRI_BT709, 0, 0, 0, false, kBt2020, 0},
    {"Untagged", AVCOL_TRC_UNSPECIFIED, k10Bit, AVCOL_PRI_UNSPECIFIED, 0, 0, 0, false, kBt2020, 0},
    {"ReservedTransfer", AVCOL_TRC_RESERVED, k10Bit, kBt2020, 0, 0, 0, false, kBt2020, 0},
    {"HlgOn8Bits", AVCOL_TRC_ARIB_STD_B67, AV_PIX_FMT_YUV420P, AVCOL_PRI_BT709, 0, 0, 0, false,
        kBt2020, 0},
    {"PqOn8Bits", AVCOL_TRC_SMPTE2084, AV_PIX_FMT_YUV420P, kBt2020, 0, 0, 0, false, kBt2020, 0},
    {"Hlg", AVCOL_TRC_ARIB_STD_B67, k10Bit, kBt2020, 0, 0, 0, true, kBt2020, 1000},
    {"HlgOnBt709Primaries", AVCOL_TRC_ARIB_STD_B67, k10Bit, AVCOL_PRI_BT709, 0, 0, 0, true,
        AVCOL_PRI_BT709, 1000},
    // HLG's picture is for its nominal display, whatever a mastering display was.
    {"HlgMastered", AVCOL_TRC_ARIB_STD_B67, k10Bit, kBt2020, 4000, 0, 0, true, kBt2020, 1000},
    {"PqNoPeak", AVCOL_TRC_SMPTE2084, k10Bit, kBt2020, 0, 0, 0, true, kBt2020, 1000},
    {"PqMastered", AVCOL_TRC_SMPTE2084, k10Bit, kBt2020, 4000, 0, 0, true, kBt2020, 4000},
    {"PqContentBelowMastering", AVCOL_TRC_SMPTE2084, k10Bit, kBt2020, 4000, 600, 0, true, kBt2020,
        600},
    {"PqContentOnly", AVCOL_TRC_SMPTE2084, k10Bit, kBt2020, 0, 1500, 0, true, kBt2020, 1500},
    {"PqAbsurdPeak", AVCOL_TRC_SMPTE2084, k10Bit, kBt2020, 1e7, 0, 0, true, kBt2020, 1000},
    {"PqAbsurdPeakStreamSays", AVCOL_TRC_SMPTE2084, k10Bit, kBt2020, 1e7, 0, 2000, true, kBt2020,
        2000},
    {"PqStreamPeak", AVCOL_TRC_SMPTE2084, k10Bit, kBt2020, 0, 0, 2000, true, kBt2020, 2000},
    {"PqOwnPeakBeforeStream", AVCOL_TRC_SMPTE2084, k10Bit, kBt2020, 600, 0, 2000, true, kBt2020,
        600},
    {"PqUntaggedPrimaries", AVCOL_TRC_SMPTE2084, k10Bit, AVCOL_PRI_UNSPECIFIED, 0, 0, 0, true,
        kBt2020, 1000},
    {"PqP3D65", AVCOL_TRC_SMPTE2084, k10Bit, AVCOL_PRI_SMPTE432, 0, 0, 0, true, AVCOL_PRI_SMPTE432,
        1000},
    {"PqBt601", AVCOL_TRC_SMPTE2084, k10Bit, AVCOL_PRI_SMPTE170M, 0, 0, 0, true,
        AVCOL_PRI_SMPTE170M, 1000},
    // Primaries of another white than D65 are no HDR picture's: taken for BT.2020.
    {"PqFilmPrimaries", AVCOL_TRC_SMPTE2084, k10Bit, AVCOL_PRI_FILM, 0, 0, 0, true, kBt2020, 1000},
    {"Pq422", AVCOL_TRC_SMPTE2084, AV_PIX_FMT_YUV422P10LE, kBt2020, 0, 0, 0, true, kBt2020, 1000},
};

class HdrSignalTest : public testing::TestWithParam<SignalCase> {};

TEST_P(HdrSignalTest, TagsAndSideDataGiveTheSignal)
{
    const SignalCase& c = GetParam();
    BPrivate::FramePtr picture(av_frame_alloc());
    picture->format = c.format;
    picture->width = 64;
    picture->height = 64;
    picture->color_trc = c.transfer;
    picture->color_primaries = c.primaries;
    if (c.masteringNits > 0) {
        AVMasteringDisplayMetadata* mastering = av_mastering_display_metadata_create_side_data(
            picture.get());
        ASSERT_NE(mastering, nullptr);
        mastering->has_luminance = 1;
        mastering->max_luminance = av_d2q(c.masteringNits, INT32_MAX);
    }
    if (c.maxCll > 0) {
        AVContentLightMetadata* light = av_content_light_metadata_create_side_data(picture.get());
        ASSERT_NE(light, nullptr);
        light->MaxCLL = unsigned(c.maxCll);
    }
    const std::optional<BPrivate::HdrSignal> signal = BPrivate::HdrSignalOf(picture.get(),
        c.streamPeakNits);
    ASSERT_EQ(signal.has_value(), c.hdr);
    if (!c.hdr)
        return;
    using Transfer = BPrivate::HdrSignal::Transfer;
    EXPECT_EQ(signal->transfer,
        c.transfer == AVCOL_TRC_SMPTE2084 ? Transfer::kPq : Transfer::kHlg);
    EXPECT_EQ(signal->primaries, c.shownPrimaries);
    EXPECT_DOUBLE_EQ(signal->peakNits, c.peakNits);
}

INSTANTIATE_TEST_SUITE_P(Pictures, HdrSignalTest, testing::ValuesIn(kSignalCases),
    [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// Every pixel of a picture of random samples (many of them colours beyond BT.709, far above
// reference white or below black), converted in lines whose ends fall inside and outside the
// vector path's groups of pixels, is the tone map of that pixel's own signal (BT.2020's matrix,
// limited range) within a level.
TEST(HdrPicture, EachPixelOfALineIsTheToneMapOfItsOwnSignal)
{
    constexpr int kWidth = 333, kHeight = 6;
    constexpr int kDarkLevels = 24, kDarkTolerance = 4;
    const struct {
        AVColorTransferCharacteristic transfer;
        AVColorPrimaries primaries;
    } signals[] = {{AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020}, {AVCOL_TRC_ARIB_STD_B67, AVCOL_PRI_BT2020},
        {AVCOL_TRC_SMPTE2084, AVCOL_PRI_SMPTE432}};
    for (const auto& tags : signals) {
        BPrivate::FramePtr picture(av_frame_alloc());
        picture->format = AV_PIX_FMT_YUV420P10LE;
        picture->width = kWidth;
        picture->height = kHeight;
        picture->color_trc = tags.transfer;
        picture->color_primaries = tags.primaries;
        ASSERT_EQ(av_frame_get_buffer(picture.get(), 0), 0);
        uint32_t seed = 12345;
        const auto next = [&seed](int below) {
            seed = seed * 1664525u + 1013904223u;
            return int((seed >> 8) % uint32_t(below));
        };
        for (int plane = 0; plane < 3; plane++) {
            const int w = plane == 0 ? kWidth : (kWidth + 1) / 2;
            const int h = plane == 0 ? kHeight : kHeight / 2;
            for (int y = 0; y < h; y++) {
                auto* line = reinterpret_cast<uint16_t*>(picture->data[plane]
                    + ptrdiff_t(y) * picture->linesize[plane]);
                for (int x = 0; x < w; x++)
                    line[x] = uint16_t(next(1024));
            }
        }
        const std::optional<BPrivate::HdrSignal> signal = BPrivate::HdrSignalOf(picture.get(), 0);
        ASSERT_TRUE(signal);
        const BPrivate::ToneMap toneMap(*signal);
        constexpr int kStride = kWidth * 4 + 12;
        std::vector<uint8_t> shown(size_t(kStride) * kHeight, 0);
        toneMap.ConvertLines(picture.get(), sws_getCoefficients(SWS_CS_BT2020), false, shown.data(),
            kStride, 0, kHeight);
        int wrong = 0;
        for (int y = 0; y < kHeight; y++) {
            const auto sample = [&picture](int plane, int x, int y) {
                return double(reinterpret_cast<const uint16_t*>(picture->data[plane]
                    + ptrdiff_t(y) * picture->linesize[plane])[x]);
            };
            for (int x = 0; x < kWidth; x++) {
                const double luma = (sample(0, x, y) - 64) / 876;
                const double cb = (sample(1, x / 2, y / 2) - 512) / 896;
                const double cr = (sample(2, x / 2, y / 2) - 512) / 896;
                const double r = luma + 1.4746 * cr, b = luma + 1.8814 * cb;
                const double g = (luma - 0.2627 * r - 0.0593 * b) / 0.6780;
                uint8_t expected[3];
                toneMap.MapPixel(float(r), float(g), float(b), expected);
                const uint8_t* pixel = &shown[size_t(y) * kStride + size_t(x) * 4];
                for (int c = 0; c < 3; c++) {
                    // Near black, where a level is a few millionths of the screen's white, the
                    // vector path's nearest step of PQ's table may land a few levels apart.
                    const int off = std::abs(int(pixel[c]) - int(expected[c]));
                    const bool dark = std::max(pixel[c], expected[c]) < kDarkLevels;
                    if (off > (dark ? kDarkTolerance : 1) && wrong++ < 5) {
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": "
                                      << int(pixel[c]) << ", its signal's " << int(expected[c]);
                    }
                }
                EXPECT_EQ(pixel[3], 255);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
