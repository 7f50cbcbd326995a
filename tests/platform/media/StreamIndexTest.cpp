// The stream index's own rules on hand-built values: packets recognised by their contents and
// stamped with their decoding rank, what is published and when, the audio packets as placed,
// the storage that never moves, and the bound a stream's packets put on its picture size.
#include <common/FfmpegPointers.h>
#include <index/IndexHooks.h>
#include "IndexTestSupport.h"
#include <index/StreamIndex.h>
#include <index/StreamPackets.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

using BPrivate::AudioPacketPosition;
using BPrivate::PacketKey;
using BPrivate::PacketPtr;
using BPrivate::PictureSizeFitsData;
using BPrivate::StreamIndex;

namespace {

// A packet of size bytes, all of them fill.
PacketPtr Filled(int size, char fill)
{
    PacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), size) != 0)
        return nullptr;
    std::memset(packet->data, fill, size_t(size));
    return packet;
}

TEST(StreamIndexTest, PacketKeyIsTheSizeAndTheBytesAtBothEnds)
{
    constexpr int kSize = 4096;  // beyond the 512 bytes at the start and 64 at the end
    const struct {
        const char* name;
        int originalSize;
        int size;
        int changedByte;  // -1: none
        bool sameKey;
    } cases[] = {
        {"the same contents", kSize, kSize, -1, true},
        {"a byte changed at the start", kSize, kSize, 0, false},
        {"the last byte of the start changed", kSize, kSize, 511, false},
        {"a byte changed in the middle, which is not read", kSize, kSize, 2000, true},
        {"the first byte of the end changed", kSize, kSize, kSize - 64, false},
        {"the last byte changed", kSize, kSize, kSize - 1, false},
        {"one byte longer", kSize, kSize + 1, -1, false},
        {"a small packet, read whole, changed in its middle", 100, 100, 50, false},
    };
    for (const auto& c : cases) {
        PacketPtr original = Filled(c.originalSize, 'A');
        PacketPtr packet = Filled(c.size, 'A');
        ASSERT_TRUE(original && packet);
        if (c.changedByte >= 0)
            packet->data[c.changedByte] = 'B';
        const uint64_t key = PacketKey(original.get());
        EXPECT_EQ(key & 0xffffffffu, uint64_t(c.originalSize)) << c.name;
        EXPECT_EQ(PacketKey(packet.get()) == key, c.sameKey) << c.name;
    }
    PacketPtr empty(av_packet_alloc());
    ASSERT_TRUE(empty);
    EXPECT_EQ(PacketKey(empty.get()), 0u);
}

TEST(StreamIndexTest, StampPacketGivesEachKnownPacketItsDecodingRank)
{
    // Four packets in decoding order, the third a copy of the first (a still picture), and a
    // fifth the builder has read but not published yet.
    const std::string contents = "ABACE";
    StreamIndex index;
    index.numbering = BPrivate::FrameNumbering::kByContents;
    for (size_t d = 0; d < contents.size(); d++) {
        PacketPtr packet = Filled(1000, contents[d]);
        ASSERT_TRUE(packet);
        ASSERT_TRUE(index.AppendPacket(PacketKey(packet.get())));
        if (d == 3)
            index.Publish();
    }

    constexpr int64_t kUntouched = 77;
    const struct {
        const char* name;
        char contents;
        int size;
        int64_t next;
        bool known;
        int64_t pts;
        int64_t nextAfter;
    } cases[] = {
        {"the packet expected", 'A', 1000, 0, true, 0, 1},
        {"the next one expected", 'B', 1000, 1, true, 1, 2},
        {"a copy: the one nearest where decoding is", 'A', 1000, 3, true, 2, 3},
        {"a copy, after a seek past the end", 'A', 1000, 10, true, 2, 3},
        {"a copy, as near either way: the earlier", 'A', 1000, 1, true, 0, 1},
        {"a jump forward", 'C', 1000, 0, true, 3, 4},
        {"after a seek to the start", 'A', 1000, -1, true, 0, 1},
        {"a packet the index does not know", 'D', 1000, 1, false, kUntouched, 1},
        {"part of a known packet", 'A', 999, 0, false, kUntouched, 0},
        {"a packet not published yet", 'E', 1000, 4, false, kUntouched, 4},
    };
    for (const auto& c : cases) {
        PacketPtr packet = Filled(c.size, c.contents);
        ASSERT_TRUE(packet);
        packet->pts = kUntouched;
        packet->dts = kUntouched;
        int64_t next = c.next;
        EXPECT_EQ(BPrivate::StampPacket(index, packet.get(), &next), c.known) << c.name;
        EXPECT_EQ(packet->pts, c.pts) << c.name;
        EXPECT_EQ(packet->dts, c.known ? AV_NOPTS_VALUE : kUntouched) << c.name;
        EXPECT_EQ(next, c.nextAfter) << c.name;
    }

    // An index that numbers frames by their times leaves every packet as it is.
    StreamIndex timed;
    PacketPtr packet = Filled(1000, 'D');
    ASSERT_TRUE(packet);
    packet->pts = kUntouched;
    packet->dts = kUntouched;
    int64_t next = 5;
    EXPECT_TRUE(BPrivate::StampPacket(timed, packet.get(), &next));
    EXPECT_EQ(packet->pts, kUntouched);
    EXPECT_EQ(packet->dts, kUntouched);
    EXPECT_EQ(next, 5);
}

