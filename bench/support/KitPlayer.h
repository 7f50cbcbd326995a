// The player's use of the media kit without the window: a video track (and the audio track,
// which follows the video's time) opened as OpenFile opens them, a B_RGB32 buffer the size of
// the frame bitmap, and the stepping and seeking patterns of playback/Navigation.cpp.
#pragma once

#include <media/MediaFile.h>
#include <media/MediaTrack.h>
#include <support/SupportDefs.h>

#include <memory>
#include <string>
#include <vector>

namespace lvbench {

class KitPlayer {
public:
    KitPlayer() = default;
    ~KitPlayer();

    // BMediaFile, the first video and audio tracks, DecodedFormat for both; false on failure.
    bool Open(const std::string& path);

    // As LvVideoWindow::SeekToFrame: SeekToFrame(frame, 0); when that did not land on frame,
    // SeekToFrame(frame, B_MEDIA_SEEK_CLOSEST_BACKWARD) and one unshown ReadFrames
    // (time_to_decode 0) for every frame in between; then one full ReadFrames into the buffer,
    // and the audio track sought to the video's time. Returns the frame number the read
    // delivered (from its media_header), -1 on failure.
    int64 ShowFrame(int64 frame);
    // As LvVideoWindow::Step: ShowFrame(CurrentFrame() + frames - 1).
    int64 Step(int64 frames);
    // As LvVideoWindow::SeekToTime: SeekToTime at flag 0, one full ReadFrames, SeekToTime
    // again to the time the first landed on, the audio track to that time. Returns the frame
    // delivered, -1 on failure.
    int64 SeekToTime(bigtime_t time);

    // The number the last delivered picture shows, read from its pattern; -1 if unreadable.
    int ShownNumber() const;

    BMediaTrack* Video() const { return fVideo; }
    BMediaTrack* Audio() const { return fAudio; }
    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    float FrameRate() const { return fFrameRate; }

private:
    std::unique_ptr<BMediaFile> fFile;
    BMediaTrack* fVideo = nullptr;
    BMediaTrack* fAudio = nullptr;
    std::vector<uint8_t> fBuffer;
    int fWidth = 0;
    int fHeight = 0;
    int fBytesPerRow = 0;
    float fFrameRate = 0;
};

}  // namespace lvbench
