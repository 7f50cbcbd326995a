/*
 * Drives a paused mpv through seeks and single steps and times each step from sending the command
 * to the event that shows its result. Start must succeed first, since it sets the frame rate and
 * observes time-pos, which the private WaitFor depends on. GoTo and Step both drop old events,
 * send a command and then wait.
 */
#include "MpvStepper.h"

#include <cmath>
#include <cstdio>

namespace lvbench {

namespace {

// Time mpv may take for one step or seek.
constexpr int kStepTimeoutMs = 20000;
constexpr int kLoadTimeoutMs = 20000;

}  // namespace

bool MpvStepper::Start(const char* clip, double rate, const std::vector<std::string>& extra)
{
    fRate = rate;
    std::vector<std::string> options = {"--pause", "--aid=no", "--keep-open=always",
        "--hr-seek=yes"};
    options.insert(options.end(), extra.begin(), extra.end());
    if (!fMpv.Start(clip, options))
        return false;
    fMpv.ObserveProperty(1, "time-pos");
    return fMpv.WaitFor([](const std::string& line) {
        return JsonField(line, "event").value_or("") == "playback-restart";
    }, kLoadTimeoutMs).has_value();
}

bool MpvStepper::GoTo(int64 frame)
{
    char target[32];
    // Frame 10 at 25 frames per second becomes "0.400000".
    std::snprintf(target, sizeof(target), "\"%.6f\"", double(frame) / fRate);
    fMpv.Drain();
    fMpv.Command({"\"seek\"", target, "\"absolute+exact\""});
    return WaitFor(frame, true) >= 0;
}

double MpvStepper::Step(const char* command, int64 expected, bool backward)
{
    // Without this, an event left from the previous step could end the wait at once.
    fMpv.Drain();
    const int64_t start = NowMicros();
    fMpv.Command({std::string("\"") + command + "\""});
    const int64_t done = WaitFor(expected, backward);
    return done < 0 ? -1 : double(done - start) / 1000;
}

int64_t MpvStepper::WaitFor(int64 frame, bool needRestart)
{
    const double expected = double(frame) / fRate;
    bool restarted = !needRestart;
    bool there = false;
    auto line = fMpv.WaitFor([&](const std::string& text) {
        if (JsonField(text, "event").value_or("") == "playback-restart")
            restarted = true;
        if (JsonField(text, "name").value_or("") == "time-pos") {
            std::optional<double> position = JsonNumber(text, "data");
            // A quarter of a frame is 0.01 s at 25 fps, so a neighbouring frame, 0.04 s away, does
            // not match. Each new time-pos overwrites the result, so a position left again does
            // not count.
            there = position && std::fabs(*position - expected) < 0.25 / fRate;
        }
        return restarted && there;
    }, kStepTimeoutMs);
    return line ? NowMicros() : -1;
}

}  // namespace lvbench
