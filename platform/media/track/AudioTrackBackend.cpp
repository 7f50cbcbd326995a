#include <track/AudioTrackBackend.h>

#include <common/FfmpegError.h>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cstring>
#include <utility>

namespace BPrivate {

namespace {

// Sample frames in one audio buffer of ReadFrames.
constexpr int kAudioBufferFrames = 2048;
// Audio decoded after a seek and thrown away before the target, so that lossy decoders have
// settled (Opus, after a flush, takes longer than its stated 80 ms); multiplied by 4 on each
// further attempt.
constexpr int64_t kAudioPrerollMicroseconds = 250000;
// A read this many sample frames past the decoded audio decodes forward instead of seeking.
constexpr int64_t kAudioForwardFrames = 48000;

bool IsLosslessIntraAudio(AVCodecID id)
{
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    if (d == nullptr)
        return false;
    return (d->props & AV_CODEC_PROP_INTRA_ONLY) && (d->props & AV_CODEC_PROP_LOSSLESS);
}

}  // namespace

uint32 ChannelMask(const AVChannelLayout& layout)
{
    return layout.order == AV_CHANNEL_ORDER_NATIVE ? uint32(layout.u.mask) : 0;
}

AudioTrackBackend::AudioTrackBackend(std::unique_ptr<StreamDecoder> decoder,
    const AVCodecParameters* parameters, const FrameIndex& index)
    :
    fDecoder(std::move(decoder)),
    fParameters(parameters),
    fIndex(index),
    fNegotiated(false),
    fFrame(av_frame_alloc()),
    fResamplerFormat(AV_SAMPLE_FMT_NONE),
    fResamplerRate(0),
    fSampleFormat(AV_SAMPLE_FMT_FLT),
    fChannels(0),
    fFrameBytes(0),
    fPendingOffset(0),
    fPendingStart(0),
    fAudioPositioned(false),
    fAudioEnd(false),
    fAudioPositionKnown(false),
    fAudioTarget(0),
    fAudioPreroll(0),
    fAudioSilentFrom(INT64_MAX)
{
}

status_t AudioTrackBackend::Negotiate(media_format* inout)
{
    if (inout->type != B_MEDIA_RAW_AUDIO && inout->type != B_MEDIA_UNKNOWN_TYPE
        && inout->type != B_MEDIA_ENCODED_AUDIO)
        return B_MEDIA_BAD_FORMAT;
    if (!fFrame)
        return B_NO_MEMORY;
    status_t status = fDecoder->OpenCodec(fParameters);
    if (status != B_OK)
        return status;
    int rate = fParameters->sample_rate;
    int channels = fParameters->ch_layout.nb_channels;
    if (rate <= 0 || channels <= 0)
        return B_MEDIA_BAD_FORMAT;

    const media_raw_audio_format asked = inout->type == B_MEDIA_RAW_AUDIO
        ? static_cast<const media_raw_audio_format&>(inout->u.raw_audio)
        : media_raw_audio_format{0, 0, 0, 0, 0};
    bool accepted = true;
    uint32 format = media_raw_audio_format::B_AUDIO_FLOAT;
    if (asked.format == media_raw_audio_format::B_AUDIO_SHORT)
        format = media_raw_audio_format::B_AUDIO_SHORT;
    else if (asked.format != 0 && asked.format != media_raw_audio_format::B_AUDIO_FLOAT)
        accepted = false;
    if (asked.frame_rate != 0 && asked.frame_rate != float(rate))
        accepted = false;
    if (asked.channel_count != 0 && asked.channel_count != uint32(channels))
        accepted = false;
    if (asked.byte_order != 0 && asked.byte_order != B_MEDIA_LITTLE_ENDIAN)
        accepted = false;
    int sampleBytes = int(format & media_raw_audio_format::B_AUDIO_SIZE_MASK);
    size_t frameBytes = size_t(sampleBytes) * size_t(channels);
    size_t bufferSize = asked.buffer_size >= frameBytes ? asked.buffer_size / frameBytes * frameBytes
                                                        : kAudioBufferFrames * frameBytes;

    media_format decoded;
    decoded.type = B_MEDIA_RAW_AUDIO;
    media_multi_audio_format& a = decoded.u.raw_audio;
    a.frame_rate = float(rate);
    a.channel_count = uint32(channels);
    a.format = format;
    a.byte_order = B_MEDIA_LITTLE_ENDIAN;
    a.buffer_size = bufferSize;
    a.channel_mask = ChannelMask(fParameters->ch_layout);
    *inout = decoded;
    if (!accepted)
        return B_MEDIA_BAD_FORMAT;

    AVSampleFormat sampleFormat
        = format == media_raw_audio_format::B_AUDIO_SHORT ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT;
    if (fNegotiated && sampleFormat != fSampleFormat) {
        // A different sample format: decode again from the current position.
        fResampler.reset();
        fResamplerFormat = AV_SAMPLE_FMT_NONE;
        fPending.clear();
        fPendingOffset = 0;
        fAudioPositioned = false;
    }
    fSampleFormat = sampleFormat;
    fChannels = channels;
    fFrameBytes = int(frameBytes);
    fDecoded = decoded;
    fNegotiated = true;
    return B_OK;
}

int64_t AudioTrackBackend::PendingEnd() const
{
    return fPendingStart + int64_t((fPending.size() - fPendingOffset) / size_t(fFrameBytes));
}

status_t AudioTrackBackend::Reposition(int64_t position, int attempt)
{
    int rate = fParameters->sample_rate;
    int64_t base = std::max<int64_t>(
        av_rescale(kAudioPrerollMicroseconds, rate, kMicroseconds), 2 * fParameters->seek_preroll);
    int64_t preroll = IsLosslessIntraAudio(fParameters->codec_id) ? 0 : base << (2 * attempt);
    // May lie before the first sample: the seek then lands on the first packet.
    int64_t target = position - preroll;
    const int64_t ts = fIndex.AudioSeekTimestamp(target, rate);
    fDecoder->Flush();
    int result = fDecoder->SeekToTimestampAtOrBefore(ts);
    if (result < 0)
        result = fDecoder->SeekToTimestamp(ts, AVSEEK_FLAG_BACKWARD);
    if (result < 0)
        result = fDecoder->SeekToTimestamp(ts, 0);
    if (result < 0)
        result = fDecoder->SeekToByte(0);
    fPending.clear();
    fPendingOffset = 0;
    fAudioPositionKnown = false;
    fAudioPositioned = true;
    fAudioEnd = false;
    fAudioTarget = position;
    fAudioPreroll = preroll;
    fAudioSilentFrom = INT64_MAX;
    return StatusFromAv(result);
}

status_t AudioTrackBackend::DecodePacket()
{
    for (;;) {
        status_t status = fDecoder->Receive(fFrame.get());
        if (status != B_OK) {
            if (status == B_LAST_BUFFER_ERROR && fDecoder->Ended())
                fAudioEnd = true;
            return status;
        }
        if (fFrame->nb_samples <= 0) {
            av_frame_unref(fFrame.get());
            continue;
        }
        if (!fAudioPositionKnown) {
            int64_t ts = fFrame->pts != AV_NOPTS_VALUE ? fFrame->pts
                                                       : fFrame->best_effort_timestamp;
            fPendingStart = ts != AV_NOPTS_VALUE ? fIndex.AudioPositionOfFrame(ts,
                                                       fFrame->nb_samples)
                                                 : fAudioTarget;
            fAudioPositionKnown = true;
        }
        if (fFrame->ch_layout.nb_channels != fChannels || fFrame->sample_rate <= 0) {
            av_frame_unref(fFrame.get());
            return B_MEDIA_BAD_FORMAT;
        }
        // A stream may change its sample format or rate midway: convert from whatever each
        // frame holds to the negotiated format and rate.
        if (!fResampler || fResamplerFormat != fFrame->format
            || fResamplerRate != fFrame->sample_rate) {
            fResampler.reset();
            SwrContext* made = nullptr;
            const int result = swr_alloc_set_opts2(&made, &fFrame->ch_layout, fSampleFormat,
                fParameters->sample_rate, &fFrame->ch_layout, AVSampleFormat(fFrame->format),
                fFrame->sample_rate, 0, nullptr);
            ResamplerPtr resampler(made);
            if (result < 0 || swr_init(resampler.get()) < 0) {
                av_frame_unref(fFrame.get());
                return B_MEDIA_BAD_FORMAT;
            }
            fResampler = std::move(resampler);
            fResamplerFormat = fFrame->format;
            fResamplerRate = fFrame->sample_rate;
        }
        int capacity = swr_get_out_samples(fResampler.get(), fFrame->nb_samples);
        if (capacity <= 0) {
            av_frame_unref(fFrame.get());
            continue;
        }
        size_t old = fPending.size();
        fPending.resize(old + size_t(capacity) * size_t(fFrameBytes));
        uint8_t* out = fPending.data() + old;
        int converted = swr_convert(fResampler.get(), &out, capacity,
            const_cast<const uint8_t**>(fFrame->extended_data), fFrame->nb_samples);
        fPending.resize(old + size_t(std::max(converted, 0)) * size_t(fFrameBytes));
        av_frame_unref(fFrame.get());
        return B_OK;
    }
}

status_t AudioTrackBackend::Read(int64_t* current, void* buffer, int64_t* frameCount,
    media_header* header)
{
    size_t bufferSize = fDecoded.u.raw_audio.buffer_size;
    int64_t bufferFrames = int64_t(bufferSize / size_t(fFrameBytes));
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int64_t start = *current;
    // A read past the indexed part waits for the index, up to a second past its buffer so that
    // every packet it decodes is placed; past the end there is nothing.
    fIndex.Reaches(start + bufferFrames + fParameters->sample_rate);
    if (!fIndex.Reaches(start)) {
        if (out != nullptr)
            std::memset(out, 0, bufferSize);
        return B_LAST_BUFFER_ERROR;
    }
    if (out == nullptr)
        return B_BAD_VALUE;
    const int64_t count = fIndex.Known();
    int64_t want = std::min(bufferFrames, count - start);

    // Decode forward from where the decoder is, or reposition it. A seek that fails leaves
    // the demuxer where it was: the samples decoded next are placed by their own timestamps
    // and the landing check below seeks earlier, so its result is not needed here.
    bool continues = fAudioPositioned && fAudioPositionKnown
        && std::min(fPendingStart, fAudioSilentFrom) <= start
        && start - PendingEnd() <= kAudioForwardFrames;
    if (!continues)
        (void)Reposition(start, 0);
    int attempt = 0;
    bool checkLanding = !continues;
    int64_t lastLanding = -1;
    for (;;) {
        if (checkLanding && fAudioPositionKnown) {
            checkLanding = false;
            // Demuxers without an index for this stream may land closer to the target than
            // asked, leaving a lossy decoder too little to settle on. When seeking earlier
            // brings the first sample to the same place again, the packets before it do not
            // decode (or the stream starts there): a further attempt would only decode them
            // again.
            const int64_t first = fIndex.FirstAudioPosition();
            bool settled = fPendingStart <= std::max(start - fAudioPreroll, first)
                || fPendingStart == lastLanding;
            lastLanding = fPendingStart;
            if (!settled && attempt < kRepositionAttempts) {
                // The seek landed after the target, or too close before it: seek earlier (as
                // above, its result is seen in where the samples land).
                (void)Reposition(start, ++attempt);
                checkLanding = true;
                continue;
            }
        }
        // Drop what lies before the read.
        if (fAudioPositionKnown && fPendingStart < start) {
            int64_t drop = std::min(start - fPendingStart, PendingEnd() - fPendingStart);
            fPendingOffset += size_t(drop) * size_t(fFrameBytes);
            fPendingStart += drop;
            if (fPendingOffset == fPending.size()) {
                fPending.clear();
                fPendingOffset = 0;
            }
        }
        if (fAudioPositionKnown && PendingEnd() >= start + want)
            break;
        // The end of the stream, an undecodable rest or a frame of another layout all end the
        // decoding for this buffer; what did not decode is silence.
        if (fAudioEnd || DecodePacket() != B_OK)
            break;
    }

    // Copy [start, start + want); silence where nothing was decoded.
    size_t frameBytes = size_t(fFrameBytes);
    std::memset(out, 0, bufferSize);
    if (fAudioPositionKnown) {
        int64_t from = std::max(start, fPendingStart);
        int64_t to = std::min(start + want, PendingEnd());
        if (to > from)
            std::memcpy(out + size_t(from - start) * frameBytes,
                fPending.data() + fPendingOffset + size_t(from - fPendingStart) * frameBytes,
                size_t(to - from) * frameBytes);
    }
    // Where nothing decoded, later reads there are silence too: they continue from here instead
    // of repositioning and decoding the same packets again for every buffer.
    if (fAudioEnd && (!fAudioPositionKnown || PendingEnd() <= start + want)) {
        // The decoder has given all it will (audio that never decodes, or a container that
        // states more samples than it holds): silence up to the end of the track.
        fPending.clear();
        fPendingOffset = 0;
        fPendingStart = start + want;
        fAudioPositionKnown = true;
        fAudioSilentFrom = INT64_MAX;
    } else if (fAudioPositionKnown && fPendingStart > start) {
        // Decoding from before the read gave nothing until a later sample.
        fAudioSilentFrom = std::min(fAudioSilentFrom, start);
    }
    *current = start + want;
    *frameCount = want;
    if (header != nullptr) {
        *header = media_header();
        header->type = B_MEDIA_RAW_AUDIO;
        header->size_used = size_t(want) * frameBytes;
        header->start_time = fIndex.TimeOfFrame(start);
        header->frame = start;
        header->u.raw_audio.frame_count = want;
    }
    return B_OK;
}

}  // namespace BPrivate
