// The packet scans on hand-built packets, given one at a time as a demuxer delivers them: the
// video frames numbered by their times, the audio samples placed packet by packet.
#include "AudioPacketScan.h"
#include "FfmpegPointers.h"
#include "VideoPacketScan.h"

#include <gtest/gtest.h>

#include <vector>

using BPrivate::AudioPacketPosition;
using BPrivate::AudioPacketScan;
using BPrivate::CodecParametersPtr;
using BPrivate::PacketPtr;
using BPrivate::StreamIndex;
using BPrivate::VideoPacketScan;

namespace BPrivate {

// For comparing and printing expected positions.
inline bool operator==(const AudioPacketPosition& a, const AudioPacketPosition& b)
{
    return a.pts == b.pts && a.position == b.position && a.skipped == b.skipped
        && a.samples == b.samples;
}

void PrintTo(const AudioPacketPosition& p, std::ostream* os)
{
    *os << "{pts " << p.pts << ", position " << p.position << ", skipped " << p.skipped
        << ", samples " << p.samples << "}";
}

}  // namespace BPrivate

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
    int size = p.bytes.empty() ? p.size : int(p.bytes.size());
    if (!packet || av_new_packet(packet.get(), size) != 0)
        return nullptr;
    std::fill(packet->data, packet->data + size, 0);
    std::copy(p.bytes.begin(), p.bytes.end(), packet->data);
    packet->dts = p.dts;
    packet->pts = p.pts;
    packet->flags = p.flags;
    packet->pos = pos;
    packet->duration = p.duration;
    if (p.skipStart >= 0) {
        uint8_t* skip = av_packet_new_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, 10);
        if (skip == nullptr)
            return nullptr;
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
const VideoPacketScan::Stream kNotReordering = {{1, 12800}, AV_CODEC_ID_H264, 0, {25, 1}, 0};
const VideoPacketScan::Stream kVp9 = {{1, 12800}, AV_CODEC_ID_VP9, 1, {25, 1}, 0};
const VideoPacketScan::Stream kTsReordering = {
    {1, 90000}, AV_CODEC_ID_H264, 2, {25, 1}, AVFMT_TS_DISCONT};

struct VideoCase {
    const char* name;
    VideoPacketScan::Stream stream;
    std::vector<Packet> packets;  // decoding order; packet d is at byte 1000 * d
    bool timed;
    bool ordersByHeaders;
    status_t status;
    std::vector<int64_t> framePts;
    std::vector<int64_t> keyFrames;
    std::vector<int64_t> keySeekTs;
    std::vector<int64_t> keyBytePos;
    bool seekByBytes;
};

