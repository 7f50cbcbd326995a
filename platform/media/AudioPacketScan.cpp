#include "AudioPacketScan.h"

#include "PacketDurations.h"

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
    int64_t startTime)
    :
    fParameters(parameters),
    fTimeBase(timeBase),
    fStartTime(startTime)
{
}

void AudioPacketScan::Add(const AVPacket* packet)
{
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
    fPackets.push_back(a);
}

StreamIndex AudioPacketScan::Index() const
{
    StreamIndex index;
    index.timeBase = fTimeBase;
    const int sampleRate = fParameters->sample_rate;
    // Samples of each packet: exact where the packet tells, else the time to the next packet
    // (rounded timestamps then do not add up), else its duration.
    int64_t position = 0;  // sample frames the decoder will have output so far
    for (size_t k = 0; k < fPackets.size(); k++) {
        const Packet& a = fPackets[k];
        int64_t samples = a.exactSamples;
        if (samples <= 0 && k + 1 < fPackets.size() && a.pts != AV_NOPTS_VALUE
            && fPackets[k + 1].pts != AV_NOPTS_VALUE && fPackets[k + 1].pts > a.pts
            && sampleRate > 0)
            samples = av_rescale_q(fPackets[k + 1].pts - a.pts, fTimeBase, {1, sampleRate});
        if (samples <= 0)
            samples = a.durationSamples > 0 ? a.durationSamples
                                            : std::max<int64_t>(fParameters->frame_size, 0);
        int64_t skip = a.skipStart;
        // FFmpeg's Opus decoder drops the stream's pre-skip itself when no packet says how
        // much to skip.
        if (k == 0 && skip == 0 && fParameters->codec_id == AV_CODEC_ID_OPUS)
            skip = std::max(fParameters->initial_padding, 0);
        int64_t skipStart = a.discard ? samples : std::min(skip, samples);
        int64_t skipEnd = std::min(a.skipEnd, samples - skipStart);
        int64_t output = samples - skipStart - skipEnd;
        if (a.pts != AV_NOPTS_VALUE)
            index.audioPackets.push_back({a.pts, position, skipStart, output});
        position += output;
    }
    std::stable_sort(index.audioPackets.begin(), index.audioPackets.end(),
        [](const AudioPacketPosition& a, const AudioPacketPosition& b) { return a.pts < b.pts; });
    index.frameCount = position;
    index.startPts = fStartTime != AV_NOPTS_VALUE ? fStartTime
        : index.audioPackets.empty()              ? 0
                                                  : index.audioPackets[0].pts;
    index.status = index.frameCount > 0 && sampleRate > 0 ? B_OK : B_MEDIA_BAD_FORMAT;
    return index;
}

}  // namespace BPrivate
