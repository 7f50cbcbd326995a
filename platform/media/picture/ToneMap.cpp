#include <picture/ToneMap.h>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace BPrivate {

namespace {

// BT.2408's reference white, the light shown as the SDR screen's white, and the peak assumed
// where a PQ stream says none (and HLG's nominal display).
constexpr double kReferenceWhiteNits = 203;
constexpr double kDefaultPeakNits = 1000;
// Peaks outside this range are taken for damage (PQ reaches 10 000 cd/m2).
constexpr double kLeastPeakNits = 100;
constexpr double kMostPeakNits = 10000;
// HLG's system gamma for its nominal 1000 cd/m2 display.
constexpr double kHlgSystemGamma = 1.2;
// The screen's light up to which it shows the content's light unchanged (units of the screen's
// white): the SDR chart's colours at 75 % stay as they were, reference white lands near the top.
constexpr float kKnee = 0.72f;
// The screen's transfer: BT.1886's gamma, as SDR content is graded for.
constexpr double kScreenGamma = 2.4;

// Signals are looked up in this many steps from 0 to 1.
constexpr int kSignalSteps = 4095;
// Light is looked up by its float's exponent and top kLightMantissaBits mantissa bits, from
// 2^-kLightOctaves (black on the screen) to 1.
constexpr int kLightOctaves = 22;
constexpr int kLightMantissaBits = 8;
constexpr int kLightShift = 23 - kLightMantissaBits;
constexpr int kLightEntries = (kLightOctaves << kLightMantissaBits) + 1;
constexpr float kLeastLight = 1.0f / float(1 << kLightOctaves);

// Chroma is lowered only when a channel is further below 0 than this part of the luminance:
// less is taken to 0 with no visible change of hue.
constexpr float kNegligibleExcursion = 1.0f / 64;

constexpr int kBytesPerPixel = 4;

constexpr float kBt709Luma[3] = {0.2126f, 0.7152f, 0.0722f};

struct Chromaticities {
    double red[2], green[2], blue[2];
};

constexpr double kD65[2] = {0.3127, 0.3290};
constexpr Chromaticities kBt709 = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
constexpr Chromaticities kBt2020 = {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}};
constexpr Chromaticities kP3D65 = {{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}};
constexpr Chromaticities kBt601_525 = {{0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}};
constexpr Chromaticities kBt601_625 = {{0.64, 0.33}, {0.29, 0.60}, {0.15, 0.06}};

// The primaries a signal's colours are in: those with the D65 white; BT.2020, which HDR
// standards use, for any other.
const Chromaticities& PrimariesOf(int primaries)
{
    switch (primaries) {
        case AVCOL_PRI_BT709:
            return kBt709;
        case AVCOL_PRI_SMPTE432:
            return kP3D65;
        case AVCOL_PRI_SMPTE170M:
        case AVCOL_PRI_SMPTE240M:
            return kBt601_525;
        case AVCOL_PRI_BT470BG:
            return kBt601_625;
        default:
            return kBt2020;
    }
}

using Matrix = double[3][3];

void Invert(const Matrix m, Matrix out)
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
        - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
        + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            // The cofactor of m[j][i], over the determinant.
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            out[i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
        }
    }
}

// Linear RGB in primaries p to CIE XYZ, white (1, 1, 1) to D65 of luminance 1.
void ToXyz(const Chromaticities& p, Matrix out)
{
    const double* xy[3] = {p.red, p.green, p.blue};
    Matrix columns;
    for (int c = 0; c < 3; c++) {
        columns[0][c] = xy[c][0] / xy[c][1];
        columns[1][c] = 1;
        columns[2][c] = (1 - xy[c][0] - xy[c][1]) / xy[c][1];
    }
    Matrix inverse;
    Invert(columns, inverse);
    const double white[3] = {kD65[0] / kD65[1], 1, (1 - kD65[0] - kD65[1]) / kD65[1]};
    for (int c = 0; c < 3; c++) {
        const double scale = inverse[c][0] * white[0] + inverse[c][1] * white[1]
            + inverse[c][2] * white[2];
        for (int r = 0; r < 3; r++)
            out[r][c] = columns[r][c] * scale;
    }
}