TEST(PacketScanTest, VideoFramesByTheirTimes)
{
    const VideoCase cases[] = {
        {"reordered pictures, in presentation order", kReordering,
            {{-1024, 0, kKey}, {-512, 1536}, {0, 512}, {512, 1024}, {1024, 2048, kKey},
                {1536, 2560}},
            true, false, B_OK, {0, 512, 1024, 1536, 2048, 2560}, {0, 4}, {0, 2048}, {0, 4000},
            false},
        {"pictures that share a time are one frame, a keyframe if any is", kReordering,
            {{-1024, 0, kKey}, {-512, 512}, {0, 512, kKey}, {512, 1024}}, true, false, B_OK,
            {0, 512, 1024}, {0, 1}, {0, 512}, {0, 2000}, false},
        {"without reordering, a decoding time stands for the missing time", kNotReordering,
            {{0, kNone, kKey}, {512, kNone}, {1024, 1024}}, true, false, B_OK, {0, 512, 1024},
            {0}, {0}, {0}, false},
        {"discarded packets are no frames", kReordering,
            {{-1024, 0, kKey}, {-512, 512, kDiscard}, {0, 1024}}, true, false, B_OK, {0, 1024},
            {0}, {0}, {0}, false},
        {"frame 0 is a frame to start at even without the flag", kReordering,
            {{-1024, 0}, {-512, 512}, {0, 1024, kKey}}, true, false, B_OK, {0, 512, 1024},
            {0, 2}, {0, 1024}, {0, 2000}, false},
        {"a container with timestamp jumps seeks by bytes", kTsReordering,
            {{-3600, 0, kKey}, {0, 3600}}, true, false, B_OK, {0, 3600}, {0}, {0}, {0}, true},
        {"a reordering stream without times: counted in decoding order", kReordering,
            {{kNone, kNone, kKey}, {-512, kNone}, {0, 512}, {kNone, kNone, kKey}}, false, true,
            B_OK, {}, {0, 3}, {0, 0}, {0, 3000}, false},
        {"no headers to order a codec by", kVp9, {{0, kNone, kKey}, {512, kNone}}, false, false,
            B_OK, {}, {0}, {0}, {0}, false},
        {"no packets", kReordering, {}, false, false, B_MEDIA_BAD_FORMAT, {}, {}, {}, {}, false},
        {"only discarded packets", kReordering, {{0, 0, kKey | kDiscard}}, false, false,
            B_MEDIA_BAD_FORMAT, {}, {}, {}, {}, false},
    };
    for (const VideoCase& c : cases) {
        VideoPacketScan scan(c.stream);
        int largestKey = 0;
        for (size_t d = 0; d < c.packets.size(); d++) {
            Packet p = c.packets[d];
            p.size = 100 + 10 * int(d);
            PacketPtr packet = Make(p, 1000 * int64_t(d));
            ASSERT_TRUE(packet) << c.name;
            scan.Add(packet.get());
            if ((p.flags & kKey) && !(p.flags & kDiscard))
                largestKey = p.size;
        }
        EXPECT_EQ(scan.Timed(), c.timed) << c.name;
        EXPECT_EQ(scan.OrdersByHeaders(), c.ordersByHeaders) << c.name;
        StreamIndex index = scan.Index();
        EXPECT_EQ(index.status, c.status) << c.name;
        EXPECT_EQ(index.timeBase.den, c.stream.timeBase.den) << c.name;
        EXPECT_EQ(av_cmp_q(index.frameRate, c.stream.frameRate), 0) << c.name;
        EXPECT_EQ(index.largestKeyPacketBytes, largestKey) << c.name;
        EXPECT_EQ(index.framePts, c.framePts) << c.name;
        EXPECT_EQ(index.startPts, c.framePts.empty() ? 0 : c.framePts.front()) << c.name;
        int64_t frames = c.framePts.empty() ? 0 : int64_t(c.framePts.size());
        if (c.framePts.empty()) {
            for (const Packet& p : c.packets)
                frames += (p.flags & kDiscard) ? 0 : 1;
        }
        EXPECT_EQ(index.frameCount, frames) << c.name;
        EXPECT_EQ(index.keyFrames, c.keyFrames) << c.name;
        EXPECT_EQ(index.keySeekTs, c.keySeekTs) << c.name;
        EXPECT_EQ(index.keyBytePos, c.keyBytePos) << c.name;
        EXPECT_EQ(index.seekByBytes, c.seekByBytes) << c.name;
        EXPECT_TRUE(index.packetKeys.empty()) << c.name;
    }
}

