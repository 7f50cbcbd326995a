// The player window: owns all player state and dispatches every command.
#pragma once

#include <interface/Window.h>
#include <kernel/OS.h>
#include <storage/Entry.h>
#include <support/String.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

class BAlert;
class BBitmap;
class BBox;
class BButton;
class BFilePanel;
class BMediaFile;
class BMediaTrack;
class BMenuItem;
class BMessage;
class BMessenger;
class BSlider;
class BSoundPlayer;
class BStringView;
class LvVideoBox;
struct media_raw_audio_format;

// Command codes, numbered from 0 without gaps; the window kinds continue the numbering.
enum : uint32 {
    kMsgOpenFile = 0,
    kMsgCloseFile,
    kMsgShowFileInfo,
    kMsgShowSpecialKeys,
    kMsgSnap25,
    kMsgSnap50,
    kMsgSnap75,
    kMsgSnap100,
    kMsgSnap150,
    kMsgSnap200,
    kMsgSnap400,
    kMsgConstrainProportions,
    kMsgPlayStop,
    kMsgStepForward,
    kMsgStepBackward,
    kMsgSetInPoint,
    kMsgSetOutPoint,
    kMsgSeekToSlider,
    kMsgKeyPressed,
    kMainWindow,
    kRefWindow,
};

// Number of command codes that have a message template (0 to 17).
constexpr int32 kCommandTemplateCount = kMsgKeyPressed;

class LvVideoWindow : public BWindow {
public:
    explicit LvVideoWindow(BRect frame);
    LvVideoWindow(BRect frame, entry_ref ref);
    virtual ~LvVideoWindow();

    virtual void MessageReceived(BMessage* message);
    virtual bool QuitRequested();
    virtual void FrameResized(float width, float height);

    void InitializeData();
    void CreateInterface();

    // Scaling: window thread, window locked.
    void SnapToFrameScale(float scale);
    float GetMinFrameScale();
    float GetCurrentFrameScale();
    bool IsFrameProportional();

    void HandleKeyInput(char key);

    bool OpenFile(entry_ref ref);
    void CloseFile();

    void Play();
    void Stop();
    void Step(int64 frames);
    void SeekToTime(int64 time);
    void SeekToFrame(int64 frame, bool forward);
    void SeekToSliderPosition();

    // Thread entries; the argument is the window.
    static int32 Update(void* window);
    static int32 PlayVideo(void* window);
    static void AudioBufferHook(void* cookie, void* buffer, size_t size, const media_raw_audio_format& format);
    // The audio track's next buffer into buffer (size bytes in format); silence where the read
    // delivered less.
    void ReadAudioBuffer(void* buffer, size_t size, const media_raw_audio_format& format);

    void DisplayNextFrame();
    void DropNextFrame();

    void SetCurrentAsInPoint();
    void SetCurrentAsOutPoint();
    void SetInPoint(int64 frame);
    void SetOutPoint(int64 frame);
    void UpdateInterfaceInfo();

    BString FramesToString(int64 frames);

private:
    // Runs a modal information alert with the one button "Okay", held in fAlert while it shows.
    void RunInfoAlert(const char* title, const char* text);
    // The track that positions count in: the video track, else the audio track; NULL without
    // either.
    BMediaTrack* TimelineTrack() const;

    // Playback threads. LockForPlayback takes the window lock: at once on the window's thread;
    // on a playback thread in short tries, giving up when playback has stopped (or, with
    // untilJoined, only when the window's thread waits for the thread to end), so that a thread
    // can always leave while the window's thread holds the lock and waits for it.
    bool LockForPlayback(bool untilJoined = false);
    // Window's thread: waits until both playback threads have ended, then draws the frame the
    // video thread read last if it could not; false when there were none to wait for.
    bool WaitForPlaybackThreads();
    // Sleeps for the given microseconds, waking early when playback stops.
    void SleepWhilePlaying(bigtime_t microseconds);
    bool OnPlaybackThread() const;
    // The two halves of DisplayNextFrame (video track present): the next frame into fBitmap,
    // without the window lock; then fBitmap drawn into the video box under it.
    void ReadNextFrame();
    void DrawReadFrame();
    // The clock that paces the video thread, microseconds: the sound player's PerformanceTime
    // with sound, system_time() without.
    bigtime_t PlaybackClock();
    // Window's thread, stopped: hands the bitmap a step or seek has just drawn to the video box.
    void KeepShownFrameInBox();

    BMessage* fCommandMessages[kCommandTemplateCount];
    BMessage* fQuitMessage;
    BMessenger* fMessenger;
    BButton* fStepBackwardButton;
    BButton* fStepForwardButton;
    BButton* fPlayButton;
    BButton* fInPointButton;
    BButton* fOutPointButton;
    BSlider* fPositionSlider;
    BStringView* fPositionView;
    BStringView* fInPointView;
    BStringView* fOutPointView;
    BMenuItem* fConstrainItem;
    LvVideoBox* fVideoBox;
    BBox* fControlBox;
    BBox* fInfoBox;
    BAlert* fAlert;
    BFilePanel* fFilePanel;
    BString* fSpecialKeysText;
    BString* fFileInfoText;
    std::atomic<bool> fIsPlaying;
    BMediaFile* fMediaFile;
    BMediaTrack* fVideoTrack;
    BMediaTrack* fAudioTrack;
    float fFrameRate;
    BBitmap* fBitmap;
    int64 fFramesShown;
    int64 fPlayStartTime;
    BSoundPlayer* fSoundPlayer;
    float fAudioFrameRate;
    // The first buffer of a playback's sound, read by Play (where the read waits for it to be
    // decoded) and handed to the device by the hook's first call after it; one buffer of the
    // sound player's buffer_size. Written by the window's thread while the hook does not run
    // (has-data off), then fFirstAudioReady is set before has-data goes on.
    std::vector<uint8> fFirstAudio;
    std::atomic<bool> fFirstAudioReady;
    int64 fInPoint;
    int64 fOutPoint;
    int32 fWindowKind;
    int32 fStepSize;
    int32 fSavedStepSize;
    bool fEnteringStepSize;

    // Playback thread bookkeeping: ids written by the window's thread only; fJoiningThreads is
    // set while the window's thread waits for them. fWake wakes a sleeping playback thread when
    // playback stops.
    thread_id fVideoThread;
    thread_id fSliderThread;
    std::atomic<bool> fJoiningThreads;
    // The video thread read a frame into fBitmap and could not take the lock to draw it.
    std::atomic<bool> fFrameUndrawn;
    std::mutex fWakeLock;
    std::condition_variable fWake;
};
