// The packet scans on hand-built packets, given one at a time as a demuxer delivers them: the
// video frames numbered by their times, by their pictures' headers or by counting, each
// published once its number is final; the audio samples placed packet by packet.
#include <index/AudioPacketScan.h>
#include <common/FfmpegPointers.h>
#include "IndexTestSupport.h"
#include <index/VideoPacketScan.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using BPrivate::AudioPacketPosition;
using BPrivate::AudioPacketScan;
using BPrivate::CodecParametersPtr;
using BPrivate::FrameNumbering;
using BPrivate::PacketPtr;
using BPrivate::StreamIndex;
using BPrivate::VideoPacket;
using BPrivate::VideoPacketScan;
using namespace indextest;

namespace {

constexpr int64_t kNone = AV_NOPTS_VALUE;
constexpr int kKey = AV_PKT_FLAG_KEY;
constexpr int kDiscard = AV_PKT_FLAG_DISCARD;

struct Packet {
    int64_t dts;
    int64_t pts;
    int flags = 0;
    int size = 100;
    int64_t duration = 0;
    std::vector<uint8_t> bytes = {};  // the packet's data; zeros of size when empty
    int64_t skipStart = -1;           // AV_PKT_DATA_SKIP_SAMPLES; -1: none
    int64_t skipEnd = 0;
};

PacketPtr Make(const Packet& p, int64_t pos)
{
    PacketPtr packet(av_packet_alloc());
    // Given bytes decide the size and p.size is then ignored, which is why the FLAC and Opus cases
    // can state 0.
    int size = p.bytes.empty() ? p.size : int(p.bytes.size());
    if (!packet || av_new_packet(packet.get(), size) != 0)
        return nullptr;
    // A new packet's payload is not initialised. Zeros make the runs repeatable, and they are what
    // leaves the picture header unreadable in the MPEG-2 case that has to be counted.
    std::fill(packet->data, packet->data + size, 0);
    std::copy(p.bytes.begin(), p.bytes.end(), packet->data);
    packet->dts = p.dts;
    packet->pts = p.pts;
    packet->flags = p.flags;
    packet->pos = pos;
    packet->duration = p.duration;
    if (p.skipStart >= 0) {
        // Ten bytes: the samples to skip at the start and at the end as two little-endian 32-bit
        // numbers, then a reason byte for each. The packet owns the memory.
        uint8_t* skip = av_packet_new_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, 10);
        if (skip == nullptr)
            return nullptr;
        // Lowest byte first: 1000 is 0x3e8 and becomes e8 03 00 00.
        for (int i = 0; i < 4; i++) {
            skip[i] = uint8_t(uint64_t(p.skipStart) >> (8 * i));
            skip[4 + i] = uint8_t(uint64_t(p.skipEnd) >> (8 * i));
        }
        skip[8] = skip[9] = 0;
    }
    return packet;
}

// H.264 at 25 fps in 12800 ticks a second: 512 ticks a frame.
const VideoPacketScan::Stream kReordering = {{1, 12800}, AV_CODEC_ID_H264, 2, {25, 1}, 0};
// The third value tells whether pictures are reordered. At 0 decoding order is presentation order,
// so a decoding time may stand for a missing presentation time; with 1 or 2 it may not.
const VideoPacketScan::Stream kNotReordering = {{1, 12800}, AV_CODEC_ID_H264, 0, {25, 1}, 0};
const VideoPacketScan::Stream kVp9 = {{1, 12800}, AV_CODEC_ID_VP9, 1, {25, 1}, 0};
// At 90000 ticks a second a frame of 25 fps takes 3600. The format flag marks a container whose
// timestamps may jump, for which the index is expected to seek by bytes.
const VideoPacketScan::Stream kTsReordering = {
    {1, 90000}, AV_CODEC_ID_H264, 2, {25, 1}, AVFMT_TS_DISCONT};
