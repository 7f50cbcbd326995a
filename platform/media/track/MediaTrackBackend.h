// Private to the media kit: BMediaTrack's back end, on FFmpeg. Only the kit's .cpp files
// include this header.
#pragma once

#include <common/FfmpegPointers.h>
#include <track/MediaFileBackend.h>
#include <index/FrameIndex.h>

#include <media/MediaDefs.h>
#include <media/MediaFormats.h>
#include <support/SupportDefs.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace BPrivate {

class AudioReadAhead;
class AudioTrackBackend;
class VideoTrackBackend;

// BMediaTrack's back end: the one lock that serialises a track's calls, and what never changes
// after opening (status, kind, formats, index), which is read without that lock.
class MediaTrackBackend {
public:
    // An audio track decodes ahead on a thread of its own (AudioReadAhead) once negotiated.
    MediaTrackBackend(MediaFileBackend* file, int stream);
    ~MediaTrackBackend();

    status_t InitCheck() const;
    status_t EncodedFormat(media_format* out) const;
    status_t DecodedFormat(media_format* inout);
    status_t ReadFrames(void* buffer, int64* frameCount, media_header* header,
        media_decode_info* info);
    status_t SeekToFrame(int64* frame, int32 flags);
    status_t SeekToTime(bigtime_t* time, int32 flags);
    int64 CurrentFrame() const;
    int64 CountFrames() const;
    bigtime_t CurrentTime() const;
    bigtime_t Duration() const;
    // A user's read showed a frame of the track: the rest of its file may be indexed now; any
    // thread.
    void InUse();
    // Ends the track's waits for its file's index, for good (the kit's own decoders of a track
    // that goes away); any thread.
    void CancelWaits();

private:
    // Set by the constructor, then never changed: read without fLock.
    status_t fStatus;
    media_type fKind;  // B_MEDIA_ENCODED_VIDEO, B_MEDIA_ENCODED_AUDIO or B_MEDIA_UNKNOWN_TYPE
    media_format fEncoded;
    CodecParametersPtr fParameters;  // as probed by the file
    // Its waits for a growing index are cancelled when the track goes (CancelWaits).
    std::unique_ptr<FrameIndex> fIndex;
    MediaFileBackend* fFile;
    int fStream;

    // Serialises every call that reads, seeks or negotiates, whichever thread makes it (the
    // window's, the video, slider and sound threads); guards everything below but fCurrent.
    mutable std::mutex fLock;
    bool fNegotiated;
    std::unique_ptr<VideoTrackBackend> fVideo;  // the stream's kind has one of them
    std::unique_ptr<AudioTrackBackend> fAudio;
    // Audio decoded ahead: while present, audio reads with a buffer are served by it and
    // fAudio's decoder is not used for them. Its calls are made with fLock held; it has a lock
    // of its own, which its thread takes.
    std::unique_ptr<AudioReadAhead> fReadAhead;

    // Atomic: the next frame ReadFrames delivers. Written under fLock; read without it by
    // CurrentFrame and CurrentTime, which then give the position before or after a concurrent
    // call.
    std::atomic<int64_t> fCurrent;
};

}  // namespace BPrivate
