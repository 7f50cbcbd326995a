// Private to the media kit: one stream's own demuxer and decoder, and the one send/receive
// loop that the video and the audio back ends decode through. Not thread-safe: the owner
// serialises its calls.
#pragma once

#include <common/FfmpegPointers.h>
#include <decode/PicturePool.h>

#include <support/SupportDefs.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace BPrivate {

// Attempts a back end makes to seek earlier when a repositioning lands after the frame wanted.
constexpr int kRepositionAttempts = 3;

class StreamDecoder {
public:
    // Opens a demuxer of its own on path (format as the file's probing found it); only the
    // given stream's packets are read.
    StreamDecoder(const std::string& path, const AVInputFormat* format, int stream);
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    status_t InitCheck() const { return fStatus; }
    AVStream* Stream() const { return fStream; }

    // Opens the decoder for parameters once; later calls give the first call's result.
    // B_MEDIA_NO_HANDLER: no decoder for the codec, or it refuses to open; B_NO_MEMORY;
    // B_MEDIA_BAD_FORMAT: the parameters are invalid. threads: a video decoder's threads; 0
    // for the library's choice (a thread a core, and one more). Pictures of standard definition
    // or less are decoded on one thread whatever threads says.
    [[nodiscard]] status_t OpenCodec(const AVCodecParameters* parameters, int threads = 0);
    // Video: the pictures are decoded into memory that the track's other decoders share
    // (before OpenCodec); until then into memory of this decoder's own.
    void SharePictureMemory(std::shared_ptr<PictureMemory> memory)
    {
        fPictures.Share(std::move(memory));
    }
    AVCodecContext* Codec() const { return fCodec.get(); }

    // Repositioning: Flush() first, then one of the seeks (av_seek_frame's results).
    void Flush();
    int SeekToTimestamp(int64_t ts, int flags);
    int SeekToTimestampAtOrBefore(int64_t ts);  // avformat_seek_file up to ts
    int SeekToByte(int64_t position);
    // Packets before the next keyframe are not sent to the decoder (after a video seek).
    void SkipToKeyframe() { fSkipToKey = true; }
    // Video: pictures presented before pts (stream time base) that no other picture refers to
    // are not decoded, from the next packet on; AV_NOPTS_VALUE decodes every picture again.
    // The decoder itself tells from each picture's header whether others refer to it.
    void SkipUnreferencedBefore(int64_t pts) { fSkipBefore = pts; }
    // While *stop (when not null) is true, Receive returns B_INTERRUPTED instead of reading
    // another packet; the decoder keeps what it has, so that decoding can go on later.
    void SetInterrupt(const std::atomic<bool>* stop) { fInterrupt = stop; }
    // Receive returns B_MEDIA_BAD_FORMAT instead of sending another packet once it has sent
    // `packets` packets since the decoder's last output (or the last Flush): damaged data the
    // decoder takes without giving a picture. INT64_MAX (the default) sends every packet.
    void LimitPacketsWithoutOutput(int64_t packets) { fPacketLimit = packets; }
    // Sees every packet read before it may be sent to the decoder; a packet it returns false
    // for is not decoded. Set once, before decoding.
    using PacketFilter = std::function<bool(AVPacket* packet)>;
    void SetPacketFilter(PacketFilter filter) { fFilter = std::move(filter); }

    // The next decoded frame into frame (the caller unrefs it). B_LAST_BUFFER_ERROR when the
    // stream has ended and the decoder gave everything; Ended() then tells whether the decoder
    // reported its end; B_INTERRUPTED when the interrupt asked. A packet the decoder rejects is
    // skipped: later ones may decode.
    [[nodiscard]] status_t Receive(AVFrame* frame);
    // Packets sent to the decoder since it was made.
    int64_t PacketsSent() const { return fPacketsSent; }
    // The decoder reported the end of its output since the last Flush.
    bool Ended() const { return fEnded; }

private:
    [[nodiscard]] status_t ReadPacket();  // the next packet of this stream into fPacket

    status_t fStatus;
    int fStreamIndex;
    InputPtr fFormat;
    AVStream* fStream;  // fFormat's
    PicturePool fPictures;  // video pictures are decoded into it; outlives fCodec
    CodecContextPtr fCodec;
    status_t fCodecStatus;  // B_NO_INIT until OpenCodec ran
    int64_t fSkipBefore;    // SkipUnreferencedBefore's; AV_NOPTS_VALUE for none
    const std::atomic<bool>* fInterrupt;  // SetInterrupt's; may be null
    int64_t fPacketLimit;           // LimitPacketsWithoutOutput's
    int64_t fPacketsWithoutOutput;  // sent since the last output or Flush
    int64_t fPacketsSent;
    PacketPtr fPacket;
    PacketFilter fFilter;  // may be empty
    bool fSkipToKey;  // drop packets until a keyframe
    bool fDraining;   // the end of the stream was sent to the decoder
    bool fEnded;      // the decoder said it has no more output
};

}  // namespace BPrivate
