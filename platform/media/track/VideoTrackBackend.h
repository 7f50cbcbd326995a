// Private to the media kit: the video half of BMediaTrack's back end. Delivers frames from the
// frame cache that its decode worker fills (converted to the negotiated format ahead when they
// are read in order), decodes and converts what is not there. Not thread-safe:
// MediaTrackBackend's lock serialises every call.
#pragma once

#include <decode/DecodeWorker.h>
#include <index/FrameIndex.h>
#include <picture/PictureConverter.h>
#include <decode/StreamDecoder.h>

#include <media/MediaFormats.h>

#include <functional>
#include <memory>

namespace BPrivate {

class VideoTrackBackend {
public:
    // Opens another demuxer on the stream, for the decode worker.
    using DecoderOpener = std::function<std::unique_ptr<StreamDecoder>()>;

    // index and parameters outlive this back end; encoded is the stream's encoded format.
    VideoTrackBackend(std::unique_ptr<StreamDecoder> decoder, DecoderOpener openAnother,
        const AVCodecParameters* parameters, const FrameIndex& index,
        const media_format& encoded);
    ~VideoTrackBackend();

    // As BMediaTrack::DecodedFormat for video.
    [[nodiscard]] status_t Negotiate(media_format* inout);
    // Delivers frame *current into buffer (or only consumes it without convert) and moves
    // *current on; B_LAST_BUFFER_ERROR after the last frame.
    [[nodiscard]] status_t Read(int64_t* current, void* buffer, media_header* header,
        bool convert);
    // The track's position moved to frame (a seek).
    void Moved(int64_t frame);
    // A seek with no flag to frame: decodes it now (from its keyframe, or as far as the cache
    // and the decoders already are) and returns the frame the track lands on: frame, or where
    // damaged data does not let it decode, the nearest frame of its group that does.
    int64_t Land(int64_t frame);

private:
    bool SourceHasAlpha();
    // Whether frame's picture is cached, decoding it first when it is not and decoding it was
    // not found to fail before; *status is the decoding's.
    bool Produce(int64_t frame, status_t* status);

    const AVCodecParameters* fParameters;
    const FrameIndex& fIndex;
    const media_format fEncoded;
    media_format fDecoded;
    PictureConverter fConverter;  // how pictures are shown; fWorker's converters convert
    int fAlpha;  // -1 unknown, 0 no, 1 yes
    const int fDecoderThreads;  // each decoder's; 0 for the library's choice
    // What both decoders decode their pictures into, bounded with the cache by the budget.
    const std::shared_ptr<PictureMemory> fPictureMemory;
    // The frame cache, the decoders and the thread that decodes ahead; the last member, so
    // that its thread has ended before anything else goes.
    DecodeWorker fWorker;
};

}  // namespace BPrivate
