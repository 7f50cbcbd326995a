// Step latency: from a step command to the new frame, +1 and -1, on a 1080p H.264 clip whose
// groups of pictures are 250 frames long (keyframes at 0 and 250). Measured three ways:
//  - the window's own Step called in-process on a window that is never shown (KitPlayer): the
//    player's code without the event loop and the window system's painting;
//  - a real player window on the offscreen platform: a key message posted to the window until
//    the video box has painted the new frame (its number read from the painted pattern);
//  - mpv stepping the same clip with frame-step / frame-back-step over its IPC socket, until it
//    reports the new time-pos (after playback-restart for the backward step, which mpv does as
//    an exact seek).
//
// usage: lvbench_step CLIP   (the bench/run clip step1080.mp4: 500 frames, 25 fps)
#include "BenchSupport.h"
#include "ClipBench.h"
#include "KitPlayer.h"
#include "MpvStepper.h"
#include "PlayerHarness.h"

#include "window/LvVideoWindow.h"

#include <app/Application.h>

#include <cmath>
#include <string>

using namespace lvbench;

namespace {

// Frames of the clip the scenarios use: forward from kForwardFrom, backward from kBackwardFrom
// (the last frame of the second group of pictures) down to its keyframe.
constexpr int64 kForwardFrom = 300;
constexpr int64 kBackwardFrom = 499;
constexpr int64 kGroupKeyframe = 250;
constexpr int kSteps = 100;
// Steps per direction asked of mpv, and the time it may take for all of them.
constexpr int kMpvSteps = 100;
constexpr int64_t kMpvBudgetMicros = 60 * 1000000;
// A step slower than this counts as a stall in the walk through the whole group.
constexpr double kStallMillis = 50;
constexpr int kStepTimeoutMs = 20000;

double Millis(int64_t micros)
{
    return double(micros) / 1000;
}

struct Scenarios {
    Samples forward;        // +1, kSteps times from kForwardFrom
    Samples backward;       // -1, the first kSteps from kBackwardFrom
    Samples walk;           // -1 from kBackwardFrom down to kGroupKeyframe, one per frame
    Samples acrossKeyframe;  // -1 from the keyframe to the previous group's last frame
    int wrong = 0;          // steps that delivered or showed another frame than the target
};

// The window's own Step, called directly. Each scenario starts on a newly opened file.
bool MeasureKit(const char* clip, Scenarios* out)
{
    auto timedStep = [&](KitPlayer& player, int64 frames, int64 expected, Samples* into) {
        const int64_t start = NowMicros();
        player.Step(frames);
        into->Add(Millis(NowMicros() - start));
        if (player.ShownNumber() != int(expected))
            out->wrong++;
    };
    {
        KitPlayer player;
        if (!player.Open(clip))
            return false;
        player.Step(kForwardFrom);  // shows kForwardFrom - 1
        for (int i = 0; i < kSteps; i++)
            timedStep(player, 1, kForwardFrom + i, &out->forward);
    }
    {
        KitPlayer player;
        player.Open(clip);
        player.Step(kBackwardFrom + 1);  // shows kBackwardFrom
        for (int64 frame = kBackwardFrom - 1; frame >= kGroupKeyframe; frame--) {
            Samples one;
            timedStep(player, -1, frame, &one);
            out->walk.Add(one.Values()[0]);
            if (kBackwardFrom - frame <= kSteps)
                out->backward.Add(one.Values()[0]);
        }
    }
    for (int i = 0; i < 3; i++) {
        KitPlayer player;
        player.Open(clip);
        player.Step(kGroupKeyframe + 1);  // shows the keyframe
        timedStep(player, -1, kGroupKeyframe - 1, &out->acrossKeyframe);
    }
    return true;
}

// A real window: each key message until the video box has painted the frame.
bool MeasureWindow(const char* clip, int width, int height, Scenarios* out, std::string* why)
{
    PlayerHarness harness;
    if (!harness.Create()) {
        *why = "the window did not come up";
        return false;
    }
    if (!harness.CanReadPaints()) {
        *why = "the offscreen backing store cannot be read back";
        return false;
    }
    auto openAt = [&](int64 frame) {
        // A fresh open, then one step of frame + 1 shows `frame`; then the step size goes to 1.
        if (!harness.Open(clip) || !harness.SnapTo100(width, height))
            return false;
        const std::string keys = "s" + std::to_string(frame + 1) + ".";
        harness.TypeKeys(keys.c_str());
        if (harness.Paints().empty() || harness.Paints().back().frame != int(frame))
            if (harness.WaitForFrame(int(frame), kStepTimeoutMs).micros < 0)
                return false;
        return harness.TypeKeys("s1x");
    };
    auto timedKey = [&](char key, int64 expected, Samples* into) {
        const int64_t start = NowMicros();
        harness.PostKey(key);
        PaintRecord paint = harness.WaitForFrame(int(expected), kStepTimeoutMs);
        if (paint.micros < 0) {
            out->wrong++;
            return false;
        }
        into->Add(Millis(paint.micros - start));
        // The window finishes the step (audio seek, read-outs) before the next key.
        harness.WaitForIdle();
        return true;
    };

    if (!openAt(kForwardFrom - 1)) {
        *why = "the clip did not open or show its frame";
        return false;
    }
    for (int i = 0; i < kSteps; i++)
        if (!timedKey('.', kForwardFrom + i, &out->forward))
            break;

    if (!openAt(kBackwardFrom)) {
        *why = "the clip did not open again";
        return false;
    }
    for (int64 frame = kBackwardFrom - 1; frame >= kGroupKeyframe; frame--) {
        Samples one;
        if (!timedKey(',', frame, &one))
            break;
        out->walk.Add(one.Values()[0]);
        if (kBackwardFrom - frame <= kSteps)
            out->backward.Add(one.Values()[0]);
    }

    for (int i = 0; i < 3; i++) {
        if (!openAt(kGroupKeyframe))
            break;
        timedKey(',', kGroupKeyframe - 1, &out->acrossKeyframe);
    }
    return true;
}

bool MeasureMpv(const char* clip, double rate, Scenarios* out, std::string* why)
{
    MpvStepper mpv;
    if (!mpv.Start(clip, rate)) {
        *why = mpv.Error().empty() ? "mpv did not load the clip" : mpv.Error();
        return false;
    }
    const int64_t budgetStart = NowMicros();
    if (mpv.GoTo(kForwardFrom - 1))
        for (int i = 0; i < kMpvSteps; i++) {
            double ms = mpv.Step("frame-step", kForwardFrom + i, false);
            if (ms < 0)
                break;
            out->forward.Add(ms);
        }
    const int64_t backwardStart = NowMicros();
    if (mpv.GoTo(kBackwardFrom))
        for (int i = 1; i <= kMpvSteps; i++) {
            if (NowMicros() - backwardStart > kMpvBudgetMicros)
                break;
            double ms = mpv.Step("frame-back-step", kBackwardFrom - i, true);
            if (ms < 0)
                break;
            out->backward.Add(ms);
        }
    for (int i = 0; i < 3 && NowMicros() - budgetStart < 2 * kMpvBudgetMicros; i++) {
        if (!mpv.GoTo(kGroupKeyframe))
            break;
        double ms = mpv.Step("frame-back-step", kGroupKeyframe - 1, true);
        if (ms >= 0)
            out->acrossKeyframe.Add(ms);
    }
    mpv.Quit();
    return !out->backward.Empty();
}

// The steps of the walk slower than kStallMillis, and the frames they went to.
void Stalls(const std::string& label, const Samples& walk)
{
    int stalls = 0;
    std::string frames;
    for (size_t i = 0; i < walk.Count(); i++)
        if (walk.Values()[i] > kStallMillis) {
            stalls++;
            frames += (frames.empty() ? "" : ", ") + std::to_string(kBackwardFrom - 1 - int64(i));
        }
    Figure(label, double(stalls), "steps",
        "over " + Format(kStallMillis) + " ms of " + std::to_string(walk.Count())
            + (frames.empty() ? "" : ", to frame " + frames));
}

}  // namespace

