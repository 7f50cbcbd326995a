// The position slider as a reviewer uses it, on a real player window (offscreen platform) with
// the window at 50 %: mouse clicks on the slider's bar, a drag of its thumb, and a typed jump,
// against mpv's exact seek (`seek T absolute+exact`, --hr-seek=yes) to the same times in the
// same run.
//  - clicks at kClickPercents of the bar, each on a newly opened file: the frame painted
//    against the frame shown at the time the slider points at, and the time from the press
//    until it was painted;
//  - a drag of the thumb across the bar over kDragMillis: how often the picture changed, and
//    whether every picture was the frame of a place the thumb passed; the picture after the
//    release, and the time the window then takes to handle a key;
//  - a typed jump on a newly opened file (step size, then a step) to kJumpFrame.
//
// usage: lvbench_slider CLIP...   (bench/run: camera1080p60.mp4 and camera2160p30.mp4)
#include "BenchSupport.h"
#include "KitPlayer.h"
#include "MpvStepper.h"
#include "PlayerHarness.h"
#include "SliderClicks.h"

#include "window/LvVideoWindow.h"

#include <app/Application.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSlider>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace lvbench;

namespace {

constexpr double kDragFromPercent = 10;
constexpr double kDragToPercent = 85;
constexpr int64_t kDragMillis = 3000;
constexpr int64_t kDragMoveMillis = 10;  // between two mouse moves of the drag
constexpr int64 kJumpFrame = 230;
constexpr int kJumpRounds = 3;
constexpr int kFrameTimeoutMs = 30000;
constexpr int kKeySamples = 10;
constexpr int64_t kKeyPeriodMillis = 50;

void Move(QSlider* slider, QPoint point)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(point), QPointF(slider->mapToGlobal(point)),
        Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
}

bool OpenAt50(PlayerHarness& harness, const char* clip, const ClipProbe& probe)
{
    if (!harness.Open(clip))
        return false;
    harness.Post(kMsgSnap50);
    const int width = probe.Width() / 2, height = probe.Height() / 2;
    return harness.WaitUntil([&] {
        if (!harness.WaitForIdle())
            return false;
        const BRect box = harness.VideoBoxBounds();
        return int(box.Width()) + 1 == width && int(box.Height()) + 1 == height;
    }, 10000);
}

// Once the window is done with what was posted to it, the paint that showed frame since the
// paints were cleared (waiting a little for a paint still on its way); micros is -1 when none.
PaintRecord PaintOnceIdle(PlayerHarness& harness, int64 frame)
{
    constexpr int kPaintLateMs = 2000;
    harness.WaitForIdle(kFrameTimeoutMs);
    for (const PaintRecord& paint : harness.Paints())
        if (paint.frame == int(frame))
            return paint;
    return harness.WaitForFrame(int(frame), kPaintLateMs);
}

// The last readable frame painted since the paints were cleared; -1 when none.
int LastPainted(PlayerHarness& harness)
{
    for (auto it = harness.Paints().rbegin(); it != harness.Paints().rend(); ++it)
        if (it->frame >= 0)
            return it->frame;
    return -1;
}

struct Clicks {
    Samples millis;           // press until the frame was painted
    std::vector<int64> wanted;  // by click of the first round
    std::vector<int> shown;
    int wrong = 0;
};

Clicks MeasureClicks(PlayerHarness& harness, const char* clip, const ClipProbe& probe)
{
    Clicks clicks;
    for (int round = 0; round < kClickRounds; round++) {
        if (!OpenAt50(harness, clip, probe))
            return clicks;
        QSlider* slider = FindSlider();
        if (slider == nullptr)
            return clicks;
        for (double percent : kClickPercents) {
            Pause(harness, kPauseMillis);
            harness.ClearPaints();
            const QPoint point = PointAt(slider, percent);
            const int64_t start = NowMicros();
            QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, point);
            QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, point);
            const int64 wanted = FrameForValue(probe, slider, slider->value());
            PaintRecord paint = PaintOnceIdle(harness, wanted);
            const int shown = LastPainted(harness);
            if (paint.micros < 0 || shown != int(wanted))
                clicks.wrong++;
            else
                clicks.millis.Add(double(paint.micros - start) / 1000);
            if (round == 0) {
                clicks.wanted.push_back(wanted);
                clicks.shown.push_back(shown);
            }
        }
    }
    return clicks;
}

