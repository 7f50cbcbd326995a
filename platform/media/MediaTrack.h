// One stream of a media file: its formats, decoding, and positioning by frame or time.
#pragma once

#include <media/MediaDefs.h>
#include <media/MediaFormats.h>
#include <support/SupportDefs.h>

class BMediaFile;

namespace BPrivate {
class MediaTrackBackend;
}

// Tracks are made by BMediaFile::TrackAt and belong to the file; give them back with
// BMediaFile::ReleaseTrack. Every public call may come from any thread: the calls of one
// track are serialised by a mutex inside it. Two tracks of one file are independent.
//
// Frames: video frame n is the n-th picture in presentation order, counted from 0; an audio
// frame is one sample frame. Times are microseconds from the start of the track (frame 0 is
// time 0).
class BMediaTrack {
public:
    // B_OK when the stream can be demuxed and its frames are counted.
    status_t InitCheck() const;

    // The stream's format as stored: B_MEDIA_ENCODED_VIDEO, B_MEDIA_ENCODED_AUDIO or
    // B_MEDIA_UNKNOWN_TYPE for any other stream.
    status_t EncodedFormat(media_format* out) const;

    // Negotiates the format ReadFrames delivers. The caller sets type (and, for video,
    // u.raw_video.display.format); the record comes back completed. Video: B_RGB32, or
    // B_RGBA32 when the source has alpha; anything else is refused with B_MEDIA_BAD_FORMAT,
    // and the record then describes what would be accepted. Audio: interleaved float at the
    // source's rate and channel count, little-endian, buffer_size chosen by the track.
    // B_MEDIA_NO_HANDLER when there is no decoder for the stream. Video field_rate is frames
    // per second; NTSC-style rates (n * 1000 / 1001) come as their usual decimal value
    // (29.97f, 23.976f, 59.94f). interlace is fields per frame (1 progressive).
    status_t DecodedFormat(media_format* inout);

    // Delivers the next frame (video: one picture; audio: one buffer of buffer_size bytes)
    // into buffer and advances. *frameCount is set to the frames delivered. After the last
    // frame: B_LAST_BUFFER_ERROR with *frameCount 0; a video buffer is then left as it was,
    // an audio buffer is filled with silence. A short last audio buffer is padded with
    // silence. Needs a successful DecodedFormat first (B_NO_INIT otherwise).
    status_t ReadFrames(void* buffer, int64* frameCount, media_header* header = NULL);
    // As above; with info->time_to_decode == 0 the frame is consumed without writing buffer.
    status_t ReadFrames(void* buffer, int64* frameCount, media_header* header,
        media_decode_info* info);

    // Position on a frame; *frame is set to the frame reached, which the next ReadFrames
    // delivers. Video: flags 0 reach *frame itself, decoded from its keyframe by the track
    // before the call returns (where damaged data does not let it decode, the nearest frame of
    // its group that does); B_MEDIA_SEEK_CLOSEST_BACKWARD reaches the nearest keyframe at or
    // before *frame, B_MEDIA_SEEK_CLOSEST_FORWARD the nearest at or after it (the last
    // keyframe when there is none). Audio: every sample frame can be reached. Targets outside
    // the track are clamped to it.
    status_t SeekToFrame(int64* frame, int32 flags = 0);
    // As SeekToFrame, by time in microseconds: with flags 0, on the frame shown at *time (the
    // last whose presentation time is at or before it; the first frame for earlier times).
    // *time is set to the presentation time of the frame reached.
    status_t SeekToTime(bigtime_t* time, int32 flags = 0);

    int64 CurrentFrame() const;   // number of the frame the next ReadFrames delivers
    int64 CountFrames() const;    // exact number of frames in the track
    bigtime_t CurrentTime() const;  // presentation time of CurrentFrame(), microseconds
    bigtime_t Duration() const;   // microseconds

private:
    friend class BMediaFile;

    explicit BMediaTrack(BPrivate::MediaTrackBackend* backend);
    ~BMediaTrack();
    BMediaTrack(const BMediaTrack&) = delete;
    BMediaTrack& operator=(const BMediaTrack&) = delete;

    BPrivate::MediaTrackBackend* fBackend;
};
