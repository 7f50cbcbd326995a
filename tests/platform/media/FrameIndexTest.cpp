// The frame index on hand-built stream indexes: times of frames, frames at times, keyframes,
// which frame a decoded picture is, and where a decoded audio frame lies.
#include <index/FrameIndex.h>
#include "IndexTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using BPrivate::AudioPacketPosition;
using BPrivate::FrameIndex;
using BPrivate::StreamIndex;
using indextest::AudioIndex;

namespace {

// 12800 ticks a second, frame 0 at tick 1024; frames 40 ms apart but one gap of 80 ms (frame 3
// comes late): times 0, 40, 80, 160 and 200 ms.
const std::vector<int64_t> kUnevenPts = {1024, 1536, 2048, 3072, 3584};

// Passing no times gives an index that knows only its frame rate. Unless told otherwise, frame 0
// is the only keyframe.
std::shared_ptr<StreamIndex> Video(std::vector<int64_t> framePts, AVRational frameRate,
    std::vector<int64_t> keyFrames = {0})
{
    return indextest::VideoIndex(framePts, frameRate, keyFrames);
}

// Without packets the index has only its count and time base, and positions come from timestamps
// alone.
std::shared_ptr<StreamIndex> Audio(int64_t frameCount, AVRational timeBase,
    std::vector<AudioPacketPosition> packets = {})
{
    return AudioIndex(frameCount, timeBase, packets);
}

// One question to TimeOfFrame. The time is in microseconds from the first frame, not in the
// stream's ticks.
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
    // Frame 3 is at (3072 - 1024) / 12800 s = 160 ms. Past the last frame the stated rate adds 40
    // ms a frame, giving 240 and 280 ms; without a rate the mean spacing is used, 200 ms over 4
    // gaps, giving 250 ms. Audio times round up: sample 1 at 48 kHz is at 20.83 us and gives 21,
    // sample 3 at 62.5 us gives 63. A result too large for the type becomes INT64_MAX instead of
    // wrapping round.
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

// Each time is asked in both directions. The answers differ only when the time falls between two
// frames.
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
    // Answers are clamped to the track: times before the start give frame 0, times past the end
    // the last frame, and an empty track gives 0. With no times, 100 ms at 25 frames a second is
    // 2.5 frames, hence 2 and 3. Audio at 21 us is 1.008 samples in, hence 1 and 2.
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

// Seeking to a time the index itself gave has to come back to the same frame, so the rounding of
// the two conversions must agree.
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
            // Rounding up is what makes this hold: sample 1 at 48 kHz gives 21 us, which lies just
            // after it, while 20 us would still belong to sample 0. The other direction is not
            // asked, since from 21 us it gives sample 2.
            EXPECT_EQ(audio.FrameAtTime(audio.TimeOfFrame(frame), false), frame)
                << rate << " Hz, frame " << frame;
        }
    }
}

