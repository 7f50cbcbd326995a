/*
 * Numbers the frames of a video stream from what its packets contain rather than from their
 * timestamps. PictureHeaders parses each packet, without decoding it, for its picture type and
 * order count; PresentationOrder turns those into a list of packet indexes in display order;
 * NumberByContents builds a StreamIndex from that list, with evenly spaced times, packet keys and
 * keyframe seek points. Packets are expected in decoding order throughout, and a single packet of
 * unknown picture type makes the whole numbering fail.
 */
#include "PresentationOrder.h"

#include <algorithm>

namespace BPrivate {

namespace {

// MPEG-4 Visual video object planes in a packet. AVI files of "packed" streams carry a P and a
// B picture in one packet and a placeholder in the next, which the rule of ShowsBPicturesAtOnce
// does not order.
int Mpeg4Planes(const AVPacket* packet)
{
    constexpr uint8_t kVopStartCode = 0xb6;
    int planes = 0;
    // The bound keeps all four bytes of the start code inside the packet; a packet shorter than
    // that counts 0.
    for (int i = 0; i + 3 < packet->size; i++) {
        const uint8_t* b = packet->data + i;
        if (b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == kVopStartCode)
            planes++;
    }
    return planes;
}

}  // namespace

bool HasPictureOrderCount(AVCodecID codec)
{
    return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC;
}

bool ShowsBPicturesAtOnce(AVCodecID codec)
{
    return codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO
        || codec == AV_CODEC_ID_MPEG4;
}

// fParser is set only once parser and codec context are both ready, so a non-null fParser implies
// a usable fCodec. In every other case Read reports no picture type.
PictureHeaders::PictureHeaders(const AVCodecParameters* parameters)
{
    if (!ShowsBPicturesAtOnce(parameters->codec_id) && !HasPictureOrderCount(parameters->codec_id))
        return;
    ParserPtr parser(av_parser_init(parameters->codec_id));
    CodecContextPtr codec(avcodec_alloc_context3(nullptr));
    if (!parser || !codec || avcodec_parameters_to_context(codec.get(), parameters) < 0)
        return;
    // Each packet is taken as one whole picture, so the parser need not look for picture
    // boundaries across packets.
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    fParser = std::move(parser);
    fCodec = std::move(codec);
}

void PictureHeaders::Read(const AVPacket* packet, VideoPacket* picture)
{
    picture->pictureType = AV_PICTURE_TYPE_NONE;
    picture->order = 0;
    picture->orderReset = false;
    if (!fParser)
        return;
    // Cleared first, so that a packet in which the parser finds no picture header does not inherit
    // the type of the one before.
    fParser->pict_type = AV_PICTURE_TYPE_NONE;
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(fParser.get(), fCodec.get(), &out, &outSize, packet->data, packet->size,
        packet->pts, packet->dts, packet->pos);
    picture->pictureType = fCodec->codec_id == AV_CODEC_ID_MPEG4 && Mpeg4Planes(packet) != 1
        ? AV_PICTURE_TYPE_NONE
        : fParser->pict_type;
    picture->order = fParser->output_picture_number;
    // An IDR picture counts from 0 and nothing after it is shown before it.
    picture->orderReset = fParser->key_frame == 1 && fParser->output_picture_number == 0;
}

// Element r of the result is the index of the packet shown r-th. An empty result means that the
// order is unknown.
std::vector<size_t> PresentationOrder(const std::vector<VideoPacket>& packets, AVCodecID codec)
{
    std::vector<size_t> order;
    for (const VideoPacket& p : packets) {
        if (p.pictureType == AV_PICTURE_TYPE_NONE)
            return {};
    }
    order.reserve(packets.size());
    if (ShowsBPicturesAtOnce(codec)) {
        // A picture that is not B is held until the next such picture or the end, while B pictures
        // pass at once. Decoding order I0 P1 B2 B3 P4 comes out as 0, 2, 3, 1, 4.
        bool holding = false;
        size_t held = 0;
        for (size_t i = 0; i < packets.size(); i++) {
            if (packets[i].pictureType == AV_PICTURE_TYPE_B) {
                order.push_back(i);
                continue;
            }
            if (holding)
                order.push_back(held);
            held = i;
            holding = true;
        }
        if (holding)
            order.push_back(held);
    } else if (HasPictureOrderCount(codec)) {
        size_t start = 0;
        // Runs one step past the last packet to close the final group. Each reset closes the group
        // before it, and sorting stays within a group because order counts start over: counts 0,
        // 4, 2, then a reset with 0, 2, give 0, 2, 1, 3, 4.
        for (size_t i = 0; i <= packets.size(); i++) {
            if (i < packets.size() && (i == 0 || !packets[i].orderReset))
                continue;
            size_t first = order.size();
            for (size_t k = start; k < i; k++)
                order.push_back(k);
            std::stable_sort(order.begin() + std::ptrdiff_t(first), order.end(),
                [&](size_t a, size_t b) { return packets[a].order < packets[b].order; });
            start = i;
        }
    }
    return order;
}

// Returns false before index is touched when the order is unknown.
bool NumberByContents(const std::vector<VideoPacket>& packets, AVCodecID codec,
    AVRational timeBase, int formatFlags, StreamIndex* index)
{
    std::vector<size_t> order = PresentationOrder(packets, codec);
    if (order.empty())
        return false;
    // The inverse of order: rank[d] is the frame number of packet d. Order 0, 2, 3, 1, 4 gives
    // ranks 0, 3, 1, 2, 4.
    std::vector<int64_t> rank(packets.size());
    for (size_t r = 0; r < order.size(); r++)
        rank[order[r]] = int64_t(r);
    // The frames that do carry a time give the rate, where their times ascend with their
    // numbers: a rate probing guessed from sparse times can be a fraction of it.
    int64_t first = -1, last = -1;
    bool ascending = true;
    for (size_t r = 0; r < order.size() && ascending; r++) {
        int64_t pts = packets[order[r]].pts;
        if (pts == AV_NOPTS_VALUE)
            continue;
        // Compares with the previous frame that has a time; one step that does not ascend rules
        // out measuring the rate.
        ascending = last < 0 || pts > packets[order[size_t(last)]].pts;
        if (first < 0)
            first = int64_t(r);
        last = int64_t(r);
    }
    int64_t ticks = 0, frames = 0, span = 0;
    // Rate is frames over elapsed seconds, kept as a fraction: 10 frames across 36000 ticks of
    // 1/90000 s give 900000 / 36000, or 25/1. On overflow, or when the fraction cannot be reduced
    // exactly, the rate already in index stays.
    if (ascending && first >= 0 && last > first
        && !__builtin_sub_overflow(
            packets[order[size_t(last)]].pts, packets[order[size_t(first)]].pts, &span)
        && !__builtin_mul_overflow(span, int64_t(timeBase.num), &ticks)
        && !__builtin_mul_overflow(last - first, int64_t(timeBase.den), &frames)) {
        AVRational measured;
        if (av_reduce(&measured.num, &measured.den, frames, ticks, INT32_MAX)
            && measured.num > 0 && measured.den > 0)
            index->frameRate = measured;
    }
    // Evenly spaced at that rate (any rate will do where it is unknown).
    AVRational rate = index->frameRate.num > 0 ? index->frameRate : AVRational{25, 1};
    // 25 frames per second in a 1/90000 time base gives 3600 ticks. At least 1 keeps the times
    // strictly ascending where the time base is coarser than a frame.
    int64_t period = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), timeBase));
    index->framePts.resize(order.size());
    for (size_t r = 0; r < order.size(); r++)
        index->framePts[r] = int64_t(r) * period;
    // packetKeys and packetPts run in decoding order, while packetsByKey is sorted to find a
    // packet's decoding number by its contents.
    index->packetKeys.resize(packets.size());
    index->packetPts.resize(packets.size());
    index->packetsByKey.resize(packets.size());
    for (size_t d = 0; d < packets.size(); d++) {
        index->packetKeys[d] = packets[d].contents;
        index->packetPts[d] = index->framePts[size_t(rank[d])];
        index->packetsByKey[d] = {packets[d].contents, int64_t(d)};
    }
    std::sort(index->packetsByKey.begin(), index->packetsByKey.end());

    // Keyframes by frame number. Where frame 0 is none, decoding from the start of the file
    // reaches it.
    std::vector<std::pair<int64_t, size_t>> keys;  // (frame, decoding rank)
    for (size_t d = 0; d < packets.size(); d++) {
        if (packets[d].key)
            keys.push_back({rank[d], d});
    }
    std::sort(keys.begin(), keys.end());
    // Also true when the first packet is a keyframe but B pictures decoded after it are shown
    // before it: I0 B1 B2 puts the keyframe at frame 2, so (0, 0) is added ahead of (2, 0).
    const bool fromStart = keys.empty() || keys.front().first != 0;
    if (fromStart)
        keys.insert(keys.begin(), {0, 0});
    bool timesKnown = true;
    for (size_t k = 0; k < keys.size(); k++) {
        const auto [frame, d] = keys[k];
        const VideoPacket& p = packets[d];
        // The decoding time is preferred, then the presentation time. A keyframe with neither
        // stores 0 and clears timesKnown, which rules out seeking by time below unless the format
        // forbids byte seeks.
        int64_t ts = p.dts != AV_NOPTS_VALUE ? p.dts : p.pts;
        timesKnown = timesKnown && ts != AV_NOPTS_VALUE;
        index->keyFrames.push_back(frame);
        index->keyPackets.push_back(int64_t(d));
        index->keySeekTs.push_back(ts != AV_NOPTS_VALUE ? ts : 0);
        // The added entry points at byte 0, the start of the file, rather than at the first
        // packet's own position.
        index->keyBytePos.push_back(k == 0 && fromStart ? 0 : p.pos);
    }
    index->seekByBytes = ((formatFlags & AVFMT_TS_DISCONT) || !timesKnown)
        && !(formatFlags & AVFMT_NO_BYTE_SEEK);
    index->frameCount = int64_t(order.size());
    index->startPts = 0;
    index->status = B_OK;
    return true;
}

}  // namespace BPrivate
