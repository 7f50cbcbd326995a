// mpv paused on a clip, stepped frame by frame over its IPC socket, for the step latencies of
// the reference player.
#pragma once

#include "Mpv.h"

#include <support/SupportDefs.h>

namespace lvbench {

class MpvStepper {
public:
    // Loads the clip paused, without audio (mpv's clock then follows the video, and a step
    // costs it no audio decoding); rate is the clip's frames per second. extra: more of mpv's
    // options, after those (a video output other than none, say).
    bool Start(const char* clip, double rate, const std::vector<std::string>& extra = {});
    const std::string& Error() const { return fMpv.Error(); }

    // Exact seek to a frame, untimed.
    bool GoTo(int64 frame);
    // Milliseconds until mpv shows the frame after command ("frame-step", "frame-back-step"),
    // -1 on timeout.
    double Step(const char* command, int64 expected, bool backward);
    ToolRun Quit() { return fMpv.Quit(); }
    // mpv's processor time so far, seconds (MpvSession::CpuSeconds).
    double CpuSeconds() const { return fMpv.CpuSeconds(); }

private:
    // Time of the event that told that frame is shown; -1 on timeout. A backward step and a
    // seek are done once mpv restarted playback at the new position; a forward step when
    // time-pos moved to the frame.
    int64_t WaitFor(int64 frame, bool needRestart);

    MpvSession fMpv;
    double fRate = 25;
};

}  // namespace lvbench
