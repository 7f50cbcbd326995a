#include "VideoPacketScan.h"

#include <algorithm>

namespace BPrivate {

VideoPacketScan::VideoPacketScan(const Stream& stream)
    :
    fStream(stream)
{
}

void VideoPacketScan::Add(const AVPacket* packet)
{
    if (packet->flags & AV_PKT_FLAG_DISCARD)
        return;
    VideoPacket p{packet->pts, packet->dts, packet->pos, (packet->flags & AV_PKT_FLAG_KEY) != 0,
        0, AV_PICTURE_TYPE_NONE, 0, false};
    if (p.pts == AV_NOPTS_VALUE && fStream.videoDelay == 0)
        p.pts = p.dts;
    if (p.pts == AV_NOPTS_VALUE)
        fTimed = false;
    fPackets.push_back(p);
    if (p.key)
        fLargestKeyPacketBytes = std::max<int64_t>(fLargestKeyPacketBytes, packet->size);
}

bool VideoPacketScan::Timed() const
{
    return fTimed && !fPackets.empty();
}

bool VideoPacketScan::OrdersByHeaders() const
{
    return !Timed() && !fPackets.empty()
        && (ShowsBPicturesAtOnce(fStream.codec) || HasPictureOrderCount(fStream.codec));
}

StreamIndex VideoPacketScan::Empty() const
{
    StreamIndex index;
    index.timeBase = fStream.timeBase;
    index.frameRate = fStream.frameRate;
    index.largestKeyPacketBytes = fLargestKeyPacketBytes;
    return index;
}

bool VideoPacketScan::IndexByContents(const std::vector<VideoPacket>& packets,
    StreamIndex* index) const
{
    StreamIndex numbered = Empty();
    if (!NumberByContents(packets, fStream.codec, fStream.timeBase, fStream.formatFlags, &numbered))
        return false;
    *index = std::move(numbered);
    return true;
}

StreamIndex VideoPacketScan::Index() const
{
    StreamIndex index = Empty();
    const bool timed = Timed();
    std::vector<VideoPacket> packets = fPackets;
    if (timed) {
        // Presentation order; the rank of a packet is its frame number.
        std::stable_sort(packets.begin(), packets.end(),
            [](const VideoPacket& a, const VideoPacket& b) { return a.pts < b.pts; });
        // Pictures are told apart by their timestamps once decoded, so pictures that share
        // one (a damaged stream repeats them) count as one frame, a keyframe if any of them
        // is: a frame that no decoded picture can be taken for would be decoded for again on
        // every read, and never delivered.
        size_t kept = 0;
        for (const VideoPacket& p : packets) {
            if (kept > 0 && p.pts == packets[kept - 1].pts) {
                if (p.key && !packets[kept - 1].key)
                    packets[kept - 1] = p;
                continue;
            }
            packets[kept++] = p;
        }
        packets.resize(kept);
        index.framePts.reserve(packets.size());
        for (const VideoPacket& p : packets)
            index.framePts.push_back(p.pts);
    }
    for (size_t i = 0; i < packets.size(); i++) {
        if (packets[i].key || i == 0) {
            index.keyFrames.push_back(int64_t(i));
            int64_t ts = timed ? packets[i].pts : packets[i].dts;
            index.keySeekTs.push_back(ts != AV_NOPTS_VALUE ? ts : 0);
            index.keyBytePos.push_back(packets[i].pos);
        }
    }
    index.seekByBytes = (fStream.formatFlags & AVFMT_TS_DISCONT)
        && !(fStream.formatFlags & AVFMT_NO_BYTE_SEEK);
    index.frameCount = int64_t(packets.size());
    index.startPts = timed ? index.framePts.front() : 0;
    index.status = index.frameCount > 0 ? B_OK : B_MEDIA_BAD_FORMAT;
    return index;
}

}  // namespace BPrivate