struct Drag {
    bool done = false;
    int changes = 0;         // pictures painted that differ from the one before
    int notPassed = 0;       // pictures of a frame the thumb did not pass
    double longestGapMillis = 0;  // between two picture changes, drag start to release
    int64 wanted = -1;       // the frame under the thumb at the release
    int shown = -1;          // the frame on screen once the window is done
    double releaseMillis = -1;  // release until that frame was painted
    Samples keyMillis;       // after the release: key message until handled
};

Drag MeasureDrag(PlayerHarness& harness, const char* clip, const ClipProbe& probe)
{
    Drag drag;
    if (!OpenAt50(harness, clip, probe))
        return drag;
    QSlider* slider = FindSlider();
    if (slider == nullptr)
        return drag;
    Pause(harness, kPauseMillis);
    harness.ClearPaints();
    std::set<int64> passed;
    const QPoint from = PointAt(slider, kDragFromPercent);
    const QPoint to = PointAt(slider, kDragToPercent);
    const int64_t start = NowMicros();
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, from);
    passed.insert(FrameForValue(probe, slider, slider->value()));
    for (int64_t elapsed = 0; elapsed < kDragMillis * 1000; elapsed = NowMicros() - start) {
        const double share = double(elapsed) / double(kDragMillis * 1000);
        const QPoint point(from.x() + int((to.x() - from.x()) * share), from.y());
        Move(slider, point);
        passed.insert(FrameForValue(probe, slider, slider->value()));
        const int64_t due = NowMicros() + kDragMoveMillis * 1000;
        harness.WaitUntil([&] { return NowMicros() >= due; }, 10000);
    }
    Move(slider, to);
    passed.insert(FrameForValue(probe, slider, slider->value()));
    const int64_t released = NowMicros();
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, to);
    drag.wanted = FrameForValue(probe, slider, slider->value());
    PaintRecord last = PaintOnceIdle(harness, drag.wanted);
    if (last.micros >= 0)
        drag.releaseMillis = double(last.micros - released) / 1000;
    for (int i = 0; i < kKeySamples; i++) {
        const int64_t keyStart = NowMicros();
        harness.PostKey(i % 2 == 0 ? 's' : 'x');
        if (!harness.WaitForIdle(10000))
            break;
        drag.keyMillis.Add(double(NowMicros() - keyStart) / 1000);
        const int64_t due = keyStart + kKeyPeriodMillis * 1000;
        harness.WaitUntil([&] { return NowMicros() >= due; }, 10000);
    }
    harness.WaitForIdle();
    drag.shown = LastPainted(harness);
    int previous = -1;
    int64_t changedAt = start;
    for (const PaintRecord& paint : harness.Paints()) {
        if (paint.frame < 0 || paint.frame == previous)
            continue;
        if (paint.micros <= released) {
            drag.changes++;
            drag.longestGapMillis = std::max(drag.longestGapMillis,
                double(paint.micros - changedAt) / 1000);
            changedAt = paint.micros;
        }
        if (passed.count(paint.frame) == 0)
            drag.notPassed++;
        previous = paint.frame;
    }
    drag.longestGapMillis = std::max(drag.longestGapMillis, double(released - changedAt) / 1000);
    drag.done = true;
    return drag;
}

// A newly opened file, the step size typed, then the step: the key until the frame is painted.
Samples MeasureJump(PlayerHarness& harness, const char* clip, const ClipProbe& probe, int* wrong)
{
    Samples millis;
    for (int round = 0; round < kJumpRounds; round++) {
        if (!OpenAt50(harness, clip, probe))
            return millis;
        harness.TypeKeys(("s" + std::to_string(kJumpFrame + 1)).c_str());
        Pause(harness, kPauseMillis);
        harness.ClearPaints();
        const int64_t start = NowMicros();
        harness.PostKey('.');
        PaintRecord paint = PaintOnceIdle(harness, kJumpFrame);
        if (paint.micros < 0 || LastPainted(harness) != int(kJumpFrame))
            (*wrong)++;
        else
            millis.Add(double(paint.micros - start) / 1000);
    }
    return millis;
}

