/*
 * Walks the file's tracks once, in index order, and gives a usable one to the video slot, the
 * audio slot or back to the file.
 */
#include "media/TrackChoice.h"

#include <media/MediaFile.h>
#include <media/MediaTrack.h>

void ChooseTracks(BMediaFile* file, BMediaTrack** video, BMediaTrack** audio)
{
    *video = nullptr;
    *audio = nullptr;
    for (int32 index = 0; index < file->CountTracks(); index++) {
        BMediaTrack* track = file->TrackAt(index);
        if (track == nullptr || track->InitCheck() != B_OK)
            continue;
        media_format format;
        track->EncodedFormat(&format);
        // A second video track fails both tests and is released.
        if (*video == nullptr && format.IsVideo())
            *video = track;
        else if (*audio == nullptr && format.IsAudio())
            *audio = track;
        else
            file->ReleaseTrack(track);
    }
}
