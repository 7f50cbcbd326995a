#include <index/AudioPacketScan.h>

#include <index/PacketDurations.h>

#include <algorithm>

namespace BPrivate {

namespace {

uint32_t ReadLittleEndian32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16
        | uint32_t(bytes[3]) << 24;
}

}  // namespace

AudioPacketScan::AudioPacketScan(const AVCodecParameters* parameters, AVRational timeBase,
    int64_t startTime, StreamIndex* index)
    :
    fParameters(parameters),
    fTimeBase(timeBase),
    fStartTime(startTime),
    fIndex(index)
{
    fIndex->timeBase = timeBase;
    fIndex->startPts = startTime != AV_NOPTS_VALUE ? startTime : 0;
}

void AudioPacketScan::Add(const AVPacket* packet)
{
    if (fFull)
        return;
    const int sampleRate = fParameters->sample_rate;
    Packet a{packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts,
        ExactPacketSamples(fParameters, packet),
        packet->duration > 0 && sampleRate > 0
            ? av_rescale_q(packet->duration, fTimeBase, {1, sampleRate})
            : 0,
        0, 0, (packet->flags & AV_PKT_FLAG_DISCARD) != 0};
    // Side data of 10 bytes: samples to skip at the start and at the end (32 bits each,
    // little endian), then two reason bytes.
    size_t size = 0;
    const uint8_t* skip = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (skip != nullptr && size >= 8) {
        a.skipStart = int64_t(ReadLittleEndian32(skip));
        a.skipEnd = int64_t(ReadLittleEndian32(skip + 4));
        a.discard = false;
    }
    if (fHeld)
        Place(*fHeld, &a);
    fHeld = a;
}

void AudioPacketScan::Place(const Packet& a, const Packet* next)
{
    // Samples of the packet: exact where the packet tells, else the time to the next packet
    // (rounded timestamps then do not add up), else its duration.
    const int sampleRate = fParameters->sample_rate;
    int64_t samples = a.exactSamples;
    if (samples <= 0 && next != nullptr && a.pts != AV_NOPTS_VALUE
        && next->pts != AV_NOPTS_VALUE && next->pts > a.pts && sampleRate > 0)
        samples = av_rescale_q(next->pts - a.pts, fTimeBase, {1, sampleRate});
    if (samples <= 0)
        samples = a.durationSamples > 0 ? a.durationSamples
                                        : std::max<int64_t>(fParameters->frame_size, 0);
    int64_t skip = a.skipStart;
    // FFmpeg's Opus decoder drops the stream's pre-skip itself when no packet says how much to
    // skip.
    if (fFirst && skip == 0 && fParameters->codec_id == AV_CODEC_ID_OPUS)
        skip = std::max(fParameters->initial_padding, 0);
    fFirst = false;
    const int64_t skipStart = a.discard ? samples : std::min(skip, samples);
    const int64_t skipEnd = std::min(a.skipEnd, samples - skipStart);
    const int64_t output = samples - skipStart - skipEnd;
    if (a.pts != AV_NOPTS_VALUE && (!fPlaced || a.pts > fLastPts)) {
        if (!fIndex->AppendAudioPacket({a.pts, fPosition, skipStart, output})) {
            fFull = true;
            return;
        }
        if (!fPlaced && fStartTime == AV_NOPTS_VALUE && !fStartFixed)
            fIndex->startPts = a.pts;
        fPlaced = true;
        fLastPts = a.pts;
    }
    if (__builtin_add_overflow(fPosition, output, &fPosition)) {
        fFull = true;
        return;
    }
    fIndex->SetAudioFrames(fPosition);
    fIndex->Publish();
}

void AudioPacketScan::Finish()
{
    if (fHeld && !fFull)
        Place(*fHeld, nullptr);
    fHeld.reset();
    fIndex->Finish();
}

}  // namespace BPrivate
