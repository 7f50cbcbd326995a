// Playback cost on a real X server: processor time per second of playback, frames never shown,
// how soon the first frame appears and peak resident memory, while a real player window plays
// a clip to its end with the picture at 50 %, against mpv playing the same clip in a window of
// the same size (`--vo=x11 --ao=null`: mpv converts and scales to the window's BGRA pixels in
// software, as we do) in the same run. bench/run runs it on all cores, on four and on two
// (taskset, the X server on the same cores).
//
// Ours: the player's process from the press of Play until playback ended by itself; frames are
// read from what each paint of the video box put on the screen, as in lvbench_playback. mpv:
// its process from the start of its playback (its playback-restart event) to the end of the
// clip, and also with its start (from its launch). The X server's own processor time over each
// playback is given beside, since both players hand it their pictures. ffmpeg's own decoding of
// the clip on the same cores, of every picture and of the references alone, says whether the
// clip can be played in its own time there at all.
//
// usage: lvbench_playcost CLIP...   (run by bench/x-session, which starts the X server and names
//                                    its process in LVBENCH_XSERVER_PID)
#include "BenchSupport.h"
#include "ClipBench.h"
#include "KitPlayer.h"
#include "Mpv.h"
#include "PlayerHarness.h"

#include "window/LvVideoWindow.h"

#include <decode/DecodeStatistics.h>
#include <decode/FrameCacheBudget.h>
#include <app/Application.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

using namespace lvbench;

