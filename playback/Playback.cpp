#include "window/LvVideoWindow.h"

#include "window/LvVideoBox.h"

#include <interface/Bitmap.h>
#include <interface/Button.h>
#include <media/MediaTrack.h>
#include <media/SoundPlayer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

// How long a playback thread waits for the window lock before it looks again whether it
// should leave.
constexpr bigtime_t kLockSliceMicroseconds = 10000;
// Period of the slider thread.
constexpr bigtime_t kSliderPeriodMicroseconds = 200000;
constexpr int64 kMicrosecondsPerSecond = 1000000;
// Waits further from now than this, in microseconds, are out of bigtime_t's range (just under
// INT64_MAX, 9.22e18): they come from a rate that gives no finite schedule.
constexpr double kWaitRangeMicroseconds = 9.2e18;
// A frame whose presentation time lies within this of the nominal rate's schedule is due on
// that schedule: containers round their timestamps (Matroska to whole milliseconds).
constexpr double kScheduleToleranceMicroseconds = 1000;

// Microseconds from the first frame of the playback to the frame `shown` passes later. A
// constant-rate clip keeps the nominal schedule, shown x 1 000 000 / rate; a frame whose own
// presentation time (the track's time of its next frame, minus that of the first) lies
// further from it, as in a clip of variable frame rate, is due at that time instead. Passes
// that read no frame (past the last one, or when the window lock was not taken) follow at the
// nominal period.
double ScheduleOffset(BMediaTrack* track, int64 shown, float rate, int64 startFrame,
    bigtime_t startTime)
{
    const double nominal = double(shown * kMicrosecondsPerSecond) / double(rate);
    const int64 unread = shown - (track->CurrentFrame() - startFrame);
    double own = double(track->CurrentTime() - startTime);
    if (unread != 0)
        own += double(unread * kMicrosecondsPerSecond) / double(rate);
    if (std::isfinite(nominal) && std::fabs(own - nominal) <= kScheduleToleranceMicroseconds)
        return nominal;
    return own;
}

}  // namespace

bool LvVideoWindow::OnPlaybackThread() const
{
    const thread_id self = find_thread(nullptr);
    return self == fVideoThread || self == fSliderThread;
}

bool LvVideoWindow::LockForPlayback(bool untilJoined)
{
    if (!OnPlaybackThread())
        return LockLooper();
    for (;;) {
        if (LockLooperWithTimeout(kLockSliceMicroseconds) == B_OK)
            return true;
        if (fJoiningThreads || (!untilJoined && !fIsPlaying))
            return false;
    }
}

void LvVideoWindow::SleepWhilePlaying(bigtime_t microseconds)
{
    if (microseconds <= 0)
        return;
    std::unique_lock<std::mutex> lock(fWakeLock);
    fWake.wait_for(lock, std::chrono::microseconds(microseconds), [this] { return !fIsPlaying; });
}

bool LvVideoWindow::WaitForPlaybackThreads()
{
    if (fVideoThread < 0 && fSliderThread < 0)
        return false;
    fJoiningThreads = true;
    status_t result;
    if (fVideoThread >= 0)
        wait_for_thread(fVideoThread, &result);
    if (fSliderThread >= 0)
        wait_for_thread(fSliderThread, &result);
    fVideoThread = -1;
    fSliderThread = -1;
    fJoiningThreads = false;
    if (fFrameUndrawn.exchange(false) && fBitmap != nullptr)
        fVideoBox->DrawBitmap(fBitmap, fVideoBox->Bounds());
    // A stop made on the slider thread may have had to leave the label to us.
    if (!fIsPlaying)
        fPlayButton->SetLabel("Play");
    return true;
}

