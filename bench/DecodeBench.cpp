// Decode throughput: every frame of a clip through BMediaTrack::ReadFrames into a B_RGB32
// buffer, against `ffmpeg -v error -i CLIP -pix_fmt bgra -f null -` on the same clip. For a
// clip the kit shows otherwise than coded (turned by its display matrix, or stretched to
// square pixels), ffmpeg does the same work: `-vf scale=iw*sar:ih` after its autorotate.
//
// The kit's decode statistics tell how often each picture was decoded and converted (a picture
// converted ahead by the worker and then copied into the caller's buffer crosses memory once
// more than one converted straight into it).
//
// usage: lvbench_decode CLIP [QUARTER_TURNS]
//   QUARTER_TURNS: clockwise quarter turns the clip's display matrix makes (0 by default), for
//   reading the frame pattern back.
#include "BenchSupport.h"

#include <decode/DecodeStatistics.h>

#include <media/MediaFile.h>
#include <media/MediaTrack.h>
#include <storage/Entry.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <regex>
#include <vector>

#include "Fixtures.h"

using namespace lvbench;

namespace {

// Runs of each side, alternated so that both see the same machine state; the ratio is the
// median of the ratios of the pairs, which follows the machine's load better than a ratio of
// medians when other work shares the machine.
constexpr int kRuns = 5;
// Every this many frames the pattern is read back to check that the right picture came (the
// reading is not timed).
constexpr int64 kCheckEvery = 50;

struct OursRun {
    bool ok = false;
    int64 frames = 0;
    int64 wrongFrames = 0;
    double openSeconds = 0;    // BMediaFile, TrackAt, DecodedFormat
    double decodeSeconds = 0;  // the ReadFrames loop, checks excluded
    double cpuSeconds = 0;     // this process, open and loop
    int width = 0, height = 0;
    bool shownAsCoded = true;  // the decoded format has the encoded one's size and aspect
    // Over the ReadFrames loop, per frame read: pictures decoded (kept or passed on the way),
    // converted (by the reader into the caller's buffer, by the worker ahead) and copied from
    // a picture converted ahead.
    double decoded = 0;
    double readerConverted = 0;
    double workerConverted = 0;
    double copied = 0;
};

OursRun DecodeWithMediaKit(const char* path, int quarterTurns)
{
    OursRun run;
    const double cpuStart = ProcessCpuSeconds();
    const int64_t start = NowMicros();
    entry_ref ref(path);
    BMediaFile file(&ref);
    if (file.InitCheck() != B_OK)
        return run;
    BMediaTrack* video = nullptr;
    for (int32 i = 0; i < file.CountTracks() && video == nullptr; i++) {
        BMediaTrack* track = file.TrackAt(i);
        media_format encoded;
        if (track != nullptr && track->InitCheck() == B_OK && track->EncodedFormat(&encoded) == B_OK
            && encoded.IsVideo())
            video = track;
        else if (track != nullptr)
            file.ReleaseTrack(track);
    }
    if (video == nullptr)
        return run;
    media_format format;
    format.type = B_MEDIA_RAW_VIDEO;
    format.u.raw_video.display.format = B_RGB32;
    if (video->DecodedFormat(&format) != B_OK)
        return run;
    run.width = int(format.Width());
    run.height = int(format.Height());
    media_format encoded;
    if (video->EncodedFormat(&encoded) != B_OK)
        return run;
    const media_raw_video_format& coded = encoded.u.encoded_video.output;
    run.shownAsCoded = coded.display.line_width == format.Width()
        && coded.display.line_count == format.Height() && coded.pixel_width_aspect == 1
        && coded.pixel_height_aspect == 1;
    const uint32 bytesPerRow = format.u.raw_video.display.bytes_per_row;
    std::vector<uint8_t> buffer(size_t(bytesPerRow) * format.Height());
    const BPrivate::DecodeStatistics before = BPrivate::CurrentDecodeStatistics();
    const int64_t loopStart = NowMicros();
    run.openSeconds = double(loopStart - start) / 1e6;

    int64_t checking = 0;
    for (;;) {
        int64 count = 0;
        media_header header;
        status_t status = video->ReadFrames(buffer.data(), &count, &header);
        if (status != B_OK || count != 1)
            break;
        if (header.frame % kCheckEvery == 0) {
            const int64_t checkStart = NowMicros();
            int shown = lvfixtures::ReadFrameNumber(buffer.data(), run.width, run.height,
                int(bytesPerRow), quarterTurns, false);
            if (shown != int(header.frame))
                run.wrongFrames++;
            checking += NowMicros() - checkStart;
        }
        run.frames++;
    }
    run.decodeSeconds = double(NowMicros() - loopStart - checking) / 1e6;
    run.cpuSeconds = ProcessCpuSeconds() - cpuStart;
    const BPrivate::DecodeStatistics after = BPrivate::CurrentDecodeStatistics();
    const double frames = double(std::max<int64>(1, run.frames));
    run.decoded = double(after.readerPictures - before.readerPictures + after.workerPictures
        - before.workerPictures + after.workerPassedPictures - before.workerPassedPictures) / frames;
    run.readerConverted = double(after.readerConversions - before.readerConversions) / frames;
    run.workerConverted = double(after.workerConversions - before.workerConversions) / frames;
    run.copied = double(after.convertedCopies - before.convertedCopies) / frames;
    run.ok = run.frames == video->CountFrames();
    file.ReleaseTrack(video);
    return run;
}

// ffmpeg's own account of its transcoding loop (after opening the input), from -benchmark.
double BenchmarkRealTime(const std::string& log)
{
    std::smatch match;
    static const std::regex rtime("rtime=([0-9.]+)s");
    if (std::regex_search(log, match, rtime))
        return std::stod(match[1]);
    return 0;
}

// Every run's figure, in order: "(a, b, c)".
std::string Runs(const Samples& samples)
{
    std::string text;
    for (double value : samples.Values())
        text += (text.empty() ? "(" : ", ") + Format(value);
    return text.empty() ? text : text + ")";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s CLIP [QUARTER_TURNS]\n", argv[0]);
        return 2;
    }
    const char* clip = argv[1];
    const int quarterTurns = argc == 3 ? std::atoi(argv[2]) : 0;
    // The first run tells whether the kit shows the clip otherwise than coded.
    const bool shownAsCoded = DecodeWithMediaKit(clip, quarterTurns).shownAsCoded;
    std::vector<std::string> filter;
    if (!shownAsCoded)
        filter = {"-vf", "scale=iw*sar:ih"};
    Section(std::string("Decode throughput: BMediaTrack::ReadFrames (B_RGB32) vs ffmpeg ")
        + (shownAsCoded ? "" : "-vf scale=iw*sar:ih (autorotate) ") + "-pix_fmt bgra -f null");

