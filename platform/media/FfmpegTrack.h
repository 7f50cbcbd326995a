// Private to the media kit: the FFmpeg back ends of BMediaFile and BMediaTrack. Only the
// kit's .cpp files include this header.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <media/MediaDefs.h>
#include <media/MediaFormats.h>
#include <support/SupportDefs.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace BPrivate {

class AudioReadAhead;

// Bounds on the work of opening a hostile file.
constexpr int64_t kProbeSizeBytes = 5 * 1000 * 1000;
constexpr int64_t kAnalyzeDurationMicroseconds = 5 * 1000 * 1000;
// Decoded pictures kept per video track.
constexpr size_t kFrameCacheBytes = size_t(512) << 20;  // 512 MiB
// Sample frames in one audio buffer of ReadFrames.
constexpr int kAudioBufferFrames = 2048;
// Video frames a track remembers as not decodable.
constexpr size_t kUndeliverableFrames = 65536;
// Largest video picture DecodedFormat accepts: a side of at most 16384 pixels and at most
// 256 MiB in B_RGB32 (8192 x 8192; 8K UHD fits). The caller allocates a buffer of that size for
// the pictures, so a larger size in a damaged header is refused rather than allocated. The
// decoders the kit runs, probing included, refuse pictures of more pixels as well.
constexpr uint32 kMaxPictureSide = 16384;
constexpr uint64_t kMaxPictureBytes = uint64_t(256) << 20;
constexpr int64_t kMaxPicturePixels = int64_t(kMaxPictureBytes / 4);

// Where the samples the decoder outputs for an audio packet lie in the track.
struct AudioPacketPosition {
    int64_t pts;       // the packet's, stream time base
    int64_t position;  // sample frame of the first sample output for the packet
    int64_t skipped;   // leading samples of the packet the decoder drops (priming)
    int64_t samples;   // samples output for the packet
};

// How a stream's frames are numbered: built once per file and shared by its tracks.
struct StreamIndex {
    status_t status = B_NO_INIT;
    AVRational timeBase = {1, 1};
    // Presentation time of frame 0, stream time base (audio: of sample frame 0).
    int64_t startPts = 0;
    // Video frames or audio sample frames in the track.
    int64_t frameCount = 0;
    // Video: frames per second as the container states it; {0, 1} when unknown.
    AVRational frameRate = {0, 1};

    // Video: presentation time of every frame in presentation order (ascending, stream time
    // base). Empty when the stream has no usable timestamps; frames are then counted from the
    // keyframe the decoder started at.
    std::vector<int64_t> framePts;
    // Video: frame numbers of the frames decoding can start at, ascending, beginning with 0.
    std::vector<int64_t> keyFrames;
    // Video, one per keyFrames entry: where to seek to reach it.
    std::vector<int64_t> keySeekTs;   // stream time base, for av_seek_frame with BACKWARD
    std::vector<int64_t> keyBytePos;  // byte position, -1 unknown
    bool seekByBytes = false;         // the container seeks better by byte position

    // Audio: position of each packet, ascending pts. Empty when packet times are exact in
    // samples (the sample position then follows from the time alone).
    std::vector<AudioPacketPosition> audioPackets;
};

// Opens path with bounded probing work and only the file protocol (format NULL: probe).
int OpenInput(AVFormatContext** context, const std::string& path, const AVInputFormat* format);
// avformat_find_stream_info, its decoders held to kMaxPicturePixels.
int FindStreamInfo(AVFormatContext* context);

// The probed file. Tracks open their own demuxer on the same path.
class MediaFileBackend {
public:
    explicit MediaFileBackend(const char* path);
    ~MediaFileBackend();

    status_t InitCheck() const { return fStatus; }
    int32 CountStreams() const;
    const std::string& Path() const { return fPath; }
    const AVInputFormat* InputFormat() const;
    const AVStream* Stream(int index) const;
    // The frame index of a stream, built on first use: one packet pass serves every stream
    // that needs one.
    std::shared_ptr<const StreamIndex> IndexFor(int stream);

private:
    void BuildFromContainerIndex(int stream);
    void BuildByScanning();

    status_t fStatus;
    std::string fPath;
    AVFormatContext* fContext;
    bool fContextRead;  // packets were read from fContext since probing
    std::vector<std::shared_ptr<StreamIndex>> fIndexes;  // null until built
};

// Decoded pictures by frame number, least recently used dropped first, bounded in bytes.
class FrameCache {
public:
    explicit FrameCache(size_t capacityBytes);
    ~FrameCache();

    AVFrame* Find(int64_t frame);  // NULL when absent; counts as a use
    bool Contains(int64_t frame) const;
    void Insert(int64_t frame, const AVFrame* picture);  // takes a new reference
    void Clear();
    size_t Bytes() const { return fBytes; }

private:
    struct Entry {
        AVFrame* picture;
        size_t bytes;
        std::list<int64_t>::iterator use;
    };
    std::unordered_map<int64_t, Entry> fEntries;
    std::list<int64_t> fUses;  // most recent first
    size_t fBytes;
    size_t fCapacity;
};

