// Private to the media kit: HDR pictures (PQ and HLG) as an SDR BT.709 screen should show them.
// The picture's signal is taken to light (PQ's absolute light; HLG's scene light with the system
// gamma of a 1000 cd/m2 display), its primaries to BT.709's, colours outside BT.709 brought in
// along the straight line to the grey of their own luminance (which keeps their CIE 1976
// lightness and their u'v' hue), and the light to the screen's range: up to a knee unchanged,
// with reference white (203 cd/m2) as the screen's white, then rolled off smoothly to the
// content's peak, which lands on the screen's white. The curves are tables built once for each
// signal; where the processor has AVX2, lines are converted eight pixels at a time, with HLG's
// curves and the screen's computed by polynomials instead.
#pragma once

#include <common/FfmpegPointers.h>

#include <cstdint>
#include <optional>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <vector>

namespace BPrivate {

// What a picture's tags and side data say about its light.
struct HdrSignal {
    enum class Transfer { kPq, kHlg };

    bool operator==(const HdrSignal&) const = default;

    Transfer transfer;
    int primaries;    // AVColorPrimaries of its colours
    double peakNits;  // the brightest it is meant to be shown, cd/m2
};

// The peak that stream's own side data gives (the lower of its mastering display's maximum
// luminance and its MaxCLL), or 0 when it gives none that makes sense.
double StreamPeakNits(const AVStream* stream);

// The signal of picture when it is HDR: a PQ or HLG transfer on samples of 10 bits or more, in
// primaries with the D65 white (untagged: BT.2020). Its peak: HLG's 1000 cd/m2; for PQ, the
// picture's own side data, else streamPeakNits, else 1000 cd/m2. Nothing for SDR pictures and for
// HDR transfers on 8 bits, which are converted as SDR.
std::optional<HdrSignal> HdrSignalOf(const AVFrame* picture, double streamPeakNits);

class ToneMap {
public:
    explicit ToneMap(const HdrSignal& signal);
    ToneMap(const ToneMap&) = delete;
    ToneMap& operator=(const ToneMap&) = delete;

    const HdrSignal& Signal() const { return fSignal; }

    // Writes lines first to last (exclusive) of picture (planar YUV of 9 to 16 bits a sample in
    // the native order, 4:2:0 or 4:4:4: a format IsHighDepthYuv420 takes, or YUV444P16) to
    // destination (its line 0 at destination) as BGRA, bytesPerRow per line, with the colour
    // matrix whose libswscale coefficients are given and the picture's range; nearest chroma, as
    // the SDR conversion takes it. first is even. May run on several threads at once for other
    // lines.
    void ConvertLines(const AVFrame* picture, const int* coefficients, bool fullRange,
        uint8_t* destination, int bytesPerRow, int first, int last) const;

    // The screen's B, G, R of one pixel of signal r, g, b (0..1, the picture's primaries).
    void MapPixel(float r, float g, float b, uint8_t* bgr) const;

private:
    struct Yuv;
    void MapLine(const Yuv& yuv, const uint16_t* luma, const uint16_t* u, const uint16_t* v,
        uint8_t* out, int from, int width) const;
#if defined(__x86_64__)
    // The line's whole groups of eight pixels, in chunks of kChunkPixels.
    static constexpr int kChunkPixels = 512;
    void MapLineAvx2(const Yuv& yuv, const uint16_t* luma, const uint16_t* u, const uint16_t* v,
        uint8_t* out, int width) const;
    // Count (a multiple of 8) pixels of samples to the light of the picture's primaries.
    template <bool kHlg, bool kPairs>
    void SignalToLightAvx2(const Yuv& yuv, const uint16_t* luma, const uint16_t* u,
        const uint16_t* v, float (*light)[kChunkPixels], int count) const;
    // That light, in place, to the screen's linear light: BT.709 primaries, HLG's system gamma,
    // inside the gamut, rolled off above the knee.
    template <bool kHlg>
    void LightToScreenLightAvx2(float (*light)[kChunkPixels], int count) const;
    void ScreenLightToBgraAvx2(const float (*light)[kChunkPixels], uint8_t* out, int count) const;
#endif
    // Whether linear BT.709 light r, g, b has a channel far enough below 0 to need its chroma
    // lowered, and the lowering: toward the grey of its luminance until its lowest channel is 0.
    static bool OutOfGamut(const float* rgb);
    static void IntoGamut(float* rgb);

    HdrSignal fSignal;
    bool fHlg;
    // Signal (0..1 in kSignalSteps steps) to light: PQ's in units of reference white, HLG's
    // scene light (0..1). The vector path looks up PQ's only.
    std::vector<float> fToLight;
    // The scalar path's HLG display gain for scene luminance Y, Lw * Y^(gamma - 1) in units of
    // reference white, indexed as light is (LightIndex).
    std::vector<float> fHlgGain;
    // The scalar path's screen value of linear light (units of the screen's white, indexed by
    // LightIndex).
    std::vector<uint8_t> fToScreen;
    float fToBt709[9];      // linear source primaries to BT.709's, row by row
    float fSourceLuma[3];   // luminance weights of the source primaries (HLG's system gamma)
    float fKnee;            // light up to which the screen shows it unchanged
    float fRollOff;         // c of the roll-off above the knee: knee + d / (1 + c d)
    bool fAvx2;
};

}  // namespace BPrivate