// MPEG-2 in 12800 ticks a second, whose picture headers a packet of zeros does not give.
const VideoPacketScan::Stream kMpeg2 = {{1, 12800}, AV_CODEC_ID_MPEG2VIDEO, 1, {25, 1}, 0};

// The stream's codec parameters, for the scan's reading of picture headers.
CodecParametersPtr Parameters(AVCodecID codec)
{
    CodecParametersPtr parameters(avcodec_parameters_alloc());
    if (parameters) {
        parameters->codec_type = AVMEDIA_TYPE_VIDEO;
        parameters->codec_id = codec;
    }
    return parameters;
}

// framePts is compared only when the frames are numbered by time; counted cases leave it empty.
// The three key lists run in parallel, one entry for each keyframe.
struct VideoCase {
    const char* name;
    VideoPacketScan::Stream stream;
    std::vector<Packet> packets;  // decoding order; packet d is at byte 1000 * d
    FrameNumbering numbering;
    std::vector<int64_t> framePts;
    std::vector<int64_t> keyFrames;
    std::vector<int64_t> keySeekTs;
    std::vector<int64_t> keyBytePos;
    bool seekByBytes;
};

TEST(PacketScanTest, VideoFramesByTheirTimes)
{
    // In the first case the times sort to 0, 512 and so on, and the key packet at 2048, the fifth
    // in decoding order, becomes frame 4 at byte 4000. Where packets 1 and 2 share the time 512
    // they make frame 1, and its byte position, 2000, is that of the packet with the key flag. In
    // the counted MPEG-2 case the two key packets have no time at all, so they are frames 0 and 3
    // by their place in the stream, with a seek time of 0.
    const VideoCase cases[] = {
        {"reordered pictures, in presentation order", kReordering,
            {{-1024, 0, kKey}, {-512, 1536}, {0, 512}, {512, 1024}, {1024, 2048, kKey},
                {1536, 2560}},
            FrameNumbering::kByTime, {0, 512, 1024, 1536, 2048, 2560}, {0, 4}, {0, 2048},
            {0, 4000}, false},
        {"pictures that share a time are one frame, a keyframe if any is", kReordering,
            {{-1024, 0, kKey}, {-512, 512}, {0, 512, kKey}, {512, 1024}},
            FrameNumbering::kByTime, {0, 512, 1024}, {0, 1}, {0, 512}, {0, 2000}, false},
        {"without reordering, a decoding time stands for the missing time", kNotReordering,
            {{0, kNone, kKey}, {512, kNone}, {1024, 1024}}, FrameNumbering::kByTime,
            {0, 512, 1024}, {0}, {0}, {0}, false},
        {"discarded packets are no frames", kReordering,
            {{-1024, 0, kKey}, {-512, 512, kDiscard}, {0, 1024}}, FrameNumbering::kByTime,
            {0, 1024}, {0}, {0}, {0}, false},
        {"frame 0 is a frame to start at even without the flag", kReordering,
            {{-1024, 0}, {-512, 512}, {0, 1024, kKey}}, FrameNumbering::kByTime,
            {0, 512, 1024}, {0, 2}, {0, 1024}, {0, 2000}, false},
        {"a container with timestamp jumps seeks by bytes", kTsReordering,
            {{-3600, 0, kKey}, {0, 3600}}, FrameNumbering::kByTime, {0, 3600}, {0}, {0}, {0},
            true},
        {"a reordering stream without times, its headers unreadable: counted", kMpeg2,
            {{kNone, kNone, kKey}, {-512, kNone}, {0, 512}, {kNone, kNone, kKey}},
            FrameNumbering::kByCount, {}, {0, 3}, {0, 0}, {0, 3000}, false},
        {"no headers to order a codec by", kVp9, {{0, kNone, kKey}, {512, kNone}},
            FrameNumbering::kByCount, {}, {0}, {0}, {0}, false},
        {"no packets", kReordering, {}, FrameNumbering::kByTime, {}, {}, {}, {}, false},
        {"only discarded packets", kReordering, {{0, 0, kKey | kDiscard}},
            FrameNumbering::kByTime, {}, {}, {}, {}, false},
    };
    for (const VideoCase& c : cases) {
        CodecParametersPtr parameters = Parameters(c.stream.codec);
        ASSERT_TRUE(parameters);
        StreamIndex index;
        VideoPacketScan scan(c.stream, parameters.get(), &index);
        int largestKey = 0;
        int64_t frames = 0;
        for (size_t d = 0; d < c.packets.size(); d++) {
            Packet p = c.packets[d];
            // Each packet gets a size of its own, so that the largest key packet can be told from
            // the others: with key packets 0 and 4 the index must report 100 + 10 * 4 = 140.
            p.size = 100 + 10 * int(d);
            PacketPtr packet = Make(p, 1000 * int64_t(d));
            ASSERT_TRUE(packet) << c.name;
            scan.Add(packet.get());
            // Mirrors the rule for discarded packets: they are no frames, and a key flag on one
            // does not count towards the largest key packet.
            if (!(p.flags & kDiscard)) {
                if (p.flags & kKey)
                    largestKey = p.size;
                frames++;
            }
        }
        scan.Finish();
        EXPECT_TRUE(index.Complete()) << c.name;
        EXPECT_EQ(index.numbering, c.numbering) << c.name;
        EXPECT_EQ(index.timeBase.den, c.stream.timeBase.den) << c.name;
        EXPECT_EQ(av_cmp_q(index.frameRate, c.stream.frameRate), 0) << c.name;
        EXPECT_EQ(index.LargestKeyPacketBytes(), largestKey) << c.name;
        // With numbering by time the frames are the distinct times, not the packets: four packets
        // of which two share a time make three frames. So the expected count is replaced here.
        if (c.numbering == FrameNumbering::kByTime) {
            EXPECT_EQ(FramePtsOf(index), c.framePts) << c.name;
            EXPECT_EQ(index.startPts, c.framePts.empty() ? 0 : c.framePts.front()) << c.name;
            frames = int64_t(c.framePts.size());
        }
        EXPECT_EQ(index.Frames(), frames) << c.name;
        EXPECT_EQ(KeyFramesOf(index), c.keyFrames) << c.name;
        EXPECT_EQ(KeySeekTsOf(index), c.keySeekTs) << c.name;
        EXPECT_EQ(KeyBytePosOf(index), c.keyBytePos) << c.name;
        EXPECT_EQ(index.seekByBytes, c.seekByBytes) << c.name;
        EXPECT_EQ(index.PacketCount(), 0) << c.name;
    }
}

