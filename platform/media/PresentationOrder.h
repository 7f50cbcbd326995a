// Private to the media kit: the order in which a video stream's pictures are shown, from the
// pictures' own headers, for streams whose packets do not all carry a presentation time
// (program streams, raw streams, AVI, sparsely stamped MPEG-TS). Demuxing only: nothing is
// decoded.
#pragma once

#include "FfmpegPointers.h"
#include "StreamIndex.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace BPrivate {

// A video packet as the index sees it, in decoding order.
struct VideoPacket {
    int64_t pts;        // stream time base; AV_NOPTS_VALUE when the packet has none
    int64_t dts;        // stream time base; AV_NOPTS_VALUE when the packet has none
    int64_t pos;        // byte position in the file, -1 unknown
    bool key;           // decoding can start here
    uint64_t contents;  // PacketKey; read only where the packets lack times
    // From the picture's header (PictureHeaders), where the packets lack times and the
    // stream's codec tells the order:
    int pictureType;    // AV_PICTURE_TYPE_NONE when unknown
    int order;          // picture order count (H.264, HEVC)
    bool orderReset;    // the count starts again here (an IDR picture)
};

// H.264 and HEVC: pictures are shown by their picture order count.
bool HasPictureOrderCount(AVCodecID codec);
// MPEG-1, MPEG-2 and MPEG-4 Visual: B pictures are never references, so each is shown as
// soon as it is decoded, an I or P picture when the next I or P picture arrives.
bool ShowsBPicturesAtOnce(AVCodecID codec);

// Reads the headers of complete packets of one stream, in decoding order, for the codecs whose
// display order follows from them (either rule above); leaves the type unknown for others.
class PictureHeaders {
public:
    explicit PictureHeaders(const AVCodecParameters* parameters);

    // Fills picture's pictureType, order and orderReset from packet's header.
    void Read(const AVPacket* packet, VideoPacket* picture);

private:
    ParserPtr fParser;
    CodecContextPtr fCodec;
};

// Decoding ranks of the packets in presentation order, from their picture headers; empty when
// a header does not tell (a picture type unknown, or a codec that neither rule covers).
// MPEG-1/2/4: a B picture is shown at once, an I or P picture when the next I or P picture
// arrives. H.264, HEVC: by picture order count, which starts again at each IDR picture.
std::vector<size_t> PresentationOrder(const std::vector<VideoPacket>& packets, AVCodecID codec);

// Numbers the frames of a video stream whose packets lack presentation times from the
// pictures' headers (packets with contents and headers read, decoding order), gives them
// evenly spaced times, and lets StreamIndex::StampPacket give each packet its frame's time.
// index->frameRate is the container's rate on entry ({0, 1} unknown) and is replaced by the
// rate measured from the packets that carry a time, where they tell it. formatFlags: the
// demuxer's AVInputFormat flags, for the way to seek. False, index untouched, when the
// headers do not tell the order.
bool NumberByContents(const std::vector<VideoPacket>& packets, AVCodecID codec,
    AVRational timeBase, int formatFlags, StreamIndex* index);

}  // namespace BPrivate
