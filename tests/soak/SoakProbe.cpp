// Helper of the soak (tests/soak/run), which drives the real player window:
//   lumvo_soak_probe clips         makes the test clips and prints one line for each,
//                                  "KIND FRAMES PATH": KIND is "video" (its frames carry their
//                                  number; FRAMES is their count), "good" (opens and plays, no
//                                  number to read) or "bad" (damaged: must not harm the player)
//   lumvo_soak_probe frame IMAGE   prints the frame number that the video box shows in a
//                                  screenshot of the player window (any format Qt reads), or -1
#include "Fixtures.h"

#include <QImage>

#include <cstdio>
#include <cstring>

namespace {

using lvfixtures::Clip;

struct SoakClip {
    Clip clip;
    const char* kind;
    int frames;  // video frames; 0 when there is no number to read
};

// Every container the generator writes, and every damaged file it makes.
constexpr SoakClip kClips[] = {
    {Clip::kH264Mp4, "video", 160},
    {Clip::kH264Mkv, "video", 160},
    {Clip::kH264Ts, "video", 160},
    {Clip::kMpeg4Avi, "video", 100},
    {Clip::kMjpegMov, "video", 60},
    {Clip::kVp9Webm, "video", 100},
    {Clip::kProres4444Mov, "good", 0},
    {Clip::kH264Ntsc2997Mp4, "video", 90},
    {Clip::kH264Fps120Mkv, "video", 240},
    {Clip::kH264AacMp4, "video", 75},
    {Clip::kH264PcmMkv, "video", 75},
    {Clip::kWav, "good", 0},
    {Clip::kFlac, "good", 0},
    {Clip::kMp3, "good", 0},
    {Clip::kMp3NoHeader, "good", 0},
    {Clip::kTwoVideoTwoAudioMkv, "video", 50},
    {Clip::kFlacMkv, "good", 0},
    {Clip::kVp9OpusWebm, "video", 75},
    {Clip::kMkvNamedAvi, "video", 160},
    {Clip::kMpeg2Ps, "video", 151},
    {Clip::kMpeg2Vob, "video", 151},
    {Clip::kMpeg2Raw, "video", 151},
    {Clip::kH264Raw, "video", 160},
    {Clip::kH264Avi, "video", 160},
    {Clip::kH264SparseTs, "video", 160},
    {Clip::kMpeg4BframesAvi, "video", 100},
    {Clip::kUndecodableMkv, "bad", 0},
    {Clip::kSubtitleOnlyMkv, "bad", 0},
    {Clip::kZeroBytes, "bad", 0},
    {Clip::kTruncatedMp4, "bad", 0},
    {Clip::kTruncatedMkv, "bad", 0},
    {Clip::kRandomBytes, "bad", 0},
    {Clip::kDamagedTs, "bad", 0},
    {Clip::kDamagedMkv, "bad", 0},
    {Clip::kDamagedMp4, "bad", 0},
    {Clip::kDamagedMp3, "bad", 0},
    {Clip::kMpeg2HugePicturePs, "bad", 0},
};

// Height in pixels of the control strip under the video box (slider and buttons).
constexpr int kControlStripHeight = 70;

// The video box spans the window's width and ends above the control strip; its top (under the
// menu bar and the read-out strip) depends on the font, so every top is tried: the number is
// the one read over the longest run of successive tops, and only a picture there reads at all.
int ReadWindowFrameNumber(const QImage& window)
{
    const int bottom = window.height() - kControlStripHeight;
    int bestNumber = -1, bestRun = 0, number = -1, run = 0;
    for (int top = 0; bottom - top >= lvfixtures::kPatternRows * 4; top++) {
        int read = lvfixtures::ReadFrameNumber(window.constScanLine(top), window.width(),
            bottom - top, int(window.bytesPerLine()));
        run = read >= 0 && read == number ? run + 1 : 1;
        number = read;
        if (read >= 0 && run > bestRun) {
            bestRun = run;
            bestNumber = read;
        }
    }
    return bestNumber;
}

int Usage()
{
    std::fprintf(stderr, "usage: lumvo_soak_probe clips | frame IMAGE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "clips") == 0) {
        for (const SoakClip& clip : kClips)
            std::printf("%s %d %s\n", clip.kind, clip.frames, lvfixtures::FixturePath(clip.clip));
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "frame") == 0) {
        QImage image(QString::fromLocal8Bit(argv[2]));
        if (image.isNull()) {
            std::fprintf(stderr, "lumvo_soak_probe: cannot read %s\n", argv[2]);
            return 1;
        }
        // RGB32 lies in memory as B, G, R, X on little-endian machines, as the reader expects.
        std::printf("%d\n", ReadWindowFrameNumber(image.convertToFormat(QImage::Format_RGB32)));
        return 0;
    }
    return Usage();
}
