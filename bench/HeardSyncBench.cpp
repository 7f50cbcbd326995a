// A/V sync as a listener hears it and a viewer sees it: the player plays through a real sound
// server (PulseAudio, or PipeWire with its PulseAudio service; a null sink) with one of SDL's
// drivers onto a real X server, and the same clip is played by mpv (--vo=x11, with the audio
// output that talks to the server the same way) in the same run. The sink's monitor is
// recorded with parec; the picture is read off the screen. The clip has a 10 ms click at every
// whole second and the fixtures' frame-number pattern on every frame. Offset = the time a click
// reaches the monitor minus the time its frame (second x rate) first appears on the screen:
// positive means the picture is early. Reported per playback: the median offset and the spread
// around it; over the long playback also the drift (the offset's slope).
//
// Times: a monitor sample's time is taken from when parec's output arrives: a line under the
// arrivals (each read's time less the samples read by then), its slope through the earliest
// arrival of each second of the recording and placed at the earliest arrival of all. The sink
// renders at its own rate, not the system clock's, and PulseAudio's null sink does so at a rate
// that depends on the streams playing into it (on this machine, with the player's stream, some
// 50-80 ppm fast; with mpv's within 2 ppm): timed at a fixed 48 000 samples a second, that
// showed as a drift of some 4 ms a minute of a player that follows the sound. The rate found
// is reported with each playback.
// A frame's time is the middle of the first screen read that shows it. Both players are
// measured the same way, so what that leaves of the server's and the screen's own delays
// applies to both.
//
// usage: lvbench_heard CLIP SINK SERVER SDL_DRIVER MPV_AO   (run by bench/heard-sync, which
// starts the X server and the sound server with the null sink SINK for it; SERVER names that
// server in the report, SDL_DRIVER is the player's SDL_AUDIODRIVER, MPV_AO mpv's --ao)
#include "BenchSupport.h"
#include "Fixtures.h"
#include "KitPlayer.h"
#include "PlayerHarness.h"

#include "window/LvVideoWindow.h"

#include <app/Application.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace lvbench;

namespace {

// The monitor as recorded: mono float at the clip's rate.
constexpr double kSampleRate = 48000;
// parec's fragment length: the finer, the closer its output's arrival to the sink's rendering.
constexpr int kRecordFragmentMs = 2;
// A click begins where the sound first exceeds this after at least kQuietSeconds below it.
constexpr float kClickThreshold = 0.3f;
constexpr double kQuietSeconds = 0.5;
// Clicks in the first moments of a playback are left out: a player settles its start there.
constexpr int64_t kStartLeftOutMicros = 1500000;
// An offset further from zero than this pairs a click with the wrong second.
constexpr double kPairLimitMs = 400;
// Pause between two screen reads.
constexpr useconds_t kScreenPollMicros = 300;
// Short playbacks of the player, started at random moments, and how long each plays.
constexpr int kShortRuns = 10;
constexpr int64_t kShortPlayMicros = 12000000;
// Time between the open (or a stop) and the next Play: random within these bounds.
constexpr int64_t kMinPauseMicros = 1000000;
constexpr int64_t kMaxPauseMicros = 3000000;
// Short playbacks of mpv, each from a random place.
constexpr int kMpvShortRuns = 3;
// The long playback, minutes (LUMVO_HEARD_MINUTES).
constexpr double kDefaultMinutes = 5;
// Time allowed beyond a playback's length for it to end by itself, through a real X server and
// sound server.
constexpr int kHeardEndSlackMs = 60000;

struct Appearance {
    int64_t micros;
    int frame;
};

// Reads the frame number off a rectangle of the screen, on its own thread and X connection.
class ScreenWatch {
public:
    ~ScreenWatch() { Stop(); }

    bool Start(int x, int y, int width, int height)
    {
        fDisplay = XOpenDisplay(nullptr);
        if (fDisplay == nullptr)
            return false;
        fRunning = true;
        fThread = std::thread([this, x, y, width, height] {
            const Window root = DefaultRootWindow(fDisplay);
            int last = -1;
            while (fRunning) {
                const int64_t before = NowMicros();
                XImage* image = XGetImage(fDisplay, root, x, y, unsigned(width), unsigned(height),
                    AllPlanes, ZPixmap);
                const int64_t after = NowMicros();
                if (image != nullptr) {
                    fReads++;
                    int frame = -1;
                    if (image->bits_per_pixel == 32)
                        frame = lvfixtures::ReadFrameNumber(reinterpret_cast<const uint8_t*>(image->data),
                            width, height, image->bytes_per_line);
                    XDestroyImage(image);
                    if (frame >= 0 && frame != last) {
                        std::lock_guard<std::mutex> lock(fLock);
                        fSeen.push_back({(before + after) / 2, frame});
                        last = frame;
                    }
                }
                usleep(kScreenPollMicros);
            }
        });
        return true;
    }

