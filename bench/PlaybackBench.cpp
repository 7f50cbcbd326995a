// Playback: frames shown and dropped, pacing and CPU use while a real player window plays a
// clip at 100 % and at 50 % on the offscreen platform (SDL's dummy audio driver as the clock),
// against mpv playing the same clip (`--vo=null --ao=null`, timed), once as it is and once
// converting to BGRA as we do. Then the start of a playback: 10 playbacks at 100 %, each from a
// random frame (a step shows the frame before it, Play is pressed a second later), the frames of
// the first second that never reached the screen; mpv plays the first second from the same
// frames (--start, --length). bench/run runs it on all cores and on two (taskset), mpv then on the same
// two.
//
// Ours: every paint of the video box is recorded with its frame number, read from the pattern
// the clip carries; a frame of the clip that was never painted was dropped (by the player's drop
// rule or because a newer picture replaced it before the window system painted). CPU is this
// process's over the playback (the harness's own share is small: a 1 ms wake-up and a 64 x 32
// sample of each paint). mpv: its frame-drop-count and decoder-frame-drop-count at the end, and
// the child's CPU time.
//
// usage: lvbench_playback CLIP...
#include "BenchSupport.h"
#include "ClipBench.h"
#include "KitPlayer.h"
#include "Mpv.h"
#include "PlayerHarness.h"

#include "window/LvVideoWindow.h"

#include <app/Application.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <string>

using namespace lvbench;