// SMPTE ST 2084: signal (0..1) to cd/m2.
double PqToNits(double signal)
{
    constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
    constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
    const double p = std::pow(signal, 1 / m2);
    return 10000 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

// ARIB STD-B67 (BT.2100 HLG): signal (0..1) to scene light (0..1).
double HlgToScene(double signal)
{
    constexpr double a = 0.17883277, b = 1 - 4 * a;
    const double c = 0.5 - a * std::log(4 * a);
    return signal <= 0.5 ? signal * signal / 3 : (std::exp((signal - c) / a) + b) / 12;
}

inline uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

inline float BitsFloat(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

const uint32_t kLeastLightBits = FloatBits(kLeastLight);

// The table index of light (clamped to kLeastLight..1), to the nearest entry.
inline int LightIndex(float light)
{
    light = std::clamp(light, kLeastLight, 1.0f);
    return int((FloatBits(light) - kLeastLightBits + (1u << (kLightShift - 1))) >> kLightShift);
}

// The light an entry of a light-indexed table stands for.
inline double EntryLight(int index)
{
    return BitsFloat(kLeastLightBits + (uint32_t(index) << kLightShift));
}

// Row of a 3 x 3 matrix times a vector.
inline float Dot3(const float* row, const float* v) { return row[0] * v[0] + row[1] * v[1] + row[2] * v[2]; }

// Between the table's steps, the light is interpolated: near black, where light changes by
// orders of magnitude across a few steps, the nearest entry would be several levels off.
inline float SignalLookup(const std::vector<float>& table, float signal)
{
    const float position = std::clamp(signal, 0.0f, 1.0f) * kSignalSteps;
    const int below = std::min(int(position), kSignalSteps - 1);
    const float part = position - float(below);
    return table[size_t(below)] + part * (table[size_t(below) + 1] - table[size_t(below)]);
}

double PeakOf(const AVMasteringDisplayMetadata* mastering, const AVContentLightMetadata* light)
{
    double peak = 0;
    if (mastering != nullptr && mastering->has_luminance && mastering->max_luminance.den != 0) {
        const double nits = av_q2d(mastering->max_luminance);
        if (nits >= kLeastPeakNits && nits <= kMostPeakNits)
            peak = nits;
    }
    if (light != nullptr && light->MaxCLL >= kLeastPeakNits && light->MaxCLL <= kMostPeakNits)
        peak = peak > 0 ? std::min(peak, double(light->MaxCLL)) : double(light->MaxCLL);
    return peak;
}

}  // namespace

// The picture's matrix and range in the units of the signal: r = y + rv v, g = y - gu u - gv v,
// b = y + bu u, with y = luma (Y - lumaOffset), u = U - chromaOffset, v = V - chromaOffset.
struct ToneMap::Yuv {
    float luma, lumaOffset, chromaOffset;
    float rv, gu, gv, bu;
    int chromaShift;  // log2 of the pixels a chroma sample spans along a line (0 or 1)
};

double StreamPeakNits(const AVStream* stream)
{
    if (stream == nullptr)
        return 0;
    size_t size = 0;
    const uint8_t* mastering = av_stream_get_side_data(stream,
        AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size);
    const bool hasMastering = mastering != nullptr && size >= sizeof(AVMasteringDisplayMetadata);
    const uint8_t* light = av_stream_get_side_data(stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size);
    const bool hasLight = light != nullptr && size >= sizeof(AVContentLightMetadata);
    return PeakOf(
        hasMastering ? reinterpret_cast<const AVMasteringDisplayMetadata*>(mastering) : nullptr,
        hasLight ? reinterpret_cast<const AVContentLightMetadata*>(light) : nullptr);
}

std::optional<HdrSignal> HdrSignalOf(const AVFrame* picture, double streamPeakNits)
{
    HdrSignal signal;
    switch (picture->color_trc) {
        case AVCOL_TRC_SMPTE2084:
            signal.transfer = HdrSignal::Transfer::kPq;
            break;
        case AVCOL_TRC_ARIB_STD_B67:
            signal.transfer = HdrSignal::Transfer::kHlg;
            break;
        default:
            return std::nullopt;
    }
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(picture->format));
    if (d == nullptr || d->nb_components < 3 || (d->flags & AV_PIX_FMT_FLAG_RGB)
        || d->comp[0].depth < 10) {
        return std::nullopt;
    }
    signal.primaries = picture->color_primaries;
    if (&PrimariesOf(signal.primaries) == &kBt2020)
        signal.primaries = AVCOL_PRI_BT2020;
    signal.peakNits = kDefaultPeakNits;
    if (signal.transfer == HdrSignal::Transfer::kPq) {
        const AVFrameSideData* mastering = av_frame_get_side_data(picture,
            AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
        const AVFrameSideData* light = av_frame_get_side_data(picture,
            AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
        const double own = PeakOf(
            mastering != nullptr && mastering->size >= sizeof(AVMasteringDisplayMetadata)
                ? reinterpret_cast<const AVMasteringDisplayMetadata*>(mastering->data)
                : nullptr,
            light != nullptr && light->size >= sizeof(AVContentLightMetadata)
                ? reinterpret_cast<const AVContentLightMetadata*>(light->data)
                : nullptr);
        if (own > 0)
            signal.peakNits = own;
        else if (streamPeakNits > 0)
            signal.peakNits = streamPeakNits;
    }
    return signal;
}

ToneMap::ToneMap(const HdrSignal& signal)
    :
    fSignal(signal),
    fHlg(signal.transfer == HdrSignal::Transfer::kHlg),
    fToLight(kSignalSteps + 1),
    fToScreen(kLightEntries),
    fKnee(kKnee),
    fAvx2(false)
{
    for (int i = 0; i <= kSignalSteps; i++) {
        const double s = double(i) / kSignalSteps;
        fToLight[size_t(i)] = float(fHlg ? HlgToScene(s) : PqToNits(s) / kReferenceWhiteNits);
    }
    if (fHlg) {
        fHlgGain.resize(kLightEntries);
        for (int i = 0; i < kLightEntries; i++) {
            fHlgGain[size_t(i)] = float(kDefaultPeakNits / kReferenceWhiteNits
                * std::pow(EntryLight(i), kHlgSystemGamma - 1));
        }
    }
    for (int i = 0; i < kLightEntries; i++) {
        const double value = i == 0 ? 0 : 255 * std::pow(EntryLight(i), 1 / kScreenGamma);
        fToScreen[size_t(i)] = uint8_t(std::lround(std::min(value, 255.0)));
    }
    Matrix source, bt709, fromXyz, toBt709;
    ToXyz(PrimariesOf(signal.primaries), source);
    ToXyz(kBt709, bt709);
    Invert(bt709, fromXyz);
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            toBt709[r][c] = fromXyz[r][0] * source[0][c] + fromXyz[r][1] * source[1][c]
                + fromXyz[r][2] * source[2][c];
            fToBt709[r * 3 + c] = float(toBt709[r][c]);
        }
        fSourceLuma[r] = float(source[1][r]);
    }
    // The roll-off takes the knee on with slope 1 and the peak to the screen's white; a peak no
    // brighter than the screen's white needs none.
    const double peak = signal.peakNits / kReferenceWhiteNits;
    fRollOff = peak > 1 ? float(1 / (1 - kKnee) - 1 / (peak - kKnee)) : 0.0f;
#if defined(__x86_64__)
    fAvx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#endif
}