    std::vector<Appearance> Stop()
    {
        fRunning = false;
        if (fThread.joinable())
            fThread.join();
        if (fDisplay != nullptr)
            XCloseDisplay(fDisplay);
        fDisplay = nullptr;
        std::lock_guard<std::mutex> lock(fLock);
        return fSeen;
    }

    int64_t Reads() const { return fReads; }

private:
    Display* fDisplay = nullptr;
    std::atomic<bool> fRunning{false};
    std::atomic<int64_t> fReads{0};
    std::thread fThread;
    std::mutex fLock;
    std::vector<Appearance> fSeen;
};

// parec recording the sink's monitor, with the arrival time of everything it writes.
class MonitorRecord {
public:
    ~MonitorRecord() { Stop(); }

    bool Start(const std::string& sink)
    {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0)
            return false;
        const std::string device = "--device=" + sink + ".monitor";
        const std::string fragment = "--latency-msec=" + std::to_string(kRecordFragmentMs);
        const std::string rate = "--rate=" + std::to_string(int(kSampleRate));
        fPid = fork();
        if (fPid == 0) {
            dup2(pipeEnds[1], 1);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 2);
            close(pipeEnds[0]);
            execlp("parec", "parec", "--raw", device.c_str(), "--format=float32le", rate.c_str(),
                "--channels=1", fragment.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeEnds[1]);
        if (fPid < 0) {
            close(pipeEnds[0]);
            return false;
        }
        fThread = std::thread([this, fd = pipeEnds[0]] {
            std::vector<char> chunk(65536);
            std::vector<char> bytes;
            for (;;) {
                const ssize_t got = read(fd, chunk.data(), chunk.size());
                if (got <= 0)
                    break;
                const int64_t now = NowMicros();
                bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
                fArrivals.push_back({now, int64_t(bytes.size() / sizeof(float))});
            }
            close(fd);
            fSamples.resize(bytes.size() / sizeof(float));
            std::memcpy(fSamples.data(), bytes.data(), fSamples.size() * sizeof(float));
            FitTimeline();
        });
        return true;
    }

    void Stop()
    {
        if (fPid > 0) {
            kill(fPid, SIGTERM);
            int status;
            waitpid(fPid, &status, 0);
            fPid = -1;
        }
        if (fThread.joinable())
            fThread.join();
    }

    // After Stop: NowMicros() at which the sink rendered the recording's sample `sample`; NaN
    // when nothing arrived.
    double SampleTime(int64_t sample) const { return fOrigin + double(sample) * fSampleMicros; }
    // After Stop: the sink's rate against the system clock, ppm from kSampleRate.
    double RatePpm() const { return (1e6 / fSampleMicros / kSampleRate - 1) * 1e6; }
    const std::vector<float>& Samples() const { return fSamples; }

private:
    struct Arrival {
        int64_t micros;  // when a read returned
        int64_t frames;  // samples read by then
    };

    // The line under the arrivals, on the reader's thread once parec has ended.
    void FitTimeline()
    {
        const double nominal = 1e6 / kSampleRate;
        // Each arrival's time less that of its samples at the nominal rate; the earliest of each
        // second of samples is the one nearest the sink's rendering.
        std::vector<double> at, lead;
        for (const Arrival& a : fArrivals) {
            const double early = double(a.micros) - double(a.frames) * nominal;
            const int64_t second = a.frames / int64_t(kSampleRate);
            if (at.empty() || second != int64_t(at.back()) / int64_t(kSampleRate)) {
                at.push_back(double(a.frames));
                lead.push_back(early);
            } else if (early < lead.back()) {
                at.back() = double(a.frames);
                lead.back() = early;
            }
        }
        const double slope = at.size() >= 2 ? Slope(at, lead) : 0;
        fSampleMicros = nominal + slope;
        fOrigin = INFINITY;
        for (const Arrival& a : fArrivals)
            fOrigin = std::min(fOrigin, double(a.micros) - double(a.frames) * fSampleMicros);
        if (!std::isfinite(fOrigin))
            fOrigin = NAN;
    }

    pid_t fPid = -1;
    std::thread fThread;
    std::vector<Arrival> fArrivals;
    double fOrigin = NAN;
    double fSampleMicros = 1e6 / kSampleRate;
    std::vector<float> fSamples;
};

