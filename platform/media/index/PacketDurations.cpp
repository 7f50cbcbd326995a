/*
 * Works out how many samples an audio packet holds from the codec's parameters and, failing that,
 * from the packet's first bytes. ExactPacketSamples asks libavcodec first, then hands FLAC and
 * Opus packets to their header parsers; 0 stands for unknown all along the path.
 */
#include <index/PacketDurations.h>

namespace BPrivate {

int64_t FlacFrameSamples(const uint8_t* data, int size)
{
    if (data == nullptr || size < 6 || data[0] != 0xff || (data[1] & 0xfe) != 0xf8)
        return 0;
    int code = data[2] >> 4;
    if (code == 1)
        return 192;
    if (code >= 2 && code <= 5)
        return int64_t(576) << (code - 2);
    if (code >= 8)
        return int64_t(256) << (code - 8);
    if (code != 6 && code != 7)
        return 0;
    // The coded frame or sample number comes first: 1 byte (0xxxxxxx) or as many bytes as
    // its leading one bits (110xxxxx: 2, ..., 11111110: 7).
    int ones = 0;
    while (ones < 8 && (data[4] & (0x80 >> ones)))
        ones++;
    if (ones == 1 || ones == 8)
        return 0;
    // The number starts at byte 4 and the block size follows it: with 110xxxxx there, it is at
    // data[6].
    int at = 4 + (ones == 0 ? 1 : ones);
    // The block size is stored minus one, in 8 bits for code 6 and 16 for code 7: 0x0f 0xff gives
    // 4096.
    if (code == 6)
        return at < size ? int64_t(data[at]) + 1 : 0;
    return at + 1 < size ? (int64_t(data[at]) << 8 | data[at + 1]) + 1 : 0;
}

int64_t OpusPacketSamples(const uint8_t* data, int size)
{
    if (data == nullptr || size < 1)
        return 0;
    // For example, 0xfc has config 31 and code 0: one frame of kCelt[3], 960 samples.
    int config = data[0] >> 3;
    static const int kSilk[4] = {480, 960, 1920, 2880};
    static const int kCelt[4] = {120, 240, 480, 960};
    int frameSize = config < 12 ? kSilk[config & 3]
        : config < 16           ? (config & 1 ? 960 : 480)
                                : kCelt[config & 3];
    int frames;
    switch (data[0] & 3) {
        case 0:
            frames = 1;
            break;
        case 1:
        case 2:
            frames = 2;
            break;
        default:
            frames = size >= 2 ? data[1] & 0x3f : 0;
            break;
    }
    return int64_t(frames) * frameSize;
}

int64_t ExactPacketSamples(const AVCodecParameters* parameters, const AVPacket* packet)
{
    int n = av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(parameters), packet->size);
    if (n > 0)
        return n;
    if (parameters->codec_id == AV_CODEC_ID_FLAC)
        return FlacFrameSamples(packet->data, packet->size);
    // The parser counts at 48 kHz, so its result suits only streams declared at that rate.
    if (parameters->codec_id == AV_CODEC_ID_OPUS && parameters->sample_rate == 48000)
        return OpusPacketSamples(packet->data, packet->size);
    return 0;
}

}  // namespace BPrivate