namespace {

// Playbacks from random frames, for the frames missed at the start.
constexpr int kStarts = 10;
// How long a playback from a random frame may take to show its first second.
constexpr int kStartTimeoutMs = 20000;

struct PlayFigures {
    bool ok = false;
    int64 frames = 0;         // in the clip
    int64 shown = 0;          // distinct frames that reached the screen
    int64 dropped = 0;        // frames never shown
    int64 droppedLater = 0;   // of those, frames after the first second of the clip
    int64 outOfOrder = 0;     // paints that showed an earlier frame than the one before
    double seconds = 0;       // wall time of the playback
    double cpuSeconds = 0;
    double rate = 0;          // frames of the clip per second of wall time (fitted)
    std::string droppedList;  // the frames never shown, as ranges
    Samples jitterMillis;     // |paint time - fitted schedule| of each shown frame
};

// The frames below count that are not in shown, as "a-b, c, ..." (at most a line's worth).
std::string Ranges(const std::set<int>& shown, int64 count)
{
    std::string text;
    int64 frame = 0;
    while (frame < count && text.size() < 100) {
        if (shown.count(int(frame)) != 0) {
            frame++;
            continue;
        }
        int64 last = frame;
        while (last + 1 < count && shown.count(int(last + 1)) == 0)
            last++;
        text += (text.empty() ? "" : ", ") + std::to_string(frame)
            + (last > frame ? "-" + std::to_string(last) : "");
        frame = last + 1;
    }
    return frame < count && !text.empty() ? text + ", ..." : text;
}

// Least-squares line through (frame, paint time); the residuals are the pacing error.
void FitSchedule(const std::vector<std::pair<double, double>>& points, PlayFigures* out)
{
    if (points.size() < 2)
        return;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (auto [x, y] : points) {
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double n = double(points.size());
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double intercept = (sy - slope * sx) / n;
    out->rate = slope > 0 ? 1e6 / slope : 0;
    for (auto [x, y] : points)
        out->jitterMillis.Add(std::fabs(y - (intercept + slope * x)) / 1000);
}

// snap: the window's message for the picture's scale (kMsgSnap100, kMsgSnap50).
PlayFigures PlayInWindow(const char* clip, int width, int height, uint32 snap, int64 frames,
    double frameRate, std::string* why)
{
    PlayFigures figures;
    figures.frames = frames;
    PlayerHarness harness;
    if (!harness.Create() || !harness.CanReadPaints()) {
        *why = "the window did not come up, or its paints cannot be read back";
        return figures;
    }
    if (!harness.Open(clip) || !harness.SnapTo100(width, height)) {
        *why = "the clip did not open at 100 %";
        return figures;
    }
    if (snap != kMsgSnap100) {
        harness.Post(snap);
        harness.WaitForIdle();
    }
    // A user presses Play a while after the file opened.
    const int64_t settled = NowMicros() + kSettleMicros;
    harness.WaitUntil([&] { return NowMicros() > settled; }, 10000);
    harness.ClearPaints();
    const double cpuStart = ProcessCpuSeconds();
    const int64_t start = NowMicros();
    harness.Post(kMsgPlayStop);
    const int timeout = int(double(frames) / frameRate * 1000) + kEndSlackMs;
    const bool started = harness.WaitUntil([&] { return harness.PlayLabel() == "Stop"; }, 10000);
    const bool ended = started
        && harness.WaitUntil([&] { return harness.PlayLabel() == "Play"; }, timeout);
    figures.seconds = double(NowMicros() - start) / 1e6;
    figures.cpuSeconds = ProcessCpuSeconds() - cpuStart;
    harness.WaitForIdle();
    if (!ended) {
        *why = "playback did not end by itself";
        return figures;
    }

    std::set<int> seen;
    std::vector<std::pair<double, double>> firstPaints;
    int previous = -1;
    for (const PaintRecord& paint : harness.Paints()) {
        if (paint.frame < 0)
            continue;
        if (paint.frame < previous)
            figures.outOfOrder++;
        previous = paint.frame;
        if (seen.insert(paint.frame).second)
            firstPaints.emplace_back(double(paint.frame), double(paint.micros));
    }
    figures.shown = int64(seen.size());
    figures.dropped = frames - figures.shown;
    figures.droppedList = Ranges(seen, frames);
    for (int64 frame = int64(std::ceil(frameRate)); frame < frames; frame++)
        if (seen.count(int(frame)) == 0)
            figures.droppedLater++;
    FitSchedule(firstPaints, &figures);
    figures.ok = true;
    return figures;
}

// Frames at the very start of a playback, where its first frames' decoding meets the wait for
// the sound.
constexpr int kStartFrames = 3;

// Playbacks from random frames, each stopped after its first second: the frames of that second
// (ceil(rate) frames from the start frame) that were never painted.
struct StartFigures {
    bool ok = false;
    std::vector<int64> starts;  // the start frames, in the order played
    std::vector<int64> missed;  // frames of each one's first second never shown
    int64 missedAtStart = 0;    // of them, frames among the first kStartFrames
    std::string missedList;     // "start: frames never shown; ..." for the playbacks that missed any
    Samples firstPictureMillis;  // from posting Play to the first paint of the playback
};

StartFigures StartsInWindow(const char* clip, int width, int height, int64 frames, double frameRate,
    const std::vector<int64>& starts, std::string* why)
{
    StartFigures figures;
    PlayerHarness harness;
    if (!harness.Create() || !harness.CanReadPaints()) {
        *why = "the window did not come up, or its paints cannot be read back";
        return figures;
    }
    if (!harness.Open(clip) || !harness.SnapTo100(width, height)) {
        *why = "the clip did not open at 100 %";
        return figures;
    }
    const int second = int(std::ceil(frameRate));
    for (const int64 start : starts) {
        // Back to frame 0 (a step back past the start), then a step forward shows the frame
        // before the start frame: Play goes on from the frame after the one shown.
        const int64 shown = start - 1;
        const std::string keys = "s" + std::to_string(frames + 1) + "\n,s" + std::to_string(shown)
            + "\n.";
        harness.ClearPaints();
        if (!harness.TypeKeys(keys.c_str()) || harness.Paints().empty()
            || harness.Paints().back().frame != int(shown)) {
            *why = "the step did not show frame " + std::to_string(shown);
            return figures;
        }
        const int64_t settled = NowMicros() + kSettleMicros;
        harness.WaitUntil([&] { return NowMicros() > settled; }, 10000);
        harness.ClearPaints();
        const int64_t pressed = NowMicros();
        harness.Post(kMsgPlayStop);
        const int last = int(std::min<int64>(start + second, frames - 1));
        const bool played = harness.WaitUntil([&] {
            for (const PaintRecord& paint : harness.Paints())
                if (paint.frame >= last)
                    return true;
            return false;
        }, kStartTimeoutMs);
        harness.Post(kMsgPlayStop);
        harness.WaitUntil([&] { return harness.PlayLabel() == "Play"; }, 10000);
        harness.WaitForIdle();
        if (!played) {
            *why = "the playback from frame " + std::to_string(start) + " did not show its first second";
            return figures;
        }
        std::set<int> seen;
        for (const PaintRecord& paint : harness.Paints())
            if (paint.frame >= int(start)) {
                if (seen.empty())
                    figures.firstPictureMillis.Add(double(paint.micros - pressed) / 1000);
                seen.insert(paint.frame);
            }
        int64 missed = 0;
        std::string list;
        for (int64 frame = start; frame < start + second && frame < frames; frame++)
            if (seen.count(int(frame)) == 0) {
                missed++;
                if (frame < start + kStartFrames)
                    figures.missedAtStart++;
                list += (list.empty() ? "" : ", ") + std::to_string(frame);
            }
        figures.starts.push_back(start);
        figures.missed.push_back(missed);
        if (missed > 0)
            figures.missedList += (figures.missedList.empty() ? "" : "; ") + std::to_string(start)
                + ": " + list;
    }
    figures.ok = true;
    return figures;
}

struct MpvFigures {
    bool ok = false;
    double dropped = 0;         // frame-drop-count + decoder-frame-drop-count
    double voDropped = 0;
    double decoderDropped = 0;
    double cpuSeconds = 0;
    double seconds = 0;
};

MpvFigures PlayInMpv(const char* clip, double seconds, const std::vector<std::string>& extra,
    std::string* why)
{
    MpvFigures figures;
    MpvSession mpv;
    std::vector<std::string> arguments = {"--untimed=no", "--keep-open=yes"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const int64_t start = NowMicros();
    if (!mpv.Start(clip, arguments)) {
        *why = mpv.Error();
        return figures;
    }
    mpv.ObserveProperty(1, "eof-reached");
    auto ended = mpv.WaitFor([](const std::string& line) {
        return JsonField(line, "name").value_or("") == "eof-reached"
            && JsonField(line, "data").value_or("") == "true";
    }, int(seconds * 1000) + kEndSlackMs);
    figures.seconds = double(NowMicros() - start) / 1e6;
    if (!ended) {
        *why = "mpv did not reach the end";
        mpv.Quit();
        return figures;
    }
    figures.voDropped = std::stod(mpv.GetProperty("frame-drop-count").value_or("0"));
    figures.decoderDropped = std::stod(mpv.GetProperty("decoder-frame-drop-count").value_or("0"));
    figures.dropped = figures.voDropped + figures.decoderDropped;
    ToolRun run = mpv.Quit();
    figures.cpuSeconds = run.cpuSeconds;
    figures.ok = true;
    return figures;
}

void DroppedRatio(const std::string& label, double ours, double reference)
{
    if (reference == 0 && ours == 0)
        Figure("ratio " + label, 1, "x", "(both dropped none)");
    else if (reference == 0)
        Figure("ratio " + label, NAN, "x", "(mpv dropped none)");
    else
        Ratio(label, ours, reference);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CLIP...\n", argv[0]);
        return 2;
    }
    BApplication* app = MakeApplication("application/x-vnd.Lumvo-bench-playback");
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    Section("Playback at 100 % and 50 %: dropped frames and CPU vs mpv --vo=null --ao=null");
    Note("start frames drawn with seed " + std::to_string(seed));
    for (int i = 1; i < argc; i++) {
        const char* clip = argv[i];
        std::string name = clip;
        name = name.substr(name.find_last_of('/') + 1);
        ClipProbe probe;
        if (!probe.Open(clip)) {
            Missing(name, "the clip does not open");
            continue;
        }
        const int64 frames = probe.Frames();
        const double rate = probe.FrameRate();
        const double seconds = double(frames) / rate;
        Note(name + ": " + std::to_string(probe.Width()) + "x" + std::to_string(probe.Height())
            + " at " + Format(rate) + " fps, " + std::to_string(frames) + " frames ("
            + Format(seconds) + " s), AAC; " + FileSize(clip));

        std::string why;
        struct Scale {
            uint32 snap;
            const char* label;
        };
        std::vector<std::pair<std::string, PlayFigures>> played;
        for (const Scale& scale : {Scale{kMsgSnap100, "100 %"}, Scale{kMsgSnap50, "50 %"}}) {
            Note("-- ours at " + std::string(scale.label));
            PlayFigures ours = PlayInWindow(clip, probe.Width(), probe.Height(), scale.snap,
                frames, rate, &why);
            if (!ours.ok) {
                Missing("ours (" + name + ", " + scale.label + ")", why);
                continue;
            }
            Figure("ours, frames shown", double(ours.shown), "frames",
                "of " + std::to_string(ours.frames));
            Figure("ours, frames dropped", double(ours.dropped), "frames",
                "(" + Format(100.0 * double(ours.dropped) / double(ours.frames)) + " %)");
            if (!ours.droppedList.empty())
                Note("   never shown: " + ours.droppedList);
            Figure("ours, frames dropped after the first second", double(ours.droppedLater),
                "frames");
            if (ours.outOfOrder > 0)
                Figure("ours, paints out of order", double(ours.outOfOrder), "paints");
            Figure("ours, playback rate (fitted)", ours.rate, "fps", "clip rate " + Format(rate));
            LatencyFigure("ours, pacing error of shown frames", ours.jitterMillis);
            Figure("ours, CPU", ours.cpuSeconds / seconds, "cores",
                "(" + Format(ours.cpuSeconds) + " s CPU over " + Format(ours.seconds) + " s)");
            played.emplace_back(scale.label, ours);
        }
        if (played.empty())
            continue;

        MpvFigures mpv = PlayInMpv(clip, seconds, {}, &why);
        MpvFigures mpvBgra = PlayInMpv(clip, seconds, {"--vf=format=fmt=bgra"}, &why);
        if (!mpv.ok) {
            Missing("mpv (" + name + ")", why);
            continue;
        }
        Figure("mpv, frames dropped", mpv.dropped, "frames",
            "(vo " + Format(mpv.voDropped) + ", decoder " + Format(mpv.decoderDropped) + ")");
        Figure("mpv, CPU", mpv.cpuSeconds / seconds, "cores",
            "(" + Format(mpv.cpuSeconds) + " s CPU, whole process)");
        if (mpvBgra.ok) {
            Figure("mpv --vf=format=fmt=bgra, frames dropped", mpvBgra.dropped, "frames");
            Figure("mpv --vf=format=fmt=bgra, CPU", mpvBgra.cpuSeconds / seconds, "cores");
        }
        for (const auto& [scale, ours] : played) {
            const std::string at = " at " + scale;
            Ratio("ours" + at + "/mpv (frames shown)", double(ours.shown),
                double(frames) - mpv.dropped, "aim 1");
            DroppedRatio("ours" + at + "/mpv (dropped frames)", double(ours.dropped),
                mpv.dropped);
            Ratio("ours" + at + "/mpv (CPU)", ours.cpuSeconds, mpv.cpuSeconds,
                "lower is better");
            if (mpvBgra.ok) {
                DroppedRatio("ours" + at + "/mpv bgra (dropped frames)", double(ours.dropped),
                    mpvBgra.dropped);
                Ratio("ours" + at + "/mpv bgra (CPU)", ours.cpuSeconds, mpvBgra.cpuSeconds);
            }
        }

        // Starts anywhere after frame 1 (the step to the frame before it is never 0) and before
        // the last two seconds.
        const int64 second = int64(std::ceil(rate));
        std::uniform_int_distribution<int64> place(2, std::max<int64>(2, frames - 2 * second - 1));
        std::vector<int64> starts;
        for (int run = 0; run < kStarts; run++)
            starts.push_back(place(random));
        Note("-- " + std::to_string(kStarts) + " playbacks from random frames at 100 %, the first "
            "second of each");
        StartFigures first = StartsInWindow(clip, probe.Width(), probe.Height(), frames, rate, starts,
            &why);
        if (!first.ok) {
            Missing("ours, starts (" + name + ")", why);
            continue;
        }
        double oursMissed = 0;
        int oursMissing = 0;
        for (int64 missed : first.missed) {
            oursMissed += double(missed);
            oursMissing += missed > 0 ? 1 : 0;
        }
        Figure("ours, frames missed in the first second", oursMissed, "frames",
            "in " + std::to_string(oursMissing) + " of " + std::to_string(first.missed.size())
            + " playbacks (aim 0)");
        if (!first.missedList.empty())
            Note("   start frame: frames never shown: " + first.missedList);
        Figure("ours, of them among the first " + std::to_string(kStartFrames) + " of a playback",
            double(first.missedAtStart), "frames");
        LatencyFigure("ours, Play to the first picture", first.firstPictureMillis);
        double mpvMissed = 0;
        int mpvMissing = 0;
        int mpvRuns = 0;
        for (const int64 start : starts) {
            MpvFigures from = PlayInMpv(clip, 1, {"--start=" + std::to_string(double(start) / rate),
                "--length=1"}, &why);
            if (!from.ok)
                continue;
            mpvRuns++;
            mpvMissed += from.dropped;
            mpvMissing += from.dropped > 0 ? 1 : 0;
        }
        if (mpvRuns == 0) {
            Missing("mpv, starts (" + name + ")", why);
            continue;
        }
        Figure("mpv, frames dropped in the first second", mpvMissed, "frames",
            "in " + std::to_string(mpvMissing) + " of " + std::to_string(mpvRuns) + " playbacks");
        DroppedRatio("ours/mpv (frames missed in the first second)", oursMissed, mpvMissed);
    }
    delete app;
    return 0;
}
