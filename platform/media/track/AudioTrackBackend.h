// Private to the media kit: the audio half of BMediaTrack's back end. Decodes and converts
// samples to the negotiated format and places them by sample position. Not thread-safe:
// MediaTrackBackend's lock serialises every call.
#pragma once

#include <common/FfmpegPointers.h>
#include <index/FrameIndex.h>
#include <decode/StreamDecoder.h>

#include <media/MediaFormats.h>

#include <memory>
#include <vector>

namespace BPrivate {

// The channel mask of media_raw_audio_format for a layout; 0 when it has none.
uint32 ChannelMask(const AVChannelLayout& layout);

class AudioTrackBackend {
public:
    // index and parameters outlive this back end.
    AudioTrackBackend(std::unique_ptr<StreamDecoder> decoder, const AVCodecParameters* parameters,
        const FrameIndex& index);

    // As BMediaTrack::DecodedFormat for audio.
    [[nodiscard]] status_t Negotiate(media_format* inout);
    // Fills buffer with one buffer of samples from *current on, and moves *current on; the
    // frames delivered go to *frameCount. B_LAST_BUFFER_ERROR after the last frame.
    [[nodiscard]] status_t Read(int64_t* current, void* buffer, int64_t* frameCount,
        media_header* header);

private:
    // Seeks so that decoding reaches position with a preroll that grows with attempt. The
    // result may be dropped: the samples decoded next are placed by their own timestamps.
    [[nodiscard]] status_t Reposition(int64_t position, int attempt);
    [[nodiscard]] status_t DecodePacket();  // B_LAST_BUFFER_ERROR at the end of the stream
    int64_t PendingEnd() const;

    std::unique_ptr<StreamDecoder> fDecoder;
    const AVCodecParameters* fParameters;
    const FrameIndex& fIndex;
    bool fNegotiated;
    media_format fDecoded;
    FramePtr fFrame;  // the frame being received

    // Decoding position. Decoded samples are placed by their sample position, taken from the
    // first frame's timestamp after each repositioning and counted from there.
    ResamplerPtr fResampler;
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
};

}  // namespace BPrivate
