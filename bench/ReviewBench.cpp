// Paused review on camera-like footage, as a user reviews a clip frame by frame, on a real
// player window (offscreen platform):
//  - single steps of -1, +1, -11 back across a keyframe and -100, each after a pause of
//    kPauseMillis, from the key message until the video box painted the new frame; the worst
//    of them against mpv's frame-back-step median on the same clip;
//  - a walk of single steps backward through a whole group of pictures with a key every
//    kWalkKeyMillis, not waiting for the pictures: the time until the last frame was painted
//    against the time the keys take;
//  - while the clip plays, the time from a key message until the window has handled it;
//  - resident memory after each, against the frame cache's budget.
// The kit's decode statistics tell how many pictures were decoded on the reader's thread (the
// rest came from the decode worker's cache).
//
// usage: lvbench_review CLIP   (the bench/run clip camera1080p60.mp4: 600 frames, 60 fps,
//                               keyframes every 250)
#include "BenchSupport.h"
#include "ClipBench.h"
#include "KitPlayer.h"
#include "MpvStepper.h"
#include "PlayerHarness.h"

#include "window/LvVideoWindow.h"

#include <decode/DecodeStatistics.h>
#include <decode/FrameCacheBudget.h>
#include <app/Application.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace lvbench;

namespace {

constexpr int64 kGroup = 250;            // frames per group of pictures in the clip
constexpr int64 kReviewFrom = 260;       // the review starts here, just after a keyframe
constexpr int kReviewRounds = 3;         // each on a newly opened file
constexpr int64_t kPauseMillis = 700;    // before every step of the review
constexpr int64_t kWalkKeyMillis = 50;   // between the keys of the backward walk (20 a second)
constexpr int kKeyLatencySamples = 80;   // keys sent while the clip plays
constexpr int64_t kKeyPeriodMillis = 100;
constexpr int kMpvBackSteps = 20;
constexpr int kFrameTimeoutMs = 20000;
constexpr double kMebibyte = 1024.0 * 1024.0;
// Resident memory allowed beyond the frame cache's budget.
constexpr double kMemorySlackMebibytes = 300;

struct ReviewStep {
    int64 frames;  // the step: negative is backward
    const char* label;
};
const ReviewStep kReviewSteps[] = {
    {-1, "-1"}, {+1, "+1"}, {-11, "-11 back across the keyframe"}, {-1, "-1 after it"},
    {-100, "-100"},
};

// VmRSS or VmHWM of this process, MiB; 0 when unknown.
double ResidentMebibytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stod(line.substr(prefix.size())) / 1024;  // given in kB
    }
    return 0;
}

void MemoryFigure(const std::string& after)
{
    const double budget = double(BPrivate::FrameCacheBudget()) / kMebibyte;
    Figure("resident memory after " + after, ResidentMebibytes("VmRSS"), "MiB",
        "peak " + Format(ResidentMebibytes("VmHWM")) + " MiB; allowed "
            + Format(budget + kMemorySlackMebibytes) + " (cache budget " + Format(budget)
            + " + " + Format(kMemorySlackMebibytes) + ")");
}

int64_t ReaderPictures()
{
    return BPrivate::CurrentDecodeStatistics().readerPictures;
}

void Pause(PlayerHarness& harness, int64_t millis)
{
    const int64_t until = NowMicros() + millis * 1000;
    harness.WaitUntil([&] { return NowMicros() >= until; }, int(millis) + 10000);
}

// The paint that showed frame since the paints were last cleared, or the next one that does
// (waiting at most timeoutMs); micros is -1 when none came.
PaintRecord PaintOf(PlayerHarness& harness, int64 frame, int timeoutMs)
{
    for (const PaintRecord& paint : harness.Paints()) {
        if (paint.frame == int(frame))
            return paint;
    }
    return harness.WaitForFrame(int(frame), timeoutMs);
}

// A fresh open at 100 %, then `frame` shown and the step size set to 1.
bool OpenAt(PlayerHarness& harness, const char* clip, int width, int height, int64 frame)
{
    if (!harness.Open(clip) || !harness.SnapTo100(width, height))
        return false;
    harness.ClearPaints();
    const std::string keys = "s" + std::to_string(frame + 1) + ".";
    harness.TypeKeys(keys.c_str());
    if (PaintOf(harness, frame, kFrameTimeoutMs).micros < 0)
        return false;
    return harness.TypeKeys("s1x");
}

struct Review {
    std::vector<Samples> steps = std::vector<Samples>(std::size(kReviewSteps));
    Samples all;
    int64_t readerPictures = 0;  // decoded on the window's thread for the timed steps
    int wrong = 0;
};