std::vector<int64_t> ClickOnsets(const std::vector<float>& samples)
{
    std::vector<int64_t> onsets;
    const int64_t quiet = int64_t(kQuietSeconds * kSampleRate);
    int64_t lastLoud = -quiet - 1;
    for (int64_t i = 0; i < int64_t(samples.size()); i++) {
        if (std::fabs(samples[size_t(i)]) <= kClickThreshold)
            continue;
        if (i - lastLoud > quiet)
            onsets.push_back(i);
        lastLoud = i;
    }
    return onsets;
}

// One playback's offsets.
struct Result {
    std::vector<double> when;     // seconds from the first click paired
    std::vector<double> offsets;  // milliseconds, positive: the picture early
    double ratePpm = NAN;         // the sink's rate against the system clock meanwhile
    double Median() const
    {
        lvbench::Samples s;
        for (double o : offsets)
            s.Add(o);
        return s.Median();
    }
    // 90th percentile of the distance from the median.
    double Spread() const
    {
        lvbench::Samples s;
        const double median = Median();
        for (double o : offsets)
            s.Add(std::fabs(o - median));
        return s.Percentile(90);
    }
    double DriftPerMinute() const { return when.size() >= 3 ? Slope(when, offsets) * 60 : NAN; }
};

Result Analyse(const std::vector<Appearance>& seen, const MonitorRecord& record, double rate)
{
    Result result;
    result.ratePpm = record.RatePpm();
    if (seen.empty() || !std::isfinite(record.SampleTime(0)))
        return result;
    const int64_t settled = seen.front().micros + kStartLeftOutMicros;
    double first = NAN;
    for (int64_t onset : ClickOnsets(record.Samples())) {
        const double click = record.SampleTime(onset);
        if (click < double(settled))
            continue;
        // The frame on the screen when the click was heard tells which second it is.
        auto shown = std::upper_bound(seen.begin(), seen.end(), click,
            [](double t, const Appearance& a) { return t < double(a.micros); });
        if (shown == seen.begin())
            continue;
        const long second = std::lround(double((shown - 1)->frame) / rate);
        const int frame = int(std::lround(double(second) * rate));
        auto its = std::find_if(seen.begin(), seen.end(), [&](const Appearance& a) { return a.frame == frame; });
        if (its == seen.end())
            continue;  // not shown (dropped)
        const double offset = (click - double(its->micros)) / 1000;
        if (std::fabs(offset) > kPairLimitMs)
            continue;
        if (std::isnan(first))
            first = click;
        result.when.push_back((click - first) / 1e6);
        result.offsets.push_back(offset);
    }
    return result;
}

std::string Describe(const Result& r)
{
    return "median " + Format(r.Median()) + " ms, spread (p90 from the median) " + Format(r.Spread())
        + " ms, n=" + std::to_string(r.offsets.size()) + "; the sink ran " + Format(r.ratePpm)
        + " ppm off its nominal rate";
}

// Plays in the player's window for playMicros after a pause, recording screen and monitor.
Result PlayerRun(PlayerHarness& harness, const std::string& sink, int64_t pauseMicros,
    int64_t playMicros, double rate, int x, int y, int width, int height)
{
    const int64_t pressAt = NowMicros() + pauseMicros;
    harness.WaitUntil([&] { return NowMicros() >= pressAt; }, int(pauseMicros / 1000) + 1000);
    MonitorRecord record;
    ScreenWatch screen;
    if (!record.Start(sink) || !screen.Start(x, y, width, height))
        return Result();
    harness.Post(kMsgPlayStop);
    const int64_t start = NowMicros();
    harness.WaitUntil([&] { return NowMicros() - start > playMicros; }, int(playMicros / 1000) + kHeardEndSlackMs);
    harness.Post(kMsgPlayStop);
    harness.WaitUntil([&] { return harness.PlayLabel() == "Play"; }, kHeardEndSlackMs);
    harness.WaitForIdle();
    const std::vector<Appearance> seen = screen.Stop();
    record.Stop();
    return Analyse(seen, record, rate);
}

// mpv playing from startSeconds for lengthSeconds in a window at the screen's corner.
Result MpvRun(const char* clip, const std::string& sink, const std::string& ao, double startSeconds,
    double lengthSeconds, double rate, int width, int height)
{
    MonitorRecord record;
    ScreenWatch screen;
    if (!record.Start(sink) || !screen.Start(0, 0, width, height))
        return Result();
    const int64_t begin = NowMicros();
    const pid_t pid = SpawnTool({"mpv", "--no-config", "--ao=" + ao, "--vo=x11", "--geometry=+0+0",
        "--no-border", "--osd-level=0", "--no-osc", "--no-input-default-bindings",
        "--really-quiet", "--start=" + Format(startSeconds), "--length=" + Format(lengthSeconds), clip});
    if (pid < 0)
        return Result();
    const ToolRun run = WaitTool(pid, begin);
    const std::vector<Appearance> seen = screen.Stop();
    record.Stop();
    if (run.exitStatus != 0)
        return Result();
    return Analyse(seen, record, rate);
}