namespace {

// Pairs of playbacks (ours, then mpv's) per clip unless LUMVO_PLAYCOST_RUNS says how many; the
// ratios are medians of the pairs'.
constexpr int kDefaultRuns = 2;
// The harness's wake-up period while a playback is measured, milliseconds: a later look at the
// button's label costs a little accuracy in the playback's length (20 ms in several seconds),
// and nothing in processor time.
constexpr int kQuietTickMs = 20;
constexpr double kMebibyte = 1024.0 * 1024.0;
// Resident memory allowed beyond the frame cache's budget.
constexpr double kMemorySlackMebibytes = 400;

int Runs()
{
    const char* text = std::getenv("LUMVO_PLAYCOST_RUNS");
    const int runs = text != nullptr ? std::atoi(text) : 0;
    return runs > 0 ? runs : kDefaultRuns;
}

pid_t XServer()
{
    const char* text = std::getenv("LVBENCH_XSERVER_PID");
    return text != nullptr ? pid_t(std::atol(text)) : pid_t(-1);
}

// Starts the peak of resident memory (VmHWM) again from what is resident now.
void ResetPeakResident()
{
    if (FILE* file = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", file);
        std::fclose(file);
    }
}

struct Played {
    bool ok = false;
    double seconds = 0;      // of playback: Play pressed (ours) or its start (mpv) to the end
    double cpuSeconds = 0;   // the player's process over those seconds
    double withStart = 0;    // mpv: its CPU from its launch to the end
    double xCpuSeconds = 0;  // the X server's over the same time; NaN when unknown
    double dropped = 0;      // frames never shown
    double unreadable = 0;   // ours: paints whose frame number could not be read
    double startMillis = 0;  // Play pressed (ours) to the first frame on the screen
    double peakMebibytes = 0;
    // Ours, per frame of the clip: pictures decoded and conversions to the shown format.
    double decoded = 0;
    double converted = 0;
};

Played PlayOurs(const char* clip, const ClipProbe& probe, std::string* why)
{
    Played played;
    PlayerHarness harness;
    if (!harness.Create() || !harness.CanReadPaints()) {
        *why = "the window did not come up, or its paints cannot be read back";
        return played;
    }
    if (!harness.Open(clip) || !harness.SnapTo50(probe.Width(), probe.Height())) {
        *why = "the clip did not open at 50 %";
        return played;
    }
    const int64_t settled = NowMicros() + kSettleMicros;
    harness.WaitUntil([&] { return NowMicros() > settled; }, 10000);
    harness.ClearPaints();
    ResetPeakResident();
    harness.SetTickMs(kQuietTickMs);
    const pid_t server = XServer();
    const double xStart = ProcessCpuSecondsOf(server);
    const BPrivate::DecodeStatistics before = BPrivate::CurrentDecodeStatistics();
    const double cpuStart = ProcessCpuSeconds();
    const int64_t start = NowMicros();
    harness.Post(kMsgPlayStop);
    const int timeout = int(double(probe.Frames()) / probe.FrameRate() * 1000) + kEndSlackMs;
    const bool started = harness.WaitUntil([&] { return harness.PlayLabel() == "Stop"; }, 10000);
    const bool ended = started
        && harness.WaitUntil([&] { return harness.PlayLabel() == "Play"; }, timeout);
    played.seconds = double(NowMicros() - start) / 1e6;
    played.cpuSeconds = ProcessCpuSeconds() - cpuStart;
    played.xCpuSeconds = ProcessCpuSecondsOf(server) - xStart;
    played.peakMebibytes = PeakResidentMebibytes();
    const BPrivate::DecodeStatistics after = BPrivate::CurrentDecodeStatistics();
    const double frames = double(std::max<int64>(1, probe.Frames()));
    played.decoded = double(after.readerPictures - before.readerPictures + after.workerPictures
        - before.workerPictures + after.workerPassedPictures - before.workerPassedPictures) / frames;
    played.converted = double(after.readerConversions - before.readerConversions
        + after.workerConversions - before.workerConversions) / frames;
    harness.SetTickMs(1);
    harness.WaitForIdle();
    if (!ended) {
        *why = "playback did not end by itself";
        return played;
    }
    // Frames are shown in order: a run of n paints whose numbers cannot be read (a tone-mapped
    // picture can blur the pattern) between the paints of frames f and f + n + 1 showed the
    // frames between.
    std::set<int> seen;
    const std::vector<PaintRecord>& paints = harness.Paints();
    int previous = -1;
    for (size_t i = 0; i < paints.size(); i++) {
        if (paints[i].frame < 0) {
            played.unreadable++;
            continue;
        }
        size_t run = 0;
        while (run < i && paints[i - run - 1].frame < 0)
            run++;
        if (run > 0 && previous >= 0 && paints[i].frame == previous + int(run) + 1) {
            for (int frame = previous + 1; frame < paints[i].frame; frame++)
                seen.insert(frame);
        }
        if (seen.empty())
            played.startMillis = double(paints[i].micros - start) / 1000;
        seen.insert(paints[i].frame);
        previous = paints[i].frame;
    }
    played.dropped = double(probe.Frames() - int64(seen.size()));
    played.ok = true;
    return played;
}

Played PlayMpv(const char* clip, const ClipProbe& probe, std::string* why)
{
    Played played;
    MpvSession mpv;
    const pid_t server = XServer();
    const int64_t launch = NowMicros();
    if (!mpv.Start(clip, {"--vo=x11", "--window-scale=0.5", "--geometry=+0+0", "--untimed=no",
            "--keep-open=yes", "--osd-level=0", "--no-osc"})) {
        *why = mpv.Error();
        return played;
    }
    mpv.ObserveProperty(1, "eof-reached");
    const double seconds = double(probe.Frames()) / probe.FrameRate();
    const auto restarted = mpv.WaitFor([](const std::string& line) {
        return JsonField(line, "event").value_or("") == "playback-restart";
    }, kEndSlackMs);
    const double cpuStart = mpv.CpuSeconds();
    const double xStart = ProcessCpuSecondsOf(server);
    const int64_t start = NowMicros();
    const auto ended = restarted
        ? mpv.WaitFor([](const std::string& line) {
              return JsonField(line, "name").value_or("") == "eof-reached"
                  && JsonField(line, "data").value_or("") == "true";
          }, int(seconds * 1000) + kEndSlackMs)
        : std::nullopt;
    const double cpuEnd = mpv.CpuSeconds();
    const double xEnd = ProcessCpuSecondsOf(server);
    played.seconds = double(NowMicros() - start) / 1e6;
    if (!ended) {
        *why = "mpv did not play to the end";
        mpv.Quit();
        return played;
    }
    played.cpuSeconds = cpuEnd - cpuStart;
    played.withStart = cpuEnd;
    played.xCpuSeconds = xEnd - xStart;
    played.startMillis = double(start - launch) / 1000;
    played.dropped = std::stod(mpv.GetProperty("frame-drop-count").value_or("0"))
        + std::stod(mpv.GetProperty("decoder-frame-drop-count").value_or("0"));
    mpv.Quit();
    played.ok = true;
    return played;
}

// ffmpeg decoding the clip's video as fast as it can on the same cores, without converting or
// showing anything: every picture, or only the pictures others refer to (`-skip_frame noref`).
// A clip whose references alone take longer than the clip lasts cannot be played in its own
// time by any player on these cores: it must leave out whole stretches of its groups, or, as mpv
// does, let the playback take longer. NaN when ffmpeg cannot be run.
double FfmpegDecodeSeconds(const char* clip, bool referencesOnly)
{
    std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v", "error"};
    if (referencesOnly)
        command.insert(command.end(), {"-skip_frame", "noref"});
    command.insert(command.end(), {"-i", clip, "-an", "-f", "null", "-"});
    const ToolRun run = RunTool(command);
    return run.started && run.exitStatus == 0 ? run.wallSeconds : std::nan("");
}

std::string Listed(const Samples& samples)
{
    std::string text;
    for (double value : samples.Values())
        text += (text.empty() ? "(" : ", ") + Format(value);
    return text.empty() ? text : text + ")";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CLIP...\n", argv[0]);
        return 2;
    }
    BApplication* app = MakeApplication("application/x-vnd.Lumvo-bench-playcost", "xcb");
    const double budget = double(BPrivate::FrameCacheBudget()) / kMebibyte;
    Section("Playback cost at 50 % on an X server: processor time per second of playback vs mpv "
            "--vo=x11 --ao=null");
    Note("frame cache budget " + Format(budget) + " MiB; X server "
        + (XServer() > 0 ? "measured beside" : "not known (LVBENCH_XSERVER_PID unset)"));
    for (int i = 1; i < argc; i++) {
        const char* clip = argv[i];
        std::string name = clip;
        name = name.substr(name.find_last_of('/') + 1);
        ClipProbe probe;
        if (!probe.Open(clip)) {
            Missing(name, "the clip does not open");
            continue;
        }
        Note(name + ": " + std::to_string(probe.Width()) + "x" + std::to_string(probe.Height())
            + " at " + Format(probe.FrameRate()) + " fps, " + std::to_string(probe.Frames())
            + " frames; " + FileSize(clip) + "; " + std::to_string(Runs()) + " playbacks each");
        Samples oursCpu, oursX, oursDropped, oursUnreadable, oursStart, oursPeak, oursDecoded,
            oursConverted;
        Samples mpvCpu, mpvWithStart, mpvX, mpvDropped, mpvStart, oursLength, mpvLength;
        Samples ratio, ratioWithStart, ratioWithX;
        std::string why;
        const double clipSeconds = double(probe.Frames()) / probe.FrameRate();
        for (int run = 0, runs = Runs(); run < runs; run++) {
            const Played ours = PlayOurs(clip, probe, &why);
            if (!ours.ok) {
                Missing("ours (" + name + ")", why);
                break;
            }
            const Played mpv = PlayMpv(clip, probe, &why);
            if (!mpv.ok) {
                Missing("mpv (" + name + ")", why);
                break;
            }
            oursCpu.Add(ours.cpuSeconds / ours.seconds);
            oursX.Add(ours.xCpuSeconds / ours.seconds);
            oursDropped.Add(ours.dropped);
            oursUnreadable.Add(ours.unreadable);
            oursStart.Add(ours.startMillis);
            oursPeak.Add(ours.peakMebibytes);
            oursDecoded.Add(ours.decoded);
            oursLength.Add(ours.seconds);
            mpvLength.Add(mpv.seconds);
            oursConverted.Add(ours.converted);
            mpvCpu.Add(mpv.cpuSeconds / mpv.seconds);
            mpvWithStart.Add(mpv.withStart / clipSeconds);
            mpvX.Add(mpv.xCpuSeconds / mpv.seconds);
            mpvDropped.Add(mpv.dropped);
            mpvStart.Add(mpv.startMillis);
            ratio.Add(oursCpu.Values().back() / mpvCpu.Values().back());
            ratioWithStart.Add(oursCpu.Values().back() / mpvWithStart.Values().back());
            ratioWithX.Add((oursCpu.Values().back() + oursX.Values().back())
                / (mpvCpu.Values().back() + mpvX.Values().back()));
        }
        if (ratio.Empty())
            continue;
        Figure("ours, CPU per second of playback", oursCpu.Median(), "cores", Listed(oursCpu));
        Figure("mpv, CPU per second of playback", mpvCpu.Median(), "cores", Listed(mpvCpu));
        Figure("mpv, CPU with its start per clip second", mpvWithStart.Median(), "cores",
            Listed(mpvWithStart));
        Figure("X server, CPU per second of our playback", oursX.Median(), "cores", Listed(oursX));
        Figure("X server, CPU per second of mpv's", mpvX.Median(), "cores", Listed(mpvX));
        Figure("ratio ours/mpv (CPU)", ratio.Median(), "x", "lower is better; pairs " + Listed(ratio));
        Figure("ratio ours/mpv with its start (CPU)", ratioWithStart.Median(), "x",
            "pairs " + Listed(ratioWithStart));
        Figure("ratio ours/mpv, X server included (CPU)", ratioWithX.Median(), "x",
            "pairs " + Listed(ratioWithX));
        // A player that cannot decode in time either drops frames to keep the clip's time (ours
        // does) or lets the playback take longer than the clip.
        Figure("ours, playback took", oursLength.Median(), "s",
            "clip " + Format(clipSeconds) + " s; " + Listed(oursLength));
        Figure("mpv, playback took", mpvLength.Median(), "s", Listed(mpvLength));
        Figure("ours, frames never shown", oursDropped.Median(), "frames", Listed(oursDropped));
        Figure("ours, paints with an unreadable frame number", oursUnreadable.Median(), "",
            "runs between two frames counted as those between; " + Listed(oursUnreadable));
        Figure("mpv, frames dropped", mpvDropped.Median(), "frames", Listed(mpvDropped));
        Figure("ours, pictures decoded per frame of the clip", oursDecoded.Median(), "",
            Listed(oursDecoded));
        Figure("ours, conversions per frame of the clip", oursConverted.Median(), "",
            Listed(oursConverted));
        Figure("ours, Play to the first frame on screen", oursStart.Median(), "ms",
            Listed(oursStart));
        Figure("mpv, launch to the start of its playback", mpvStart.Median(), "ms",
            Listed(mpvStart));
        Figure("ours, peak resident memory while playing", oursPeak.Max(), "MiB",
            "allowed " + Format(budget + kMemorySlackMebibytes) + " (cache budget "
                + Format(budget) + " + " + Format(kMemorySlackMebibytes) + "); " + Listed(oursPeak));
        Figure("ffmpeg, decoding every picture took", FfmpegDecodeSeconds(clip, false), "s",
            "clip " + Format(clipSeconds) + " s; nothing converted or shown");
        const double references = FfmpegDecodeSeconds(clip, true);
        Figure("ffmpeg, decoding the references only took", references, "s",
            references > clipSeconds
                ? "longer than the clip: no player shows every group in the clip's time here"
                : "within the clip's time");
    }
    delete app;
    return 0;
}