class MediaTrackBackend {
public:
    // readAhead: an audio track decodes ahead on a thread (AudioReadAhead) once negotiated.
    MediaTrackBackend(MediaFileBackend* file, int stream, bool readAhead = true);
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

private:
    // Everything below is guarded by fLock, which every public function holds.
    status_t OpenDecoder();
    bigtime_t TimeOfFrame(int64_t frame) const;
    int64_t FrameAtTime(bigtime_t time, bool atOrAfter) const;
    size_t KeyAtOrBefore(int64_t frame) const;  // index into keyFrames

    // Video
    status_t NegotiateVideo(media_format* inout);
    status_t ReadVideo(void* buffer, int64* frameCount, media_header* header, bool convert);
    status_t DecodeVideoUntil(int64_t frame);
    status_t RepositionVideo(size_t key);
    int64_t IdentifyVideo(const AVFrame* picture);
    status_t ConvertPicture(const AVFrame* picture, uint8_t* destination);
    bool SourceHasAlpha();

    // Audio
    status_t NegotiateAudio(media_format* inout);
    status_t ReadAudio(void* buffer, int64* frameCount, media_header* header);
    status_t RepositionAudio(int64_t position, int attempt);
    status_t DecodeAudioPacket();  // B_LAST_BUFFER_ERROR at the end of the stream
    // Sample frame of the first sample of a decoded frame with this timestamp and length.
    int64_t AudioPositionOfFrame(int64_t pts, int64_t frameSamples) const;
    int64_t PendingEnd() const;

    // Demuxing shared by both
    status_t ReadPacket(AVPacket* packet);  // the next packet of this stream

    mutable std::mutex fLock;

    status_t fStatus;
    int fStreamIndex;
    AVFormatContext* fFormat;
    AVStream* fStream;
    std::shared_ptr<const StreamIndex> fIndex;
    AVCodecParameters* fParameters;  // as probed by the file
    media_type fKind;  // B_MEDIA_ENCODED_VIDEO, B_MEDIA_ENCODED_AUDIO or B_MEDIA_UNKNOWN_TYPE
    media_format fEncoded;

    AVCodecContext* fDecoder;
    status_t fDecoderStatus;  // B_NO_INIT until OpenDecoder ran
    bool fNegotiated;
    media_format fDecoded;
    AVPacket* fPacket;
    AVFrame* fFrame;

    int64_t fCurrent;     // next frame ReadFrames delivers

    // Video decoding position. A seek moves only fCurrent; the decoder is repositioned when
    // a frame that is not cached is needed. Each picture the decoder produces is identified
    // by its timestamp (or counted from fRepositionKey when the stream has none) and cached
    // under that frame number, so a picture decoded before a seek is never taken for
    // another frame after it.
    bool fDecoderPositioned;  // false: the next decode must seek first
    bool fDecoderDrained;     // the decoder was flushed at the end of the stream
    bool fSkipToKey;          // drop packets until a keyframe after a seek
    bool fDraining;           // the end of the stream was sent to the decoder
    int fOutputsSinceReposition;
    int64_t fRepositionKey;   // frame number the last repositioning started at
    int64_t fDecoderNext;     // frame number the decoder will output next (estimate)
    FrameCache fCache;
    // Frames that decoding did not produce (damaged data, pictures before the first keyframe):
    // decoding is repeatable, so a read of one again does not reposition and decode for it.
    // Forgotten all at once when it reaches kUndeliverableFrames.
    std::unordered_set<int64_t> fUndeliverable;
    SwsContext* fScaler;
    int fScalerWidth, fScalerHeight, fScalerFormat;
    int fVideoAlpha;  // -1 unknown, 0 no, 1 yes

    // Audio decoding position. Decoded samples are placed by their sample position, taken
    // from the first frame's timestamp after each repositioning and counted from there.
    SwrContext* fResampler;
    int fResamplerFormat;  // input sample format and rate fResampler was made for
    int fResamplerRate;
    AVSampleFormat fSampleFormat;
    int fChannels;
    int fFrameBytes;  // bytes of one interleaved sample frame
    std::vector<uint8_t> fPending;  // decoded, converted samples not yet delivered
    size_t fPendingOffset;          // bytes of fPending already consumed
    int64_t fPendingStart;          // sample frame of the first unconsumed pending sample
    bool fAudioPositioned;
    bool fAudioEnd;
    bool fAudioPositionKnown;       // fPendingStart is valid
    int64_t fAudioTarget;           // sample frame the last repositioning aimed at
    int64_t fAudioPreroll;          // sample frames it meant to decode before the target
    // With fAudioPositionKnown: from here up to fPendingStart nothing decodes (damaged or
    // undecodable packets), so reads there are silence without repositioning; INT64_MAX when
    // no such stretch is known.
    int64_t fAudioSilentFrom;

    // Audio decoded ahead: while present, audio reads are served by it and this track's own
    // decoder is not used for them.
    MediaFileBackend* fFile;
    bool fReadsAhead;
    std::unique_ptr<AudioReadAhead> fReadAhead;
};

}  // namespace BPrivate
