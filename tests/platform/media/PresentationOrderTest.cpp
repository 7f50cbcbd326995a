// Presentation order on hand-built packet lists, picture by picture: the MPEG-1/2/4 rule, and
// picture order counts with their IDR resets and the reorder window.
#include "IndexTestSupport.h"
#include <index/PresentationOrder.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using BPrivate::PictureOrder;
using BPrivate::VideoPacket;
using indextest::PictureType;

namespace {

// FFmpeg's mark for a missing timestamp. No packet built here carries a time, so the ranks
// expected below can come only from picture types or counts.
constexpr int64_t kNone = AV_NOPTS_VALUE;

// Packets in decoding order, one a letter: I, P, B, or ? for a header that did not tell.
std::vector<VideoPacket> Pictures(const std::string& types)
{
    std::vector<VideoPacket> packets;
    // The count stays 0 and the reset false for every letter, so these lists tell pictures apart
    // by type and place alone.
    for (char c : types)
        packets.push_back({kNone, kNone, -1, c == 'I', 0, PictureType(c), 0, false});
    return packets;
}

struct CountedPicture {
    char type;
    int order;    // picture order count
    // Starts a new run of counts, which are compared only within their run: with counts 0 6 2 4,
    // then a reset and 0 4 2, the second 0 is shown fifth, after the 6.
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
    // Indices into packets, listed as shown. For IPBBPBB, 0 2 3 1 5 6 4 means that the P decoded
    // second (index 1) is shown fourth, after both B pictures.
    std::vector<int64_t> order;
    // Last, so that a row may leave it out. With a window of 1 and counts 0 2 4 1, two of the
    // first three pictures must already be out when count 1 arrives; it comes third instead of
    // second, giving 0 1 3 2.
    int64_t window = BPrivate::kMaxReorderPictures;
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
        {"a picture of unknown type is held as an I or P picture", AV_CODEC_ID_MPEG2VIDEO,
            Pictures("IP?B"), {0, 1, 3, 2}},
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
        {"H.264: a long run, shown as soon as no more can come before", AV_CODEC_ID_H264,
            Counted({{'I', 0, true}, {'P', 6, false}, {'B', 2, false}, {'B', 4, false},
                {'P', 12, false}, {'B', 8, false}, {'B', 10, false}}),
            {0, 2, 3, 1, 5, 6, 4}, 2},
        {"H.264: a picture later than the window allows is shown where it comes",
            AV_CODEC_ID_H264,
            Counted({{'I', 0, true}, {'P', 2, false}, {'P', 4, false}, {'B', 1, false}}),
            {0, 1, 3, 2}, 1},
    };
    for (const OrderCase& c : cases) {
        // Declared before the PictureOrder whose callback holds a reference to it, so it outlives
        // that object.
        std::vector<int64_t> shown;
        // The ranks in order, and as each becomes final: never more than the window waits.
        PictureOrder order(c.codec, c.window, [&shown](int64_t picture) {
            shown.push_back(picture);
        });
        for (size_t d = 0; d < c.packets.size(); d++) {
            order.Add(c.packets[d]);
            // After d + 1 packets each is either waiting or shown, so a picture lost or reported
            // twice breaks the sum at the packet where it happens.
            EXPECT_EQ(order.Waiting() + int64_t(shown.size()), int64_t(d + 1)) << c.name;
            EXPECT_LE(order.Waiting(), c.window) << c.name;
        }
        // The last pictures may still wait for one that would come before them; only the end of
        // the stream settles their ranks, so the whole order is compared after this call.
        order.Finish();
        EXPECT_EQ(order.Waiting(), 0) << c.name;
        EXPECT_EQ(shown, c.order) << c.name;
    }
}

}  // namespace