bool MeasureReview(PlayerHarness& harness, const char* clip, int width, int height,
    Review* out)
{
    for (int round = 0; round < kReviewRounds; round++) {
        if (!OpenAt(harness, clip, width, height, kReviewFrom))
            return false;
        int64 frame = kReviewFrom;
        for (size_t i = 0; i < std::size(kReviewSteps); i++) {
            const ReviewStep& step = kReviewSteps[i];
            const int64 size = step.frames < 0 ? -step.frames : step.frames;
            harness.TypeKeys(("s" + std::to_string(size) + "x").c_str());
            Pause(harness, kPauseMillis);
            frame += step.frames;
            const int64_t decoded = ReaderPictures();
            harness.ClearPaints();
            const int64_t start = NowMicros();
            harness.PostKey(step.frames < 0 ? ',' : '.');
            PaintRecord paint = PaintOf(harness, frame, kFrameTimeoutMs);
            if (paint.micros < 0) {
                out->wrong++;
                return true;
            }
            const double millis = double(paint.micros - start) / 1000;
            out->steps[i].Add(millis);
            out->all.Add(millis);
            harness.WaitForIdle();
            out->readerPictures += ReaderPictures() - decoded;
        }
    }
    return true;
}

struct Walk {
    double millis = -1;      // first key until the last frame was painted
    double keysMillis = 0;   // first key until the last key was posted
    int64 painted = 0;       // frames of the walk that were painted
    int64_t readerPictures = 0;
};

Walk MeasureWalk(PlayerHarness& harness, const char* clip, int width, int height)
{
    Walk walk;
    const int64 from = 2 * kGroup - 1;  // the last frame of the second group
    if (!OpenAt(harness, clip, width, height, from))
        return walk;
    Pause(harness, kPauseMillis);
    harness.ClearPaints();
    const int64_t decoded = ReaderPictures();
    const int64_t start = NowMicros();
    for (int64 i = 1; i < kGroup; i++) {
        const int64_t due = start + (i - 1) * kWalkKeyMillis * 1000;
        harness.WaitUntil([&] { return NowMicros() >= due; }, 10000);
        harness.PostKey(',');
    }
    walk.keysMillis = double(NowMicros() - start) / 1000;
    PaintRecord last = PaintOf(harness, kGroup, kFrameTimeoutMs * 4);
    if (last.micros >= 0)
        walk.millis = double(last.micros - start) / 1000;
    harness.WaitForIdle();
    std::vector<bool> seen(size_t(from + 1), false);
    for (const PaintRecord& paint : harness.Paints()) {
        if (paint.frame >= kGroup && paint.frame < from && !seen[size_t(paint.frame)]) {
            seen[size_t(paint.frame)] = true;
            walk.painted++;
        }
    }
    walk.readerPictures = ReaderPictures() - decoded;
    return walk;
}

// Key message until the window handled it, while the clip plays from its start.
Samples MeasureKeysWhilePlaying(PlayerHarness& harness, const char* clip, int width, int height)
{
    Samples millis;
    if (!harness.Open(clip) || !harness.SnapTo100(width, height))
        return millis;
    harness.Post(kMsgPlayStop);
    if (!harness.WaitUntil([&] { return harness.PlayLabel() == "Stop"; }, 10000))
        return millis;
    for (int i = 0; i < kKeyLatencySamples && harness.PlayLabel() == "Stop"; i++) {
        const int64_t start = NowMicros();
        // The start of a step size, then its end: two keys that change nothing on screen.
        harness.PostKey(i % 2 == 0 ? 's' : 'x');
        if (!harness.WaitForIdle(5000))
            break;
        millis.Add(double(NowMicros() - start) / 1000);
        const int64_t due = start + kKeyPeriodMillis * 1000;
        harness.WaitUntil([&] { return NowMicros() >= due; }, 10000);
    }
    if (harness.PlayLabel() == "Stop")
        harness.Post(kMsgPlayStop);
    harness.WaitUntil([&] { return harness.PlayLabel() == "Play"; }, 10000);
    harness.WaitForIdle();
    return millis;
}

// mpv's frame-back-step on the same clip: from the last frame of the second group.
Samples MeasureMpvBackSteps(const char* clip, double rate, std::string* why)
{
    Samples millis;
    MpvStepper mpv;
    if (!mpv.Start(clip, rate)) {
        *why = mpv.Error().empty() ? "mpv did not load the clip" : mpv.Error();
        return millis;
    }
    const int64 from = 2 * kGroup - 1;
    if (mpv.GoTo(from)) {
        for (int i = 1; i <= kMpvBackSteps; i++) {
            double ms = mpv.Step("frame-back-step", from - i, true);
            if (ms < 0)
                break;
            millis.Add(ms);
        }
    }
    mpv.Quit();
    if (millis.Empty())
        *why = "mpv did not step back";
    return millis;
}

}  // namespace

