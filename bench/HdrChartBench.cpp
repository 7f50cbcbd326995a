// HDR pictures shown on an SDR screen: the patches of SMPTE HD colour bars carried into HLG or PQ
// (ffmpeg zscale, npl=203: the chart's white at reference white) as the media kit's B_RGB32
// picture shows them, against the exact inverse (zscale back to BT.709 with the same npl) and
// ffmpeg's own tone mapping (tonemap=mobius, npl=203) of the same clip in the same run; a PQ
// ramp's screen levels from reference white to its end; how far the CIE 1976 hues (L*u*v*'s h_uv
// and L*a*b*'s h_ab) of the chart's colours taken as BT.2020's turn when shown; and the time one
// thread takes to convert a large picture, SDR against its samples taken as HLG and as PQ.
//
// usage: lvbench_hdr [--ramp RAMP_CLIP] [--wide WIDE_CLIP] [--convert CLIP] CHART_CLIP...
//   CHART_CLIP: 640x360 bars (ffmpeg's smptehdbars) in HLG or PQ. RAMP_CLIP: a PQ ramp from
//   0 to 1000 cd/m2 left to right, linear in light. WIDE_CLIP: the bars' RGB taken as BT.2020's
//   (zscale primariesin=bt2020) in PQ. CLIP: 10-bit 4:2:0 (camera2160p30), its first picture
//   converted on one thread as SDR (the reference) and tone-mapped as HLG and PQ, in BT.2020 and
//   in BT.709 primaries.
#include "BenchSupport.h"

#include <FirstPicture.h>

#include <common/FfmpegPointers.h>
#include <picture/ToneMap.h>
#include <picture/YuvToBgra.h>

#include <media/MediaFile.h>
#include <media/MediaTrack.h>
#include <storage/Entry.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace lvbench;

namespace {

constexpr int kChartWidth = 640, kChartHeight = 360;
constexpr double kReferenceWhiteNits = 203, kRampEndNits = 1000;

struct Rgb {
    int r = -1, g = -1, b = -1;
};

// The patches of the table: where they are and the chart's own RGB there.
struct Patch {
    const char* name;
    int x, y;
    Rgb chart;
};

const Patch kPatches[] = {
    {"40 % grey", 40, 60, {102, 102, 102}},
    {"75 % white", 110, 60, {190, 190, 190}},
    {"100 % white", 250, 330, {255, 255, 255}},
    {"yellow", 182, 60, {188, 201, 6}},
    {"cyan", 250, 60, {15, 210, 188}},
    {"green", 318, 60, {14, 222, 4}},
    {"magenta", 386, 60, {175, 0, 185}},
    {"red", 454, 60, {174, 0, 1}},
    {"blue", 522, 60, {0, 0, 182}},
    {"15 % grey", 40, 330, {38, 38, 38}},
};

// A picture as 8-bit RGB, width x height.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

    bool Empty() const { return rgb.empty(); }
    // The mean of the 9 x 9 pixels around (x, y).
    Rgb At(int x, int y) const
    {
        double sum[3] = {0, 0, 0};
        int n = 0;
        for (int dy = -4; dy <= 4; dy++) {
            for (int dx = -4; dx <= 4; dx++) {
                const size_t at = (size_t(y + dy) * size_t(width) + size_t(x + dx)) * 3;
                for (int c = 0; c < 3; c++)
                    sum[c] += rgb[at + size_t(c)];
                n++;
            }
        }
        return {int(std::lround(sum[0] / n)), int(std::lround(sum[1] / n)),
            int(std::lround(sum[2] / n))};
    }
};

