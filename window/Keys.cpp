#include "window/LvVideoWindow.h"

#include <interface/Slider.h>
#include <media/MediaTrack.h>

#include <limits>

namespace {

// Enlarge multiplies the scale by this factor, shrink divides it.
constexpr double kKeyScaleFactor = 1.25;
// The scales enlarge and shrink ask for are held to this range; SnapToFrameScale may then raise
// a scale further, to the window's minimum.
constexpr double kSmallestKeyScale = 0.1;
constexpr double kLargestKeyScale = 10.0;

enum class Zoom { enlarge, shrink };

// The scale that the enlarge or shrink key asks for from the current one: computed in double,
// narrowed to float, then held to the range above.
float KeyScale(float current, Zoom zoom)
{
    float scale = float(zoom == Zoom::enlarge ? double(current) * kKeyScaleFactor : double(current) / kKeyScaleFactor);
    if (double(scale) < kSmallestKeyScale)
        scale = float(kSmallestKeyScale);
    if (double(scale) > kLargestKeyScale)
        scale = float(kLargestKeyScale);
    return scale;
}

}  // namespace

void LvVideoWindow::HandleKeyInput(char key)
{
    const float scale = GetCurrentFrameScale();

    if (fEnteringStepSize) {
        if (key >= '0' && key <= '9') {
            // A typed size stops at the largest step the 32-bit field holds.
            const int64 grown = int64(fStepSize) * 10 + (key - '0');
            fStepSize = grown > std::numeric_limits<int32>::max() ? std::numeric_limits<int32>::max()
                                                                  : int32(grown);
        } else {
            fEnteringStepSize = false;
            if (fStepSize == 0)
                fStepSize = fSavedStepSize;
            if (BMediaTrack* track = TimelineTrack())
                fPositionSlider->SetLabel(FramesToString(track->CountFrames()).String());
            else
                fPositionSlider->SetLabel("");
        }
    }

    if (fEnteringStepSize)
        fPositionSlider->SetLabel((BString("Step size in buffer frames: ") << fStepSize).String());

    switch (key) {
    case ' ':
        if (fIsPlaying)
            Stop();
        else
            Play();
        break;
    case '+':
    case '=':
        SnapToFrameScale(KeyScale(scale, Zoom::enlarge));
        break;
    case '-':
    case '_':
        SnapToFrameScale(KeyScale(scale, Zoom::shrink));
        break;
    case ',':
    case '<':
        Step(-int64(fStepSize));
        break;
    case '.':
    case '>':
        Step(int64(fStepSize));
        break;
    case '[':
    case '{':
        SetCurrentAsInPoint();
        break;
    case ']':
    case '}':
        SetCurrentAsOutPoint();
        break;
    case 'S':
    case 's':
        fEnteringStepSize = true;
        fSavedStepSize = fStepSize;
        fStepSize = 0;
        fPositionSlider->SetLabel("Step size in buffer frames:");
        break;
    default:
        break;
    }
}
