// Writes the fuzzer's seed corpus: one clip per container and codec from the test clip generator,
// copied into the directory given as the only argument.
#include "Fixtures.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

using lvfixtures::Clip;

struct Seed {
    Clip clip;
    const char* name;  // file name in the corpus; no extension, as the fuzzer's own inputs
};

const Seed kSeeds[] = {
    {Clip::kH264Mp4, "h264-mp4"},
    {Clip::kH264Mkv, "h264-matroska"},
    {Clip::kH264Ts, "h264-mpegts"},
    {Clip::kMpeg4Avi, "mpeg4-avi"},
    {Clip::kMjpegMov, "mjpeg-mov"},
    {Clip::kVp9Webm, "vp9-webm"},
    {Clip::kProres4444Mov, "prores4444-mov"},
    {Clip::kH264AacMp4, "h264-aac-mp4"},
    {Clip::kH264PcmMkv, "h264-pcm-matroska"},
    {Clip::kWav, "pcm-wav"},
    {Clip::kFlac, "flac"},
    {Clip::kMp3, "mp3"},
    {Clip::kFlacMkv, "flac-matroska"},
    {Clip::kVp9OpusWebm, "vp9-opus-webm"},
    {Clip::kTwoVideoTwoAudioMkv, "h264-mjpeg-flac-pcm-matroska"},
    {Clip::kUndecodableMkv, "avs2-flac-matroska"},
    {Clip::kSubtitleOnlyMkv, "subrip-matroska"},
    {Clip::kMpeg2Ps, "mpeg2-mp2-mpegps"},
    {Clip::kTurned90MirroredMp4, "h264-turned-mirrored-mp4"},
    {Clip::kH264Raw, "h264-raw"},
    {Clip::kHevc10Raw, "hevc10-raw"},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS-DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::filesystem::path directory = argv[1];
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.message().c_str());
        return 1;
    }
    for (const Seed& seed : kSeeds) {
        std::filesystem::copy_file(lvfixtures::FixturePath(seed.clip), directory / seed.name,
            std::filesystem::copy_options::overwrite_existing, error);
        if (error) {
            std::fprintf(stderr, "%s: %s\n", seed.name, error.message().c_str());
            return 1;
        }
    }
    std::printf("%zu seed clips in %s\n", sizeof(kSeeds) / sizeof(kSeeds[0]), argv[1]);
    return 0;
}
