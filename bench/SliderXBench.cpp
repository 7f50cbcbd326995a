// Slider clicks as a user's click arrives, on a real X server with a window manager: the press
// and release go through the X server (XTest, held as long as xdotool's click holds them), the
// player's window shows the picture at 50 %, and the picture is read off the screen when the
// server reports the drawing (ScreenWatch). Against mpv's exact seek (`seek T absolute+exact`,
// --hr-seek=yes) to the same frames in the same run, in a window of the same size (--vo=x11,
// which scales to the window in software as we do), its picture read off the screen the same
// way: from the command until the frame is on the screen.
// Clicks at kClickPercents of the bar, each round on a newly opened file: the frame on the
// screen once the window is done, against the frame at the time the slider points at, and the
// time from the press until that frame was on the screen. Rounds of the player and of mpv
// alternate.
//
// usage: lvbench_slider_x CLIP...   (run by bench/x-session --window-manager, which starts the X
//                                    server and openbox; under taskset, all of them share the
//                                    cores)
#include "BenchSupport.h"
#include "KitPlayer.h"
#include "MpvStepper.h"
#include "PlayerHarness.h"
#include "SliderClicks.h"
#include "ScreenWatch.h"

#include "window/LvVideoWindow.h"

#include <app/Application.h>

#include <QApplication>
#include <QSlider>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace lvbench;

namespace {

// Between the press and the release: what xdotool's click waits.
constexpr int64_t kHoldMillis = 12;
constexpr int kFrameTimeoutMs = 30000;
// After the window is done: how long a picture on its way may take to reach the screen.
constexpr int kScreenLateMs = 2000;
// The harness's wake-up period while it waits: the screen watch times the pictures itself, so
// the window's GUI thread is left nearly as quiet as in the player.
constexpr int kQuietTickMs = 20;
// Where mpv's window goes: right of the player's, so that neither covers the other.
constexpr int kMpvLeft = 1400;
constexpr int kMpvTop = 40;

// Where on the screen, in the X server's pixels, a click puts the thumb's middle at percent of
// the bar.
QPoint ScreenPointAt(QSlider* slider, double percent)
{
    const QPoint global = slider->mapToGlobal(PointAt(slider, percent));
    const qreal ratio = slider->devicePixelRatioF();
    return QPoint(int(global.x() * ratio), int(global.y() * ratio));
}

// One player's clicks or seeks over the rounds.
struct Series {
    Samples millis;  // press (command) until the frame was on the screen
    Samples cpuMillis;  // the player's processor time over the same
    // The same by click, in the order of kClickPercents.
    std::vector<Samples> clickMillis = std::vector<Samples>(std::size(kClickPercents));
    std::vector<Samples> clickCpuMillis = std::vector<Samples>(std::size(kClickPercents));
    int wrong = 0;   // clicks or seeks that did not end on their frame
    std::string why;  // when a round could not be made

