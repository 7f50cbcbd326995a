// Private to the media kit: the index of a video stream whose container does not list every
// frame, built from its packets as the demuxer delivers them (demuxing only: nothing is
// decoded).
#pragma once

#include "PresentationOrder.h"
#include "StreamIndex.h"

#include <vector>

namespace BPrivate {

// Takes a stream's packets one at a time, in demuxing order, and gives the index of the
// packets taken so far. Not thread-safe; one thread feeds it and asks for the index.
class VideoPacketScan {
public:
    struct Stream {
        AVRational timeBase;
        AVCodecID codec;
        int videoDelay;        // AVCodecParameters::video_delay: 0 when pictures never reorder
        AVRational frameRate;  // as the container states it; {0, 1} when unknown
        int formatFlags;       // the demuxer's AVInputFormat flags, for the way to seek
    };

    explicit VideoPacketScan(const Stream& stream);

    // Packets the demuxer marks as discarded are not frames and are skipped.
    void Add(const AVPacket* packet);

    // Every packet so far carries a presentation time (or, in a stream that never reorders,
    // a decoding time, which is then the same).
    bool Timed() const;
    // The packets lack times, but their picture headers can tell the order: read them (with
    // PictureHeaders and PacketKey, into a copy of Packets()) and call IndexByContents.
    bool OrdersByHeaders() const;
    // The packets taken, decoding order.
    const std::vector<VideoPacket>& Packets() const { return fPackets; }

    // The frames of the packets taken: numbered by their presentation times where they are
    // timed (pictures that share a time count as one frame); otherwise counted in decoding
    // order, without times. Status B_MEDIA_BAD_FORMAT when there are none.
    StreamIndex Index() const;
    // The frames numbered from their picture headers: packets are Packets() with contents and
    // headers read. False when the headers do not tell the order.
    bool IndexByContents(const std::vector<VideoPacket>& packets, StreamIndex* index) const;

private:
    StreamIndex Empty() const;

    Stream fStream;
    std::vector<VideoPacket> fPackets;
    bool fTimed = true;
    int64_t fLargestKeyPacketBytes = 0;
};

}  // namespace BPrivate
