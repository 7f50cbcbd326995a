// Private to the media kit: the index of a video stream whose container does not list every
// frame, built from its packets as the demuxer delivers them (demuxing only: nothing is
// decoded), while tracks read it.
#pragma once

#include <index/PresentationOrder.h>
#include <index/StreamIndex.h>

#include <deque>
#include <memory>
#include <vector>

namespace BPrivate {

// Takes a stream's packets one at a time, in demuxing order, and publishes in its index every
// frame as soon as its number is final. The first kNumberingPackets packets decide how the
// frames are numbered (StreamIndex.h): by their presentation times where every one of them
// carries one, by the pictures' headers where the codec's headers tell the order, by counting
// otherwise. A later packet that does not fit is no frame: a packet without a time among timed
// ones, or one that comes after frames presented later than it were numbered (more reordering
// than any codec allows, in a damaged stream). Not thread-safe: one thread feeds it.
class VideoPacketScan {
public:
    // Packets that decide the numbering.
    static constexpr size_t kNumberingPackets = 120;

    struct Stream {
        AVRational timeBase;
        AVCodecID codec;
        int videoDelay;        // AVCodecParameters::video_delay: 0 when pictures never reorder
        AVRational frameRate;  // as the container states it; {0, 1} when unknown
        int formatFlags;       // the demuxer's AVInputFormat flags, for the way to seek
    };

    // index: empty, built by this scan alone until Finish; parameters (the stream's, for reading
    // picture headers) outlive the scan.
    VideoPacketScan(const Stream& stream, const AVCodecParameters* parameters, StreamIndex* index);

    // Packets the demuxer marks as discarded are not frames and are skipped.
    void Add(const AVPacket* packet);
    // The same for a packet already read: with its contents and picture headers where they may
    // number the frames (ReadsContents); bytes: its size.
    void Add(const VideoPacket& packet, int64_t bytes);
    // Whether a packet's contents and picture headers are to be read.
    bool ReadsContents() const;
    // Decides the numbering now, if the first packets have not yet.
    void Decide();
    // No packet follows: the frames still waiting for their number get it, and the index is
    // complete.
    void Finish();
    // The index took no more frames (it is full, or memory ran short): the scan is of no more use.
    bool Full() const { return fFull; }

    // Frames given whose number is not final yet.
    int64_t Waiting() const;

private:
    void Take(const VideoPacket& packet);  // after the numbering is decided
    void TakeTimed(const VideoPacket& packet);
    void PublishTimed(const VideoPacket& packet);
    void Numbered(int64_t packet);          // kByContents: a packet's frame is final
    void AddKey(const VideoPacket& packet, int64_t frame, int64_t rank);
    void MeasureRate(const std::vector<int64_t>& shown);

    const Stream fStream;
    StreamIndex* const fIndex;
    const int64_t fWindow;  // pictures that may be shown before one decoded earlier
    PictureHeaders fHeaders;
    bool fDecided = false;
    bool fFull = false;
    std::vector<VideoPacket> fFirst;  // until decided: the packets so far

    // kByTime: frames waiting for their number, ascending times; the last time numbered.
    std::vector<VideoPacket> fPending;
    int64_t fLastPts = 0;
    // kByContents: the packets given (decoding order) from the first whose frame is not final,
    // by rank less that one's rank, and the order the headers tell.
    struct Given {
        VideoPacket packet;
        bool numbered;
    };
    std::deque<Given> fUnnumbered;
    int64_t fFirstUnnumbered = 0;
    std::unique_ptr<PictureOrder> fOrder;
};

}  // namespace BPrivate