bool ToneMap::OutOfGamut(const float* rgb)
{
    return std::min({rgb[0], rgb[1], rgb[2]}) < -kNegligibleExcursion * Dot3(kBt709Luma, rgb);
}

void ToneMap::IntoGamut(float* rgb)
{
    // c' = Y + s (c - Y) keeps the luminance Y and, on the straight line to the white point in
    // chromaticity, the hue; s = Y / (Y - least) takes the lowest channel to 0. No light, no
    // colour: black.
    const float luminance = Dot3(kBt709Luma, rgb);
    if (!(luminance > 0)) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    const float part = luminance / (luminance - std::min({rgb[0], rgb[1], rgb[2]}));
    for (int i = 0; i < 3; i++)
        rgb[i] = luminance + part * (rgb[i] - luminance);
}

void ToneMap::MapPixel(float r, float g, float b, uint8_t* bgr) const
{
    const float light[3] = {SignalLookup(fToLight, r), SignalLookup(fToLight, g),
        SignalLookup(fToLight, b)};
    const float gain = fHlg ? fHlgGain[size_t(LightIndex(Dot3(fSourceLuma, light)))] : 1.0f;
    float rgb[3];
    for (int i = 0; i < 3; i++)
        rgb[i] = gain * Dot3(fToBt709 + i * 3, light);
    if (OutOfGamut(rgb))
        IntoGamut(rgb);
    const float most = std::max({rgb[0], rgb[1], rgb[2]});
    float scale = 1;
    if (most > fKnee) {
        const float over = most - fKnee;
        scale = (fKnee + over / (1 + fRollOff * over)) / most;
    }
    for (int i = 0; i < 3; i++)
        bgr[2 - i] = fToScreen[size_t(LightIndex(std::max(rgb[i], 0.0f) * scale))];
}