int main(int argc, char** argv)
{
    ClipProbe probe;
    int exitCode = 0;
    BApplication* app = StartClipBench(argc, argv, "application/x-vnd.Lumvo-bench-review",
        "Paused review: single steps after pauses, a backward walk, keys while playing", "review",
        2 * kGroup, &probe, &exitCode);
    if (app == nullptr)
        return exitCode;
    const char* clip = argv[1];
    const int width = probe.Width(), height = probe.Height();
    const double rate = probe.FrameRate();
    Note(ClipSummary(clip, probe) + ", keyframes every " + std::to_string(kGroup) + "; "
        + FileSize(clip) + "; frame cache budget "
        + Format(double(BPrivate::FrameCacheBudget()) / kMebibyte) + " MiB");

    // The window goes before the application: the harness closes it in its destructor.
    auto harness = std::make_unique<PlayerHarness>();
    if (!harness->Create() || !harness->CanReadPaints()) {
        Missing("review", "the window did not come up, or its paints cannot be read back");
        return 1;
    }

    Note("-- steps from frame " + std::to_string(kReviewFrom) + ", each after "
        + std::to_string(kPauseMillis) + " ms, key message until painted ("
        + std::to_string(kReviewRounds) + " rounds)");
    Review review;
    if (!MeasureReview(*harness, clip, width, height, &review))
        Missing("review", "the clip did not open or show its frame");
    for (size_t i = 0; i < std::size(kReviewSteps); i++) {
        LatencyFigure(std::string("ours ") + kReviewSteps[i].label, review.steps[i]);
        std::string rounds;
        for (double ms : review.steps[i].Values())
            rounds += (rounds.empty() ? "" : ", ") + Format(ms);
        Note("   by round: " + rounds + " ms");
    }
    Figure("ours, worst single step", review.all.Max(), "ms");
    Figure("ours, pictures decoded on the window's thread for these steps",
        double(review.readerPictures), "pictures", "(the rest came from memory)");
    if (review.wrong > 0)
        Note("WARNING: a step did not show its frame");
    MemoryFigure("the review");

    Note("-- " + std::to_string(kGroup - 1) + " steps of -1 from frame "
        + std::to_string(2 * kGroup - 1) + ", a key every " + std::to_string(kWalkKeyMillis)
        + " ms");
    Walk walk = MeasureWalk(*harness, clip, width, height);
    if (walk.millis < 0) {
        Missing("ours, backward walk", "the last frame was not painted");
    } else {
        Figure("ours, walk done after", walk.millis, "ms",
            "keys took " + Format(walk.keysMillis) + " ms");
        Ratio("ours walk / its keys", walk.millis, walk.keysMillis, "aim <= 1.1");
        Figure("ours, walk frames painted", double(walk.painted), "frames",
            "of " + std::to_string(kGroup - 1));
        Figure("ours, walk pictures decoded on the window's thread",
            double(walk.readerPictures), "pictures");
    }
    MemoryFigure("the walk");

    Note("-- keys while the clip plays at 100 %, key message until handled");
    Samples keys = MeasureKeysWhilePlaying(*harness, clip, width, height);
    LatencyFigure("ours, key to handled while playing", keys);
    Figure("ours, key to handled p99", keys.Percentile(99), "ms", "aim <= 20");
    Figure("ours, keys handled after more than 20 ms", double(std::count_if(keys.Values().begin(),
        keys.Values().end(), [](double ms) { return ms > 20; })), "keys",
        "of " + std::to_string(keys.Count()));
    MemoryFigure("playing");

    harness.reset();

    Note("-- mpv --vo=null, frame-back-step from frame " + std::to_string(2 * kGroup - 1));
    std::string why;
    Samples mpv = MeasureMpvBackSteps(clip, rate, &why);
    if (mpv.Empty()) {
        Missing("mpv", why);
    } else {
        LatencyFigure("mpv frame-back-step", mpv);
        Ratio("ours worst single step / mpv frame-back-step median", review.all.Max(),
            mpv.Median(), "aim <= 0.1");
        Ratio("ours -11 across the keyframe (median) / mpv frame-back-step median",
            review.steps[2].Median(), mpv.Median(), "aim <= 0.1");
    }
    delete app;
    return 0;
}
