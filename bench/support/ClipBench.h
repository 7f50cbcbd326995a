// What the benchmarks of one clip that drive the player share: the start of their main() and
// the times their playbacks allow.
#pragma once

#include "KitPlayer.h"

#include <support/SupportDefs.h>

#include <cstdint>
#include <string>

class BApplication;

namespace lvbench {

// Time allowed beyond a clip's length for its playback to end by itself.
constexpr int kEndSlackMs = 30000;
// Time between the player being ready (the clip open, the step to a start frame made, the
// picture at its scale) and the press of Play: a user presses Play a while after the file
// opened, not at once (right after the open the sound player's clock is still at its start).
constexpr int64_t kSettleMicros = 1000000;

// The start of main() in a benchmark of the clip that is its one argument: makes the
// application (MakeApplication with signature), begins the report's section and probes the clip
// into *probe, which must have at least minFrames frames. Null, with *exitCode what main
// returns, when the command line is wrong (2, with its usage) or the clip does not open or is
// too short (1, with a Missing line for name).
BApplication* StartClipBench(int argc, char** argv, const char* signature,
    const std::string& section, const std::string& name, int64 minFrames, ClipProbe* probe,
    int* exitCode);

// "clip PATH: WxH, RATE fps, N frames", for the report's note on the clip.
std::string ClipSummary(const std::string& clip, const ClipProbe& probe);

}  // namespace lvbench