void LvVideoWindow::Play()
{
    if (fIsPlaying)
        return;
    if (fSoundPlayer == nullptr && fVideoTrack == nullptr)
        return;
    // Threads of an earlier playback leave first: never two video threads at once.
    WaitForPlaybackThreads();

    // While playing, only the video thread uses the bitmap (it reads frames into it without the
    // window lock); the video box shows what the thread draws.
    fVideoBox->fBitmap = nullptr;
    fIsPlaying = true;
    if (fSoundPlayer != nullptr && fAudioTrack != nullptr && fVideoTrack != nullptr) {
        // The sound starts where the picture does: the hook read past what was heard before the
        // last stop, and the video thread may have read a frame after it.
        bigtime_t time = fVideoTrack->CurrentTime();
        fAudioTrack->SeekToTime(&time, 0);
    }
    if (fSoundPlayer != nullptr) {
        // The first buffer is read here, where the read waits for the track to decode it: read
        // by the hook on the device's thread, a buffer not decoded yet is silence (on a busy
        // machine right after a seek), and the start of the sound would be lost.
        ReadAudioBuffer(fFirstAudio.data(), fFirstAudio.size(), fSoundPlayer->Format());
        fFirstAudioReady = true;
        fSoundPlayer->SetHasData(true);
    }

    if (fVideoTrack != nullptr) {
        // With sound, the picture starts when the clip's first sample is heard: the hook's
        // first buffer goes out at the device's next period and is heard its latency later.
        fPlayStartTime = fSoundPlayer != nullptr ? fSoundPlayer->DataStartTime() : system_time();
        fFramesShown = 0;
        fVideoThread = spawn_thread(PlayVideo, "PlayVideo", B_REAL_TIME_DISPLAY_PRIORITY, this);
        resume_thread(fVideoThread);
    }
    fSliderThread = spawn_thread(Update, "UpdateSlider", B_NORMAL_PRIORITY, this);
    resume_thread(fSliderThread);

    if (LockLooper()) {
        fPlayButton->SetLabel("Stop");
        UnlockLooper();
    }
}

void LvVideoWindow::Stop()
{
    const bool stopped = fIsPlaying.exchange(false);
    if (stopped) {
        {
            std::lock_guard<std::mutex> lock(fWakeLock);
        }
        fWake.notify_all();
        if (fSoundPlayer != nullptr)
            fSoundPlayer->SetHasData(false);

        if (LockForPlayback(true)) {
            fPlayButton->SetLabel("Play");
            UnlockLooper();
        }
        // The box may draw the bitmap from now on: on the window's thread nothing is drawn
        // before the video thread has ended; at the end of the clip that thread has read its
        // last frame.
        fVideoBox->fBitmap = fBitmap;
    }
    // The slider thread's last refresh can be a period old, and the video thread may read on
    // after it: the position is shown again once the threads that move it have ended.
    if (!OnPlaybackThread()) {
        // On the window's thread the threads are gone when Stop returns, so that a step, seek or
        // close that follows is the only user of the tracks.
        if (WaitForPlaybackThreads())
            UpdateInterfaceInfo();
    } else if (stopped) {
        // The slider thread at the end of the media cannot wait for itself, only for the video
        // thread. When the window's thread is already waiting for it, the wait returns at once
        // and the window's thread shows the position itself afterwards.
        if (fVideoThread >= 0) {
            status_t result;
            wait_for_thread(fVideoThread, &result);
        }
        UpdateInterfaceInfo();
    }
}

int32 LvVideoWindow::PlayVideo(void* cookie)
{
    LvVideoWindow* window = static_cast<LvVideoWindow*>(cookie);
    const int64 startFrame = window->fVideoTrack->CurrentFrame();
    const bigtime_t startTime = window->fVideoTrack->CurrentTime();
    // The first frame is due when playback begins: with sound, when its first sample is heard.
    // It is read and converted meanwhile, so that it is drawn on time and the frames after it
    // keep their schedule (read after the wait, a large frame made the second one late).
    window->ReadNextFrame();
    bool readAhead = true;  // fBitmap holds the next frame, read and not drawn yet
    window->SleepWhilePlaying(window->fPlayStartTime - window->PlaybackClock());
    bool drawNext = true;
    while (window->fIsPlaying) {
        if (drawNext) {
            if (!readAhead)
                window->ReadNextFrame();
            window->DrawReadFrame();
        } else {
            window->DropNextFrame();
            drawNext = true;
        }
        readAhead = false;
        window->fFramesShown++;

        const bigtime_t now = window->PlaybackClock();
        const double due = double(window->fPlayStartTime)
            + ScheduleOffset(window->fVideoTrack, window->fFramesShown, window->fFrameRate,
            startFrame, startTime);
        const double late = due - double(now);
        // A rate that gives no finite schedule plays without waiting.
        const bigtime_t wait = std::isfinite(late) && std::fabs(late) < kWaitRangeMicroseconds
            ? bigtime_t(late)
            : 0;
        window->SleepWhilePlaying(wait);
        if (wait < 0)
            drawNext = false;
    }
    // Stopped before the first frame was due: the window's thread draws it once this thread
    // has ended, so that the picture shows the frame before the position.
    if (readAhead)
        window->fFrameUndrawn = true;
    return 0;
}

