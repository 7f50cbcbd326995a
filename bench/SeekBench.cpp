// Slider seek latency: to random positions, LvVideoWindow::SeekToTime itself on a player window
// that is never shown (the seeks, the decode and the draw into the video box, the read-outs),
// against mpv's `seek PERCENT absolute-percent` until it restarts playback there.
// mpv's absolute seeks are exact by default (it decodes up to the frame asked for), as the
// slider's are; mpv is also timed with the keyframes flag, which lands on a keyframe.
//
// usage: lvbench_seek CLIP...
#include "BenchSupport.h"
#include "KitPlayer.h"
#include "Mpv.h"
#include "PlayerHarness.h"

#include <app/Application.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace lvbench;

namespace {

constexpr int kSeeks = 30;
constexpr int kSeekTimeoutMs = 20000;
// The same positions every run, so that runs compare.
constexpr unsigned kSeed = 20240611;

std::vector<double> Positions()
{
    std::mt19937 random(kSeed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> positions;
    for (int i = 0; i < kSeeks; i++)
        positions.push_back(uniform(random));
    return positions;
}

// Milliseconds per seek; empty when mpv cannot be run.
Samples MpvSeeks(const char* clip, const std::vector<double>& positions, const char* flags,
    std::string* why)
{
    Samples millis;
    MpvSession mpv;
    if (!mpv.Start(clip, {"--pause", "--aid=no", "--keep-open=always"})) {
        *why = mpv.Error();
        return millis;
    }
    auto restarted = [](const std::string& line) {
        return JsonField(line, "event").value_or("") == "playback-restart";
    };
    if (!mpv.WaitFor(restarted, kSeekTimeoutMs)) {
        *why = "mpv did not load the clip";
        return millis;
    }
    for (double position : positions) {
        char percent[32];
        std::snprintf(percent, sizeof(percent), "\"%.4f\"", position * 100);
        mpv.Drain();
        const int64_t start = NowMicros();
        mpv.Command({"\"seek\"", percent, std::string("\"") + flags + "\""});
        if (!mpv.WaitFor(restarted, kSeekTimeoutMs))
            break;
        millis.Add(double(NowMicros() - start) / 1000);
    }
    mpv.Quit();
    return millis;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CLIP...\n", argv[0]);
        return 2;
    }
    BApplication* app = MakeApplication("application/x-vnd.Lumvo-bench-seek");
    Section("Slider seek latency to random positions (the window's SeekToTime) vs mpv seek absolute-percent");
    const std::vector<double> positions = Positions();
    for (int i = 1; i < argc; i++) {
        const char* clip = argv[i];
        std::string name = clip;
        name = name.substr(name.find_last_of('/') + 1);
        ClipProbe probe;
        KitPlayer player;
        if (!probe.Open(clip) || !player.Open(clip)) {
            Missing("ours (" + name + ")", "the clip did not open");
            continue;
        }
        const bigtime_t duration = probe.Duration();
        Samples ours;
        int failed = 0;
        for (double position : positions) {
            const int64_t start = NowMicros();
            player.SeekToTime(bigtime_t(double(duration) * position));
            ours.Add(double(NowMicros() - start) / 1000);
            // The hour-long clip repeats its numbers every segment: only a readable picture
            // is asked for here (the media tests check the numbers themselves).
            if (player.ShownNumber() < 0)
                failed++;
        }
        Note(name + ": " + std::to_string(probe.Width()) + "x" + std::to_string(probe.Height())
            + ", " + std::to_string(probe.Frames()) + " frames, "
            + std::to_string(duration / 1000000) + " s; " + std::to_string(kSeeks)
            + " seeks to the same random positions on each side");
        if (failed > 0)
            Note("WARNING: " + std::to_string(failed) + " seeks delivered no readable picture");
        LatencyFigure("ours (exact frame)", ours);

        std::string why;
        Samples exact = MpvSeeks(clip, positions, "absolute-percent", &why);
        Samples keyframes = MpvSeeks(clip, positions, "absolute-percent+keyframes", &why);
        if (exact.Empty() && keyframes.Empty()) {
            Missing("mpv", why);
            continue;
        }
        LatencyFigure("mpv absolute-percent (exact frame)", exact);
        LatencyFigure("mpv absolute-percent+keyframes", keyframes);
        Ratio("ours / mpv exact (same landing rule)", ours.Median(), exact.Median(),
            "lower is better");
        Ratio("ours / mpv keyframes", ours.Median(), keyframes.Median());
    }
    delete app;
    return 0;
}
