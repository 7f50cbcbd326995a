#include "window/LvVideoWindow.h"

#include "window/LvVideoBox.h"

#include <interface/Slider.h>
#include <media/MediaTrack.h>

#include <cmath>

void LvVideoWindow::Step(int64 frames)
{
    Stop();
    int64 target = 0;
    if (BMediaTrack* track = TimelineTrack())
        target = track->CurrentFrame() + frames;
    SeekToFrame(target - 1, frames >= 0);
}

void LvVideoWindow::KeepShownFrameInBox()
{
    // A step or seek has drawn the bitmap into the box: the box draws it again by itself at
    // every update (a resize, a snap, an uncovering), as after a stop, until Play or CloseFile
    // takes it back. The playback threads have ended, so nothing else writes the bitmap.
    fVideoBox->fBitmap = fBitmap;
}

void LvVideoWindow::SeekToFrame(int64 frame, bool forward)
{
    if (frame < 0)
        frame = 0;
    if (fVideoTrack != nullptr) {
        // Past the end there is no frame to show: the last one is shown instead, so a long step
        // forward ends on the last picture rather than on a stale one.
        const int64 count = fVideoTrack->CountFrames();
        if (count > 0 && frame >= count)
            frame = count - 1;
        int64 reached = frame;
        fVideoTrack->SeekToFrame(&reached, 0);
        // A count that was an estimate (a long file still being indexed) is exact once the seek
        // has reached the end: the last frame is the one past it.
        const int64 exact = fVideoTrack->CountFrames();
        if (exact > 0 && frame >= exact)
            frame = exact - 1;
        if (reached != frame) {
            reached = frame;
            fVideoTrack->SeekToFrame(&reached, B_MEDIA_SEEK_CLOSEST_BACKWARD);
            if (reached > frame)
                return;
            const int64 drops = frame - reached;
            for (int32 dropped = 0; dropped < drops; dropped++)
                DropNextFrame();
        }
        DisplayNextFrame();
        KeepShownFrameInBox();
        if (fAudioTrack != nullptr) {
            bigtime_t time = fVideoTrack->CurrentTime();
            fAudioTrack->SeekToTime(&time, 0);
        }
        UpdateInterfaceInfo();
    } else if (fAudioTrack != nullptr) {
        int64 reached = frame;
        fAudioTrack->SeekToFrame(&reached, forward ? B_MEDIA_SEEK_CLOSEST_FORWARD : B_MEDIA_SEEK_CLOSEST_BACKWARD);
        UpdateInterfaceInfo();
    } else {
        UpdateInterfaceInfo();
    }
}

void LvVideoWindow::SeekToTime(int64 time)
{
    Stop();
    if (fVideoTrack != nullptr) {
        fVideoTrack->SeekToTime(&time, 0);
        DisplayNextFrame();
        KeepShownFrameInBox();
        fVideoTrack->SeekToTime(&time, 0);
    }
    if (fAudioTrack != nullptr)
        fAudioTrack->SeekToTime(&time, 0);
    UpdateInterfaceInfo();
}

void LvVideoWindow::SeekToSliderPosition()
{
    BMediaTrack* track = TimelineTrack();
    if (track == nullptr)
        return;
    const double time = double(track->Duration()) * double(fPositionSlider->Position());
    SeekToTime(std::isfinite(time) ? int64(time) : 0);
}
