// The frame index on hand-built stream indexes: times of frames, frames at times, keyframes,
// which frame a decoded picture is, and where a decoded audio frame lies.
#include "FrameIndex.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using BPrivate::AudioPacketPosition;
using BPrivate::FrameIndex;
using BPrivate::StreamIndex;

namespace {

// 12800 ticks a second, frame 0 at tick 1024; frames 40 ms apart but one gap of 80 ms (frame 3
// comes late): times 0, 40, 80, 160 and 200 ms.
const std::vector<int64_t> kUnevenPts = {1024, 1536, 2048, 3072, 3584};

std::shared_ptr<StreamIndex> Video(std::vector<int64_t> framePts, AVRational frameRate,
    std::vector<int64_t> keyFrames = {0})
{
    auto index = std::make_shared<StreamIndex>();
    index->status = B_OK;
    index->timeBase = {1, 12800};
    index->startPts = framePts.empty() ? 0 : framePts.front();
    index->frameCount = framePts.empty() ? 100 : int64_t(framePts.size());
    index->frameRate = frameRate;
    index->framePts = std::move(framePts);
    index->keyFrames = std::move(keyFrames);
    return index;
}

std::shared_ptr<StreamIndex> Audio(int64_t frameCount, AVRational timeBase,
    std::vector<AudioPacketPosition> packets = {})
{
    auto index = std::make_shared<StreamIndex>();
    index->status = B_OK;
    index->timeBase = timeBase;
    index->frameCount = frameCount;
    index->audioPackets = std::move(packets);
    return index;
}

struct TimeCase {
    const char* name;
    std::shared_ptr<StreamIndex> index;
    bool audio;
    int sampleRate;
    int64_t frame;
    bigtime_t time;
};

TEST(FrameIndexTest, TimeOfFrame)
{
    const TimeCase cases[] = {
        {"first frame", Video(kUnevenPts, {25, 1}), false, 0, 0, 0},
        {"second frame", Video(kUnevenPts, {25, 1}), false, 0, 1, 40000},
        {"frame after the gap", Video(kUnevenPts, {25, 1}), false, 0, 3, 160000},
        {"last frame", Video(kUnevenPts, {25, 1}), false, 0, 4, 200000},
        {"end of the last frame, at the stated rate", Video(kUnevenPts, {25, 1}), false, 0, 5,
            240000},
        {"two past the end, at the stated rate", Video(kUnevenPts, {25, 1}), false, 0, 6,
            280000},
        {"end of the last frame, at the mean spacing", Video(kUnevenPts, {0, 1}), false, 0, 5,
            250000},
        {"no times: from the rate", Video({}, {30000, 1001}), false, 0, 30, 1001000},
        {"no times, no rate", Video({}, {0, 1}), false, 0, 30, 0},
        {"audio sample, rounded up", Audio(96000, {1, 48000}), true, 48000, 1, 21},
        {"audio half microsecond, rounded up", Audio(96000, {1, 48000}), true, 48000, 3, 63},
        {"audio second", Audio(96000, {1, 48000}), true, 48000, 48000, 1000000},
        {"audio beyond any time saturates", Audio(96000, {1, 48000}), true, 48000,
            INT64_MAX / 2, INT64_MAX},
        {"audio without a rate", Audio(96000, {1, 48000}), true, 0, 48000, 0},
        {"no index", nullptr, false, 0, 3, 0},
    };
    for (const TimeCase& c : cases) {
        FrameIndex index(c.index, c.audio, c.sampleRate);
        EXPECT_EQ(index.TimeOfFrame(c.frame), c.time) << c.name;
    }
}

struct FrameAtTimeCase {
    const char* name;
    std::shared_ptr<StreamIndex> index;
    bool audio;
    bigtime_t time;
    int64_t atOrBefore;
    int64_t atOrAfter;
};

TEST(FrameIndexTest, FrameAtTime)
{
    const FrameAtTimeCase cases[] = {
        {"before the start", Video(kUnevenPts, {25, 1}), false, -5, 0, 0},
        {"start", Video(kUnevenPts, {25, 1}), false, 0, 0, 0},
        {"on a frame", Video(kUnevenPts, {25, 1}), false, 40000, 1, 1},
        {"between frames", Video(kUnevenPts, {25, 1}), false, 100000, 2, 3},
        {"just before the late frame", Video(kUnevenPts, {25, 1}), false, 159999, 2, 3},
        {"on the last frame", Video(kUnevenPts, {25, 1}), false, 200000, 4, 4},
        {"past the end", Video(kUnevenPts, {25, 1}), false, 999999, 4, 4},
        {"no times: by the rate", Video({}, {25, 1}), false, 100000, 2, 3},
        {"audio between samples", Audio(96000, {1, 48000}), true, 21, 1, 2},
        {"audio on a sample", Audio(96000, {1, 48000}), true, 1000000, 48000, 48000},
        {"audio past the end", Audio(96000, {1, 48000}), true, 10000000, 95999, 95999},
        {"empty track", Audio(0, {1, 48000}), true, 1000000, 0, 0},
    };
    for (const FrameAtTimeCase& c : cases) {
        FrameIndex index(c.index, c.audio, 48000);
        EXPECT_EQ(index.FrameAtTime(c.time, false), c.atOrBefore) << c.name;
        EXPECT_EQ(index.FrameAtTime(c.time, true), c.atOrAfter) << c.name;
    }
}

TEST(FrameIndexTest, FrameAtTimeOfEveryFrameIsThatFrame)
{
    FrameIndex video(Video(kUnevenPts, {25, 1}), false, 0);
    for (int64_t frame = 0; frame < video.Count(); frame++) {
        EXPECT_EQ(video.FrameAtTime(video.TimeOfFrame(frame), false), frame);
        EXPECT_EQ(video.FrameAtTime(video.TimeOfFrame(frame), true), frame);
    }
    // Audio times are rounded up to the microsecond: the frame at or before is the frame.
    for (int rate : {8000, 44100, 48000, 96000}) {
        FrameIndex audio(Audio(3 * int64_t(rate), {1, rate}), true, rate);
        for (int64_t frame : {int64_t(0), int64_t(1), int64_t(7), int64_t(rate) - 1,
                 int64_t(rate) + 1, 3 * int64_t(rate) - 1}) {
            EXPECT_EQ(audio.FrameAtTime(audio.TimeOfFrame(frame), false), frame)
                << rate << " Hz, frame " << frame;
        }
    }
}

TEST(FrameIndexTest, Keyframes)
{
    FrameIndex index(Video({}, {25, 1}, {0, 12, 24}), false, 0);
    const struct {
        int64_t frame;
        size_t keyAtOrBefore;
        bool isKey;
    } cases[] = {
        {0, 0, true}, {1, 0, false}, {11, 0, false}, {12, 1, true}, {13, 1, false},
        {24, 2, true}, {35, 2, false}, {1000, 2, false}, {-1, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(index.KeyAtOrBefore(c.frame), c.keyAtOrBefore) << "frame " << c.frame;
        EXPECT_EQ(index.KeyFrame(index.KeyAtOrBefore(c.frame)), int64_t(c.keyAtOrBefore) * 12)
            << "frame " << c.frame;
        EXPECT_EQ(index.IsKeyFrame(c.frame), c.isKey) << "frame " << c.frame;
    }
}

TEST(FrameIndexTest, IdentifyPicture)
{
    constexpr int64_t kCounted = 7;
    const struct {
        const char* name;
        std::vector<int64_t> framePts;
        int64_t ts;
        int64_t frame;
    } cases[] = {
        {"exact", kUnevenPts, 2048, 2},
        {"near, within half the gap to the next", kUnevenPts, 2048 + 200, 2},
        {"too far from either", kUnevenPts, 2048 + 300, -1},
        {"halfway in the long gap", kUnevenPts, 2560, -1},
        {"before the first, near it", kUnevenPts, 900, 0},
        {"after the last, near it", kUnevenPts, 3584 + 200, 4},
        {"far after the last", kUnevenPts, 5000, -1},
        {"no timestamp: the counted frame", kUnevenPts, AV_NOPTS_VALUE, kCounted},
        {"no times in the index: the counted frame", {}, 2048, kCounted},
    };
    for (const auto& c : cases) {
        FrameIndex index(Video(c.framePts, {25, 1}), false, 0);
        EXPECT_EQ(index.IdentifyPicture(c.ts, kCounted), c.frame) << c.name;
    }
}

TEST(FrameIndexTest, AudioPositionOfFrame)
{
    // FLAC blocks of 4608 samples at 48 kHz in milliseconds (Matroska): 96 ms each.
    const std::vector<AudioPacketPosition> blocks = {
        {0, 0, 0, 4608}, {96, 4608, 0, 4608}, {192, 9216, 0, 4608}};
    // AAC with 1024 samples of priming dropped from the first packet, at 48 kHz ticks.
    const std::vector<AudioPacketPosition> primed = {
        {-1024, 0, 1024, 0}, {0, 0, 0, 1024}, {1024, 1024, 0, 1024}};
    const struct {
        const char* name;
        std::shared_ptr<StreamIndex> index;
        int64_t pts;
        int64_t frameSamples;
        int64_t position;
    } cases[] = {
        {"exact times: from the time alone", Audio(96000, {1, 48000}), 4800, 1024, 4800},
        {"a whole block", Audio(13824, {1, 1000}, blocks), 96, 4608, 4608},
        {"a block whose time is rounded", Audio(13824, {1, 1000}, blocks), 97, 4608, 4608},
        {"the end of a block", Audio(13824, {1, 1000}, blocks), 144, 2304, 6912},
        {"unknown length, near the block's start", Audio(13824, {1, 1000}, blocks), 97, 0,
            4608},
        {"unknown length, halfway in", Audio(13824, {1, 1000}, blocks), 144, 0, 6912},
        {"before the first packet", Audio(13824, {1, 1000}, blocks), -10, 0, -480},
        {"the first packet after the priming", Audio(2048, {1, 48000}, primed), 0, 1024, 0},
        {"the second packet", Audio(2048, {1, 48000}, primed), 1024, 1024, 1024},
        {"a decoder that kept the priming: the frame ends where the packet's output does",
            Audio(2048, {1, 48000}, primed), -1024, 1024, -1024},
    };
    for (const auto& c : cases) {
        FrameIndex index(c.index, true, 48000);
        EXPECT_EQ(index.AudioPositionOfFrame(c.pts, c.frameSamples), c.position) << c.name;
    }
}

}  // namespace