// Timed packets of a reordering stream in decoding order: groups of I P B B (B pictures shown
// before the P before them), 512 ticks a frame. Packet d of group g is frame 4g + {0, 3, 1, 2}.
std::vector<Packet> ReorderedGroups(int groups)
{
    std::vector<Packet> packets;
    // For group 1 the presentation times are 2048, 3584, 2560 and 3072, which are frames 4, 7, 5
    // and 6. Decoding times are left out, so the order can only come from the presentation times.
    for (int g = 0; g < groups; g++) {
        for (int shown : {0, 3, 1, 2})
            packets.push_back({kNone, 512 * (4 * g + shown), shown == 0 ? kKey : 0});
    }
    return packets;
}

TEST(PacketScanTest, VideoFramesArePublishedOnceTheirNumbersAreFinal)
{
    // After each packet the frames known are a prefix of the final numbering: those that no
    // later packet can come before, all but the last kMaxReorderPictures given.
    const std::vector<Packet> packets = ReorderedGroups(10);
    CodecParametersPtr parameters = Parameters(kReordering.codec);
    ASSERT_TRUE(parameters);
    StreamIndex index;
    VideoPacketScan scan(kReordering, parameters.get(), &index);
    for (size_t d = 0; d < packets.size(); d++) {
        PacketPtr packet = Make(packets[d], int64_t(d));
        ASSERT_TRUE(packet);
        scan.Add(packet.get());
        // The numbering is decided after the first few here, as after kNumberingPackets.
        if (d == 2)
            scan.Decide();
        // Nothing is known before Decide() is called at d = 2. From then on one frame is published
        // for each packet beyond kMaxReorderPictures; the signed cast lets the difference go below
        // 0 before it is clamped.
        const int64_t known = index.Frames();
        EXPECT_EQ(known, d < 2 ? 0 : std::max<int64_t>(0, int64_t(d + 1) - BPrivate::kMaxReorderPictures))
            << "after packet " << d;
        for (int64_t frame = 0; frame < known; frame++)
            ASSERT_EQ(index.FramePts(frame), 512 * frame) << "after packet " << d;
        EXPECT_FALSE(index.Complete());
    }
    // Finish() releases the frames that were held back: 10 groups of 4 make 40, with a keyframe at
    // each multiple of 4.
    scan.Finish();
    EXPECT_EQ(index.Frames(), 40);
    EXPECT_EQ(KeyFramesOf(index), (std::vector<int64_t>{0, 4, 8, 12, 16, 20, 24, 28, 32, 36}));
}