// mpv's exact seek to each frame, from a newly loaded clip for every round.
Samples MpvExactSeeks(const char* clip, double rate, const std::vector<int64>& frames,
    int rounds, std::string* why)
{
    Samples millis;
    for (int round = 0; round < rounds; round++) {
        MpvStepper mpv;
        if (!mpv.Start(clip, rate)) {
            *why = mpv.Error().empty() ? "mpv did not load the clip" : mpv.Error();
            return millis;
        }
        for (int64 frame : frames) {
            const int64_t start = NowMicros();
            if (!mpv.GoTo(frame))
                break;
            millis.Add(double(NowMicros() - start) / 1000);
        }
        mpv.Quit();
    }
    if (millis.Empty())
        *why = "mpv did not seek";
    return millis;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CLIP...\n", argv[0]);
        return 2;
    }
    BApplication* app = MakeApplication("application/x-vnd.Lumvo-bench-slider");
    for (int i = 1; i < argc; i++) {
        const char* clip = argv[i];
        std::string name = clip;
        name = name.substr(name.find_last_of('/') + 1);
        Section("Slider clicks, a drag and a typed jump, window at 50 %: " + name);
        ClipProbe probe;
        if (!probe.Open(clip) || probe.Frames() <= kJumpFrame) {
            Missing(name, "the clip does not open or is too short");
            continue;
        }
        Note(std::to_string(probe.Width()) + "x" + std::to_string(probe.Height()) + ", "
            + Format(probe.FrameRate()) + " fps, " + std::to_string(probe.Frames())
            + " frames; " + FileSize(clip));
        auto harness = std::make_unique<PlayerHarness>();
        if (!harness->Create() || !harness->CanReadPaints()) {
            Missing(name, "the window did not come up, or its paints cannot be read back");
            continue;
        }

        Clicks clicks = MeasureClicks(*harness, clip, probe);
        std::string landed;
        for (size_t c = 0; c < clicks.wanted.size(); c++)
            landed += (c == 0 ? "" : ", ") + Format(kClickPercents[c]) + " %: "
                + std::to_string(clicks.shown[c]) + " (wanted "
                + std::to_string(clicks.wanted[c]) + ")";
        Note("clicks, frame shown: " + landed);
        LatencyFigure("ours, click to its frame painted", clicks.millis);
        Figure("ours, clicks that did not show their frame", clicks.wrong, "clicks",
            "of " + std::to_string(kClickRounds * std::size(kClickPercents)));

        Drag drag = MeasureDrag(*harness, clip, probe);
        if (!drag.done) {
            Missing("ours, drag", "the clip did not open");
        } else {
            const double seconds = double(kDragMillis) / 1000;
            Figure("ours, drag: picture changes a second", drag.changes / seconds, "/s",
                std::to_string(drag.changes) + " in " + Format(seconds) + " s; aim >= 5");
            Figure("ours, drag: longest time without a new picture", drag.longestGapMillis,
                "ms");
            Figure("ours, drag: pictures of a frame the thumb did not pass", drag.notPassed,
                "pictures", "aim 0");
            Note("drag released on frame " + std::to_string(drag.wanted) + ", shown "
                + std::to_string(drag.shown) + " after " + Format(drag.releaseMillis) + " ms");
            LatencyFigure("ours, key to handled after the release", drag.keyMillis);
        }

        int jumpWrong = 0;
        Samples jump = MeasureJump(*harness, clip, probe, &jumpWrong);
        LatencyFigure("ours, typed jump to frame " + std::to_string(kJumpFrame), jump);
        if (jumpWrong > 0)
            Note("WARNING: " + std::to_string(jumpWrong) + " jumps did not show their frame");
        harness.reset();

        std::vector<int64> wanted = clicks.wanted;
        std::string why;
        Samples mpvClicks = MpvExactSeeks(clip, probe.FrameRate(), wanted, kClickRounds, &why);
        Samples mpvJump = MpvExactSeeks(clip, probe.FrameRate(), {kJumpFrame}, kJumpRounds,
            &why);
        if (mpvClicks.Empty() || mpvJump.Empty()) {
            Missing("mpv", why);
            continue;
        }
        LatencyFigure("mpv exact seek to the clicks' frames", mpvClicks);
        LatencyFigure("mpv exact seek to frame " + std::to_string(kJumpFrame), mpvJump);
        Ratio("ours click median / mpv exact seek median", clicks.millis.Median(),
            mpvClicks.Median(), "aim <= 1");
        Ratio("ours click worst / mpv exact seek worst", clicks.millis.Max(), mpvClicks.Max(),
            "aim <= 1.5");
        Ratio("ours typed jump median / mpv exact seek median", jump.Median(), mpvJump.Median(),
            "aim <= 1.2");
    }
    delete app;
    return 0;
}
