#include <index/StreamPackets.h>

extern "C" {
#include <libavutil/crc.h>
}

#include <algorithm>

namespace BPrivate {

namespace {

// Bytes at the start and at the end of a video packet that identify it, with its size.
constexpr size_t kPacketKeyHeadBytes = 512;
constexpr size_t kPacketKeyTailBytes = 64;

}  // namespace

uint64_t PacketKey(const AVPacket* packet)
{
    if (packet->data == nullptr || packet->size <= 0)
        return 0;
    const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE_LE);
    size_t size = size_t(packet->size);
    size_t head = std::min(size, kPacketKeyHeadBytes);
    uint32_t crc = av_crc(table, UINT32_MAX, packet->data, head);
    size_t tail = std::min(size - head, kPacketKeyTailBytes);
    crc = av_crc(table, crc, packet->data + size - tail, tail);
    return uint64_t(crc) << 32 | uint64_t(uint32_t(size));
}

bool StampPacket(const StreamIndex& index, AVPacket* packet, int64_t* next)
{
    if (index.numbering != FrameNumbering::kByContents)
        return true;
    const uint64_t key = PacketKey(packet);
    const int64_t packets = index.PacketCount();
    int64_t at = -1;
    if (*next >= 0 && *next < packets && index.PacketContents(*next) == key) {
        at = *next;
    } else {
        // Packets with the same contents (still pictures): the one nearest where decoding is,
        // the earlier of two as near.
        const int64_t from = std::clamp<int64_t>(*next, 0, packets);
        for (int64_t distance = 0; at < 0 && (from - distance >= 0 || from + distance < packets);
             distance++) {
            const int64_t before = from - distance, after = from + distance;
            if (before >= 0 && before < packets && index.PacketContents(before) == key)
                at = before;
            else if (after < packets && index.PacketContents(after) == key)
                at = after;
        }
    }
    if (at < 0)
        return false;
    packet->pts = at;
    packet->dts = AV_NOPTS_VALUE;
    *next = at + 1;
    return true;
}

bool PictureSizeFitsData(const StreamIndex& index, AVCodecID codec, uint32 width, uint32 height)
{
    const int64_t largest = index.LargestKeyPacketBytes();
    return largest <= 0 || IntraPictureFits(codec, uint64_t(largest), width, height);
}

bool IntraPictureFits(AVCodecID codec, uint64_t bytes, uint64_t width, uint64_t height)
{
    // Bits an intra macroblock takes at the least. MPEG-1 and MPEG-2: its address increment (1),
    // its type (1), four luminance DC differences (3 each) and two chrominance ones (2 each),
    // and the end of the macroblock (1, in an MPEG-1 D-picture; the end of each block, 2 a block,
    // in any other intra picture). MPEG-4 Part 2: its type (1), the prediction flag (1) and the
    // pattern of no block coded (4), the DC values left to prediction.
    uint64_t bitsPerMacroblock;
    switch (codec) {
        case AV_CODEC_ID_MPEG1VIDEO:
        case AV_CODEC_ID_MPEG2VIDEO:
            bitsPerMacroblock = 19;
            break;
        case AV_CODEC_ID_MPEG4:
            bitsPerMacroblock = 6;
            break;
        default:
            return true;
    }
    constexpr uint64_t kMacroblockSide = 16;
    constexpr uint64_t kBitsPerByte = 8;
    const uint64_t macroblocks = (width + kMacroblockSide - 1) / kMacroblockSide
        * ((height + kMacroblockSide - 1) / kMacroblockSide);
    return bytes * kBitsPerByte >= macroblocks * bitsPerMacroblock;
}

}  // namespace BPrivate