    Samples oursFps, oursLoopFps, oursCpu, ffmpegFps, ffmpegLoopFps, ffmpegCpu;
    Samples pairRatio, loopPairRatio;
    OursRun last;
    int64 wrong = 0;
    for (int i = 0; i < kRuns; i++) {
        OursRun ours = DecodeWithMediaKit(clip, quarterTurns);
        if (!ours.ok) {
            Missing("ours", "the clip could not be decoded to its end");
            return 1;
        }
        last = ours;
        wrong += ours.wrongFrames;
        oursFps.Add(double(ours.frames) / (ours.openSeconds + ours.decodeSeconds));
        oursLoopFps.Add(double(ours.frames) / ours.decodeSeconds);
        oursCpu.Add(ours.cpuSeconds * 1000 / double(ours.frames));

        std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v", "error", "-i", clip};
        command.insert(command.end(), filter.begin(), filter.end());
        command.insert(command.end(), {"-pix_fmt", "bgra", "-f", "null", "-"});
        ToolRun ffmpeg = RunTool(command);
        if (ffmpeg.started && ffmpeg.exitStatus == 0) {
            ffmpegFps.Add(double(ours.frames) / ffmpeg.wallSeconds);
            ffmpegCpu.Add(ffmpeg.cpuSeconds * 1000 / double(ours.frames));
            pairRatio.Add(oursFps.Values().back() / ffmpegFps.Values().back());
        }
        // The same command once more with -benchmark, which times the loop without the start.
        std::vector<std::string> timedCommand
            = {"ffmpeg", "-nostdin", "-v", "info", "-benchmark", "-i", clip};
        timedCommand.insert(timedCommand.end(), filter.begin(), filter.end());
        timedCommand.insert(timedCommand.end(), {"-pix_fmt", "bgra", "-f", "null", "-"});
        ToolRun timed = RunTool(timedCommand, Capture::kStderr);
        const double loop = BenchmarkRealTime(timed.output);
        if (loop > 0) {
            ffmpegLoopFps.Add(double(ours.frames) / loop);
            loopPairRatio.Add(oursLoopFps.Values().back() / ffmpegLoopFps.Values().back());
        }
    }

    Note("clip " + std::string(clip) + ": " + std::to_string(last.width) + "x"
        + std::to_string(last.height) + " H.264, " + std::to_string(last.frames) + " frames, "
        + FileSize(clip) + "; median of " + std::to_string(kRuns) + " runs each");
    if (wrong > 0)
        Note("WARNING: " + std::to_string(wrong) + " checked frames showed the wrong number");
    Figure("ours, open + every frame", oursFps.Median(), "fps", Runs(oursFps));
    Figure("ffmpeg, whole command", ffmpegFps.Median(), "fps", Runs(ffmpegFps));
    Figure("ratio ours/ffmpeg (throughput)", pairRatio.Median(), "x",
        "aim >= 0.9; pairs " + Runs(pairRatio));
    Figure("ours, ReadFrames loop only", oursLoopFps.Median(), "fps", Runs(oursLoopFps));
    Figure("ffmpeg, transcode loop only (-benchmark)", ffmpegLoopFps.Median(), "fps",
        Runs(ffmpegLoopFps));
    Figure("ratio ours/ffmpeg (loops only)", loopPairRatio.Median(), "x",
        "pairs " + Runs(loopPairRatio));
    Figure("ours, CPU per frame", oursCpu.Median(), "ms");
    Figure("ffmpeg, CPU per frame", ffmpegCpu.Median(), "ms");
    Ratio("ours/ffmpeg (CPU per frame)", oursCpu.Median(), ffmpegCpu.Median(), "lower is better");
    Figure("ours, pictures decoded per frame read", last.decoded, "", "(last run)");
    Figure("ours, conversions per frame read", last.readerConverted + last.workerConverted, "",
        "reader " + Format(last.readerConverted) + ", worker ahead " + Format(last.workerConverted));
    Figure("ours, copies of converted pictures per frame", last.copied, "");
    return 0;
}
