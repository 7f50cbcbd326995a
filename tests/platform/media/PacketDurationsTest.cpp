// Packet durations from the packets' own bitstreams: FLAC block sizes of each code, Opus
// table-of-contents configurations and frame counts, and malformed input.
#include <index/PacketDurations.h>

#include <common/FfmpegPointers.h>

#include <gtest/gtest.h>

#include <vector>

using BPrivate::CodecParametersPtr;
using BPrivate::ExactPacketSamples;
using BPrivate::FlacFrameSamples;
using BPrivate::OpusPacketSamples;
using BPrivate::PacketPtr;

namespace {

// A sample count of 0 is how the functions say that the bytes tell no duration, so malformed input
// expects 0 too.
struct BytesCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int64_t samples;
};

// Empty input goes in as a null pointer with length 0, so the empty cases also cover a null
// pointer.
int64_t Flac(const std::vector<uint8_t>& bytes)
{
    return FlacFrameSamples(bytes.empty() ? nullptr : bytes.data(), int(bytes.size()));
}

int64_t Opus(const std::vector<uint8_t>& bytes)
{
    return OpusPacketSamples(bytes.empty() ? nullptr : bytes.data(), int(bytes.size()));
}

// A FLAC frame header: sync (fixed block size), block size code and a 48 kHz rate code,
// stereo 16 bits, frame number 0, then whatever the code needs and a CRC byte.
std::vector<uint8_t> FlacHeader(int code, std::vector<uint8_t> after = {})
{
    // The shift binds before the or: code 5 gives 0x50 | 0x0a = 0x5a. With the CRC byte the
    // shortest header made here has 6 bytes; one of 5 bytes is expected to be refused.
    std::vector<uint8_t> bytes = {0xff, 0xf8, uint8_t(code << 4 | 0x0a), 0x18, 0x00};
    for (uint8_t b : after)
        bytes.push_back(b);
    bytes.push_back(0x5c);  // CRC-8, not checked
    return bytes;
}

TEST(PacketDurationsTest, FlacBlockSizeOfEachCode)
{
    // Codes 2 to 5 double from 576 and codes 8 to 15 from 256. Codes 6 and 7 store the size less
    // one: 0x3f is 63, so 64 samples, and 0x11ff is 4607, so 4608. In the last case the code is
    // the upper half of 0xca, 12, which gives 4096.
    const BytesCase cases[] = {
        {"code 0 is reserved", FlacHeader(0), 0},
        {"code 1", FlacHeader(1), 192},
        {"code 2", FlacHeader(2), 576},
        {"code 3", FlacHeader(3), 1152},
        {"code 4", FlacHeader(4), 2304},
        {"code 5", FlacHeader(5), 4608},
        {"code 6: 8 bits after the number, plus one", FlacHeader(6, {0x3f}), 64},
        {"code 7: 16 bits after the number, plus one", FlacHeader(7, {0x11, 0xff}), 4608},
        {"code 8", FlacHeader(8), 256},
        {"code 9", FlacHeader(9), 512},
        {"code 10", FlacHeader(10), 1024},
        {"code 11", FlacHeader(11), 2048},
        {"code 12", FlacHeader(12), 4096},
        {"code 13", FlacHeader(13), 8192},
        {"code 14", FlacHeader(14), 16384},
        {"code 15", FlacHeader(15), 32768},
        {"variable block size sync", {0xff, 0xf9, 0xca, 0x18, 0x00, 0x5c}, 4096},
    };
    for (const BytesCase& c : cases)
        EXPECT_EQ(Flac(c.bytes), c.samples) << c.name;
}

TEST(PacketDurationsTest, FlacSizeAfterAFrameNumberOfEveryLength)
{
    // The coded number takes 1 byte (0xxxxxxx) or as many as its leading one bits (2 to 7);
    // codes 6 and 7 put the size after it.
    const std::vector<std::vector<uint8_t>> numbers = {{0x7f}, {0xc2, 0x80},
        {0xe0, 0xa0, 0x80}, {0xf0, 0x90, 0x80, 0x80}, {0xf8, 0x88, 0x80, 0x80, 0x80},
        {0xfc, 0x84, 0x80, 0x80, 0x80, 0x80}, {0xfe, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80}};
    for (const std::vector<uint8_t>& number : numbers) {
        for (int code : {6, 7}) {
            std::vector<uint8_t> bytes = {0xff, 0xf9, uint8_t(code << 4 | 0x0a), 0x18};
            bytes.insert(bytes.end(), number.begin(), number.end());
            // The size starts with 0x01: for code 6 that is 1 + 1 = 2 samples, for code 7 the
            // bytes 0x0100 make 256 + 1 = 257. A wrong length for the number would take other
            // bytes as the size.
            bytes.push_back(0x01);
            if (code == 7)
                bytes.push_back(0x00);
            bytes.push_back(0x5c);
            EXPECT_EQ(Flac(bytes), code == 6 ? 2 : 257)
                << "code " << code << ", number of " << number.size() << " bytes";
            // Cut before the size's last byte.
            bytes.resize(bytes.size() - 2);
            EXPECT_EQ(Flac(bytes), 0)
                << "cut, code " << code << ", number of " << number.size() << " bytes";
        }
    }
}