    void Add(size_t click, double wallMillis, double processorMillis)
    {
        millis.Add(wallMillis);
        cpuMillis.Add(processorMillis);
        clickMillis[click].Add(wallMillis);
        clickCpuMillis[click].Add(processorMillis);
    }
};

// A round of clicks on a newly opened file; the frames wanted and those on the screen at the
// end, by click.
bool OurRound(PlayerHarness& harness, Display* input, const char* clip, const ClipProbe& probe,
    Series* series, std::vector<int64>* wanted, std::vector<int>* shown)
{
    if (!harness.Open(clip) || !harness.SnapTo50(probe.Width(), probe.Height())
        || !harness.Activate()) {
        series->why = "the clip did not open at 50 % in the active window";
        return false;
    }
    QSlider* slider = FindSlider();
    if (slider == nullptr) {
        series->why = "no slider";
        return false;
    }
    // The window manager may still place the window: the box is looked up once it settled.
    Pause(harness, kPauseMillis);
    int x, y, width, height;
    harness.VideoBoxOnScreen(&x, &y, &width, &height);
    ScreenWatch watch;
    if (!watch.Start(x, y, width, height, [] { return ProcessCpuSeconds(); })) {
        series->why = watch.Error();
        return false;
    }
    // The value the click gave the slider, taken at the release, before the window's refresh
    // of the slider after the seek.
    int releasedValue = -1;
    QMetaObject::Connection released = QObject::connect(slider, &QSlider::sliderReleased,
        slider, [&releasedValue, slider] { releasedValue = slider->value(); });
    harness.SetTickMs(kQuietTickMs);
    for (size_t click = 0; click < std::size(kClickPercents); click++) {
        const QPoint point = ScreenPointAt(slider, kClickPercents[click]);
        XTestFakeMotionEvent(input, -1, point.x(), point.y(), CurrentTime);
        XSync(input, False);
        Pause(harness, kPauseMillis);
        watch.Clear();
        releasedValue = -1;
        const double cpuStart = ProcessCpuSeconds();
        const int64_t start = NowMicros();
        XTestFakeButtonEvent(input, 1, True, CurrentTime);
        XFlush(input);
        Pause(harness, kHoldMillis);
        XTestFakeButtonEvent(input, 1, False, CurrentTime);
        XFlush(input);
        harness.WaitUntil([&] { return releasedValue >= 0; }, kFrameTimeoutMs);
        const int64 frame = FrameForValue(probe, slider, releasedValue);
        harness.WaitUntil([&] { return watch.FirstOf(int(frame)).micros >= 0; }, kFrameTimeoutMs);
        harness.WaitForIdle(kFrameTimeoutMs);
        // What the screen shows once the window is done, a picture on its way included.
        Pause(harness, kScreenLateMs / 10);
        const std::vector<Appearance> seen = watch.Seen();
        const int last = seen.empty() ? -1 : seen.back().frame;
        const Appearance first = watch.FirstOf(int(frame));
        if (first.micros < 0 || last != int(frame)) {
            series->wrong++;
        } else {
            series->Add(click, double(first.micros - start) / 1000,
                (first.cpuSeconds - cpuStart) * 1000);
        }
        wanted->push_back(frame);
        shown->push_back(last);
    }
    QObject::disconnect(released);
    harness.SetTickMs(1);
    return true;
}

// A round of mpv's exact seeks to frames, from a newly loaded clip.
bool MpvRound(const char* clip, const ClipProbe& probe, const std::vector<int64>& frames,
    Series* series)
{
    const int width = probe.Width() / 2, height = probe.Height() / 2;
    const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "+"
        + std::to_string(kMpvLeft) + "+" + std::to_string(kMpvTop);
    MpvStepper mpv;
    if (!mpv.Start(clip, probe.FrameRate(), {"--vo=x11", "--geometry=" + geometry,
            "--no-border", "--osd-level=0", "--no-osc", "--no-input-default-bindings"})) {
        series->why = mpv.Error().empty() ? "mpv did not load the clip" : mpv.Error();
        return false;
    }
    // Its window mapped and placed, as the player's is before its first click.
    usleep(useconds_t(kPauseMillis * 1000));
    ScreenWatch watch;
    if (!watch.Start(kMpvLeft, kMpvTop, width, height, [&mpv] { return mpv.CpuSeconds(); })) {
        series->why = watch.Error();
        return false;
    }
    for (size_t click = 0; click < frames.size(); click++) {
        const int64 frame = frames[click];
        usleep(useconds_t(kPauseMillis * 1000));
        watch.Clear();
        const double cpuStart = mpv.CpuSeconds();
        const int64_t start = NowMicros();
        if (!mpv.GoTo(frame)) {
            series->wrong++;
            continue;
        }
        Appearance first = watch.FirstOf(int(frame));
        for (const int64_t late = NowMicros() + int64_t(kScreenLateMs) * 1000;
            first.micros < 0 && NowMicros() < late; first = watch.FirstOf(int(frame)))
            usleep(1000);
        const std::vector<Appearance> seen = watch.Seen();
        if (first.micros < 0 || seen.empty() || seen.back().frame != int(frame)) {
            series->wrong++;
        } else {
            series->Add(click, double(first.micros - start) / 1000,
                (first.cpuSeconds - cpuStart) * 1000);
        }
    }
    mpv.Quit();
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CLIP...\n", argv[0]);
        return 2;
    }
    BApplication* app = MakeApplication("application/x-vnd.Lumvo-bench-slider-x", "xcb");
    Display* input = XOpenDisplay(nullptr);
    int event, error, major, minor;
    if (input == nullptr || !XTestQueryExtension(input, &event, &error, &major, &minor)) {
        Missing("slider on X", "no X display with the XTest extension");
        delete app;
        return 1;
    }
    for (int i = 1; i < argc; i++) {
        const char* clip = argv[i];
        std::string name = clip;
        name = name.substr(name.find_last_of('/') + 1);
        Section("Slider clicks through the X server, window at 50 %: " + name);
        ClipProbe probe;
        if (!probe.Open(clip)) {
            Missing(name, "the clip does not open");
            continue;
        }
        Note(std::to_string(probe.Width()) + "x" + std::to_string(probe.Height()) + ", "
            + Format(probe.FrameRate()) + " fps, " + std::to_string(probe.Frames())
            + " frames; " + FileSize(clip));

        // Rounds of ours and mpv's in turn, so that both meet the machine's other work alike.
        Series ours, mpv;
        std::vector<int64> wanted;
        std::vector<int> shown;
        {
            PlayerHarness harness;
            if (!harness.Create()) {
                Missing(name, "the window did not come up");
                continue;
            }
            for (int round = 0; round < kClickRounds; round++) {
                std::vector<int64> roundWanted;
                std::vector<int> roundShown;
                if (!OurRound(harness, input, clip, probe, &ours, &roundWanted, &roundShown))
                    break;
                if (round == 0) {
                    wanted = roundWanted;
                    shown = roundShown;
                }
                if (!MpvRound(clip, probe, wanted, &mpv))
                    break;
            }
        }
        if (wanted.empty()) {
            Missing("ours", ours.why);
            continue;
        }
        std::string landed;
        for (size_t c = 0; c < wanted.size(); c++)
            landed += (c == 0 ? "" : ", ") + Format(kClickPercents[c]) + " %: "
                + std::to_string(shown[c]) + " (wanted " + std::to_string(wanted[c]) + ")";
        Note("first round, frame on the screen: " + landed);
        LatencyFigure("ours, press to its frame on the screen", ours.millis);
        Figure("ours, clicks that did not show their frame", ours.wrong, "clicks",
            "of " + std::to_string(kClickRounds * std::size(kClickPercents)));
        if (mpv.millis.Empty()) {
            Missing("mpv", mpv.why.empty() ? "mpv showed none of the frames" : mpv.why);
            continue;
        }
        LatencyFigure("mpv exact seek, command to its frame on the screen", mpv.millis);
        Figure("mpv, seeks that did not show their frame", mpv.wrong, "seeks");
        for (size_t c = 0; c < wanted.size(); c++)
            Note(Format(kClickPercents[c]) + " % (frame " + std::to_string(wanted[c])
                + "), medians: ours " + Format(ours.clickMillis[c].Median()) + " ms ("
                + Format(ours.clickCpuMillis[c].Median()) + " ms of processor time), mpv "
                + Format(mpv.clickMillis[c].Median()) + " ms ("
                + Format(mpv.clickCpuMillis[c].Median()) + ")");
        LatencyFigure("ours, processor time from the press to the frame on the screen",
            ours.cpuMillis);
        LatencyFigure("mpv, processor time from the command to the frame on the screen",
            mpv.cpuMillis);
        Ratio("ours click median / mpv exact seek median", ours.millis.Median(),
            mpv.millis.Median(), "aim <= 1");
        Ratio("ours click worst / mpv exact seek worst", ours.millis.Max(), mpv.millis.Max(),
            "aim <= 1.5");
    }
    XCloseDisplay(input);
    delete app;
    return 0;
}
