/*
 * Opens a media file into the window and takes it down again. Opening first closes whatever was
 * open, then picks the tracks, negotiates a raw format for each, builds the bitmap and sound
 * player from the negotiated formats, and fills in the information text, title and slider. Closing
 * runs the other way: playback has to end before the bitmap, tracks and player it uses are
 * released, and the file goes last. Both sides share the window's member pointers, where null
 * means there is nothing to release.
 */
#include "window/LvVideoWindow.h"

#include "media/TrackChoice.h"
#include "window/LvVideoBox.h"

#include <interface/Alert.h>
#include <interface/Bitmap.h>
#include <interface/Slider.h>
#include <interface/StringView.h>
#include <media/MediaFile.h>
#include <media/MediaTrack.h>
#include <media/SoundPlayer.h>
#include <storage/Path.h>

#include <cstdio>

// False does not always mean that no file is open. After a failed InitCheck() fMediaFile is null
// again, but after a codec or sound player failure it stays set, along with any video track and
// bitmap already prepared, until the next CloseFile() releases them.
bool LvVideoWindow::OpenFile(entry_ref ref)
{
    CloseFile();

    fMediaFile = new BMediaFile(&ref);
    if (fMediaFile->InitCheck() != B_OK) {
        RunInfoAlert("File Error...", "Cannot read this file format!");
        delete fMediaFile;
        // CloseFile() takes a non-null fMediaFile as the sign that there is something to close.
        fMediaFile = nullptr;
        return false;
    }

    ChooseTracks(fMediaFile, &fVideoTrack, &fAudioTrack);

    fFileInfoText->SetTo("File Information: \n\n");

    if (fVideoTrack != nullptr)
        printf("Found video track...\n");
    if (fAudioTrack != nullptr)
        printf("Found audio track...\n");
    fflush(stdout);

    if (fVideoTrack != nullptr) {
        media_format format;
        format.type = B_MEDIA_RAW_VIDEO;
        // The format with alpha is tried first; B_RGB32 is asked for only when the track refuses
        // it.
        format.u.raw_video.display.format = B_RGBA32;
        if (fVideoTrack->DecodedFormat(&format) != B_OK) {
            format.u.raw_video.display.format = B_RGB32;
            if (fVideoTrack->DecodedFormat(&format) != B_OK) {
                RunInfoAlert("Codec Error...", "Cannot find an appropriate video codec!");
                fMediaFile->ReleaseTrack(fVideoTrack);
                // Cleared so that CloseFile() does not release the same track a second time.
                fVideoTrack = nullptr;
                return false;
            }
        }
        // BRect includes its right and bottom edges, hence the - 1: a 1920 x 1080 picture gets the
        // bounds 0, 0, 1919, 1079. The color space is whichever of the two requests succeeded.
        fBitmap = new BBitmap(BRect(0, 0, float(format.Width()) - 1, float(format.Height()) - 1),
                              format.ColorSpace(), false, false);
        fFrameRate = format.u.raw_video.field_rate;

        const media_raw_video_format& video = format.u.raw_video;
        *fFileInfoText << "Video Track:\n";
        *fFileInfoText << "\tWidth: " << format.Width() << "\n";
        *fFileInfoText << "\tHeight: " << format.Height() << "\n";
        *fFileInfoText << "\tField Rate: " << video.field_rate << "\n";
        *fFileInfoText << "\tFields per Frame: " << video.interlace << "\n";
        *fFileInfoText << "\tPixel Aspect Ratio (W/H): " << uint32(video.pixel_width_aspect) << "/"
                       << uint32(video.pixel_height_aspect) << "\n\n";
    }

    if (fAudioTrack != nullptr) {
        media_format format;
        format.type = B_MEDIA_RAW_AUDIO;
        if (fAudioTrack->DecodedFormat(&format) != B_OK) {
            RunInfoAlert("Codec Error...", "Cannot find an appropriate audio codec!");
            fMediaFile->ReleaseTrack(fAudioTrack);
            fAudioTrack = nullptr;
            return false;
        }
        media_raw_audio_format audio;
        audio.frame_rate = format.u.raw_audio.frame_rate;
        audio.channel_count = format.u.raw_audio.channel_count;
        audio.format = format.u.raw_audio.format;
        audio.byte_order = format.u.raw_audio.byte_order;
        audio.buffer_size = format.u.raw_audio.buffer_size;

        fSoundPlayer = new BSoundPlayer(&audio, "Audio Player", AudioBufferHook, nullptr, this);
        if (fSoundPlayer->InitCheck() != B_OK) {
            // A player that failed its check is never used: it goes at once.
            delete fSoundPlayer;
            fSoundPlayer = nullptr;
            RunInfoAlert("Player Error...", "Cannot initialize audio player!");
            fMediaFile->ReleaseTrack(fAudioTrack);
            fAudioTrack = nullptr;
            return false;
        }
        // Sized by the player's own format, which need not equal the buffer size requested above.
        fFirstAudio.assign(fSoundPlayer->Format().buffer_size, 0);
        fSoundPlayer->Start();
        // The player is started here but marked as having no data, so opening a file does not yet
        // play sound.
        fSoundPlayer->SetHasData(false);
        fAudioFrameRate = format.u.raw_audio.frame_rate;

        *fFileInfoText << "Audio Track:\n";
        *fFileInfoText << "\tSample Rate: " << format.u.raw_audio.frame_rate << "\n";
        *fFileInfoText << "\tNumber of Channels: " << format.u.raw_audio.channel_count << "\n\n";
    }

    BPath path(&ref);
    SetTitle(path.Path());

    fPositionSlider->SetPosition(0);
    if (BMediaTrack* track = TimelineTrack())
        fPositionSlider->SetLabel(FramesToString(track->CountFrames()).String());

    return true;
}

void LvVideoWindow::CloseFile()
{
    // Makes a repeated call harmless, and lets OpenFile() call this unconditionally.
    if (fMediaFile == nullptr)
        return;

    Stop();
    // Nothing below may be released while a playback thread or the sound hook still uses it.
    WaitForPlaybackThreads();
    if (fSoundPlayer != nullptr)
        fSoundPlayer->Stop(true, true);

    delete fBitmap;
    fBitmap = nullptr;

    if (fVideoTrack != nullptr)
        fMediaFile->ReleaseTrack(fVideoTrack);
    if (fAudioTrack != nullptr)
        fMediaFile->ReleaseTrack(fAudioTrack);
    // OpenFile() can return before it chooses new tracks, so stale pointers here would outlive
    // their file.
    fVideoTrack = nullptr;
    fAudioTrack = nullptr;

    delete fSoundPlayer;
    fSoundPlayer = nullptr;
    fFirstAudio.clear();
    fFirstAudioReady = false;

    // Tracks are released through the file, so it is closed only after both are gone.
    fMediaFile->CloseFile();
    delete fMediaFile;
    fMediaFile = nullptr;

    SetTitle("Lumvo Media Player");

    fVideoBox->fBitmap = nullptr;
    fVideoBox->Invalidate();

    fPositionSlider->SetLabel("");
    fPositionSlider->SetPosition(0);

    fPositionView->SetText("");
    fInPointView->SetText("");
    fOutPointView->SetText("");

    fFileInfoText->SetTo("No file information available!\n\n");

    UpdateIfNeeded();
}