// The 40 frames of the groups end at 512 * 39 = 19968, so 20480 is the time of frame 40. The late
// packet carries 2048, the time of frame 4, which is already in the numbering. All three cases end
// with 41 frames.
TEST(PacketScanTest, VideoPacketsThatDoNotFitAreNoFrames)
{
    // Packets after the first ones, which numbered the frames by their times.
    const struct {
        const char* name;
        std::vector<Packet> later;
        std::vector<int64_t> framePts;  // after the first 40 frames
    } cases[] = {
        {"a packet without a time", {{kNone, kNone}, {kNone, 20480, kKey}}, {20480}},
        {"a packet presented before frames already numbered: too late",
            {{kNone, 20480, kKey}, {kNone, 2048}}, {20480}},
        {"the same picture again", {{kNone, 20480, kKey}, {kNone, 20480}}, {20480}},
    };
    for (const auto& c : cases) {
        CodecParametersPtr parameters = Parameters(kReordering.codec);
        ASSERT_TRUE(parameters);
        StreamIndex index;
        VideoPacketScan scan(kReordering, parameters.get(), &index);
        std::vector<Packet> packets = ReorderedGroups(10);
        packets.insert(packets.end(), c.later.begin(), c.later.end());
        for (size_t d = 0; d < packets.size(); d++) {
            PacketPtr packet = Make(packets[d], int64_t(d));
            ASSERT_TRUE(packet) << c.name;
            scan.Add(packet.get());
            // Packet 39 is the last of the groups, so the numbering by time is settled before the
            // odd packets arrive and they have to fit into it.
            if (d == 39)
                scan.Decide();
        }
        scan.Finish();
        std::vector<int64_t> expected;
        for (int64_t frame = 0; frame < 40; frame++)
            expected.push_back(512 * frame);
        expected.insert(expected.end(), c.framePts.begin(), c.framePts.end());
        EXPECT_EQ(FramePtsOf(index), expected) << c.name;
    }
}

struct ContentsCase {
    const char* name;
    std::string types;         // decoding order, one a letter: I, P, B or ? (unknown)
    std::vector<int64_t> pts;  // one a packet
    int formatFlags;
    FrameNumbering numbering;
    AVRational frameRate;      // expected; the container states 25 fps
    std::vector<int64_t> packetFrames;
    std::vector<int64_t> keyFrames;
    // The packet at which decoding starts for each keyframe, or -1 in the case that is counted.
    std::vector<int64_t> keyPackets;
    std::vector<int64_t> keyBytePos;
    bool seekByBytes;
};

