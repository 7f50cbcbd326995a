// Private to the media kit: a video stream's decoder positioned by frame number. Seeks to the
// keyframe a frame needs, decodes forward and numbers every picture it outputs. Not
// thread-safe: one thread at a time uses it (the track's reader or its decode worker, which
// hand it over under the worker's lock).
#pragma once

#include <common/FfmpegPointers.h>
#include <index/FrameIndex.h>
#include <decode/StreamDecoder.h>

#include <functional>
#include <memory>

namespace BPrivate {

class PictureDecoder {
public:
    // index and parameters outlive this decoder.
    PictureDecoder(std::unique_ptr<StreamDecoder> decoder, const AVCodecParameters* parameters,
        const FrameIndex& index);
    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;

    // threads: the decoder's threads; 0 for the library's choice.
    [[nodiscard]] status_t OpenCodec(int threads = 0);
    const AVCodecContext* Codec() const { return fDecoder->Codec(); }
    const AVStream* Stream() const { return fDecoder->Stream(); }
    int64_t PacketsSent() const { return fDecoder->PacketsSent(); }

    // Frames decoding must pass through before frame is output: from the current position
    // when decoding forward reaches it, from its keyframe otherwise (plus a seek's worth).
    int64_t CostTo(int64_t frame) const;
    // The first frame a DecodeUntil(frame) would output: the decoder's next when decoding
    // forward reaches frame, frame's keyframe otherwise.
    int64_t FirstOutputTo(int64_t frame) const;

    // Called with every picture decoded (number, picture; the picture is unreferenced after
    // the call). Returns false to stop decoding at once.
    using Keep = std::function<bool(int64_t number, const AVFrame* picture)>;
    // Decodes until frame is output, handing each picture to keep. B_OK when frame was
    // output; B_INTERRUPTED when keep stopped it; B_LAST_BUFFER_ERROR at the end of the
    // stream; B_MEDIA_BAD_FORMAT when decoding passed frame without outputting it. Pictures
    // before frame everyFrom that no other picture refers to are not decoded (nor handed to
    // keep) where the index gives every frame's time; from everyFrom on, every one is. While
    // *stop (when not null) is true, decoding ends with B_INTERRUPTED before the next packet.
    [[nodiscard]] status_t DecodeUntil(int64_t frame, const Keep& keep, int64_t everyFrom = 0,
        const std::atomic<bool>* stop = nullptr);

private:
    bool OnTheWayTo(int64_t frame) const;
    // everyFrom: as DecodeUntil's, 0 when every picture is decoded.
    [[nodiscard]] status_t Decode(int64_t frame, const Keep& keep, int64_t everyFrom);
    // Seeks to keyframe number key (or to the start when that fails). An error means the
    // decoder is not positioned: nothing it outputs can be numbered.
    [[nodiscard]] status_t Reposition(size_t key);

    std::unique_ptr<StreamDecoder> fDecoder;
    const AVCodecParameters* fParameters;
    const FrameIndex& fIndex;
    FramePtr fFrame;  // the picture being received

    // Each picture the decoder produces is identified by its timestamp (or counted from
    // fRepositionKey when the stream has none), so a picture is never taken for another frame.
    bool fPositioned;  // false: the next decode must seek first
    int fOutputsSinceReposition;
    int64_t fRepositionKey;  // frame number the last repositioning started at
    // Pictures before this frame may have been skipped since the last repositioning (their
    // packets went to the decoder marked so, some perhaps after a stop left the frame asked for
    // unreached): decoding forward never delivers them, so they are not on the way.
    int64_t fSkippedBefore;
    int64_t fNext;           // frame number the decoder will output next (estimate)
    int64_t fNextPacket;     // decoding rank of the next packet, for StampPacket
};

}  // namespace BPrivate
