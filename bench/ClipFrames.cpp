// Writes raw yuv420p pictures for the benchmark clips to standard output, for the ffmpeg tool
// to encode (bench/run pipes them into it). Every picture carries its frame number as the
// fixtures' block pattern, so that a reader can tell from a decoded or painted picture which
// frame it is, under a texture that makes the encoder and the decoder do real work.
//
// usage: lvbench_frames WIDTH HEIGHT FRAMES MOTION
//   MOTION 1: the texture drifts every frame, as camera footage does; 0: it stands still and
//   only the pattern changes (cheap to encode, for clips an hour long).
#include "Fixtures.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace {

// Luma of the pattern's black and white blocks; the texture stays within +-kTextureAmplitude
// so that a block's average stays far from the reader's thresholds after coding.
constexpr int kBlackLuma = 42;
constexpr int kWhiteLuma = 212;
constexpr int kTextureAmplitude = 26;
// Periods of the texture's waves, pixels; coprime so that it does not repeat in a picture.
constexpr int kPeriodX = 37;
constexpr int kPeriodY = 29;
constexpr int kChromaPeriodX = 101;
constexpr int kChromaPeriodY = 83;
// Pixels the texture drifts per frame when it moves.
constexpr int kDriftX = 3;
constexpr int kDriftY = 2;

bool WriteAll(const uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t written = write(STDOUT_FILENO, data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

std::vector<int> Wave(int period, double amplitude)
{
    std::vector<int> wave(static_cast<size_t>(period));
    for (int i = 0; i < period; i++)
        wave[size_t(i)] = int(std::lround(amplitude * std::sin(2 * std::numbers::pi * i / period)));
    return wave;
}

int Mod(int value, int period)
{
    int m = value % period;
    return m < 0 ? m + period : m;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT FRAMES MOTION\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    const int frames = std::atoi(argv[3]);
    const bool motion = std::atoi(argv[4]) != 0;
    if (width < 64 || height < 64 || width % 2 != 0 || height % 2 != 0 || frames <= 0
        || frames > lvfixtures::kMaxFrameNumber + 1) {
        std::fprintf(stderr, "%s: bad size or frame count\n", argv[0]);
        return 2;
    }

    const std::vector<int> waveX = Wave(kPeriodX, kTextureAmplitude * 0.45);
    const std::vector<int> waveY = Wave(kPeriodY, kTextureAmplitude * 0.45);
    const std::vector<int> chromaX = Wave(kChromaPeriodX, 24);
    const std::vector<int> chromaY = Wave(kChromaPeriodY, 24);
    // Fixed grain, a tenth of the texture: what a sensor adds.
    std::vector<int8_t> grain(static_cast<size_t>(width) * static_cast<size_t>(height));
    uint32_t seed = 0x2545f491u;
    for (int8_t& g : grain) {
        seed = seed * 1664525u + 1013904223u;
        g = int8_t(int(seed >> 28) - 8) / 3;
    }

    const size_t lumaBytes = size_t(width) * size_t(height);
    const size_t chromaBytes = lumaBytes / 4;
    std::vector<uint8_t> pattern(lumaBytes * 4);
    std::vector<uint8_t> picture(lumaBytes + 2 * chromaBytes);
    for (int n = 0; n < frames; n++) {
        lvfixtures::DrawFrameNumber(pattern.data(), width, height, width * 4, n);
        const int dx = motion ? n * kDriftX : 0;
        const int dy = motion ? n * kDriftY : 0;
        uint8_t* luma = picture.data();
        for (int y = 0; y < height; y++) {
            const int rowTerm = waveY[size_t(Mod(y + dy, kPeriodY))];
            const uint8_t* source = pattern.data() + size_t(y) * size_t(width) * 4;
            const int8_t* noise = grain.data() + size_t(y) * size_t(width);
            uint8_t* line = luma + size_t(y) * size_t(width);
            for (int x = 0; x < width; x++) {
                const int base = source[x * 4] != 0 ? kWhiteLuma : kBlackLuma;
                line[x] = uint8_t(base + rowTerm + waveX[size_t(Mod(x + dx, kPeriodX))] + noise[x]);
            }
        }
        uint8_t* u = picture.data() + lumaBytes;
        uint8_t* v = u + chromaBytes;
        for (int y = 0; y < height / 2; y++) {
            const int vy = chromaY[size_t(Mod(y - dy, kChromaPeriodY))];
            for (int x = 0; x < width / 2; x++) {
                const int ux = chromaX[size_t(Mod(x - dx, kChromaPeriodX))];
                u[size_t(y) * size_t(width / 2) + size_t(x)] = uint8_t(128 + ux);
                v[size_t(y) * size_t(width / 2) + size_t(x)] = uint8_t(128 + vy);
            }
        }
        if (!WriteAll(picture.data(), picture.size()))
            return 1;
    }
    return 0;
}