struct Summary {
    std::vector<Result> runs;
    Result whole;
};

void Report(const std::string& who, const Summary& summary)
{
    for (size_t i = 0; i < summary.runs.size(); i++)
        Note(who + " playback " + std::to_string(i + 1) + ": " + Describe(summary.runs[i]));
    Note(who + " long playback: " + Describe(summary.whole) + ", drift "
        + Format(summary.whole.DriftPerMinute()) + " ms/min");
}

double WorstMedian(const Summary& summary)
{
    double worst = 0;
    for (const Result& r : summary.runs)
        if (!r.offsets.empty())
            worst = std::max(worst, std::fabs(r.Median()));
    if (!summary.whole.offsets.empty())
        worst = std::max(worst, std::fabs(summary.whole.Median()));
    return worst;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s CLIP SINK SERVER SDL_DRIVER MPV_AO\n", argv[0]);
        return 2;
    }
    const char* clip = argv[1];
    const std::string sink = argv[2];
    const std::string server = argv[3];
    const std::string driver = argv[4];
    const std::string ao = argv[5];
    const char* minutesText = getenv("LUMVO_HEARD_MINUTES");
    const double minutes = minutesText != nullptr && atof(minutesText) > 0 ? atof(minutesText) : kDefaultMinutes;
    setenv("SDL_AUDIODRIVER", driver.c_str(), 1);
    BApplication* app = MakeApplication("application/x-vnd.Lumvo-bench-heard", "xcb");

    Section("A/V sync as heard: click at the sink's monitor vs its frame on the X screen (" + server
        + "; Lumvo on SDL's " + driver + " driver, mpv --ao=" + ao + ")");
    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> pause(kMinPauseMicros, kMaxPauseMicros);

    ClipProbe probe;
    if (!probe.Open(clip)) {
        Missing("heard", "the clip does not open");
        delete app;
        return 1;
    }
    const double rate = probe.FrameRate();
    const int width = probe.Width();
    const int height = probe.Height();

    Summary ours;
    {
        PlayerHarness harness;
        if (!harness.Create() || !harness.Open(clip) || !harness.SnapTo100(width, height)) {
            Missing("heard", "the player window did not open the clip at 100 %");
            delete app;
            return 1;
        }
        int x, y, w, h;
        harness.VideoBoxOnScreen(&x, &y, &w, &h);
        Note(std::string(clip) + ": " + std::to_string(w) + "x" + std::to_string(h) + " at (" + std::to_string(x)
            + ", " + std::to_string(y) + ") on the screen, " + Format(rate) + " fps; "
            + std::to_string(kShortRuns) + " playbacks of " + Format(double(kShortPlayMicros) / 1e6)
            + " s, Play pressed " + Format(double(kMinPauseMicros) / 1e6) + "-"
            + Format(double(kMaxPauseMicros) / 1e6) + " s after the open or the last stop (seed "
            + std::to_string(seed) + "), then one of " + Format(minutes) + " min");
        for (int i = 0; i < kShortRuns; i++)
            ours.runs.push_back(PlayerRun(harness, sink, pause(random), kShortPlayMicros, rate, x, y, w, h));
        ours.whole = PlayerRun(harness, sink, pause(random), int64_t(minutes * 60e6), rate, x, y, w, h);
    }
    const std::string lumvo = "Lumvo (" + driver + ")";
    Report(lumvo, ours);

    Summary mpv;
    const double played = kShortRuns * double(kShortPlayMicros) / 1e6;
    std::uniform_real_distribution<double> place(0, played);
    for (int i = 0; i < kMpvShortRuns; i++)
        mpv.runs.push_back(MpvRun(clip, sink, ao, place(random), double(kShortPlayMicros) / 1e6, rate, width, height));
    mpv.whole = MpvRun(clip, sink, ao, played, minutes * 60, rate, width, height);
    const std::string reference = "mpv (--ao=" + ao + ")";
    Report(reference, mpv);

    const double oursWorst = WorstMedian(ours);
    const double mpvWorst = WorstMedian(mpv);
    Figure(lumvo + ": furthest median offset from zero", oursWorst, "ms", "(aim <= 10)");
    Figure(reference + ": furthest median offset from zero", mpvWorst, "ms");
    Figure(lumvo + "'s furthest minus mpv's", oursWorst - mpvWorst, "ms", "(aim <= 5)");
    Figure(lumvo + ": drift over the long playback", ours.whole.DriftPerMinute(), "ms/min",
        "(aim |x| < 1)");
    Figure(reference + ": drift over the long playback", mpv.whole.DriftPerMinute(), "ms/min");
    delete app;
    return 0;
}