TEST(StreamIndexTest, PublishedCountsAndEstimate)
{
    StreamIndex index;
    EXPECT_EQ(index.Frames(), 0);
    ASSERT_TRUE(index.AppendFrame(10));
    ASSERT_TRUE(index.AppendFrame(20));
    ASSERT_TRUE(index.AppendKey({10, 0, 0, -1}));
    index.SetEstimate(50);
    // Nothing is readable before it is published.
    EXPECT_EQ(index.Frames(), 0);
    EXPECT_EQ(index.KeyCount(), 0u);
    index.Publish();
    EXPECT_EQ(index.Frames(), 2);
    EXPECT_EQ(index.KeyCount(), 1u);
    EXPECT_EQ(index.Estimate(), 50);
    EXPECT_FALSE(index.Complete());
    // An estimate is never below the frames known; once complete the count is exact.
    index.SetEstimate(1);
    index.Publish();
    EXPECT_EQ(index.Estimate(), 2);
    index.SetEstimate(50);
    index.Finish();
    EXPECT_TRUE(index.Complete());
    EXPECT_EQ(index.Estimate(), 2);
}

TEST(StreamIndexTest, LongWaitIsToldAndSoIsItsEnd)
{
    // The frame waited for is published only once the wait has been told as long: the wait
    // lasts kLongIndexWait by construction, and the test waits for the telling, not for a time.
    std::mutex lock;
    std::condition_variable changed;
    int begun = 0, ended = 0;
    BPrivate::IndexHooks hooks;
    hooks.longWaitBegins = [&] {
        std::lock_guard<std::mutex> guard(lock);
        begun++;
        changed.notify_all();
    };
    hooks.longWaitEnds = [&] {
        std::lock_guard<std::mutex> guard(lock);
        ended++;
        changed.notify_all();
    };
    BPrivate::SetIndexHooks(hooks);
    StreamIndex index;
    const std::atomic<bool> cancelled(false);
    bool answered = false;
    std::thread reader([&] {
        answered = index.WaitUntil([&] { return index.Frames() > 0; }, cancelled, 1);
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return begun == 1; });
        EXPECT_EQ(ended, 0);
    }
    ASSERT_TRUE(index.AppendFrame(0));
    index.Publish();
    reader.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(begun, 1);
    EXPECT_EQ(ended, 1);
    BPrivate::SetIndexHooks({});
}

TEST(StreamIndexTest, AudioPacketsReadBackAsPlaced)
{
    // Runs of packets of one length are held once; the packets read back the same.
    using Packets = std::vector<AudioPacketPosition>;
    const struct {
        const char* name;
        Packets packets;
    } cases[] = {
        {"one length", {{0, 0, 0, 1024}, {1024, 1024, 0, 1024}, {2048, 2048, 0, 1024}}},
        {"priming, then one length",
            {{-1024, 0, 1024, 0}, {0, 0, 0, 1024}, {1024, 1024, 0, 1024}, {2048, 2048, 0, 1024}}},
        {"a shorter last packet", {{0, 0, 0, 1024}, {1024, 1024, 0, 1024}, {2048, 2048, 0, 24}}},
        {"a packet not placed between two", {{0, 0, 0, 1024}, {2048, 2048, 0, 1024}}},
        {"lengths that vary", {{0, 0, 0, 960}, {20, 960, 0, 480}, {30, 1440, 0, 960}}},
    };
    for (const auto& c : cases) {
        StreamIndex index;
        for (const AudioPacketPosition& p : c.packets)
            ASSERT_TRUE(index.AppendAudioPacket(p)) << c.name;
        index.Finish();
        EXPECT_EQ(indextest::AudioPacketsOf(index), c.packets) << c.name;
    }
}

