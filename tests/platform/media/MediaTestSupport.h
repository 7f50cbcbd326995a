// Helpers shared by the media kit tests.
#pragma once

#include <Fixtures.h>
#include <media/MediaFile.h>
#include <media/MediaTrack.h>
#include <storage/Entry.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace mediatest {

using lvfixtures::Clip;
using lvfixtures::FixturePath;

inline std::unique_ptr<BMediaFile> OpenClip(Clip clip)
{
    entry_ref ref(FixturePath(clip));
    return std::make_unique<BMediaFile>(&ref);
}

// A video track negotiated to B_RGB32 (or B_RGBA32 when asked), with a frame buffer.
struct VideoReader {
    std::unique_ptr<BMediaFile> file;
    BMediaTrack* track = nullptr;
    media_format format;
    std::vector<uint8> buffer;

    VideoReader(Clip clip, int32 trackIndex, color_space space = B_RGB32)
        : VideoReader(FixturePath(clip), trackIndex, space)
    {
    }

    VideoReader(const char* path, int32 trackIndex, color_space space = B_RGB32)
    {
        entry_ref ref(path);
        file = std::make_unique<BMediaFile>(&ref);
        if (file->InitCheck() != B_OK)
            return;
        track = file->TrackAt(trackIndex);
        if (track == nullptr || track->InitCheck() != B_OK)
            return;
        format.type = B_MEDIA_RAW_VIDEO;
        format.u.raw_video.display.format = space;
        if (track->DecodedFormat(&format) != B_OK) {
            track = nullptr;
            return;
        }
        buffer.assign(size_t(format.u.raw_video.display.bytes_per_row) * format.Height(), 0);
    }

    bool Ok() const { return track != nullptr; }

    // Number shown by the next frame; -2 when the read fails, -1 when unreadable.
    int ReadNumber()
    {
        int64 count = 0;
        if (track->ReadFrames(buffer.data(), &count, NULL) != B_OK || count != 1)
            return -2;
        return lvfixtures::ReadFrameNumber(buffer.data(), int(format.Width()),
            int(format.Height()), int(format.u.raw_video.display.bytes_per_row));
    }

    // Consumes the next frame without showing it, as the player's drop does.
    status_t Drop()
    {
        int64 count = 0;
        media_decode_info info;
        info.time_to_decode = 0;
        return track->ReadFrames(buffer.data(), &count, NULL, &info);
    }
};

// Number of the first track whose encoded format is of the given kind; -1 if none.
inline int32 FirstTrackOf(BMediaFile& file, bool video)
{
    for (int32 i = 0; i < file.CountTracks(); i++) {
        BMediaTrack* track = file.TrackAt(i);
        media_format format;
        bool match = track != nullptr && track->EncodedFormat(&format) == B_OK
            && (video ? format.IsVideo() : format.IsAudio());
        if (track != nullptr)
            file.ReleaseTrack(track);
        if (match)
            return i;
    }
    return -1;
}

}  // namespace mediatest
