/*
 * Gates a benchmark's start on a usable clip and words the report's line about it, both from one
 * probe that must be opened before it is summarized.
 */
#include "ClipBench.h"

#include "BenchSupport.h"
#include "PlayerHarness.h"

#include <cstdio>

namespace lvbench {

BApplication* StartClipBench(int argc, char** argv, const char* signature,
    const std::string& section, const std::string& name, int64 minFrames, ClipProbe* probe,
    int* exitCode)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CLIP\n", argv[0]);
        *exitCode = 2;
        return nullptr;
    }
    BApplication* app = MakeApplication(signature);
    // Begun before probing, so a Missing line lands in this section.
    Section(section);
    // The frame count is read only after a successful open; with minFrames 500, a 499-frame clip
    // is refused.
    if (!probe->Open(argv[1]) || probe->Frames() < minFrames) {
        Missing(name, "the clip does not open or is too short");
        *exitCode = 1;
        return nullptr;
    }
    return app;
}

std::string ClipSummary(const std::string& clip, const ClipProbe& probe)
{
    return "clip " + clip + ": " + std::to_string(probe.Width()) + "x"
        + std::to_string(probe.Height()) + ", " + Format(probe.FrameRate()) + " fps, "
        + std::to_string(probe.Frames()) + " frames";
}

}  // namespace lvbench