// The first picture of the clip as the kit shows it (B_RGB32).
Picture ReadWithMediaKit(const char* path)
{
    Picture picture;
    entry_ref ref(path);
    BMediaFile file(&ref);
    if (file.InitCheck() != B_OK)
        return picture;
    for (int32 i = 0; i < file.CountTracks(); i++) {
        BMediaTrack* track = file.TrackAt(i);
        media_format encoded;
        if (track == nullptr || track->EncodedFormat(&encoded) != B_OK || !encoded.IsVideo()) {
            if (track != nullptr)
                file.ReleaseTrack(track);
            continue;
        }
        media_format format;
        format.type = B_MEDIA_RAW_VIDEO;
        format.u.raw_video.display.format = B_RGB32;
        int64 count = 0;
        std::vector<uint8_t> buffer;
        if (track->DecodedFormat(&format) == B_OK) {
            buffer.resize(size_t(format.u.raw_video.display.bytes_per_row) * format.Height());
            if (track->ReadFrames(buffer.data(), &count, nullptr) != B_OK)
                count = 0;
        }
        if (count == 1) {
            picture.width = int(format.Width());
            picture.height = int(format.Height());
            picture.rgb.resize(size_t(picture.width) * size_t(picture.height) * 3);
            const size_t stride = format.u.raw_video.display.bytes_per_row;
            for (int y = 0; y < picture.height; y++) {
                for (int x = 0; x < picture.width; x++) {
                    const uint8_t* bgra = &buffer[size_t(y) * stride + size_t(x) * 4];
                    uint8_t* out = &picture.rgb[(size_t(y) * size_t(picture.width)
                        + size_t(x)) * 3];
                    out[0] = bgra[2];
                    out[1] = bgra[1];
                    out[2] = bgra[0];
                }
            }
        }
        file.ReleaseTrack(track);
        break;
    }
    return picture;
}

// The first picture of the clip through ffmpeg's filter graph, as 8-bit RGB.
Picture ReadWithFfmpeg(const char* path, const std::string& filters)
{
    Picture picture;
    ToolRun run = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-frames:v", "1",
        "-vf", filters + ",format=gbrp", "-pix_fmt", "rgb24", "-f", "rawvideo", "-"},
        Capture::kStdout);
    if (run.exitStatus != 0 || run.output.size() != size_t(kChartWidth) * kChartHeight * 3)
        return picture;
    picture.width = kChartWidth;
    picture.height = kChartHeight;
    picture.rgb.assign(run.output.begin(), run.output.end());
    return picture;
}

const char* const kExactInverse = "zscale=t=bt709:p=bt709:m=bt709:npl=203";
const char* const kMobius = "zscale=t=linear:npl=203,format=gbrpf32le,zscale=p=bt709,"
                            "tonemap=tonemap=mobius,zscale=t=bt709:m=bt709:r=tv";

