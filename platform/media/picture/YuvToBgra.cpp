/*
 * Converts planar 4:2:0 pictures of 9 to 14 bits a sample to BGRA of the same size in 16-bit fixed
 * point. The format test comes first, since the conversion looks up the format's descriptor and
 * uses it unchecked. Each picture gets one set of matrix constants, built from its coefficients,
 * range and depth, and then goes line by line, two luma lines sharing one chroma line. Within a
 * line, SSE2 takes groups of sixteen pixels where it is available and scalar code takes the rest;
 * both do the same arithmetic, so there is no seam where they meet.
 */
#include <picture/YuvToBgra.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace BPrivate {

namespace {

constexpr int kBytesPerPixel = 4;
// Samples are taken as (sample - offset) << (kSampleBits - depth), a signed 16-bit number, and
// the matrix's coefficients as fixed point with kCoefficientBits fraction bits, so that
// mulhi(sample, coefficient) is the 8-bit colour value with kResultBits fraction bits.
constexpr int kSampleBits = 15;
constexpr int kResultBits = 4;
// 4 + 16 - 7 = 13: mulhi drops 16 bits, and a shifted sample already carries 7 bits below its
// 8-bit value. Coefficients must therefore stay below 4.0 to fit 16 bits.
constexpr int kCoefficientBits = kResultBits + 16 - (kSampleBits - 8);
// libswscale's coefficients are in 16.16 fixed point.
constexpr double kSwsCoefficientOne = 65536;
// At this depth the shift to kSampleBits is still 1; at 16 bits it would be negative.
constexpr int kWidestDepth = 14;
constexpr int kNarrowestDepth = 9;

// The matrix in the fixed point of the conversion.
struct Matrix {
    int16_t luma;    // Y
    int16_t redV;    // R from V
    int16_t greenU;  // G from U (subtracted)
    int16_t greenV;  // G from V (subtracted)
    int16_t blueU;   // B from U
    int lumaOffset;  // of the samples, at the picture's depth
    int chromaOffset;
    int shift;       // kSampleBits - depth
};

// Limited range needs no depth factor, because the shift brings each depth to the same scale. For
// 10-bit white, (940 - 64) << 5 = 28032, times 9539 (255/219 in 13 bits) >> 16 = 4080, which is
// 255 with four fraction bits.
Matrix MakeMatrix(const int* coefficients, bool fullRange, int depth)
{
    const double scale8 = double(1 << (depth - 8));
    // Full range: 0..2^depth-1 is 0..255; limited: 16..235 (chroma 16..240) at the depth.
    double luma = fullRange ? 255.0 * scale8 / double((1 << depth) - 1) : 255.0 / 219.0;
    // The coefficients include the stretch of limited chroma, 255/224; full-range chroma has to
    // have it taken out again.
    double chroma = fullRange ? luma * 224.0 / 255.0 : 1.0;
    const double one = double(1 << kCoefficientBits);
    auto fixed = [one](double value) { return int16_t(std::lround(value * one)); };
    Matrix m;
    m.luma = fixed(luma);
    m.redV = fixed(chroma * coefficients[0] / kSwsCoefficientOne);
    m.blueU = fixed(chroma * coefficients[1] / kSwsCoefficientOne);
    m.greenU = fixed(chroma * coefficients[2] / kSwsCoefficientOne);
    m.greenV = fixed(chroma * coefficients[3] / kSwsCoefficientOne);
    m.lumaOffset = fullRange ? 0 : 16 << (depth - 8);
    m.chromaOffset = 128 << (depth - 8);
    m.shift = kSampleBits - depth;
    return m;
}

// The scalar twin of _mm_mulhi_epi16: the shift rounds negative products down, as the vector
// instruction does.
inline int MulHigh(int a, int b) { return (a * b) >> 16; }

// Adds half a unit before dropping the fraction, so 2056 (128.5) becomes 129. Clamping is needed
// because samples outside the nominal range, or strong chroma, give values below 0 or above 255.
inline uint8_t Clamp(int value)
{
    value = (value + (1 << (kResultBits - 1))) >> kResultBits;
    return uint8_t(std::clamp(value, 0, 255));
}

// One line: width pixels from luma and the chroma of their line pair.
void ConvertLine(const Matrix& m, const uint16_t* luma, const uint16_t* u, const uint16_t* v,
    uint8_t* out, int width)
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i lumaOffset = _mm_set1_epi16(int16_t(m.lumaOffset));
    const __m128i chromaOffset = _mm_set1_epi16(int16_t(m.chromaOffset));
    const __m128i shift = _mm_cvtsi32_si128(m.shift);
    const __m128i cLuma = _mm_set1_epi16(m.luma);
    const __m128i cRedV = _mm_set1_epi16(m.redV);
    const __m128i cGreenU = _mm_set1_epi16(m.greenU);
    const __m128i cGreenV = _mm_set1_epi16(m.greenV);
    const __m128i cBlueU = _mm_set1_epi16(m.blueU);
    const __m128i rounding = _mm_set1_epi16(1 << (kResultBits - 1));
    const __m128i opaque = _mm_set1_epi8(char(0xff));
    // Only whole groups are taken, so no load or store passes the line's width: sixteen luma
    // samples go with exactly eight of each chroma. A width of 1366 leaves 6 pixels to the scalar
    // loop.
    for (; x + 16 <= width; x += 16) {
        const __m128i us = _mm_sll_epi16(_mm_sub_epi16(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2)), chromaOffset), shift);
        const __m128i vs = _mm_sll_epi16(_mm_sub_epi16(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2)), chromaOffset), shift);
        // Chroma terms once per chroma sample, then for each of its two pixels.
        const __m128i red = _mm_mulhi_epi16(vs, cRedV);
        const __m128i green = _mm_add_epi16(_mm_mulhi_epi16(us, cGreenU), _mm_mulhi_epi16(vs, cGreenV));
        const __m128i blue = _mm_mulhi_epi16(us, cBlueU);
        __m128i channel[3][2];  // R, G, B of pixels 0-7 and 8-15
        for (int half = 0; half < 2; half++) {
            const __m128i y = _mm_mulhi_epi16(_mm_sll_epi16(_mm_sub_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x + 8 * half)), lumaOffset),
                shift), cLuma);
            // Doubling each chroma term gives both pixels of a pair the same colour: the low half
            // serves pixels 0-7, the high half 8-15.
            const __m128i r = half == 0 ? _mm_unpacklo_epi16(red, red) : _mm_unpackhi_epi16(red, red);
            const __m128i g = half == 0 ? _mm_unpacklo_epi16(green, green) : _mm_unpackhi_epi16(green, green);
            const __m128i b = half == 0 ? _mm_unpacklo_epi16(blue, blue) : _mm_unpackhi_epi16(blue, blue);
            // Plain 16-bit adds suffice, as the terms have only four fraction bits and their sums
            // stay well inside the range.
            channel[0][half] = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(y, r), rounding), kResultBits);
            channel[1][half] = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(y, g), rounding), kResultBits);
            channel[2][half] = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(y, b), rounding), kResultBits);
        }
        // Packing with unsigned saturation does the clamping to 0..255 here.
        const __m128i r8 = _mm_packus_epi16(channel[0][0], channel[0][1]);
        const __m128i g8 = _mm_packus_epi16(channel[1][0], channel[1][1]);
        const __m128i b8 = _mm_packus_epi16(channel[2][0], channel[2][1]);
        // Interleaving bytes gives B G and R A pairs; interleaving those pairs as 16-bit units
        // gives B, G, R, A in memory.
        const __m128i bgLow = _mm_unpacklo_epi8(b8, g8), bgHigh = _mm_unpackhi_epi8(b8, g8);
        const __m128i raLow = _mm_unpacklo_epi8(r8, opaque), raHigh = _mm_unpackhi_epi8(r8, opaque);
        __m128i* to = reinterpret_cast<__m128i*>(out + x * kBytesPerPixel);
        _mm_storeu_si128(to, _mm_unpacklo_epi16(bgLow, raLow));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(bgLow, raLow));
        _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(bgHigh, raHigh));
        _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(bgHigh, raHigh));
    }