int main(int argc, char** argv)
{
    ClipProbe probe;
    int exitCode = 0;
    BApplication* app = StartClipBench(argc, argv, "application/x-vnd.Lumvo-bench-step",
        "Step latency: +1 and -1 in a 250-frame group of pictures, 1080p H.264", "step",
        kBackwardFrom + 1, &probe, &exitCode);
    if (app == nullptr)
        return exitCode;
    const char* clip = argv[1];
    const double rate = probe.FrameRate();
    Note(ClipSummary(clip, probe) + ", keyframes at 0 and 250");
    Note("+1: " + std::to_string(kSteps) + " steps from frame " + std::to_string(kForwardFrom)
        + "; -1: " + std::to_string(kSteps) + " steps from frame "
        + std::to_string(kBackwardFrom) + "; each scenario on a newly opened file");

    Scenarios kit, window, mpv;
    Note("-- the window's Step in-process (never shown), until the frame is drawn into the video box");
    if (!MeasureKit(clip, &kit)) {
        Missing("ours (in-process)", "the clip did not open");
        return 1;
    }
    LatencyFigure("ours (in-process) +1", kit.forward);
    LatencyFigure("ours (in-process) -1", kit.backward);
    LatencyFigure("ours (in-process) -1 over the keyframe (250 -> 249)", kit.acrossKeyframe);
    LatencyFigure("ours (in-process) -1 through the whole group", kit.walk);
    Stalls("ours (in-process) stalls in the whole group", kit.walk);
    if (kit.wrong > 0)
        Note("WARNING: " + std::to_string(kit.wrong) + " in-process steps showed another frame");

    Note("-- real window (offscreen, 100 %), key message until the box painted the frame");
    std::string why;
    const bool haveWindow = MeasureWindow(clip, probe.Width(), probe.Height(), &window, &why);
    if (haveWindow) {
        LatencyFigure("ours (window) +1", window.forward);
        LatencyFigure("ours (window) -1", window.backward);
        LatencyFigure("ours (window) -1 over the keyframe", window.acrossKeyframe);
        LatencyFigure("ours (window) -1 through the whole group", window.walk);
        Stalls("ours (window) stalls in the whole group", window.walk);
        if (window.wrong > 0)
            Note("WARNING: " + std::to_string(window.wrong) + " window steps did not show their frame");
    } else {
        Missing("ours (window)", why);
    }

    Note("-- mpv --vo=null --no-audio, frame-step / frame-back-step over IPC");
    const bool haveMpv = MeasureMpv(clip, rate, &mpv, &why);
    if (haveMpv) {
        LatencyFigure("mpv frame-step (+1)", mpv.forward);
        LatencyFigure("mpv frame-back-step (-1)", mpv.backward);
        LatencyFigure("mpv frame-back-step over the keyframe", mpv.acrossKeyframe);
    } else {
        Missing("mpv", why);
    }

    Note("-- ratios (medians)");
    Ratio("ours -1 / ours +1 (in-process)", kit.backward.Median(), kit.forward.Median(), "aim ~1");
    if (haveWindow)
        Ratio("ours -1 / ours +1 (window)", window.backward.Median(), window.forward.Median(),
            "aim ~1");
    if (haveMpv) {
        const Scenarios& ours = haveWindow ? window : kit;
        const std::string by = haveWindow ? " (window)" : " (in-process)";
        Ratio("ours +1" + by + " / mpv +1", ours.forward.Median(), mpv.forward.Median());
        Ratio("ours -1" + by + " / mpv -1", ours.backward.Median(), mpv.backward.Median(),
            "aim <= 0.1");
        Ratio("ours +1" + by + " / mpv -1", ours.forward.Median(), mpv.backward.Median(),
            "aim <= 0.1");
        Ratio("ours -1 over the keyframe" + by + " / mpv", ours.acrossKeyframe.Median(),
            mpv.acrossKeyframe.Median());
        Ratio("ours -1 (in-process) / mpv -1", kit.backward.Median(), mpv.backward.Median());
    }
    delete app;
    return 0;
}
