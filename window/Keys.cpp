#include "window/LvVideoWindow.h"

#include <interface/Slider.h>
#include <media/MediaTrack.h>

#include <limits>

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
    case '=': {
        float enlarged = float(double(scale) * 1.25);
        if (double(enlarged) < 0.1)
            enlarged = 0.1f;
        if (double(enlarged) > 10.0)
            enlarged = 10.0f;
        SnapToFrameScale(enlarged);
        break;
    }
    case '-':
    case '_': {
        float shrunk = float(double(scale) / 1.25);
        if (double(shrunk) < 0.1)
            shrunk = 0.1f;
        if (double(shrunk) > 10.0)
            shrunk = 10.0f;
        SnapToFrameScale(shrunk);
        break;
    }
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