TEST(StreamIndexTest, AppendOnlyArrayKeepsEveryElementWhereItWas)
{
    // Across leaves and a second middle table: each element stays at its address.
    using Array = BPrivate::AppendOnlyArray<int64_t>;
    constexpr size_t kElements = Array::kLeafElements * Array::kMiddleEntries + 3;
    Array array;
    std::vector<const int64_t*> addresses;
    for (size_t i = 0; i < kElements; i++) {
        ASSERT_TRUE(array.Append(int64_t(i) * 3));
        if (i % 997 == 0 || i + 1 == kElements)
            addresses.push_back(&array[i]);
    }
    EXPECT_EQ(array.Size(), kElements);
    size_t checked = 0;
    for (size_t i = 0; i < kElements; i++) {
        ASSERT_EQ(array[i], int64_t(i) * 3);
        if (i % 997 == 0 || i + 1 == kElements) {
            EXPECT_EQ(&array[i], addresses[checked++]);
        }
    }
    // What it holds: its leaves, and a middle table for each kMiddleEntries leaves.
    EXPECT_EQ(array.Bytes(), sizeof(Array) + (Array::kMiddleEntries + 1) * Array::kLeafElements
            * sizeof(int64_t) + 2 * Array::kMiddleEntries * sizeof(int64_t*));
}

TEST(StreamIndexTest, PictureSizeFitsData)
{
    const struct {
        const char* name;
        AVCodecID codec;
        int64_t largestKeyPacketBytes;
        uint32 width;
        uint32 height;
        bool fits;
    } cases[] = {
        // MPEG-1 and MPEG-2: 19 bits a macroblock. 320x240: 20 x 15 = 300 macroblocks, 5700
        // bits; a flat intra picture from FFmpeg's encoder takes 1247 bytes.
        {"MPEG-2, 19 bits a macroblock", AV_CODEC_ID_MPEG2VIDEO, 713, 320, 240, true},
        {"MPEG-2, exactly 19 bits a macroblock", AV_CODEC_ID_MPEG2VIDEO, 608, 256, 256, true},
        {"MPEG-2, a byte short of it", AV_CODEC_ID_MPEG2VIDEO, 712, 320, 240, false},
        {"MPEG-2, a flat 320x240 picture", AV_CODEC_ID_MPEG2VIDEO, 1247, 320, 240, true},
        {"MPEG-1, sides rounded up to whole macroblocks", AV_CODEC_ID_MPEG1VIDEO, 713, 305, 225,
            true},
        // 8512x240: 532 x 15 = 7980 macroblocks.
        {"MPEG-2, a damaged header's 8512x240", AV_CODEC_ID_MPEG2VIDEO, 1325, 8512, 240, false},
        {"MPEG-2, a damaged header's 4416x12528", AV_CODEC_ID_MPEG2VIDEO, 27013, 4416, 12528,
            false},
        {"MPEG-2, the same with enough data", AV_CODEC_ID_MPEG2VIDEO, 513257, 4416, 12528, true},
        {"MPEG-2, keyframe packets not known", AV_CODEC_ID_MPEG2VIDEO, 0, 4416, 12528, true},
        // MPEG-4 Part 2: six bits a macroblock. 2145x6406: 135 x 401 = 54135 macroblocks.
        {"MPEG-4 Part 2, a damaged object layer's 2145x6406", AV_CODEC_ID_MPEG4, 6766, 2145, 6406,
            false},
        {"MPEG-4 Part 2, six bits a macroblock", AV_CODEC_ID_MPEG4, 40602, 2145, 6406, true},
        {"MPEG-4 Part 2, a byte short of it", AV_CODEC_ID_MPEG4, 40601, 2145, 6406, false},
        // 3098x4216: 194 x 264 = 51216 macroblocks; a flat intra picture the encoder codes in
        // 22 bits a macroblock.
        {"MPEG-4 Part 2, a damaged object layer's 3098x4216", AV_CODEC_ID_MPEG4, 14916, 3098,
            4216, false},
        {"MPEG-4 Part 2, a flat 3098x4216 picture", AV_CODEC_ID_MPEG4, 140983, 3098, 4216, true},
        {"H.264: no such bound", AV_CODEC_ID_H264, 1, 4416, 12528, true},
    };
    for (const auto& c : cases) {
        StreamIndex index;
        index.NoteKeyPacketBytes(c.largestKeyPacketBytes);
        EXPECT_EQ(PictureSizeFitsData(index, c.codec, c.width, c.height), c.fits) << c.name;
    }
}

}  // namespace