TEST(PacketScanTest, VideoIndexGrowsWithThePackets)
{
    VideoPacketScan scan(kReordering);
    const std::vector<Packet> packets = {
        {-1024, 0, kKey}, {-512, 1024}, {0, 512}, {512, 2048, kKey}, {1024, 1536}};
    const std::vector<std::vector<int64_t>> expected = {
        {0}, {0, 1024}, {0, 512, 1024}, {0, 512, 1024, 2048}, {0, 512, 1024, 1536, 2048}};
    for (size_t d = 0; d < packets.size(); d++) {
        PacketPtr packet = Make(packets[d], int64_t(d));
        ASSERT_TRUE(packet);
        scan.Add(packet.get());
        StreamIndex index = scan.Index();
        EXPECT_EQ(index.framePts, expected[d]) << "after packet " << d;
        EXPECT_EQ(index.frameCount, int64_t(d + 1)) << "after packet " << d;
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
    int64_t startTime;
};

struct AudioCase {
    const char* name;
    AudioStream stream;
    std::vector<Packet> packets;
    status_t status;
    int64_t frameCount;
    int64_t startPts;
    std::vector<AudioPacketPosition> positions;
};

TEST(PacketScanTest, AudioSamplesPacketByPacket)
{
    const AudioStream flacInMilliseconds = {AV_CODEC_ID_FLAC, 48000, 0, 0, {1, 1000}, 0};
    const AudioStream vorbis = {AV_CODEC_ID_VORBIS, 48000, 0, 0, {1, 48000}, kNone};
    const AudioStream opus = {AV_CODEC_ID_OPUS, 48000, 0, 312, {1, 48000}, 0};
    const AudioStream pcm = {AV_CODEC_ID_PCM_S16LE, 44100, 4, 0, {1, 44100}, 0};
    const AudioCase cases[] = {
        {"FLAC in milliseconds: block sizes from the frame headers", flacInMilliseconds,
            {{0, 0, kKey, 0, 96, kFlacBlock}, {96, 96, kKey, 0, 96, kFlacBlock},
                {192, 192, kKey, 0, 96, kFlacBlock}},
            B_OK, 13824, 0, {{0, 0, 0, 4608}, {96, 4608, 0, 4608}, {192, 9216, 0, 4608}}},
        {"no length in the packet: the time to the next, then the last one's duration", vorbis,
            {{100, 100, kKey, 50, 0}, {1124, 1124, kKey, 50, 0}, {1380, 1380, kKey, 50, 128}},
            B_OK, 1408, 100, {{100, 0, 0, 1024}, {1124, 1024, 0, 256}, {1380, 1280, 0, 128}}},
        {"samples skipped at the start and at the end", vorbis,
            {{-1024, -1024, kKey, 50, 0, {}, 1024, 0}, {0, 0, kKey, 50, 0},
                {1024, 1024, kKey, 50, 1024, {}, 0, 1000}},
            B_OK, 1048, -1024, {{-1024, 0, 1024, 0}, {0, 0, 0, 1024}, {1024, 1024, 0, 24}}},
        {"a discarded packet outputs nothing", vorbis,
            {{0, 0, kKey | kDiscard, 50, 0}, {1024, 1024, kKey, 50, 1024}}, B_OK, 1024, 0,
            {{0, 0, 1024, 0}, {1024, 0, 0, 1024}}},
        {"skip data overrides the discard flag", vorbis,
            {{0, 0, kKey | kDiscard, 50, 0, {}, 24, 0}, {1024, 1024, kKey, 50, 1024}}, B_OK,
            2024, 0, {{0, 0, 24, 1000}, {1024, 1000, 0, 1024}}},
        {"Opus: the stream's pre-skip when no packet says", opus,
            {{0, 0, kKey, 0, 0, kOpusFrame}, {960, 960, kKey, 0, 0, kOpusFrame}}, B_OK, 1608, 0,
            {{0, 0, 312, 648}, {960, 648, 0, 960}}},
        {"a packet without a time counts but is not placed", pcm,
            {{0, 0, kKey, 4096}, {kNone, kNone, kKey, 4096}, {2048, 2048, kKey, 4096}}, B_OK,
            3072, 0, {{0, 0, 0, 1024}, {2048, 2048, 0, 1024}}},
        {"a decoding time stands for a missing presentation time", pcm,
            {{0, kNone, kKey, 4096}, {1024, kNone, kKey, 4096}}, B_OK, 2048, 0,
            {{0, 0, 0, 1024}, {1024, 1024, 0, 1024}}},
        {"placed in time order", pcm,
            {{0, 1024, kKey, 4096}, {1024, 0, kKey, 4096}}, B_OK, 2048, 0,
            {{0, 1024, 0, 1024}, {1024, 0, 0, 1024}}},
        {"no packets", pcm, {}, B_MEDIA_BAD_FORMAT, 0, 0, {}},
        {"only silence the decoder drops", vorbis, {{0, 0, kKey | kDiscard, 50, 1024}},
            B_MEDIA_BAD_FORMAT, 0, 0, {{0, 0, 1024, 0}}},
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
        AudioPacketScan scan(parameters.get(), c.stream.timeBase, c.stream.startTime);
        for (size_t k = 0; k < c.packets.size(); k++) {
            PacketPtr packet = Make(c.packets[k], int64_t(k));
            ASSERT_TRUE(packet) << c.name;
            scan.Add(packet.get());
        }
        StreamIndex index = scan.Index();
        EXPECT_EQ(index.status, c.status) << c.name;
        EXPECT_EQ(index.frameCount, c.frameCount) << c.name;
        EXPECT_EQ(index.startPts, c.startPts) << c.name;
        EXPECT_EQ(index.audioPackets, c.positions) << c.name;
    }
}

}  // namespace