TEST(PacketScanTest, VideoFramesByTheirHeaders)
{
    // MPEG-2 at 29.97 fps in 90 kHz ticks: 3003 ticks a frame; 25 fps would be 3600. Packet d
    // is at byte 1000 * (d + 1), and its contents key is d + 1.
    const ContentsCase cases[] = {
        {"the rate measured from the packets that carry a time", "IPBBPBB",
            {0, 9009, kNone, kNone, 18018, kNone, kNone}, 0, FrameNumbering::kByContents,
            {30000, 1001}, {0, 3, 1, 2, 6, 4, 5}, {0}, {0}, {1000}, false},
        {"a container with timestamp jumps seeks by bytes", "IPBBPBB",
            {0, 9009, kNone, kNone, 18018, kNone, kNone}, AVFMT_TS_DISCONT,
            FrameNumbering::kByContents, {30000, 1001}, {0, 3, 1, 2, 6, 4, 5}, {0}, {0},
            {1000}, true},
        {"unless it cannot", "IPBBPBB", {0, 9009, kNone, kNone, 18018, kNone, kNone},
            AVFMT_TS_DISCONT | AVFMT_NO_BYTE_SEEK, FrameNumbering::kByContents, {30000, 1001},
            {0, 3, 1, 2, 6, 4, 5}, {0}, {0}, {1000}, false},
        {"times that do not ascend give no rate", "IPBBPBB",
            {0, kNone, 18018, 9009, kNone, kNone, kNone}, 0, FrameNumbering::kByContents,
            {25, 1}, {0, 3, 1, 2, 6, 4, 5}, {0}, {0}, {1000}, false},
        {"open group without times: decoding starts at the file's start", "IBBPBBI",
            {kNone, kNone, kNone, kNone, kNone, kNone, kNone}, 0, FrameNumbering::kByContents,
            {25, 1}, {2, 0, 1, 5, 3, 4, 6}, {0, 2, 6}, {0, 0, 6}, {0, 1000, 7000}, true},
        {"a header that did not tell: counted", "IPB?PBB",
            {0, kNone, kNone, kNone, kNone, kNone, kNone}, 0, FrameNumbering::kByCount,
            {25, 1}, {}, {0}, {-1}, {1000}, false},
    };
    for (const ContentsCase& c : cases) {
        ASSERT_EQ(c.types.size(), c.pts.size()) << c.name;
        const VideoPacketScan::Stream stream = {
            {1, 90000}, AV_CODEC_ID_MPEG2VIDEO, 1, {25, 1}, c.formatFlags};
        CodecParametersPtr parameters = Parameters(stream.codec);
        ASSERT_TRUE(parameters);
        StreamIndex index;
        VideoPacketScan scan(stream, parameters.get(), &index);
        EXPECT_TRUE(scan.ReadsContents()) << c.name;
        for (size_t d = 0; d < c.types.size(); d++) {
            const int64_t pos = 1000 * int64_t(d + 1);
            scan.Add(VideoPacket{c.pts[d], kNone, pos, c.types[d] == 'I', uint64_t(d + 1),
                         PictureType(c.types[d]), 0, false},
                100);
        }
        scan.Finish();
        EXPECT_EQ(index.numbering, c.numbering) << c.name;
        EXPECT_EQ(index.Frames(), int64_t(c.types.size())) << c.name;
        EXPECT_EQ(index.startPts, 0) << c.name;
        EXPECT_EQ(PacketFramesOf(index), c.packetFrames) << c.name;
        EXPECT_EQ(KeyFramesOf(index), c.keyFrames) << c.name;
        EXPECT_EQ(KeyPacketsOf(index), c.keyPackets) << c.name;
        EXPECT_EQ(KeyBytePosOf(index), c.keyBytePos) << c.name;
        EXPECT_EQ(index.seekByBytes, c.seekByBytes) << c.name;
        if (c.numbering != FrameNumbering::kByContents)
            continue;
        // The times 0, 9009 and 18018 belong to frames 0, 3 and 6, which gives 3003 ticks a frame
        // and 90000 / 3003 = 30000 / 1001. Where frame 1 has 18018 and frame 2 has 9009, no rate
        // can be measured and the container's 25 fps stays.
        EXPECT_EQ(av_cmp_q(index.frameRate, c.frameRate), 0) << c.name;
        // The period is the inverse of the rate in ticks of the time base: 3003 for 30000/1001,
        // 3600 for 25.
        EXPECT_EQ(index.framePeriod, av_rescale_q(1, av_inv_q(c.frameRate), {1, 90000}))
            << c.name;
        // Every packet is found by its contents.
        std::vector<uint64_t> keys(c.types.size());
        for (size_t d = 0; d < keys.size(); d++)
            keys[d] = uint64_t(d + 1);
        EXPECT_EQ(PacketContentsOf(index), keys) << c.name;
    }
}

