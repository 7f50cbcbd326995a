#include "window/LvVideoWindow.h"

#include <interface/Slider.h>
#include <interface/StringView.h>
#include <media/MediaTrack.h>

void LvVideoWindow::SetCurrentAsInPoint()
{
    if (BMediaTrack* track = TimelineTrack())
        SetInPoint(track->CurrentFrame());
}

void LvVideoWindow::SetCurrentAsOutPoint()
{
    if (BMediaTrack* track = TimelineTrack())
        SetOutPoint(track->CurrentFrame());
}

void LvVideoWindow::SetInPoint(int64 frame)
{
    fInPoint = frame;
    if (fInPoint > fOutPoint)
        fOutPoint = fInPoint;
    fInPointView->SetText((BString("IP: ") << FramesToString(fInPoint)).String());
    fOutPointView->SetText((BString("OP: ") << FramesToString(fOutPoint)).String());
}

void LvVideoWindow::SetOutPoint(int64 frame)
{
    fOutPoint = frame;
    if (fInPoint > fOutPoint)
        fInPoint = fOutPoint;
    fInPointView->SetText((BString("IP: ") << FramesToString(fInPoint)).String());
    fOutPointView->SetText((BString("OP: ") << FramesToString(fOutPoint)).String());
}

void LvVideoWindow::UpdateInterfaceInfo()
{
    float fraction = 0.0f;
    int64 position = 0;
    if (BMediaTrack* track = TimelineTrack()) {
        const int64 count = track->CountFrames();
        // A track that reports no frames stands at the start.
        if (count > 0)
            fraction = float(double(track->CurrentFrame()) / double(count));
        position = track->CurrentFrame();
    }
    // The slider thread also refreshes once more after it stopped playback at the end: it gives
    // up on the lock only when the window's thread waits for it to end.
    if (!LockForPlayback(true))
        return;
    fPositionSlider->SetPosition(fraction);
    fPositionView->SetText(FramesToString(position).String());
    UnlockLooper();
}
