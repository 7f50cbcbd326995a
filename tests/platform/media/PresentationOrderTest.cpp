// Presentation order on hand-built packet lists: the MPEG-1/2/4 rule, picture order counts with
// their IDR resets, and the frames numbered by contents from that order.
#include "PresentationOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using BPrivate::NumberByContents;
using BPrivate::PresentationOrder;
using BPrivate::StreamIndex;
using BPrivate::VideoPacket;

namespace {

constexpr int64_t kNone = AV_NOPTS_VALUE;

int PictureType(char c)
{
    switch (c) {
        case 'I':
            return AV_PICTURE_TYPE_I;
        case 'P':
            return AV_PICTURE_TYPE_P;
        case 'B':
            return AV_PICTURE_TYPE_B;
        default:
            return AV_PICTURE_TYPE_NONE;
    }
}

// Packets in decoding order, one a letter: I, P, B, or ? for a header that did not tell.
// Packet d is at byte 1000 * (d + 1), and its contents key is d + 1.
std::vector<VideoPacket> Pictures(const std::string& types)
{
    std::vector<VideoPacket> packets;
    for (char c : types) {
        int64_t d = int64_t(packets.size());
        packets.push_back({kNone, kNone, 1000 * (d + 1), c == 'I', uint64_t(d + 1), PictureType(c), 0,
            false});
    }
    return packets;
}

struct CountedPicture {
    char type;
    int order;    // picture order count
    bool reset;   // an IDR picture
};

std::vector<VideoPacket> Counted(const std::vector<CountedPicture>& pictures)
{
    std::vector<VideoPacket> packets;
    for (const CountedPicture& p : pictures) {
        packets.push_back({kNone, kNone, -1, p.reset, 0, PictureType(p.type), p.order, p.reset});
    }
    return packets;
}

struct OrderCase {
    const char* name;
    AVCodecID codec;
    std::vector<VideoPacket> packets;
    std::vector<size_t> order;
};

TEST(PresentationOrderTest, DecodingRanksInPresentationOrder)
{
    const OrderCase cases[] = {
        {"one picture", AV_CODEC_ID_MPEG2VIDEO, Pictures("I"), {0}},
        {"no pictures", AV_CODEC_ID_MPEG2VIDEO, Pictures(""), {}},
        {"intra and forward only", AV_CODEC_ID_MPEG2VIDEO, Pictures("IPPP"), {0, 1, 2, 3}},
        {"closed group, 2 B pictures", AV_CODEC_ID_MPEG2VIDEO, Pictures("IPBBPBB"),
            {0, 2, 3, 1, 5, 6, 4}},
        {"open group: B pictures before their I", AV_CODEC_ID_MPEG2VIDEO, Pictures("IBBPBB"),
            {1, 2, 0, 4, 5, 3}},
        {"two groups", AV_CODEC_ID_MPEG1VIDEO, Pictures("IPBIBP"), {0, 2, 1, 4, 3, 5}},
        {"MPEG-4 Visual: the same rule", AV_CODEC_ID_MPEG4, Pictures("IPBBPBB"),
            {0, 2, 3, 1, 5, 6, 4}},
        {"a header that did not tell", AV_CODEC_ID_MPEG2VIDEO, Pictures("IPB?PBB"), {}},
        {"a codec neither rule covers", AV_CODEC_ID_VP9, Pictures("IPP"), {}},
        {"H.264: by picture order count", AV_CODEC_ID_H264,
            Counted({{'I', 0, true}, {'P', 6, false}, {'B', 2, false}, {'B', 4, false}}),
            {0, 2, 3, 1}},
        {"H.264: the count starts again at an IDR picture", AV_CODEC_ID_H264,
            Counted({{'I', 0, true}, {'P', 6, false}, {'B', 2, false}, {'B', 4, false},
                {'I', 0, true}, {'P', 4, false}, {'B', 2, false}}),
            {0, 2, 3, 1, 4, 6, 5}},
        {"H.264: an I picture that is no IDR keeps counting", AV_CODEC_ID_H264,
            Counted({{'I', 0, true}, {'P', 4, false}, {'B', 2, false}, {'I', 8, false},
                {'B', 6, false}}),
            {0, 2, 1, 4, 3}},
        {"H.264: equal counts keep decoding order", AV_CODEC_ID_H264,
            Counted({{'I', 0, true}, {'P', 2, false}, {'B', 2, false}}), {0, 1, 2}},
        {"H.264: the first picture starts a run without a reset", AV_CODEC_ID_H264,
            Counted({{'P', 8, false}, {'B', 4, false}, {'I', 0, true}, {'B', 2, false}}),
            {1, 0, 2, 3}},
        {"HEVC: the same counts", AV_CODEC_ID_HEVC,
            Counted({{'I', 0, true}, {'P', 4, false}, {'B', 2, false}}), {0, 2, 1}},
    };
    for (const OrderCase& c : cases)
        EXPECT_EQ(PresentationOrder(c.packets, c.codec), c.order) << c.name;
}

struct NumberingCase {
    const char* name;
    std::string types;
    std::vector<int64_t> pts;  // one a packet, decoding order
    int formatFlags;
    AVRational frameRate;      // expected; the container states 25 fps
    std::vector<int64_t> packetPts;
    std::vector<int64_t> keyFrames;
    std::vector<int64_t> keyPackets;
    std::vector<int64_t> keyBytePos;
    bool seekByBytes;
};

TEST(PresentationOrderTest, NumberByContents)
{
    // MPEG-2 at 29.97 fps in 90 kHz ticks: 3003 ticks a frame; 25 fps would be 3600.
    const NumberingCase cases[] = {
        {"the rate measured from the packets that carry a time", "IPBBPBB",
            {0, 9009, kNone, kNone, 18018, kNone, kNone}, 0, {30000, 1001},
            {0, 9009, 3003, 6006, 18018, 12012, 15015}, {0}, {0}, {1000}, false},
        {"a container with timestamp jumps seeks by bytes", "IPBBPBB",
            {0, 9009, kNone, kNone, 18018, kNone, kNone}, AVFMT_TS_DISCONT, {30000, 1001},
            {0, 9009, 3003, 6006, 18018, 12012, 15015}, {0}, {0}, {1000}, true},
        {"unless it cannot", "IPBBPBB", {0, 9009, kNone, kNone, 18018, kNone, kNone},
            AVFMT_TS_DISCONT | AVFMT_NO_BYTE_SEEK, {30000, 1001},
            {0, 9009, 3003, 6006, 18018, 12012, 15015}, {0}, {0}, {1000}, false},
        {"times that do not ascend give no rate", "IPBBPBB",
            {0, 18018, kNone, kNone, 9009, kNone, kNone}, 0, {25, 1},
            {0, 10800, 3600, 7200, 21600, 14400, 18000}, {0}, {0}, {1000}, false},
        {"open group without times: decoding starts at the file's start", "IBBPBBI",
            {kNone, kNone, kNone, kNone, kNone, kNone, kNone}, 0, {25, 1},
            {7200, 0, 3600, 18000, 10800, 14400, 21600}, {0, 2, 6}, {0, 0, 6}, {0, 1000, 7000},
            true},
    };
    for (const NumberingCase& c : cases) {
        std::vector<VideoPacket> packets = Pictures(c.types);
        ASSERT_EQ(packets.size(), c.pts.size()) << c.name;
        for (size_t d = 0; d < packets.size(); d++)
            packets[d].pts = c.pts[d];
        StreamIndex index;
        index.frameRate = {25, 1};
        ASSERT_TRUE(NumberByContents(packets, AV_CODEC_ID_MPEG2VIDEO, {1, 90000}, c.formatFlags,
            &index))
            << c.name;
        EXPECT_EQ(index.status, B_OK) << c.name;
        EXPECT_EQ(index.frameCount, int64_t(packets.size())) << c.name;
        EXPECT_EQ(index.startPts, 0) << c.name;
        EXPECT_EQ(av_cmp_q(index.frameRate, c.frameRate), 0) << c.name;
        EXPECT_EQ(index.packetPts, c.packetPts) << c.name;
        // Evenly spaced, ascending: frame r at r periods.
        const int64_t period = index.framePts.size() > 1 ? index.framePts[1] : 0;
        for (size_t r = 0; r < index.framePts.size(); r++)
            EXPECT_EQ(index.framePts[r], int64_t(r) * period) << c.name;
        EXPECT_EQ(index.keyFrames, c.keyFrames) << c.name;
        EXPECT_EQ(index.keyPackets, c.keyPackets) << c.name;
        EXPECT_EQ(index.keyBytePos, c.keyBytePos) << c.name;
        EXPECT_EQ(index.seekByBytes, c.seekByBytes) << c.name;
        // Every packet is found by its contents.
        std::vector<uint64_t> keys(packets.size());
        for (size_t d = 0; d < packets.size(); d++)
            keys[d] = uint64_t(d + 1);
        EXPECT_EQ(index.packetKeys, keys) << c.name;
        ASSERT_EQ(index.packetsByKey.size(), packets.size()) << c.name;
        for (size_t d = 0; d < packets.size(); d++)
            EXPECT_EQ(index.packetsByKey[d], std::make_pair(uint64_t(d + 1), int64_t(d)))
                << c.name;
    }
}

TEST(PresentationOrderTest, HeadersThatDoNotTellLeaveTheIndexUntouched)
{
    for (AVCodecID codec : {AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_VP9}) {
        StreamIndex index;
        index.frameRate = {25, 1};
        EXPECT_FALSE(NumberByContents(Pictures(codec == AV_CODEC_ID_VP9 ? "IPP" : "IP?B"),
            codec, {1, 90000}, 0, &index));
        EXPECT_EQ(index.status, B_NO_INIT);
        EXPECT_EQ(av_cmp_q(index.frameRate, {25, 1}), 0);
        EXPECT_TRUE(index.framePts.empty());
        EXPECT_TRUE(index.keyFrames.empty());
        EXPECT_TRUE(index.packetKeys.empty());
    }
}

}  // namespace
