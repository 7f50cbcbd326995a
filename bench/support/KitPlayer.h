// The player's own stepping and seeking, timed in-process without the event loop in between: a
// player window that is never shown, whose OpenFile, Step and SeekToTime the benchmark calls on
// its own thread (the GUI thread) with the window locked, as the window's thread would. And the
// facts of a clip, read from the tracks the player chooses.
#pragma once

#include <support/SupportDefs.h>

#include <string>
#include <vector>

class LvVideoWindow;
class QWidget;

namespace lvbench {

// The video track the player takes from a clip, decoded as the player decodes it.
class ClipProbe {
public:
    // False when the clip does not open or has no video track the player can decode.
    bool Open(const std::string& path);

    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    float FrameRate() const { return fFrameRate; }  // frames per second
    int64 Frames() const { return fFrames; }
    bigtime_t Duration() const { return fDuration; }  // microseconds
    // Presentation time of every frame, microseconds; filled by Open.
    const std::vector<bigtime_t>& FrameTimes() const { return fTimes; }
    // The frame shown at time: the last whose time is at or before it (0 for earlier times).
    int64 FrameAt(bigtime_t time) const;

private:
    int fWidth = 0;
    int fHeight = 0;
    float fFrameRate = 0;
    int64 fFrames = 0;
    bigtime_t fDuration = 0;
    std::vector<bigtime_t> fTimes;
};

class KitPlayer {
public:
    KitPlayer();
    ~KitPlayer();  // closes the file with the window

    // OpenFile; false when the player refused the clip (its alert is dismissed).
    bool Open(const std::string& path);
    // LvVideoWindow::Step and SeekToTime.
    void Step(int64 frames);
    void SeekToTime(bigtime_t time);

    // The number the video box shows now, read from the picture's pattern; -1 if unreadable.
    int ShownNumber();

private:
    QWidget* VideoBoxWidget();

    LvVideoWindow* fWindow;
    std::string fTitle;
};

}  // namespace lvbench
