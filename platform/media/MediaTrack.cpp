#include <media/MediaTrack.h>

#include <track/MediaTrackBackend.h>

BMediaTrack::BMediaTrack(BPrivate::MediaTrackBackend* backend)
    :
    fBackend(backend)
{
}

BMediaTrack::~BMediaTrack()
{
    delete fBackend;
}

status_t BMediaTrack::InitCheck() const
{
    return fBackend->InitCheck();
}

status_t BMediaTrack::EncodedFormat(media_format* out) const
{
    return fBackend->EncodedFormat(out);
}

status_t BMediaTrack::DecodedFormat(media_format* inout)
{
    return fBackend->DecodedFormat(inout);
}

status_t BMediaTrack::ReadFrames(void* buffer, int64* frameCount, media_header* header)
{
    return ReadFrames(buffer, frameCount, header, nullptr);
}

status_t BMediaTrack::ReadFrames(void* buffer, int64* frameCount, media_header* header,
    media_decode_info* info)
{
    const status_t status = fBackend->ReadFrames(buffer, frameCount, header, info);
    // The first frame shown (not one consumed unshown on the way to it) puts the track in use:
    // its file is indexed on from then, the reads before it having had the disk to themselves.
    if (buffer != nullptr && (info == nullptr || info->time_to_decode != 0))
        fBackend->InUse();
    return status;
}

status_t BMediaTrack::SeekToFrame(int64* frame, int32 flags)
{
    return fBackend->SeekToFrame(frame, flags);
}

status_t BMediaTrack::SeekToTime(bigtime_t* time, int32 flags)
{
    return fBackend->SeekToTime(time, flags);
}

int64 BMediaTrack::CurrentFrame() const
{
    return fBackend->CurrentFrame();
}

int64 BMediaTrack::CountFrames() const
{
    return fBackend->CountFrames();
}

bigtime_t BMediaTrack::CurrentTime() const
{
    return fBackend->CurrentTime();
}

bigtime_t BMediaTrack::Duration() const
{
    return fBackend->Duration();
}