void ToneMap::MapLine(const Yuv& m, const uint16_t* luma, const uint16_t* u, const uint16_t* v,
    uint8_t* out, int from, int width) const
{
    for (int x = from; x < width; x++) {
        const float y = m.luma * (float(luma[x]) - m.lumaOffset);
        const float cb = float(u[x >> m.chromaShift]) - m.chromaOffset;
        const float cr = float(v[x >> m.chromaShift]) - m.chromaOffset;
        uint8_t* pixel = out + ptrdiff_t(x) * kBytesPerPixel;
        MapPixel(y + m.rv * cr, y - m.gu * cb - m.gv * cr, y + m.bu * cb, pixel);
        pixel[3] = 255;
    }
}

#if defined(__x86_64__)

namespace {

#define LUMVO_AVX2 __attribute__((target("avx2,fma")))

LUMVO_AVX2 inline __m256 Clamp01(__m256 value)
{
    return _mm256_min_ps(_mm256_max_ps(value, _mm256_setzero_ps()), _mm256_set1_ps(1));
}

LUMVO_AVX2 inline __m256 Dot(const float* row, __m256 a, __m256 b, __m256 c)
{
    return _mm256_fmadd_ps(_mm256_set1_ps(row[0]), a,
        _mm256_fmadd_ps(_mm256_set1_ps(row[1]), b, _mm256_mul_ps(_mm256_set1_ps(row[2]), c)));
}

LUMVO_AVX2 inline __m256 Min3(__m256 a, __m256 b, __m256 c)
{
    return _mm256_min_ps(_mm256_min_ps(a, b), c);
}

// Eight chroma samples, one a pixel, less the offset.
LUMVO_AVX2 inline __m256 ChromaEach(const uint16_t* samples, __m256 offset)
{
    const __m256i eight = _mm256_cvtepu16_epi32(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples)));
    return _mm256_sub_ps(_mm256_cvtepi32_ps(eight), offset);
}

// Each of four chroma samples for its two pixels, less the offset.
LUMVO_AVX2 inline __m256 ChromaPairs(const uint16_t* samples, __m256 offset)
{
    const __m256i four = _mm256_cvtepu16_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples)));
    const __m256i pairs = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    return _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_permutevar8x32_epi32(four, pairs)), offset);
}

// Polynomial c[0] + c[1] t + ... + c[N - 1] t^(N - 1) by Horner's rule.
template <size_t N>
LUMVO_AVX2 inline __m256 Polynomial(const float (&c)[N], __m256 t)
{
    __m256 sum = _mm256_set1_ps(c[N - 1]);
    for (size_t i = N - 1; i-- > 0;)
        sum = _mm256_fmadd_ps(sum, t, _mm256_set1_ps(c[i]));
    return sum;
}

// The vector path computes HLG's curves and the screen's instead of looking them up: a gather
// of eight table entries costs more than the dozen arithmetic steps that replace it. Each stays
// within a fraction of a screen level of the exact curve. PQ's light, whose curve needs two
// powers, is still looked up, two gathers that are cheaper than those.

// HLG's scene light of eight signals (0..1): s^2 / 3, and above 0.5 plus u^2 q(u) of
// u = s - 0.5, q a polynomial that keeps the sum within 4e-5 of (e^((s - c) / a) + b) / 12.
constexpr float kHlgUpper[] = {0.605609766f, 1.5752589f, 3.71942274f, -1.76463961f, 9.02393865f};

