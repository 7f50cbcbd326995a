#include "KitPlayer.h"

#include "Fixtures.h"

#include <storage/Entry.h>

namespace lvbench {

KitPlayer::~KitPlayer()
{
    if (fFile != nullptr) {
        if (fVideo != nullptr)
            fFile->ReleaseTrack(fVideo);
        if (fAudio != nullptr)
            fFile->ReleaseTrack(fAudio);
    }
}

bool KitPlayer::Open(const std::string& path)
{
    entry_ref ref(path.c_str());
    fFile = std::make_unique<BMediaFile>(&ref);
    if (fFile->InitCheck() != B_OK)
        return false;
    for (int32 i = 0; i < fFile->CountTracks(); i++) {
        BMediaTrack* track = fFile->TrackAt(i);
        if (track == nullptr || track->InitCheck() != B_OK)
            continue;
        media_format encoded;
        track->EncodedFormat(&encoded);
        if (fVideo == nullptr && encoded.IsVideo())
            fVideo = track;
        else if (fAudio == nullptr && encoded.IsAudio())
            fAudio = track;
        else
            fFile->ReleaseTrack(track);
    }
    if (fVideo == nullptr)
        return false;
    media_format format;
    format.type = B_MEDIA_RAW_VIDEO;
    format.u.raw_video.display.format = B_RGB32;
    if (fVideo->DecodedFormat(&format) != B_OK)
        return false;
    fWidth = int(format.Width());
    fHeight = int(format.Height());
    fBytesPerRow = int(format.u.raw_video.display.bytes_per_row);
    fFrameRate = format.u.raw_video.field_rate;
    fBuffer.assign(size_t(fBytesPerRow) * size_t(fHeight), 0);
    if (fAudio != nullptr) {
        media_format audio;
        audio.type = B_MEDIA_RAW_AUDIO;
        if (fAudio->DecodedFormat(&audio) != B_OK) {
            fFile->ReleaseTrack(fAudio);
            fAudio = nullptr;
        }
    }
    return true;
}

int64 KitPlayer::ShowFrame(int64 frame)
{
    if (frame < 0)
        frame = 0;
    const int64 count = fVideo->CountFrames();
    if (count > 0 && frame >= count)
        frame = count - 1;
    int64 reached = frame;
    fVideo->SeekToFrame(&reached, 0);
    if (reached != frame) {
        reached = frame;
        fVideo->SeekToFrame(&reached, B_MEDIA_SEEK_CLOSEST_BACKWARD);
        if (reached > frame)
            return -1;
        for (int64 dropped = reached; dropped < frame; dropped++) {
            int64 frames = 0;
            media_decode_info info;
            info.time_to_decode = 0;
            fVideo->ReadFrames(fBuffer.data(), &frames, nullptr, &info);
        }
    }
    int64 frames = 0;
    media_header header;
    if (fVideo->ReadFrames(fBuffer.data(), &frames, &header) != B_OK || frames != 1)
        return -1;
    if (fAudio != nullptr) {
        bigtime_t time = fVideo->CurrentTime();
        fAudio->SeekToTime(&time, 0);
    }
    return header.frame;
}

int64 KitPlayer::Step(int64 frames)
{
    return ShowFrame(fVideo->CurrentFrame() + frames - 1);
}

int64 KitPlayer::SeekToTime(bigtime_t time)
{
    // The time is written back by each seek and used as written, as the window does.
    fVideo->SeekToTime(&time, 0);
    int64 frames = 0;
    media_header header;
    status_t status = fVideo->ReadFrames(fBuffer.data(), &frames, &header);
    fVideo->SeekToTime(&time, 0);
    if (fAudio != nullptr)
        fAudio->SeekToTime(&time, 0);
    return status == B_OK && frames == 1 ? header.frame : -1;
}

int KitPlayer::ShownNumber() const
{
    return lvfixtures::ReadFrameNumber(fBuffer.data(), fWidth, fHeight, fBytesPerRow);
}

}  // namespace lvbench
