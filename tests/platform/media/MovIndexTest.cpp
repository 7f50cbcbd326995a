// The MOV index on hand-built values: the demuxer's samples matched with the sample tables,
// and the frames numbered from their presentation times.
#include "IndexTestSupport.h"
#include <index/MovIndex.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using BPrivate::IndexFromSamples;
using BPrivate::MovSample;
using BPrivate::MovSampleTables;
using BPrivate::SamplesFromTables;
using BPrivate::StreamIndex;

namespace {

// Frees the context together with the streams made in it, so an AVStream pointer is borrowed and
// must not outlive it.
struct FreeContext {
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};

// Six samples at 25 fps in 12800 ticks, in one chunk at byte 100: I P B B | I P, presented
// (before any edit) at 1024, 2560, 1536, 2048, 3072, 3584.
MovSampleTables SixSamples()
{
    // At 12800 ticks a second, a frame at 25 fps lasts 512. The decode run gives decoding times 0,
    // 512 and on to 2560; the offset runs spread out to 1024, 2048, 512, 512, 1024, 1024. The
    // second sample is thus shown at 512 + 2048 = 2560.
    MovSampleTables tables;
    tables.timescale = 12800;
    tables.sampleCount = 6;
    tables.decodeRuns = {{6, 512}};
    tables.offsetRuns = {{1, 1024}, {1, 2048}, {2, 512}, {2, 1024}};
    // Summed from the chunk's start at 100, the sizes put the samples at bytes 100, 110, 130, 160,
    // 200 and 250.
    tables.sizes = {10, 20, 30, 40, 50, 60};
    tables.chunkRuns = {{1, 6}};
    tables.chunkOffsets = {100};
    return tables;
}

// Where the demuxer lists a sample: byte position, decoding time, size, AVINDEX_* flags.
struct Listed {
    int64_t pos;
    int64_t ts;
    int size;
    int flags;
};

constexpr int kKey = AVINDEX_KEYFRAME;
constexpr int kDiscard = AVINDEX_DISCARD_FRAME;

struct MatchCase {
    const char* name;
    AVRational timeBase;
    std::vector<Listed> listed;
    bool matches;
    std::vector<int64_t> pts;  // of each sample listed
};

TEST(MovIndexTest, SamplesFromTables)
{
    // A listing matches when it is a run of the tables' samples, with the same positions and sizes
    // and with decoding times off by one constant, which moves the presentation times too. In the
    // first case that is -1024, so 2560 becomes 1536. In the second the run starts at the fifth
    // sample, whose 2048 is listed as 0, so 3072 becomes 1024. With two edits the distance goes
    // from 0 to 512 at the third sample, and the whole listing is refused.
    const MatchCase cases[] = {
        {"every sample, decoding times moved by the edit list", {1, 12800},
            {{100, -1024, 10, kKey | kDiscard}, {110, -512, 20, 0}, {130, 0, 30, 0},
                {160, 512, 40, 0}, {200, 1024, 50, kKey}, {250, 1536, 60, 0}},
            true, {0, 1536, 512, 1024, 2048, 2560}},
        {"the run from a later sync sample", {1, 12800},
            {{200, 0, 50, kKey}, {250, 512, 60, 0}}, true, {1024, 1536}},
        {"a sample at another position", {1, 12800},
            {{100, 0, 10, kKey}, {111, 512, 20, 0}}, false, {}},
        {"a sample of another size", {1, 12800},
            {{100, 0, 10, kKey}, {110, 512, 21, 0}}, false, {}},
        {"decoding times moved apart (two edits)", {1, 12800},
            {{100, 0, 10, kKey}, {110, 512, 20, 0}, {130, 1536, 30, 0}}, false, {}},
        {"a first sample the tables do not have", {1, 12800}, {{105, 0, 10, kKey}}, false, {}},
        {"more samples than the tables have", {1, 12800},
            {{100, 0, 10, kKey}, {110, 512, 20, 0}, {130, 1024, 30, 0}, {160, 1536, 40, 0},
                {200, 2048, 50, kKey}, {250, 2560, 60, 0}, {310, 3072, 10, 0}},
            false, {}},
        {"another time base", {1, 90000}, {{100, 0, 10, kKey}}, false, {}},
        {"no samples listed", {1, 12800}, {}, false, {}},
    };
    const MovSampleTables tables = SixSamples();
    for (const MatchCase& c : cases) {
        std::unique_ptr<AVFormatContext, FreeContext> context(avformat_alloc_context());
        ASSERT_TRUE(context);
        AVStream* stream = avformat_new_stream(context.get(), nullptr);
        ASSERT_NE(stream, nullptr);
        stream->time_base = c.timeBase;
        // FFmpeg keeps index entries sorted by timestamp; the cases list rising times, so the
        // entries stay in the order given.
        for (const Listed& l : c.listed)
            ASSERT_GE(av_add_index_entry(stream, l.pos, l.ts, l.size, 0, l.flags), 0) << c.name;
        std::vector<MovSample> samples;
        ASSERT_EQ(SamplesFromTables(stream, tables, &samples), c.matches) << c.name;
        if (!c.matches) {
            EXPECT_TRUE(samples.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(samples.size(), c.listed.size()) << c.name;
        for (size_t i = 0; i < samples.size(); i++) {
            EXPECT_EQ(samples[i].dts, c.listed[i].ts) << c.name << ", sample " << i;
            // This value comes from the tables; the others are checked against what was listed.
            EXPECT_EQ(samples[i].pts, c.pts[i]) << c.name << ", sample " << i;
            EXPECT_EQ(samples[i].pos, c.listed[i].pos) << c.name << ", sample " << i;
            EXPECT_EQ(samples[i].size, c.listed[i].size) << c.name << ", sample " << i;
            EXPECT_EQ(samples[i].key, (c.listed[i].flags & kKey) != 0) << c.name;
            EXPECT_EQ(samples[i].discard, (c.listed[i].flags & kDiscard) != 0) << c.name;
        }
    }
}

// The decoding time is 0 throughout, so the order in the vector alone stands for decoding order.
// The size follows from the position, which lets a case tell its largest key packet.
MovSample Sample(int64_t pts, int64_t pos, bool key = false, bool discard = false)
{
    return {0, pts, pos, pos / 10, key, discard};
}

struct IndexCase {
    const char* name;
    std::vector<MovSample> samples;  // decoding order; a sample at byte n is n / 10 bytes
    bool indexes;
    std::vector<int64_t> framePts;
    // This and the next two vectors run in parallel, one entry per seek point: frame number, time
    // and byte position.
    std::vector<int64_t> keyFrames;
    std::vector<int64_t> keySeekTs;
    std::vector<int64_t> keyBytePos;
    int64_t largestKeyPacketBytes;
};

TEST(MovIndexTest, IndexFromSamples)
{
    // Shown frames are numbered by rising presentation time. In the second case the two discarded
    // samples get no number, and frame 0, at byte 130, is a seek point though its sample is not
    // marked key; the largest key packet is 160 / 10 = 16, the discarded 50 left out. In the open
    // group the sync sample at byte 200 is shown at 2560, after 2048, and so is frame 5. Two
    // samples at one time are refused.
    const IndexCase cases[] = {
        {"reordered pictures in presentation order",
            {Sample(0, 100, true), Sample(1536, 110), Sample(512, 130), Sample(1024, 160),
                Sample(2048, 200, true), Sample(2560, 250)},
            true, {0, 512, 1024, 1536, 2048, 2560}, {0, 4}, {0, 2048}, {100, 200}, 20},
        {"samples before the edit's start are decoded, not shown",
            {Sample(-1024, 500, true, true), Sample(512, 110), Sample(-512, 800, false, true),
                Sample(0, 130), Sample(1024, 160, true)},
            true, {0, 512, 1024}, {0, 2}, {0, 1024}, {130, 160}, 16},
        {"an open group: its sync sample shown after pictures decoded after it",
            {Sample(0, 100, true), Sample(1536, 110), Sample(512, 130), Sample(1024, 160),
                Sample(2560, 200, true), Sample(2048, 250)},
            true, {0, 512, 1024, 1536, 2048, 2560}, {0, 5}, {0, 2560}, {100, 200}, 20},
        {"two frames at one time", {Sample(0, 100, true), Sample(512, 110), Sample(512, 130)},
            false, {}, {}, {}, {}, 0},
        {"every sample discarded", {Sample(0, 100, true, true), Sample(512, 110, false, true)},
            false, {}, {}, {}, {}, 0},
        {"no samples", {}, false, {}, {}, {}, {}, 0},
    };
    for (const IndexCase& c : cases) {
        StreamIndex index;
        ASSERT_EQ(IndexFromSamples(c.samples, {1, 12800}, {25, 1}, &index), c.indexes) << c.name;
        if (!c.indexes) {
            EXPECT_EQ(index.status, B_NO_INIT) << c.name;
            EXPECT_EQ(index.Frames(), 0) << c.name;
            continue;
        }
        EXPECT_EQ(index.status, B_OK) << c.name;
        EXPECT_EQ(index.timeBase.den, 12800) << c.name;
        EXPECT_EQ(av_cmp_q(index.frameRate, {25, 1}), 0) << c.name;
        EXPECT_TRUE(index.Complete()) << c.name;
        EXPECT_EQ(indextest::FramePtsOf(index), c.framePts) << c.name;
        EXPECT_EQ(index.Frames(), int64_t(c.framePts.size())) << c.name;
        // The first frame shown, not the first decoded: 0 in the second case, where decoding
        // starts with the sample at -1024.
        EXPECT_EQ(index.startPts, c.framePts.front()) << c.name;
        EXPECT_EQ(indextest::KeyFramesOf(index), c.keyFrames) << c.name;
        EXPECT_EQ(indextest::KeySeekTsOf(index), c.keySeekTs) << c.name;
        EXPECT_EQ(indextest::KeyBytePosOf(index), c.keyBytePos) << c.name;
        EXPECT_EQ(index.LargestKeyPacketBytes(), c.largestKeyPacketBytes) << c.name;
        // Byte positions are recorded, yet seeks are not to go by them, and no packets are
        // counted.
        EXPECT_FALSE(index.seekByBytes) << c.name;
        EXPECT_EQ(index.PacketCount(), 0) << c.name;
    }
}

}  // namespace