LUMVO_AVX2 inline __m256 HlgToSceneAvx2(__m256 signal)
{
    const __m256 above = _mm256_max_ps(_mm256_sub_ps(signal, _mm256_set1_ps(0.5f)),
        _mm256_setzero_ps());
    const __m256 upper = _mm256_mul_ps(above, _mm256_mul_ps(above, Polynomial(kHlgUpper, above)));
    return _mm256_fmadd_ps(signal, _mm256_mul_ps(signal, _mm256_set1_ps(1.0f / 3)), upper);
}

// HLG's display gain for scene luminance y (0..1), Lw y^(gamma - 1) in units of reference
// white: a polynomial of y^(1 / 4), two reciprocal square roots (0 goes to infinity and back to
// 0), that keeps every screen value within a tenth of a level.
constexpr float kHlgGainOfFourthRoot[] = {0.0259994135f, 1.40704331f, -0.948867971f,
    0.795244008f, -0.280068719f};

LUMVO_AVX2 inline __m256 HlgGainAvx2(__m256 luminance)
{
    const __m256 root = _mm256_rsqrt_ps(_mm256_rsqrt_ps(luminance));
    return _mm256_mul_ps(Polynomial(kHlgGainOfFourthRoot, root),
        _mm256_set1_ps(float(kDefaultPeakNits / kReferenceWhiteNits)));
}

// The screen's value of eight lights (units of the screen's white), before packing to 8 bits:
// 255 l^(1 / 2.4) as 255 q^(5 / 3) of q = l^(1 / 4), two reciprocal square roots (0 goes to
// infinity and back to 0), by a polynomial within a quarter of a level up to 1 that keeps
// rising above it. Packing holds values above 255 at 255; a light below 0 gives no number,
// which converts to the least integer and packs to 0.
constexpr float kScreenOfFourthRoot[] = {0, 21.5798623f, 359.480474f, -196.620037f, 70.7936314f};

LUMVO_AVX2 inline __m256i ScreenAvx2(__m256 light)
{
    return _mm256_cvtps_epi32(
        Polynomial(kScreenOfFourthRoot, _mm256_rsqrt_ps(_mm256_rsqrt_ps(light))));
}

// IntoGamut on eight pixels of luminance y.
LUMVO_AVX2 void IntoGamutAvx2(__m256 y, __m256& r, __m256& g, __m256& b)
{
    const __m256 part = _mm256_div_ps(y, _mm256_sub_ps(y, Min3(r, g, b)));
    const __m256 lit = _mm256_cmp_ps(y, _mm256_setzero_ps(), _CMP_GT_OQ);
    r = _mm256_and_ps(_mm256_fmadd_ps(part, _mm256_sub_ps(r, y), y), lit);
    g = _mm256_and_ps(_mm256_fmadd_ps(part, _mm256_sub_ps(g, y), y), lit);
    b = _mm256_and_ps(_mm256_fmadd_ps(part, _mm256_sub_ps(b, y), y), lit);
}

}  // namespace

// The line is converted in chunks, each in three passes over its pixels (signal to light; light
// to the screen's light; that to the screen's values) through small arrays that stay in the
// first-level cache. One pass's work for eight pixels is short enough that the processor
// overlaps several groups of eight, where the whole chain for one group would leave it waiting
// on each step's result.