TEST(FrameIndexTest, Keyframes)
{
    // The keyframes are 12 apart so that a keyframe's place in the list times 12 is its frame
    // number, which the loop relies on.
    FrameIndex index(Video({}, {25, 1}, {0, 12, 24}), false, 0);
    const struct {
        int64_t frame;
        // A place in the list of keyframes, not a frame number: frame 13 gives 1, which KeyFrame
        // turns into 12. Frames before the first keyframe give 0, frames past the end the last
        // one.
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
    // No frame of kUnevenPts has this number, as they run from 0 to 4, so an answer of 7 can only
    // be the count passed in.
    constexpr int64_t kCounted = 7;
    // Frame 2, at tick 2048, has a gap of 512 ticks before it and 1024 after it. A picture 200
    // ticks late is still frame 2 but one 300 ticks late is none, so the margin fits half the
    // shorter gap, 256, and not half the longer. Tick 2560 is 512 from both neighbours and belongs
    // to neither.
    const struct {
        const char* name;
        std::vector<int64_t> framePts;
        // In the stream's ticks, before frame 0's tick 1024 is taken off.
        int64_t ts;
        // The answer is -1 when the timestamp is too far from every frame; a caller must not use
        // it as a frame number.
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
    // At 1 ms ticks a timestamp may be off by up to 48 samples, so the packets correct it. A frame
    // of 4608 samples at 97 ms would start at 4656 and run past its block's end at 9216; it is
    // moved back to 4608. One of 2304 samples at 144 ms starts at 4608 + 48 * 48 = 6912 and ends
    // exactly with the block, so it stays.
    const struct {
        const char* name;
        std::shared_ptr<StreamIndex> index;
        int64_t pts;
        // 0 when the length is not known; the frame's end then cannot be compared with its
        // block's, and only a time close to the block's start is drawn to it.
        int64_t frameSamples;
        // In samples from the start of the track. It is negative for audio before the first
        // sample: -10 ms gives -480, and a kept priming of 1024 samples gives -1024, so that the
        // frame ends at 0.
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

// An index the builder is still adding to: 5 frames known of an estimated 100.
std::shared_ptr<StreamIndex> Growing()
{
    auto index = indextest::VideoIndex(kUnevenPts, {25, 1}, {0}, 0, false);
    // Count answers with this estimate while the index is open, so a count above the known frames
    // does not mean that those frames can be looked up.
    index->SetEstimate(100);
    index->Publish();
    return index;
}

TEST(FrameIndexTest, GrowingIndexAnswersOnlyWhatIsFinal)
{
    FrameIndex index(Growing(), false, 0);
    // Frames 0 to 4 can be answered now; the other 95 are only expected.
    EXPECT_EQ(index.Known(), 5);
    EXPECT_EQ(index.Count(), 100);
    EXPECT_FALSE(index.Complete());
    // The end of the last known frame: where frames after it will be.
    EXPECT_EQ(index.TimeOfFrame(5), 240000);
    // Nothing adds to this index while the loop runs, so each row must be answerable from the five
    // known frames. A picture 100 ticks after the last one is left to the test of waits, as it
    // depends on the gap to a frame not yet known.
    const struct {
        const char* name;
        int64_t ts;
        // The caller's own count, used when the picture has no timestamp. 5 is the first number
        // not yet known.
        int64_t counted;
        int64_t frame;
    } cases[] = {
        {"a known frame", 2048, 0, 2},
        {"near a known frame, its neighbours known", 1536 + 100, 0, 1},
        {"past half the last gap after the last known frame", 3584 + 256, 0,
            FrameIndex::kBeyondIndexed},
        {"far after it", 900000, 0, FrameIndex::kBeyondIndexed},
        {"no timestamp, counted to a known frame", AV_NOPTS_VALUE, 3, 3},
        {"no timestamp, counted past the known frames", AV_NOPTS_VALUE, 5,
            FrameIndex::kBeyondIndexed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(index.IdentifyPicture(c.ts, c.counted), c.frame) << c.name;
}

// The builder's next frames: 240, 280 and 320 ms, a keyframe at the second.
void GrowByThree(StreamIndex& index)
{
    // They follow the five known frames and become 5, 6 and 7: tick 4096 is (4096 - 1024) / 12800
    // s = 240 ms.
    for (int64_t pts : {4096, 4608, 5120})
        ASSERT_TRUE(index.AppendFrame(pts));
    // The keyframe entry names frame 6 and is added before Publish, so that a reader who sees the
    // frame also finds its keyframe.
    ASSERT_TRUE(index.AppendKey({4608, -1, 6, -1}));
    index.Publish();
}

TEST(FrameIndexTest, WaitsEndWhenTheIndexHasTheAnswer)
{
    // Each call is made on a thread of its own while the builder (or the track going away)
    // gives the answer; it is the same whether the call began to wait before or after.
    const struct {
        const char* name;
        // Runs on the second thread and may block there.
        std::function<int64_t(const FrameIndex&)> call;
        // Runs on the test's own thread and must end the wait, by adding frames, finishing the
        // index or cancelling.
        std::function<void(StreamIndex&, FrameIndex&)> meanwhile;
        // Reaches answers with a bool, which becomes 1 or 0 here.
        int64_t answer;
    } cases[] = {
        {"a frame past the known ones", [](const FrameIndex& i) { return i.Reaches(7); },
            [](StreamIndex& s, FrameIndex&) { GrowByThree(s); }, true},
        {"a frame past the end", [](const FrameIndex& i) { return i.Reaches(50); },
            [](StreamIndex& s, FrameIndex&) { s.Finish(); }, false},
        {"a track that goes away", [](const FrameIndex& i) { return i.Reaches(50); },
            [](StreamIndex&, FrameIndex& i) { i.CancelWaits(); }, false},
        {"a picture just after the last known frame: the gap to the next",
            [](const FrameIndex& i) { return i.IdentifyPicture(3584 + 100, 0); },
            [](StreamIndex& s, FrameIndex&) { GrowByThree(s); }, 4},
        {"the same, before it, once the track goes away",
            [](const FrameIndex& i) { return i.IdentifyPicture(3584 - 100, 0); },
            [](StreamIndex&, FrameIndex& i) { i.CancelWaits(); }, FrameIndex::kWaitCancelled},
        {"the frame shown at a time past the known ones",
            [](const FrameIndex& i) { return i.FrameAtTime(290000, false); },
            [](StreamIndex& s, FrameIndex&) { GrowByThree(s); }, 6},
        {"the first frame at or after it",
            [](const FrameIndex& i) { return i.FrameAtTime(290000, true); },
            [](StreamIndex& s, FrameIndex&) { GrowByThree(s); }, 7},
        {"a time past the end: the last frame",
            [](const FrameIndex& i) { return i.FrameAtTime(990000, false); },
            [](StreamIndex& s, FrameIndex&) { s.Finish(); }, 4},
        {"a keyframe after the known ones",
            [](const FrameIndex& i) { return i.KeyFrameAtOrAfter(1); },
            [](StreamIndex& s, FrameIndex&) { GrowByThree(s); }, 6},
        {"no keyframe after: the last",
            [](const FrameIndex& i) { return i.KeyFrameAtOrAfter(1); },
            [](StreamIndex& s, FrameIndex&) { s.Finish(); }, 0},
    };
    for (const auto& c : cases) {
        // A new index for each row, because the row before has grown, finished or cancelled its
        // own.
        std::shared_ptr<StreamIndex> stream = Growing();
        FrameIndex index(stream, false, 0);
        int64_t answer = -100;
        std::thread caller([&] { answer = c.call(index); });
        // No delay comes first, as both orders are allowed: a call that starts late finds the
        // answer already there.
        c.meanwhile(*stream, index);
        // Joining makes the answer written by the other thread visible here and keeps the captured
        // locals alive until the call is over. A wait that nothing ends would hang the test at
        // this line.
        caller.join();
        EXPECT_EQ(answer, c.answer) << c.name;
    }
}

TEST(FrameIndexTest, ReadersOnOtherThreadsSeeEveryKnownFrameAsFinal)
{
    // A builder publishes frames one at a time (40 ms apart, a keyframe every 30) while readers
    // ask about the frames known at each moment; the sanitizer builds check the hand-over.
    constexpr int64_t kFrames = 20000;
    // 512 ticks at 12800 a second are 40 ms, so frame n is at n * 40000 us and the readers can
    // work out every right answer themselves.
    constexpr int64_t kTicks = 512;
    auto stream = std::make_shared<StreamIndex>();
    // These fields are plain data and are filled in before any thread starts; afterwards the
    // builder goes only through the index's methods.
    stream->status = B_OK;
    stream->timeBase = {1, 12800};
    stream->frameRate = {25, 1};
    const FrameIndex index(stream, false, 0);
    std::thread builder([&] {
        bool appended = true;
        for (int64_t frame = 0; frame < kFrames && appended; frame++) {
            // Frame and keyframe are both added before Publish. Were the keyframe published later,
            // a reader could see frame 30 as known and still be given keyframe 0 for it.
            appended = stream->AppendFrame(frame * kTicks)
                && (frame % 30 != 0 || stream->AppendKey({frame * kTicks, -1, int32_t(frame), -1}));
            stream->Publish();
        }
        EXPECT_TRUE(appended);
        // Called even when an append failed, because the readers loop until the index is complete.
        stream->Finish();
    });
    std::vector<std::thread> readers;
    std::atomic<int64_t> wrong(0);
    for (int reader = 0; reader < 3; reader++) {
        readers.emplace_back([&, reader] {
            // Each reader starts from a different nonzero state and so asks about its own sequence
            // of frames. The shifts below would leave a state of zero at zero for good.
            uint64_t x = 0x9e3779b97f4a7c15ull + uint64_t(reader);
            while (!index.Complete()) {
                // Read once for each round. The index may grow during the checks, but what was
                // known at this moment must stay true.
                const int64_t known = index.Known();
                // With no frame known there is nothing to ask, and with one the modulus below
                // would be zero.
                if (known < 2)
                    continue;
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                // Picks from 0 to known - 2, so the frame after the chosen one is known too and
                // the gaps around it are final.
                const int64_t frame = int64_t(x % uint64_t(known - 1));
                // For frame 61 the tick is 31232, the time 2440000 us and the keyframe 60. The
                // last line asks about a picture just past the first frame outside the snapshot,
                // which must not be taken for a known one, however far the builder has got since.
                const bool right = index.IdentifyPicture(frame * kTicks, 0) == frame
                    && index.TimeOfFrame(frame) == frame * 40000
                    && index.FrameAtTime(frame * 40000, false) == frame
                    && index.KeyFrame(index.KeyAtOrBefore(frame)) == frame - frame % 30
                    && index.IdentifyPicture(known * kTicks + 1, 0) != frame;
                if (!right)
                    wrong++;
            }
        });
    }
    // The builder is joined first, as its Finish is what lets the readers leave their loops.
    builder.join();
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
    // Once the index is finished, the count is the number of frames added and no longer an
    // estimate.
    EXPECT_EQ(index.Count(), kFrames);
}

}  // namespace
