// Private to the media kit: the order in which a video stream's pictures are shown, from the
// pictures' own headers, for streams whose packets do not all carry a presentation time
// (program streams, raw streams, AVI, sparsely stamped MPEG-TS). Demuxing only: nothing is
// decoded.
#pragma once

#include <common/FfmpegPointers.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace BPrivate {

// Pictures that may follow a picture in decoding order and yet be shown before it, at most:
// H.264 and HEVC hold at most 16 pictures for reordering.
constexpr int64_t kMaxReorderPictures = 16;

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

// Tells, picture by picture, the order in which pictures given in decoding order are shown,
// as soon as each one's place is final. MPEG-1/2/4: a B picture is shown at once, an I or P
// picture (or one whose type is unknown) when the next one of those arrives. H.264, HEVC: by
// picture order count, which starts again at each IDR picture; a picture's place is final at
// the next IDR picture, or once more than reorderWindow pictures wait for theirs (the codec
// allows no more to be shown before it). Not thread-safe.
class PictureOrder {
public:
    // Called with each picture's decoding rank (its place among the pictures given), in the
    // order they are shown.
    using Shown = std::function<void(int64_t picture)>;

    // codec: one that either rule covers.
    PictureOrder(AVCodecID codec, int64_t reorderWindow, Shown shown);

    // The next picture in decoding order.
    void Add(const VideoPacket& picture);
    // No picture follows: the ones still waiting are shown.
    void Finish();
    // Pictures given whose place is not final yet.
    int64_t Waiting() const;

private:
    struct Counted {
        int order;
        int64_t picture;
    };

    const bool fBAtOnce;
    const int64_t fWindow;
    const Shown fShown;
    int64_t fGiven = 0;
    // MPEG-1/2/4: the I or P picture held back, -1 for none.
    int64_t fHeld = -1;
    // H.264, HEVC: the pictures of the current run waiting for their place, by order count
    // (pictures of equal counts in decoding order).
    std::vector<Counted> fWaiting;
};

}  // namespace BPrivate