template <bool kHlg, bool kPairs>
LUMVO_AVX2 void ToneMap::SignalToLightAvx2(const Yuv& m, const uint16_t* luma,
    const uint16_t* u, const uint16_t* v, float (*light)[kChunkPixels], int count) const
{
    const __m256 lumaScale = _mm256_set1_ps(m.luma);
    const __m256 lumaBase = _mm256_set1_ps(-m.luma * m.lumaOffset);
    const __m256 chromaOffset = _mm256_set1_ps(m.chromaOffset);
    const __m256 rv = _mm256_set1_ps(m.rv), gu = _mm256_set1_ps(m.gu), gv = _mm256_set1_ps(m.gv);
    const __m256 bu = _mm256_set1_ps(m.bu);
    for (int x = 0; x < count; x += 8) {
        const __m256 y = _mm256_fmadd_ps(lumaScale, _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x)))), lumaBase);
        const __m256 cb = kPairs ? ChromaPairs(u + x / 2, chromaOffset)
                                 : ChromaEach(u + x, chromaOffset);
        const __m256 cr = kPairs ? ChromaPairs(v + x / 2, chromaOffset)
                                 : ChromaEach(v + x, chromaOffset);
        const __m256 signal[3] = {_mm256_fmadd_ps(rv, cr, y),
            _mm256_fnmadd_ps(gu, cb, _mm256_fnmadd_ps(gv, cr, y)), _mm256_fmadd_ps(bu, cb, y)};
        #pragma GCC unroll 3
        for (int i = 0; i < 3; i++) {
            __m256 channel;
            if constexpr (kHlg) {
                channel = HlgToSceneAvx2(Clamp01(signal[i]));
            } else {
                // Interpolated between the table's steps, as SignalLookup does.
                const __m256 position = _mm256_mul_ps(Clamp01(signal[i]),
                    _mm256_set1_ps(kSignalSteps));
                const __m256i below = _mm256_min_epi32(_mm256_cvttps_epi32(position),
                    _mm256_set1_epi32(kSignalSteps - 1));
                const __m256 low = _mm256_i32gather_ps(fToLight.data(), below, 4);
                const __m256 high = _mm256_i32gather_ps(fToLight.data() + 1, below, 4);
                channel = _mm256_fmadd_ps(_mm256_sub_ps(position, _mm256_cvtepi32_ps(below)),
                    _mm256_sub_ps(high, low), low);
            }
            _mm256_store_ps(light[i] + x, channel);
        }
    }
}

template <bool kHlg>
LUMVO_AVX2 void ToneMap::LightToScreenLightAvx2(float (*light)[kChunkPixels], int count) const
{
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1);
    const __m256 knee = _mm256_set1_ps(fKnee), rollOff = _mm256_set1_ps(fRollOff);
    for (int x = 0; x < count; x += 8) {
        const __m256 source[3] = {_mm256_load_ps(light[0] + x), _mm256_load_ps(light[1] + x),
            _mm256_load_ps(light[2] + x)};
        __m256 rgb[3];
        #pragma GCC unroll 3
        for (int i = 0; i < 3; i++)
            rgb[i] = Dot(fToBt709 + i * 3, source[0], source[1], source[2]);
        // The gamut is taken in before HLG's gain, a factor of each pixel's own that changes
        // neither the test nor the colour it gives; the luminance is the source's.
        const __m256 luminance = Dot(kBt709Luma, rgb[0], rgb[1], rgb[2]);
        const __m256 outside = _mm256_cmp_ps(Min3(rgb[0], rgb[1], rgb[2]),
            _mm256_mul_ps(_mm256_set1_ps(-kNegligibleExcursion), luminance), _CMP_LT_OQ);
        if (_mm256_movemask_ps(outside) != 0) {
            __m256 r = rgb[0], g = rgb[1], b = rgb[2];
            IntoGamutAvx2(luminance, r, g, b);
            rgb[0] = _mm256_blendv_ps(rgb[0], r, outside);
            rgb[1] = _mm256_blendv_ps(rgb[1], g, outside);
            rgb[2] = _mm256_blendv_ps(rgb[2], b, outside);
        }
        // Channels a little below 0 are left so: the screen shows them as 0.
        __m256 most = _mm256_max_ps(_mm256_max_ps(rgb[0], rgb[1]), rgb[2]);
        __m256 gain = one;
        if constexpr (kHlg) {
            gain = HlgGainAvx2(_mm256_max_ps(luminance, zero));
            most = _mm256_mul_ps(most, gain);
        }
        // Above the knee, knee + d / (1 + c d) of the largest channel, d = most - knee: the
        // scale (knee (1 + c d) + d) / ((1 + c d) most), here times the gain.
        const __m256 over = _mm256_max_ps(_mm256_sub_ps(most, knee), zero);
        const __m256 damping = _mm256_fmadd_ps(rollOff, over, one);
        const __m256 scale = _mm256_blendv_ps(gain,
            _mm256_mul_ps(_mm256_mul_ps(_mm256_fmadd_ps(knee, damping, over), gain),
                _mm256_rcp_ps(_mm256_mul_ps(damping, most))),
            _mm256_cmp_ps(most, knee, _CMP_GT_OQ));
        #pragma GCC unroll 3
        for (int i = 0; i < 3; i++)
            _mm256_store_ps(light[i] + x, _mm256_mul_ps(rgb[i], scale));
    }
}