std::string Text(const Rgb& c)
{
    if (c.r < 0)
        return "(none)";
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

int Distance(const Rgb& a, const Rgb& b)
{
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

void ChartTable(const char* path)
{
    Section(std::string("Chart ") + path);
    const Picture ours = ReadWithMediaKit(path);
    const Picture exact = ReadWithFfmpeg(path, kExactInverse);
    const Picture mobius = ReadWithFfmpeg(path, kMobius);
    if (ours.Empty() || ours.width != kChartWidth || ours.height != kChartHeight) {
        Missing("chart", "the kit did not read a 640x360 picture");
        return;
    }
    std::printf("  %-12s %-15s %-15s %-15s %-15s %s\n", "patch", "chart", "Lumvo", "exact inverse",
        "tonemap=mobius", "Lumvo - exact (max channel)");
    int worst75 = 0;
    for (const Patch& p : kPatches) {
        const Rgb o = ours.At(p.x, p.y);
        const Rgb e = exact.Empty() ? Rgb() : exact.At(p.x, p.y);
        const Rgb m = mobius.Empty() ? Rgb() : mobius.At(p.x, p.y);
        const int off = e.r < 0 ? -1 : Distance(o, e);
        std::printf("  %-12s %-15s %-15s %-15s %-15s %d\n", p.name, Text(p.chart).c_str(),
            Text(o).c_str(), Text(e).c_str(), Text(m).c_str(), off);
        if (std::strcmp(p.name, "100 % white") != 0)
            worst75 = std::max(worst75, off);
    }
    Figure("75 % patches: largest difference from the exact inverse", worst75, "levels");
    const Rgb white = ours.At(250, 330);
    Figure("100 % white", std::min({white.r, white.g, white.b}), "(lowest channel)",
        "spread " + std::to_string(std::max({white.r, white.g, white.b})
            - std::min({white.r, white.g, white.b})) + " levels");
}

void RampLevels(const char* path)
{
    Section(std::string("PQ ramp ") + path);
    const Picture ours = ReadWithMediaKit(path);
    if (ours.Empty()) {
        Missing("ramp", "the kit did not read the clip");
        return;
    }
    const int y = ours.height / 2;
    const int first = int(std::ceil(kReferenceWhiteNits / kRampEndNits * (ours.width - 1)));
    std::set<int> levels;
    bool monotonic = true;
    int previous = -1;
    std::string row;
    for (int x = 0; x < ours.width; x++) {
        const uint8_t* p = &ours.rgb[(size_t(y) * size_t(ours.width) + size_t(x)) * 3];
        const int level = p[1];
        if (level + 1 < previous)
            monotonic = false;
        previous = std::max(previous, level);
        if (x >= first)
            levels.insert(level);
    }
    for (int level : levels)
        row += std::to_string(level) + " ";
    Note("levels from reference white to 1000 cd/m2: " + row);
    Figure("distinct levels from reference white to 1000 cd/m2", double(levels.size()), "levels");
    Note(std::string("monotonic (within a level of coding noise): ") + (monotonic ? "yes" : "no"));
}

// The CIE 1976 hue angles of linear light in BT.709 or BT.2020 primaries, degrees: L*u*v*'s
// h_uv and L*a*b*'s h_ab.
struct Hues {
    double uv, ab;
};

Hues HuesOf(const double* rgb, bool bt2020)
{
    static const double kBt709ToXyz[9] = {0.4124, 0.3576, 0.1805, 0.2126, 0.7152, 0.0722, 0.0193,
        0.1192, 0.9505};
    static const double kBt2020ToXyz[9] = {0.6370, 0.1446, 0.1689, 0.2627, 0.6780, 0.0593, 0.0,
        0.0281, 1.0610};
    static const double kWhite[3] = {0.9505, 1.0, 1.089};
    const double* m = bt2020 ? kBt2020ToXyz : kBt709ToXyz;
    double xyz[3], f[3];
    for (int i = 0; i < 3; i++) {
        xyz[i] = m[i * 3] * rgb[0] + m[i * 3 + 1] * rgb[1] + m[i * 3 + 2] * rgb[2];
        const double t = xyz[i] / kWhite[i];
        f[i] = t > 216.0 / 24389 ? std::cbrt(t) : t * 24389.0 / 3132 + 4.0 / 29;
    }
    const double d = xyz[0] + 15 * xyz[1] + 3 * xyz[2];
    constexpr double kWhiteU = 0.1978, kWhiteV = 0.4683;
    return {std::atan2(9 * xyz[1] / d - kWhiteV, 4 * xyz[0] / d - kWhiteU) * 180 / M_PI,
        std::atan2(200 * (f[1] - f[2]), 500 * (f[0] - f[1])) * 180 / M_PI};
}

double AngleBetween(double a, double b)
{
    double d = std::fmod(std::abs(a - b), 360);
    return d > 180 ? 360 - d : d;
}

void WideHues(const char* path)
{
    Section(std::string("Colours of BT.2020 ") + path);
    const Picture ours = ReadWithMediaKit(path);
    if (ours.Empty() || ours.width != kChartWidth) {
        Missing("wide", "the kit did not read a 640x360 picture");
        return;
    }
    double worstUv = 0, worstAb = 0;
    for (const Patch& p : kPatches) {
        if (p.chart.r == p.chart.g && p.chart.g == p.chart.b)
            continue;
        const double source[3] = {std::pow(p.chart.r / 255.0, 2.4),
            std::pow(p.chart.g / 255.0, 2.4), std::pow(p.chart.b / 255.0, 2.4)};
        const Rgb o = ours.At(p.x, p.y);
        const double shown[3] = {std::pow(o.r / 255.0, 2.4), std::pow(o.g / 255.0, 2.4),
            std::pow(o.b / 255.0, 2.4)};
        const Hues before = HuesOf(source, true), after = HuesOf(shown, false);
        const double turnUv = AngleBetween(before.uv, after.uv);
        const double turnAb = AngleBetween(before.ab, after.ab);
        std::printf("  %-10s BT.2020 %-15s shown %-15s hue turned %.1f degrees (h_uv), %.1f (h_ab)"
            "\n", p.name, Text(p.chart).c_str(), Text(o).c_str(), turnUv, turnAb);
        worstUv = std::max(worstUv, turnUv);
        worstAb = std::max(worstAb, turnAb);
    }
    Figure("largest hue turn (CIE 1976 L*u*v* h_uv)", worstUv, "degrees");
    Figure("largest hue turn (CIE 1976 L*a*b* h_ab)", worstAb, "degrees");
}

// The fastest of kConversionRuns runs of convert, milliseconds.
template <typename Convert>
double ConversionMillis(Convert convert)
{
    constexpr int kConversionRuns = 15;
    Samples millis;
    for (int run = 0; run < kConversionRuns; run++) {
        const int64_t start = NowMicros();
        convert();
        millis.Add(double(NowMicros() - start) / 1000);
    }
    return millis.Min();
}

void ConversionTimes(const char* path)
{
    Section(std::string("One thread converting the first picture of ") + path);
    const BPrivate::FramePtr picture = lvfixtures::DecodeFirstPicture(path);
    if (!picture || !BPrivate::IsHighDepthYuv420(picture->format)) {
        Missing("conversion", "not a picture of 10-bit 4:2:0 samples");
        return;
    }
    const int stride = picture->width * 4;
    std::vector<uint8_t> out(size_t(stride) * size_t(picture->height));
    const int* bt2020 = sws_getCoefficients(SWS_CS_BT2020);
    const double pixels = double(picture->width) * picture->height;
    Note(std::to_string(picture->width) + "x" + std::to_string(picture->height)
        + ", fastest of 15 runs each");
    const double sdr = ConversionMillis([&] {
        BPrivate::ConvertHighDepthYuv420(picture.get(), bt2020, false, out.data(), stride);
    });
    Figure("SDR (the reference)", sdr, "ms");
    using Transfer = BPrivate::HdrSignal::Transfer;
    const struct {
        const char* name;
        BPrivate::HdrSignal signal;
    } signals[] = {
        {"HLG, BT.2020", {Transfer::kHlg, AVCOL_PRI_BT2020, 1000}},
        {"PQ, BT.2020", {Transfer::kPq, AVCOL_PRI_BT2020, 1000}},
        {"HLG, BT.709", {Transfer::kHlg, AVCOL_PRI_BT709, 1000}},
        {"PQ, BT.709", {Transfer::kPq, AVCOL_PRI_BT709, 1000}},
    };
    for (const auto& s : signals) {
        const BPrivate::ToneMap toneMap(s.signal);
        const double ms = ConversionMillis([&] {
            toneMap.ConvertLines(picture.get(), bt2020, false, out.data(), stride, 0,
                picture->height);
        });
        Figure(s.name, ms, "ms", "ratio to SDR " + Format(ms / sdr) + " x, "
            + Format((ms - sdr) * 1e6 / pixels) + " ns a pixel more");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--ramp") == 0 && i + 1 < argc)
            RampLevels(argv[++i]);
        else if (std::strcmp(argv[i], "--wide") == 0 && i + 1 < argc)
            WideHues(argv[++i]);
        else if (std::strcmp(argv[i], "--convert") == 0 && i + 1 < argc)
            ConversionTimes(argv[++i]);
        else
            ChartTable(argv[i]);
    }
    return 0;
}
