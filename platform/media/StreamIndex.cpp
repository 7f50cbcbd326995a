/*
 * Recognises video packets by a fingerprint of their bytes to give them the times the index
 * assigned, and checks a claimed picture size against the data present. StampPacket turns a packet
 * into a key, the key into a decoding rank and the rank into a time. It changes only the packet
 * and the caller's *next, so tracks can share one index.
 */
#include "StreamIndex.h"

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
    // The tail is cut short so that no byte is hashed twice: 530 bytes give a head of 512 and a
    // tail of 18. Packets of equal size that differ only between head and tail share a key.
    size_t tail = std::min(size - head, kPacketKeyTailBytes);
    crc = av_crc(table, crc, packet->data + size - tail, tail);
    return uint64_t(crc) << 32 | uint64_t(uint32_t(size));
}

bool StreamIndex::StampPacket(AVPacket* packet, int64_t* next) const
{
    if (packetKeys.empty())
        return true;
    uint64_t key = PacketKey(packet);
    int64_t at = -1;
    if (*next >= 0 && *next < int64_t(packetKeys.size()) && packetKeys[size_t(*next)] == key) {
        at = *next;
    } else {
        // Packets with the same contents (still pictures): the one nearest where decoding is.
        auto range = std::equal_range(packetsByKey.begin(), packetsByKey.end(),
            std::pair<uint64_t, int64_t>{key, INT64_MIN},
            [](const auto& a, const auto& b) { return a.first < b.first; });
        int64_t best = INT64_MAX;
        for (auto it = range.first; it != range.second; ++it) {
            int64_t distance = it->second > *next ? it->second - *next : *next - it->second;
            // On a tie the lower rank stays, as equal keys are sorted by rank. With ranks 10 and
            // 40 and *next at 30, the distances 20 and 10 select 40.
            if (distance < best) {
                best = distance;
                at = it->second;
            }
        }
    }
    if (at < 0)
        return false;
    packet->pts = packetPts[size_t(at)];
    packet->dts = AV_NOPTS_VALUE;
    *next = at + 1;
    return true;
}

bool PictureSizeFitsData(const StreamIndex& index, AVCodecID codec, uint32 width, uint32 height)
{
    const bool bounded = codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO
        || codec == AV_CODEC_ID_MPEG4;
    if (!bounded || index.largestKeyPacketBytes <= 0)
        return true;
    constexpr uint64_t kMacroblockSide = 16;
    constexpr uint64_t kBitsPerByte = 8;
    // Partial macroblocks count as whole: 1920 x 1080 gives 120 x 68 = 8160, so the largest
    // keyframe packet needs at least 1020 bytes.
    const uint64_t macroblocks = (uint64_t(width) + kMacroblockSide - 1) / kMacroblockSide
        * ((uint64_t(height) + kMacroblockSide - 1) / kMacroblockSide);
    return uint64_t(index.largestKeyPacketBytes) * kBitsPerByte >= macroblocks;
}

}  // namespace BPrivate
