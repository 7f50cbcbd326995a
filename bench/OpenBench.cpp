// Open time: what OpenFile asks of the media kit before the file is ready (BMediaFile, TrackAt
// and EncodedFormat for every stream, DecodedFormat and CountFrames for the video and audio
// tracks), against `ffprobe -v error -show_streams` on the same file. A second reference,
// `ffprobe -count_packets`, reads every packet, as an exact frame count must where the
// container's index does not list every frame: it shows what that scan costs the reference.
//
// The page cache is warm for the main figures (the file was just read); a cold open is measured
// once per side after the file's pages are dropped with posix_fadvise.
//
// usage: lvbench_open CLIP...
#include "BenchSupport.h"

#include <media/MediaFile.h>
#include <media/MediaTrack.h>
#include <storage/Entry.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

using namespace lvbench;

namespace {

constexpr int kWarmRuns = 3;

struct OpenResult {
    bool ok = false;
    double seconds = 0;
    int64 videoFrames = 0;
    bigtime_t videoDuration = 0;
    int64 audioFrames = 0;
};

OpenResult OpenWithMediaKit(const char* path)
{
    OpenResult result;
    const int64_t start = NowMicros();
    entry_ref ref(path);
    BMediaFile* file = new BMediaFile(&ref);
    bool videoReady = false;
    if (file->InitCheck() == B_OK) {
        BMediaTrack* video = nullptr;
        BMediaTrack* audio = nullptr;
        for (int32 i = 0; i < file->CountTracks(); i++) {
            BMediaTrack* track = file->TrackAt(i);
            if (track == nullptr || track->InitCheck() != B_OK)
                continue;
            media_format encoded;
            track->EncodedFormat(&encoded);
            if (video == nullptr && encoded.IsVideo())
                video = track;
            else if (audio == nullptr && encoded.IsAudio())
                audio = track;
            else
                file->ReleaseTrack(track);
        }
        if (video != nullptr) {
            media_format format;
            format.type = B_MEDIA_RAW_VIDEO;
            format.u.raw_video.display.format = B_RGB32;
            videoReady = video->DecodedFormat(&format) == B_OK;
            result.videoFrames = video->CountFrames();
            result.videoDuration = video->Duration();
        }
        if (audio != nullptr) {
            media_format format;
            format.type = B_MEDIA_RAW_AUDIO;
            if (audio->DecodedFormat(&format) == B_OK)
                result.audioFrames = audio->CountFrames();
        }
    }
    result.seconds = double(NowMicros() - start) / 1e6;
    result.ok = videoReady && result.videoFrames > 0;
    delete file;
    return result;
}

void DropFromPageCache(const char* path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

void ReadWhole(const char* path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return;
    static char buffer[1 << 20];
    while (read(fd, buffer, sizeof(buffer)) > 0) {
    }
    close(fd);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CLIP...\n", argv[0]);
        return 2;
    }
    Section("Open time until the file is ready (what OpenFile does) vs ffprobe -show_streams");
    Samples start;
    for (int run = 0; run < kWarmRuns; run++)
        start.Add(RunTool({"ffprobe", "-version"}, Capture::kStdout).wallSeconds * 1000);
    Note("ffprobe's own start (ffprobe -version) takes " + Format(start.Median())
        + " ms of each ffprobe figure below");
    for (int i = 1; i < argc; i++) {
        const char* clip = argv[i];
        ReadWhole(clip);
        Samples ours, probe, counting;
        OpenResult last;
        for (int run = 0; run < kWarmRuns; run++) {
            last = OpenWithMediaKit(clip);
            if (!last.ok)
                break;
            ours.Add(last.seconds * 1000);
            ToolRun streams = RunTool({"ffprobe", "-v", "error", "-show_streams", clip},
                Capture::kStdout);
            if (streams.exitStatus == 0)
                probe.Add(streams.wallSeconds * 1000);
            ToolRun packets = RunTool({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                "stream=nb_read_packets", clip}, Capture::kStdout);
            if (packets.exitStatus == 0)
                counting.Add(packets.wallSeconds * 1000);
        }
        std::string name = clip;
        name = name.substr(name.find_last_of('/') + 1);
        Note(name + ": " + FileSize(clip) + ", " + std::to_string(last.videoFrames)
            + " video frames, " + std::to_string(last.videoDuration / 1000000) + " s, "
            + std::to_string(last.audioFrames) + " audio sample frames");
        if (!last.ok) {
            Missing("ours (" + name + ")", "the file did not open");
            continue;
        }
        Figure("ours, warm", ours.Median(), "ms", "(median of " + std::to_string(kWarmRuns) + ")");
        Figure("ffprobe -show_streams, warm", probe.Median(), "ms");
        Ratio("ours/ffprobe -show_streams (time)", ours.Median(), probe.Median(),
            "lower is better");
        Figure("ffprobe -count_packets, warm", counting.Median(), "ms");
        Ratio("ours/ffprobe -count_packets (time)", ours.Median(), counting.Median());

        DropFromPageCache(clip);
        OpenResult cold = OpenWithMediaKit(clip);
        DropFromPageCache(clip);
        ToolRun coldProbe = RunTool({"ffprobe", "-v", "error", "-show_streams", clip},
            Capture::kStdout);
        Figure("ours, cold page cache", cold.seconds * 1000, "ms");
        Figure("ffprobe -show_streams, cold page cache", coldProbe.wallSeconds * 1000, "ms");
        Ratio("ours/ffprobe cold (time)", cold.seconds * 1000, coldProbe.wallSeconds * 1000);
    }
    return 0;
}