// A FLAC frame header of 4608 samples (block size code 5).
const std::vector<uint8_t> kFlacBlock = {0xff, 0xf8, 0x5a, 0x18, 0x00, 0x5c};
// An Opus packet of one 20 ms CELT frame.
const std::vector<uint8_t> kOpusFrame = {19 << 3 | 0x04, 0x00};

struct AudioStream {
    AVCodecID codec;
    int sampleRate;
    int blockAlign;
    int initialPadding;
    AVRational timeBase;
    // kNone when the container states no start; the index then starts at the first packet's time,
    // as the Vorbis cases with 100 and -1024 expect.
    int64_t startTime;
};

struct AudioCase {
    const char* name;
    AudioStream stream;
    std::vector<Packet> packets;
    int64_t frameCount;
    int64_t startPts;
    // For each placed packet its time, the output samples before it, the samples dropped at its
    // start and the samples it outputs. Packets that are not placed have no entry, though
    // frameCount includes their samples.
    std::vector<AudioPacketPosition> positions;
};

// A length comes from the packet itself where the codec tells it, otherwise from the time to the
// next packet: 1124 - 100 = 1024, 1380 - 1124 = 256, and 128 from the last one's duration, 1408 in
// all. Skipped samples take no place in the output: Opus drops 312 of its first 960, so the second
// packet starts at 648 and the total is 1608.
TEST(PacketScanTest, AudioSamplesPacketByPacket)
{
    const AudioStream flacInMilliseconds = {AV_CODEC_ID_FLAC, 48000, 0, 0, {1, 1000}, 0};
    const AudioStream vorbis = {AV_CODEC_ID_VORBIS, 48000, 0, 0, {1, 48000}, kNone};
    const AudioStream opus = {AV_CODEC_ID_OPUS, 48000, 0, 312, {1, 48000}, 0};
    const AudioStream pcm = {AV_CODEC_ID_PCM_S16LE, 44100, 4, 0, {1, 44100}, 0};
    // When skip data is present it decides, not the discard flag: 24 of 1024 samples go and 1000
    // remain. A PCM packet without a time still adds 4096 / 4 = 1024 samples, so the next one
    // starts at 2048. Where the first packet is presented at 1024, startPts stays at 0, the start
    // that the stream states.
    const AudioCase cases[] = {
        {"FLAC in milliseconds: block sizes from the frame headers", flacInMilliseconds,
            {{0, 0, kKey, 0, 96, kFlacBlock}, {96, 96, kKey, 0, 96, kFlacBlock},
                {192, 192, kKey, 0, 96, kFlacBlock}},
            13824, 0, {{0, 0, 0, 4608}, {96, 4608, 0, 4608}, {192, 9216, 0, 4608}}},
        {"no length in the packet: the time to the next, then the last one's duration", vorbis,
            {{100, 100, kKey, 50, 0}, {1124, 1124, kKey, 50, 0}, {1380, 1380, kKey, 50, 128}},
            1408, 100, {{100, 0, 0, 1024}, {1124, 1024, 0, 256}, {1380, 1280, 0, 128}}},
        {"samples skipped at the start and at the end", vorbis,
            {{-1024, -1024, kKey, 50, 0, {}, 1024, 0}, {0, 0, kKey, 50, 0},
                {1024, 1024, kKey, 50, 1024, {}, 0, 1000}},
            1048, -1024, {{-1024, 0, 1024, 0}, {0, 0, 0, 1024}, {1024, 1024, 0, 24}}},
        {"a discarded packet outputs nothing", vorbis,
            {{0, 0, kKey | kDiscard, 50, 0}, {1024, 1024, kKey, 50, 1024}}, 1024, 0,
            {{0, 0, 1024, 0}, {1024, 0, 0, 1024}}},
        {"skip data overrides the discard flag", vorbis,
            {{0, 0, kKey | kDiscard, 50, 0, {}, 24, 0}, {1024, 1024, kKey, 50, 1024}},
            2024, 0, {{0, 0, 24, 1000}, {1024, 1000, 0, 1024}}},
        {"Opus: the stream's pre-skip when no packet says", opus,
            {{0, 0, kKey, 0, 0, kOpusFrame}, {960, 960, kKey, 0, 0, kOpusFrame}}, 1608, 0,
            {{0, 0, 312, 648}, {960, 648, 0, 960}}},
        {"a packet without a time counts but is not placed", pcm,
            {{0, 0, kKey, 4096}, {kNone, kNone, kKey, 4096}, {2048, 2048, kKey, 4096}},
            3072, 0, {{0, 0, 0, 1024}, {2048, 2048, 0, 1024}}},
        {"a decoding time stands for a missing presentation time", pcm,
            {{0, kNone, kKey, 4096}, {1024, kNone, kKey, 4096}}, 2048, 0,
            {{0, 0, 0, 1024}, {1024, 1024, 0, 1024}}},
        {"a packet whose time goes back counts but is not placed", pcm,
            {{0, 1024, kKey, 4096}, {1024, 0, kKey, 4096}}, 2048, 0, {{1024, 0, 0, 1024}}},
        {"no packets", pcm, {}, 0, 0, {}},
        {"only silence the decoder drops", vorbis, {{0, 0, kKey | kDiscard, 50, 1024}},
            0, 0, {{0, 0, 1024, 0}}},
    };
    for (const AudioCase& c : cases) {
        CodecParametersPtr parameters(avcodec_parameters_alloc());
        ASSERT_TRUE(parameters);
        parameters->codec_type = AVMEDIA_TYPE_AUDIO;
        parameters->codec_id = c.stream.codec;
        parameters->sample_rate = c.stream.sampleRate;
        parameters->block_align = c.stream.blockAlign;
        parameters->initial_padding = c.stream.initialPadding;
        av_channel_layout_default(&parameters->ch_layout, 2);
        StreamIndex index;
        AudioPacketScan scan(parameters.get(), c.stream.timeBase, c.stream.startTime, &index);
        for (size_t k = 0; k < c.packets.size(); k++) {
            PacketPtr packet = Make(c.packets[k], int64_t(k));
            ASSERT_TRUE(packet) << c.name;
            scan.Add(packet.get());
            // A packet is placed once the next one is given (its length may be the time to it).
            EXPECT_LE(index.AudioPacketCount(), k) << c.name;
        }
        // No packet follows the last one, so its length has to come from its own contents or
        // duration, and it is placed only here.
        scan.Finish();
        EXPECT_TRUE(index.Complete()) << c.name;
        EXPECT_EQ(index.Frames(), c.frameCount) << c.name;
        EXPECT_EQ(index.startPts, c.startPts) << c.name;
        EXPECT_EQ(AudioPacketsOf(index), c.positions) << c.name;
    }
}

}  // namespace
