// Private to the media kit: the video half of BMediaTrack's back end. Decodes the frames
// that reads need, keeps decoded pictures in a frame cache by frame number and converts them
// to the negotiated format. Not thread-safe: MediaTrackBackend's lock serialises every call.
#pragma once

#include "FrameCache.h"
#include "FrameIndex.h"
#include "PictureConverter.h"
#include "StreamDecoder.h"

#include <media/MediaFormats.h>

#include <memory>
#include <unordered_set>

namespace BPrivate {

class VideoTrackBackend {
public:
    // index and parameters outlive this back end; encoded is the stream's encoded format.
    VideoTrackBackend(std::unique_ptr<StreamDecoder> decoder, const AVCodecParameters* parameters,
        const FrameIndex& index, const media_format& encoded);
    ~VideoTrackBackend();

    // As BMediaTrack::DecodedFormat for video.
    [[nodiscard]] status_t Negotiate(media_format* inout);
    // Delivers frame *current into buffer (or only consumes it without convert) and moves
    // *current on; B_LAST_BUFFER_ERROR after the last frame.
    [[nodiscard]] status_t Read(int64_t* current, void* buffer, media_header* header,
        bool convert);

private:
    bool SourceHasAlpha();
    // Decodes until frame is in the cache, repositioning the decoder when it is not on the
    // way to it.
    [[nodiscard]] status_t DecodeUntil(int64_t frame);
    // Seeks to keyframe number key (or to the start when that fails). An error means the
    // decoder is not positioned: nothing it outputs can be numbered.
    [[nodiscard]] status_t Reposition(size_t key);

    std::unique_ptr<StreamDecoder> fDecoder;
    const AVCodecParameters* fParameters;
    const FrameIndex& fIndex;
    const media_format fEncoded;
    media_format fDecoded;
    AVFrame* fFrame;

    // Decoding position. A seek moves only the track's current frame; the decoder is
    // repositioned when a frame that is not cached is needed. Each picture the decoder
    // produces is identified by its timestamp (or counted from fRepositionKey when the stream
    // has none) and cached under that frame number, so a picture decoded before a seek is
    // never taken for another frame after it.
    bool fDecoderPositioned;  // false: the next decode must seek first
    int fOutputsSinceReposition;
    int64_t fRepositionKey;   // frame number the last repositioning started at
    int64_t fDecoderNext;     // frame number the decoder will output next (estimate)
    FrameCache fCache;
    // Frames that decoding did not produce (damaged data, pictures before the first keyframe):
    // decoding is repeatable, so a read of one again does not reposition and decode for it.
    // Forgotten all at once when it reaches kUndeliverableFrames.
    std::unordered_set<int64_t> fUndeliverable;
    PictureConverter fConverter;
    int fAlpha;  // -1 unknown, 0 no, 1 yes
};

}  // namespace BPrivate