TEST(PacketDurationsTest, FlacMalformedHeaders)
{
    // The two cut cases are 6 bytes long, as long as the shortest complete header, so a check of
    // the length alone would let them pass. In the first a two-byte number leaves no byte for the
    // size; in the second only one byte of two is there.
    const BytesCase cases[] = {
        {"empty", {}, 0},
        {"shorter than a header", {0xff, 0xf8, 0xca, 0x18, 0x00}, 0},
        {"no sync", {0xff, 0xf0, 0xca, 0x18, 0x00, 0x5c}, 0},
        {"sync in the wrong byte", {0xfe, 0xf8, 0xca, 0x18, 0x00, 0x5c}, 0},
        {"a number that starts with a continuation byte", {0xff, 0xf8, 0x6a, 0x18, 0x80, 0x3f,
            0x5c}, 0},
        {"a number of eight leading ones", {0xff, 0xf8, 0x6a, 0x18, 0xff, 0x3f, 0x5c}, 0},
        {"code 6 cut before its size", {0xff, 0xf8, 0x6a, 0x18, 0xc2, 0x80}, 0},
        {"code 7 cut inside its size", {0xff, 0xf8, 0x7a, 0x18, 0x00, 0x11}, 0},
    };
    for (const BytesCase& c : cases)
        EXPECT_EQ(Flac(c.bytes), c.samples) << c.name;
}

// An Opus table-of-contents byte: configuration (0-31), stereo, frame count code (0-3).
uint8_t Toc(int config, int code)
{
    // The stereo bit is set throughout, as it does not change the duration. Toc(19, 3) is 152 | 4
    // | 3 = 0x9f.
    return uint8_t(config << 3 | 0x04 | code);
}

TEST(PacketDurationsTest, OpusConfigurations)
{
    // Frame durations of each configuration at 48 kHz: SILK 10, 20, 40, 60 ms (0-11), hybrid
    // 10, 20 ms (12-15), CELT 2.5, 5, 10, 20 ms (16-31).
    const int kFrameSamples[32] = {480, 960, 1920, 2880, 480, 960, 1920, 2880, 480, 960, 1920,
        2880, 480, 960, 480, 960, 120, 240, 480, 960, 120, 240, 480, 960, 120, 240, 480, 960,
        120, 240, 480, 960};
    for (int config = 0; config < 32; config++) {
        // Configuration 19 lasts 20 ms, which is 960 samples at 48 kHz; codes 1 and 2 both stand
        // for two frames and so give 1920.
        EXPECT_EQ(Opus({Toc(config, 0), 0x00}), kFrameSamples[config])
            << "config " << config << ", one frame";
        EXPECT_EQ(Opus({Toc(config, 1), 0x00}), 2 * kFrameSamples[config])
            << "config " << config << ", two equal frames";
        EXPECT_EQ(Opus({Toc(config, 2), 0x01, 0x00}), 2 * kFrameSamples[config])
            << "config " << config << ", two frames";
    }
}

TEST(PacketDurationsTest, OpusFrameCounts)
{
    // For code 3 the low six bits of the second byte are the frame count and the upper two are
    // flags: 0xc3 is 3 frames, 3 * 960 = 2880. 48 frames of 120 samples make 5760, or 120 ms, the
    // longest an Opus packet may last.
    const BytesCase cases[] = {
        {"the table of contents alone", {Toc(19, 0)}, 960},
        {"code 3, one frame", {Toc(19, 3), 0x01}, 960},
        {"code 3, six frames of 20 ms", {Toc(19, 3), 0x06}, 5760},
        {"code 3, 48 frames of 2.5 ms", {Toc(16, 3), 0x30}, 5760},
        {"code 3 with padding and VBR flags", {Toc(19, 3), 0xc3, 0x00}, 2880},
        {"code 3, no frames", {Toc(19, 3), 0x00}, 0},
        {"code 3 without its count byte", {Toc(19, 3)}, 0},
        {"empty", {}, 0},
    };
    for (const BytesCase& c : cases)
        EXPECT_EQ(Opus(c.bytes), c.samples) << c.name;
}

TEST(PacketDurationsTest, ExactPacketSamples)
{
    // A PCM packet of 4096 bytes at 4 bytes a block holds 1024 samples. Opus durations are counted
    // at 48 kHz, so a stream stated at 24 kHz expects 0 rather than a count in another unit.
    const struct {
        const char* name;
        AVCodecID codec;
        int sampleRate;
        int blockAlign;
        std::vector<uint8_t> bytes;
        int64_t samples;
    } cases[] = {
        {"PCM: from the packet's size", AV_CODEC_ID_PCM_S16LE, 44100, 4,
            std::vector<uint8_t>(4096), 1024},
        {"FLAC: from the frame header", AV_CODEC_ID_FLAC, 48000, 0, FlacHeader(5), 4608},
        {"FLAC: no frame header", AV_CODEC_ID_FLAC, 48000, 0, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05},
            0},
        {"Opus at 48 kHz: from the table of contents", AV_CODEC_ID_OPUS, 48000, 0,
            {Toc(19, 1), 0x00}, 1920},
        {"Opus at another rate: not told", AV_CODEC_ID_OPUS, 24000, 0, {Toc(19, 1), 0x00}, 0},
        {"Vorbis: not told", AV_CODEC_ID_VORBIS, 48000, 0, {0x00, 0x01, 0x02}, 0},
    };
    for (const auto& c : cases) {
        CodecParametersPtr parameters(avcodec_parameters_alloc());
        ASSERT_TRUE(parameters);
        parameters->codec_type = AVMEDIA_TYPE_AUDIO;
        parameters->codec_id = c.codec;
        parameters->sample_rate = c.sampleRate;
        parameters->block_align = c.blockAlign;
        av_channel_layout_default(&parameters->ch_layout, 2);
        PacketPtr packet(av_packet_alloc());
        ASSERT_TRUE(packet);
        // The payload is allocated here but not filled, so the copy has to come before the packet
        // is handed over.
        ASSERT_EQ(av_new_packet(packet.get(), int(c.bytes.size())), 0);
        std::copy(c.bytes.begin(), c.bytes.end(), packet->data);
        EXPECT_EQ(ExactPacketSamples(parameters.get(), packet.get()), c.samples) << c.name;
    }
}

}  // namespace
