#include "window/LvVideoWindow.h"

#include <app/Application.h>
#include <app/Message.h>
#include <app/Messenger.h>
#include <interface/Alert.h>
#include <interface/MenuItem.h>
#include <interface/Slider.h>
#include <media/MediaDefs.h>
#include <media/MediaTrack.h>
#include <storage/FilePanel.h>

LvVideoWindow::LvVideoWindow(BRect frame)
    : BWindow(frame, "Lumvo Media Player", B_TITLED_WINDOW, B_ASYNCHRONOUS_CONTROLS | B_OUTLINE_RESIZE,
              B_CURRENT_WORKSPACE)
{
    InitializeData();
    CreateInterface();
    fWindowKind = kMainWindow;
}

LvVideoWindow::LvVideoWindow(BRect frame, entry_ref)
    : BWindow(frame, "", B_TITLED_WINDOW, B_ASYNCHRONOUS_CONTROLS | B_OUTLINE_RESIZE, B_CURRENT_WORKSPACE)
{
    InitializeData();
    CreateInterface();
    fWindowKind = kRefWindow;
}

LvVideoWindow::~LvVideoWindow()
{
    // A quit that did not ask QuitRequested (the looper's Quit) still stops playback and
    // releases the file: the playback threads and the sound hook use this object.
    CloseFile();
    delete fSpecialKeysText;
    delete fFileInfoText;
    delete fFilePanel;
    delete fMessenger;
}

void LvVideoWindow::InitializeData()
{
    fAlert = nullptr;
    fFilePanel = nullptr;
    fIsPlaying = false;

    fMediaFile = nullptr;
    fVideoTrack = nullptr;
    fAudioTrack = nullptr;
    fBitmap = nullptr;
    fSoundPlayer = nullptr;
    fFirstAudioReady = false;
    fFrameRate = 0;
    fAudioFrameRate = 0;
    fFramesShown = 0;
    fPlayStartTime = 0;
    fInPoint = 0;
    fOutPoint = 0;

    fStepSize = 5;
    fEnteringStepSize = false;

    fVideoThread = -1;
    fSliderThread = -1;
    fFrameUndrawn = false;
    fJoiningThreads = false;

    for (int32 code = 0; code < kCommandTemplateCount; code++)
        fCommandMessages[code] = new BMessage(uint32(code));
    fQuitMessage = new BMessage(B_QUIT_REQUESTED);
    fMessenger = new BMessenger(nullptr, this);
}

void LvVideoWindow::MessageReceived(BMessage* message)
{
    switch (message->what) {
    case kMsgOpenFile:
        fFilePanel->Show();
        break;
    case kMsgCloseFile:
        CloseFile();
        break;
    case kMsgShowFileInfo:
        RunInfoAlert("File Information", fFileInfoText->String());
        break;
    case kMsgShowSpecialKeys:
        RunInfoAlert("Special Keys", fSpecialKeysText->String());
        break;
    case kMsgSnap25:
        SnapToFrameScale(0.25);
        break;
    case kMsgSnap50:
        SnapToFrameScale(0.5);
        break;
    case kMsgSnap75:
        SnapToFrameScale(0.75);
        break;
    case kMsgSnap100:
        SnapToFrameScale(1.0);
        break;
    case kMsgSnap150:
        SnapToFrameScale(1.5);
        break;
    case kMsgSnap200:
        SnapToFrameScale(2.0);
        break;
    case kMsgSnap400:
        SnapToFrameScale(4.0);
        break;
    case kMsgConstrainProportions:
        fConstrainItem->SetMarked(!fConstrainItem->IsMarked());
        break;
    case kMsgPlayStop:
        if (fIsPlaying)
            Stop();
        else
            Play();
        break;
    case kMsgStepForward:
        Step(int64(fStepSize));
        break;
    case kMsgStepBackward:
        Step(-int64(fStepSize));
        break;
    case kMsgSetInPoint:
        SetCurrentAsInPoint();
        break;
    case kMsgSetOutPoint:
        SetCurrentAsOutPoint();
        break;
    case kMsgSeekToSlider:
        SeekToSliderPosition();
        break;
    case kMsgKeyPressed: {
        // Only the key-capturing view sends this code, always with the field; a message without
        // it carries no key and is ignored.
        int8 key;
        if (message->FindInt8("KeyPressed", &key) == B_OK)
            HandleKeyInput(char(key));
        break;
    }
    case B_MEDIA_FRAME_COUNTS_KNOWN:
        // The length that OpenFile showed was the media kit's estimate (a long file is indexed
        // after it opened): the slider shows the exact one now, as OpenFile sets it. A label
        // that OpenFile did not set (no complete open) stays as it is, and so does the step size
        // being typed, whose end shows the length again.
        if (BMediaTrack* track = TimelineTrack();
            track != nullptr && !fEnteringStepSize && fPositionSlider->Label()[0] != '\0')
            fPositionSlider->SetLabel(FramesToString(track->CountFrames()).String());
        break;
    case B_REFS_RECEIVED: {
        entry_ref ref;
        if (message->FindRef("refs", 0, &ref) == B_OK)
            OpenFile(ref);
        break;
    }
    default:
        BWindow::MessageReceived(message);
        break;
    }
}

void LvVideoWindow::RunInfoAlert(const char* title, const char* text)
{
    fAlert = new BAlert(title, text, "Okay", nullptr, nullptr, B_WIDTH_AS_USUAL, B_INFO_ALERT);
    fAlert->Go();
    fAlert = nullptr;
}

BMediaTrack* LvVideoWindow::TimelineTrack() const
{
    return fVideoTrack != nullptr ? fVideoTrack : fAudioTrack;
}

bool LvVideoWindow::QuitRequested()
{
    CloseFile();
    if (fWindowKind == kMainWindow && be_app->LockLooper()) {
        be_app->Quit();
        be_app->UnlockLooper();
    }
    return true;
}