LUMVO_AVX2 void ToneMap::ScreenLightToBgraAvx2(const float (*light)[kChunkPixels], uint8_t* out,
    int count) const
{
    // Packed with unsigned saturation, each half of the vector holds its four pixels' blue,
    // green, red and alpha bytes in four runs, which the shuffle interleaves.
    const __m256i alpha = _mm256_set1_epi32(255);
    const __m256i interleave = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11,
        15, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    for (int x = 0; x < count; x += 8) {
        const __m256i r = ScreenAvx2(_mm256_load_ps(light[0] + x));
        const __m256i g = ScreenAvx2(_mm256_load_ps(light[1] + x));
        const __m256i b = ScreenAvx2(_mm256_load_ps(light[2] + x));
        const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(b, g),
            _mm256_packus_epi32(r, alpha));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + ptrdiff_t(x) * kBytesPerPixel),
            _mm256_shuffle_epi8(bytes, interleave));
    }
}

LUMVO_AVX2 void ToneMap::MapLineAvx2(const Yuv& m, const uint16_t* luma, const uint16_t* u,
    const uint16_t* v, uint8_t* out, int width) const
{
    alignas(32) float light[3][kChunkPixels];
    const bool pairs = m.chromaShift == 1;
    // Each pass is made for its signal and chroma layout, so that its loop has no branches
    // but the gamut's.
    const auto toLight = fHlg ? (pairs ? &ToneMap::SignalToLightAvx2<true, true>
                                       : &ToneMap::SignalToLightAvx2<true, false>)
                              : (pairs ? &ToneMap::SignalToLightAvx2<false, true>
                                       : &ToneMap::SignalToLightAvx2<false, false>);
    const auto toScreenLight = fHlg ? &ToneMap::LightToScreenLightAvx2<true>
                                    : &ToneMap::LightToScreenLightAvx2<false>;
    for (int start = 0; start + 8 <= width; start += kChunkPixels) {
        const int count = std::min(kChunkPixels, (width - start) / 8 * 8);
        (this->*toLight)(m, luma + start, pairs ? u + start / 2 : u + start,
            pairs ? v + start / 2 : v + start, light, count);
        (this->*toScreenLight)(light, count);
        ScreenLightToBgraAvx2(light, out + ptrdiff_t(start) * kBytesPerPixel, count);
    }
}

#endif

void ToneMap::ConvertLines(const AVFrame* picture, const int* coefficients, bool fullRange,
    uint8_t* destination, int bytesPerRow, int first, int last) const
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(picture->format));
    const int depth = d->comp[0].depth;
    const int down = d->log2_chroma_h;
    const double scale8 = double(1 << (depth - 8));
    const double most = double((1 << depth) - 1);
    // The signal's 0..1 from the samples; libswscale's coefficients are for 8-bit chroma of
    // limited range in 16.16 fixed point.
    const double luma = fullRange ? 1 / most : 1 / (219 * scale8);
    const double chroma = (fullRange ? 224 / (255 * most) : 1 / (255 * scale8)) / 65536;
    Yuv m;
    m.luma = float(luma);
    m.lumaOffset = float(fullRange ? 0 : 16 * scale8);
    m.chromaOffset = float(128 * scale8);
    m.rv = float(chroma * coefficients[0]);
    m.bu = float(chroma * coefficients[1]);
    m.gu = float(chroma * coefficients[2]);
    m.gv = float(chroma * coefficients[3]);
    m.chromaShift = d->log2_chroma_w;
    for (int y = first; y < last; y++) {
        const auto line = [picture](int plane, int row) {
            return reinterpret_cast<const uint16_t*>(picture->data[plane]
                + ptrdiff_t(row) * picture->linesize[plane]);
        };
        uint8_t* out = destination + ptrdiff_t(y) * bytesPerRow;
        int done = 0;
#if defined(__x86_64__)
        if (fAvx2) {
            MapLineAvx2(m, line(0, y), line(1, y >> down), line(2, y >> down), out,
                picture->width);
            done = picture->width / 8 * 8;
        }
#endif
        MapLine(m, line(0, y), line(1, y >> down), line(2, y >> down), out, done, picture->width);
    }
}

}  // namespace BPrivate