#endif
    // Also takes the whole line without SSE2. With an odd width the last pixel has a chroma sample
    // to itself, so chroma lines hold (width + 1) / 2 samples.
    for (; x < width; x++) {
        const int us = (int(u[x / 2]) - m.chromaOffset) << m.shift;
        const int vs = (int(v[x / 2]) - m.chromaOffset) << m.shift;
        const int y = MulHigh((int(luma[x]) - m.lumaOffset) << m.shift, m.luma);
        uint8_t* pixel = out + x * kBytesPerPixel;
        pixel[0] = Clamp(y + MulHigh(us, m.blueU));
        pixel[1] = Clamp(y - MulHigh(us, m.greenU) - MulHigh(vs, m.greenV));
        pixel[2] = Clamp(y + MulHigh(vs, m.redV));
        pixel[3] = 255;
    }
}

}  // namespace

bool IsHighDepthYuv420(int format)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(format));
    // Two-byte steps with no shift mean that samples sit in the low bits of native 16-bit words.
    // Requiring V in plane 2 turns away formats that interleave U and V in one plane, such as
    // P010.
    return d != nullptr && d->nb_components == 3 && d->log2_chroma_w == 1 && d->log2_chroma_h == 1
        && !(d->flags & (AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL
                            | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL))
        && (d->flags & AV_PIX_FMT_FLAG_PLANAR) && d->comp[0].step == 2 && d->comp[1].plane == 1
        && d->comp[2].plane == 2 && d->comp[0].shift == 0 && d->comp[0].depth >= kNarrowestDepth
        && d->comp[0].depth <= kWidestDepth;
}

void ConvertHighDepthYuv420(const AVFrame* picture, const int* coefficients, bool fullRange,
    uint8_t* destination, int bytesPerRow)
{
    const int depth = av_pix_fmt_desc_get(AVPixelFormat(picture->format))->comp[0].depth;
    const Matrix m = MakeMatrix(coefficients, fullRange, depth);
    for (int y = 0; y < picture->height; y++) {
        // linesize counts bytes, so the row offset is added before the cast to 16-bit samples; the
        // ptrdiff_t product also lets a negative linesize step backwards.
        const auto line = [picture](int plane, int row) {
            return reinterpret_cast<const uint16_t*>(picture->data[plane]
                + ptrdiff_t(row) * picture->linesize[plane]);
        };
        ConvertLine(m, line(0, y), line(1, y / 2), line(2, y / 2),
            destination + ptrdiff_t(y) * bytesPerRow, picture->width);
    }
}

}  // namespace BPrivate