int32 LvVideoWindow::Update(void* cookie)
{
    LvVideoWindow* window = static_cast<LvVideoWindow*>(cookie);
    while (window->fIsPlaying) {
        window->UpdateInterfaceInfo();
        if (window->fVideoTrack != nullptr) {
            if (window->fVideoTrack->CurrentFrame() >= window->fVideoTrack->CountFrames())
                window->Stop();
        } else if (window->fAudioTrack != nullptr) {
            if (window->fAudioTrack->CurrentTime() >= window->fAudioTrack->Duration())
                window->Stop();
        }
        window->SleepWhilePlaying(kSliderPeriodMicroseconds);
    }
    return 0;
}

void LvVideoWindow::AudioBufferHook(void* cookie, void* buffer, size_t size, const media_raw_audio_format& format)
{
    LvVideoWindow* window = static_cast<LvVideoWindow*>(cookie);
    if (window->fFirstAudioReady.exchange(false)) {
        const size_t ready = std::min(size, window->fFirstAudio.size());
        std::memcpy(buffer, window->fFirstAudio.data(), ready);
        std::memset(static_cast<uint8*>(buffer) + ready, 0, size - ready);
        return;
    }
    window->ReadAudioBuffer(buffer, size, format);
}

void LvVideoWindow::ReadAudioBuffer(void* buffer, size_t size, const media_raw_audio_format& format)
{
    if (fAudioTrack == nullptr)
        return;
    int64 count = 0;
    fAudioTrack->ReadFrames(buffer, &count, nullptr);
    // What the read did not deliver is silence, never the previous buffer.
    const size_t frameBytes = size_t(format.channel_count) * (format.format & media_raw_audio_format::B_AUDIO_SIZE_MASK);
    const size_t delivered = count > 0 && frameBytes > 0 ? size_t(count) * frameBytes : 0;
    if (delivered < size)
        std::memset(static_cast<char*>(buffer) + delivered, 0, size - delivered);
}

void LvVideoWindow::DisplayNextFrame()
{
    if (fVideoTrack == nullptr)
        return;
    ReadNextFrame();
    DrawReadFrame();
}

void LvVideoWindow::ReadNextFrame()
{
    // The frame is read before the window lock is taken, so that keys, menus and resizes wait
    // only for the drawing: while playing, only the video thread touches the bitmap.
    int64 count = 0;
    fVideoTrack->ReadFrames(fBitmap->Bits(), &count, nullptr);
}

void LvVideoWindow::DrawReadFrame()
{
    // A frame read is drawn: the lock is given up only when the window's thread waits for this
    // one to end, which then draws it.
    if (!LockForPlayback(true)) {
        fFrameUndrawn = true;
        return;
    }
    fVideoBox->DrawBitmap(fBitmap, fVideoBox->Bounds());
    UnlockLooper();
}

bigtime_t LvVideoWindow::PlaybackClock()
{
    return fSoundPlayer != nullptr ? fSoundPlayer->PerformanceTime() : system_time();
}

void LvVideoWindow::DropNextFrame()
{
    if (fVideoTrack == nullptr)
        return;
    int64 count = 0;
    media_decode_info info;
    info.time_to_decode = 0;
    fVideoTrack->ReadFrames(fBitmap->Bits(), &count, nullptr, &info);
}
