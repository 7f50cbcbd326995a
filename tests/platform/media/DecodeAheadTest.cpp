// Decoding ahead of the reader: after a pause the frames around the shown one come from memory
// (counted by the kit's decode statistics, not timed), and seeks, steps and closes while the
// decode worker is busy deliver exactly the frames asked for.
#include "MediaTestSupport.h"

#include <decode/DecodeStatistics.h>
#include <decode/StreamDecoder.h>

#include <sched.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace mediatest;

namespace {

// Waits until no decode worker has work left, as after a pause long enough for all of it.
bool WaitForWorkersToSettle()
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (BPrivate::CurrentDecodeStatistics().busyWorkers != 0) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int64_t ReaderPictures()
{
    return BPrivate::CurrentDecodeStatistics().readerPictures;
}

int64_t ReaderConversions()
{
    return BPrivate::CurrentDecodeStatistics().readerConversions;
}

// Shows frame as the player's step does: to the keyframe at or before it, the frames before
// it consumed unshown, then it read. Gives the number the picture shows.
int Show(VideoReader& reader, int64 frame)
{
    int64 reached = frame;
    if (reader.track->SeekToFrame(&reached, B_MEDIA_SEEK_CLOSEST_BACKWARD) != B_OK)
        return -3;
    for (int64 i = reached; i < frame; i++) {
        if (reader.Drop() != B_OK)
            return -3;
    }
    return reader.ReadNumber();
}

struct PausedClip {
    const char* name;
    Clip clip;
    int64 start;  // shown first; then the steps, each after a pause
    std::vector<int64> steps;
};

void PrintTo(const PausedClip& c, std::ostream* os)
{
    *os << c.name;
}

// Keyframes every 50 (H.264, 3 B-frames) or 12 (MPEG-4): each list crosses a keyframe backward.
const PausedClip kPausedClips[] = {
    {"H264Mp4", Clip::kH264Mp4, 60, {-1, +1, -11, -1, -40}},
    {"H264Mkv", Clip::kH264Mkv, 110, {-1, +1, -11, -1, -50}},
    {"H264Ts", Clip::kH264Ts, 60, {-1, +1, -11, -1, -40}},
    {"Mpeg4Avi", Clip::kMpeg4Avi, 30, {-1, +1, -7, -1, -12}},
    // Open groups of 15 whose packets carry few timestamps: the index stamps them.
    {"Mpeg2Ps", Clip::kMpeg2Ps, 50, {-1, +1, -6, -1, -20}},
    {"H264Raw", Clip::kH264Raw, 60, {-1, +1, -11, -1, -40}},
};

class PausedStepTest : public testing::TestWithParam<PausedClip> {};

TEST_P(PausedStepTest, StepsAfterAPauseAcrossKeyframesAreServedWithoutDecoding)
{
    const PausedClip& c = GetParam();
    VideoReader reader(c.clip, 0);
    ASSERT_TRUE(reader.Ok());
    int64 frame = c.start;
    ASSERT_EQ(Show(reader, frame), frame);
    for (int64 step : c.steps) {
        ASSERT_TRUE(WaitForWorkersToSettle());
        const int64_t decodedBefore = ReaderPictures();
        frame += step;
        ASSERT_EQ(Show(reader, frame), frame) << "step " << step;
        EXPECT_EQ(ReaderPictures(), decodedBefore)
            << "step " << step << " to frame " << frame << " decoded on the reader's thread";
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, PausedStepTest, testing::ValuesIn(kPausedClips),
    [](const testing::TestParamInfo<PausedClip>& info) { return info.param.name; });

// Steps of -1 without a pause, as a key held down, may outrun the worker's filling in of the
// pictures an exact landing skipped. A read of a frame the reader has been past then decodes its
// group whole, so that the steps after it are served from memory: walking back through two groups
// costs the reader at most two groups' decoding, however fast or slow the worker is.
TEST(DecodeAhead, AWalkBackDecodesEachGroupOnTheReadersThreadAtMostOnce)
{
    constexpr int64 kGroup = 50;  // kH264Mp4: keyframes every 50, 3 B-frames, 160 frames
    VideoReader reader(Clip::kH264Mp4, 0);
    ASSERT_TRUE(reader.Ok());
    int64 frame = 3 * kGroup - 1;
    ASSERT_EQ(reader.track->SeekToFrame(&frame, 0), B_OK);
    ASSERT_EQ(reader.ReadNumber(), 3 * kGroup - 1);
    const int64_t decodedBefore = ReaderPictures();
    for (int64 at = 3 * kGroup - 2; at >= kGroup; at--) {
        frame = at;
        ASSERT_EQ(reader.track->SeekToFrame(&frame, 0), B_OK);
        ASSERT_EQ(reader.ReadNumber(), at);
    }
    EXPECT_LE(ReaderPictures() - decodedBefore, 2 * kGroup);
}

// A seek far into a group of 50 (H.264, 3 B-frames): frame 145, 45 after its keyframe.
struct FarSeek {
    const char* name;
    Clip clip;
};

void PrintTo(const FarSeek& seek, std::ostream* out)
{
    *out << seek.name;
}

class FarSeekTest : public testing::TestWithParam<FarSeek> {};

// The reader decodes the references on its way to the frame but keeps only the frame and the
// eight before it that it decodes whole: pictures kept on the way took fresh memory for each
// one the decoder made, where the ones let go are decoded into again.
TEST_P(FarSeekTest, ASeekKeepsOnlyThePicturesNearItsFrame)
{
    constexpr int64 kTarget = 145;
    constexpr int64_t kKeptAtMost = 9;
    VideoReader reader(GetParam().clip, 0);
    ASSERT_TRUE(reader.Ok());
    // The worker's work after the open is done: what the reader decodes is the seek's.
    ASSERT_TRUE(WaitForWorkersToSettle());
    const BPrivate::DecodeStatistics before = BPrivate::CurrentDecodeStatistics();
    int64 frame = kTarget;
    ASSERT_EQ(reader.track->SeekToFrame(&frame, 0), B_OK);
    EXPECT_EQ(frame, kTarget);
    EXPECT_EQ(reader.ReadNumber(), kTarget);
    const BPrivate::DecodeStatistics after = BPrivate::CurrentDecodeStatistics();
    const int64_t passed = after.readerPassedPictures - before.readerPassedPictures;
    EXPECT_GT(passed, 0);
    EXPECT_LE(after.readerPictures - before.readerPictures - passed, kKeptAtMost);
}

INSTANTIATE_TEST_SUITE_P(Containers, FarSeekTest,
    testing::Values(FarSeek{"H264Mp4", Clip::kH264Mp4}, FarSeek{"H264Mkv", Clip::kH264Mkv},
        FarSeek{"H264Ts", Clip::kH264Ts}),
    [](const testing::TestParamInfo<FarSeek>& info) { return std::string(info.param.name); });

// Raw H.264 streams found by the fuzzer where a seek once decoded hundreds of packets for each
// frame asked for; each read after a seek now decodes at most a few dozen.
struct CostlySeek {
    const char* input;  // in the fuzz regression inputs
    const char* fault;
    int64 frames[3];    // frames sought, as fractions of the stream's frames: 1000 is the end
};

void PrintTo(const CostlySeek& seek, std::ostream* out)
{
    *out << seek.input;
}

class CostlySeekTest : public testing::TestWithParam<CostlySeek> {};

TEST_P(CostlySeekTest, ReadsAfterASeekDecodeAFewDozenPackets)
{
    const CostlySeek& seek = GetParam();
    SCOPED_TRACE(seek.fault);
    VideoReader reader((std::string(LUMVO_FUZZ_REGRESSIONS_DIR "/") + seek.input).c_str(), 0);
    ASSERT_TRUE(reader.Ok());
    const int64 frames = reader.track->CountFrames();
    ASSERT_GT(frames, 200);
    for (int64 fraction : seek.frames) {
        const int64 at = frames * fraction / 1000;
        SCOPED_TRACE(testing::Message() << "frame " << at);
        const int64_t packetsBefore = BPrivate::CurrentDecodeStatistics().readerPackets;
        int64 frame = at;
        ASSERT_EQ(reader.track->SeekToFrame(&frame, 0), B_OK);
        int64 count = 0;
        (void)reader.track->ReadFrames(reader.buffer.data(), &count, nullptr);
        EXPECT_LE(BPrivate::CurrentDecodeStatistics().readerPackets - packetsBefore, 100);
    }
}

INSTANTIATE_TEST_SUITE_P(FuzzRegressions, CostlySeekTest,
    testing::Values(
        // From the middle on, hundreds of packets decode to no picture: a seek there gives up
        // once the decoder has taken what it could hold back without a picture coming out,
        // rather than decode the rest of the stream for each frame asked for, and again from
        // earlier keyframes.
        CostlySeek{"h264-raw-changing-parameter-sets",
            "parameter sets that change or are out of range every few packets", {500, 502, 496}},
        // The first packets hold no keyframe and no time: the stream's start and its keyframes
        // are reached by their byte positions, not by a seek by time that reads the whole stream
        // looking for a keyframe and then decodes from the start.
        CostlySeek{"h264-raw-one-long-group", "no keyframe and no time in the first packets",
            {449, 977, 407}}));

// A WebM file (found by the fuzzer) of 7 frames, some of which never come out of the decoder:
// once decoding for one has not produced it, neither the reader nor the worker decodes for it
// again, after seeks to the start, the middle and the end as the fuzzer makes them.
TEST(DecodeAhead, FramesThatNeverComeOutAreNotDecodedForAgainAfterASeek)
{
    VideoReader reader(LUMVO_FUZZ_REGRESSIONS_DIR "/webm-vp9-pictures-smaller-than-claimed", 0);
    ASSERT_TRUE(reader.Ok());
    const int64 frames = reader.track->CountFrames();
    const auto decoded = [] {
        const BPrivate::DecodeStatistics now = BPrivate::CurrentDecodeStatistics();
        return now.readerPictures + now.workerPictures + now.workerPassedPictures;
    };
    int64_t afterFirst = 0;
    for (int round = 0; round < 6; round++) {
        for (int64 target : {int64(0), frames / 2, frames - 1}) {
            int64 frame = target;
            ASSERT_EQ(reader.track->SeekToFrame(&frame, 0), B_OK);
            (void)reader.ReadNumber();
            (void)reader.ReadNumber();
        }
        ASSERT_TRUE(WaitForWorkersToSettle());
        if (round == 0)
            afterFirst = decoded();
    }
    EXPECT_LE(decoded() - afterFirst, frames);
}

// Pictures decoded for the player's reads of a damaged MPEG-4 Part 2 stream (its object layer
// claims 3098 x 4216, its keyframe packet just big enough for that), opened and read with the
// process held to the first of its cores, or to all of them.
int64_t PicturesDecodedForDamagedMpeg4(bool oneCore)
{
    cpu_set_t all;
    if (sched_getaffinity(0, sizeof all, &all) != 0)
        return -1;
    if (oneCore) {
        cpu_set_t first;
        CPU_ZERO(&first);
        for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &first);
                break;
            }
        }
        if (sched_setaffinity(0, sizeof first, &first) != 0)
            return -1;
    }
    const auto decoded = [] {
        const BPrivate::DecodeStatistics now = BPrivate::CurrentDecodeStatistics();
        return now.readerPictures + now.workerPictures + now.workerPassedPictures;
    };
    const int64_t before = decoded();
    int64_t pictures = -1;
    {
        VideoReader reader(LUMVO_FUZZ_REGRESSIONS_DIR "/m4v-mpeg4-huge-picture-padded-key", 0);
        if (reader.Ok() && reader.format.Height() == 4216) {
            // The worker's reading ahead runs out after each read, so that the pictures it
            // decodes do not depend on how soon the next read comes.
            const int64 frames = reader.track->CountFrames();
            bool settled = WaitForWorkersToSettle();
            for (int64 target : {int64(0), frames / 2, frames - 1}) {
                int64 frame = target;
                if (reader.track->SeekToFrame(&frame, 0) != B_OK)
                    continue;
                for (int read = 0; read < 2; read++) {
                    (void)reader.ReadNumber();
                    settled = settled && WaitForWorkersToSettle();
                }
            }
            if (settled)
                pictures = decoded() - before;
        }
    }
    sched_setaffinity(0, sizeof all, &all);
    return pictures;
}

// With a frame thread a core, the decoder made pictures of the claimed size from packets that
// one thread refuses (47 here against none), each thread one of its own: the same reads cost
// more the more cores the machine has.
TEST(DecodeAhead, DamagedMpeg4DecodesTheSamePicturesOnOneCoreAsOnAll)
{
    const int64_t oneCore = PicturesDecodedForDamagedMpeg4(true);
    const int64_t allCores = PicturesDecodedForDamagedMpeg4(false);
    ASSERT_GE(oneCore, 0);
    EXPECT_EQ(allCores, oneCore);
}

TEST(DecodeAhead, PlayingInOrderIsServedFromMemoryOnceTheWorkerIsAhead)
{
    VideoReader reader(Clip::kH264Mp4, 0);
    ASSERT_TRUE(reader.Ok());
    // Two frames in order start the reading ahead; the frames after them then come from
    // memory once the worker has had the time (here: all it wants) to decode them. Read are
    // the frames that the work after a pause decodes after the shown one: on a busy machine
    // the pause that the wait makes can come before the reading ahead got further.
    constexpr int kFramesAfterAPause = 16;
    ASSERT_EQ(reader.ReadNumber(), 0);
    ASSERT_EQ(reader.ReadNumber(), 1);
    ASSERT_TRUE(WaitForWorkersToSettle());
    const int64_t decodedBefore = ReaderPictures();
    for (int frame = 2; frame <= 1 + kFramesAfterAPause; frame++)
        ASSERT_EQ(reader.ReadNumber(), frame);
    EXPECT_EQ(ReaderPictures(), decodedBefore);
}

// Clips whose pictures are turned, mirrored or stretched when shown, as the worker's own
// conversion must do too.
struct PresentedClip {
    const char* name;
    Clip clip;
    int quarterTurns;  // clockwise
    bool mirrored;
};

void PrintTo(const PresentedClip& c, std::ostream* os)
{
    *os << c.name;
}

const PresentedClip kPresentedClips[] = {
    {"SquarePixels", Clip::kH264Mp4, 0, false},
    {"Turned90Mirrored", Clip::kTurned90MirroredMp4, 1, true},
    {"Turned270", Clip::kTurned270Mp4, 3, false},
    {"Anamorphic16x11", Clip::kAnamorphic16x11Mp4, 0, false},
    {"Turned90Anamorphic64x45", Clip::kTurned90Anamorphic64x45Mp4, 1, false},
};

class ConvertedAheadTest : public testing::TestWithParam<PresentedClip> {};

// Once the worker has caught up with a shown frame, the next few reads, and a step forward
// through the keyframe, are copies of pictures it converted, each its own frame and shown in
// place; after a seek and after a negotiation the worker converts for the new position and
// format.
TEST_P(ConvertedAheadTest, NextFramesAreConvertedAheadAndShownInPlace)
{
    const PresentedClip& c = GetParam();
    VideoReader reader(c.clip, 0);
    ASSERT_TRUE(reader.Ok());
    const int width = int(reader.format.Width()), height = int(reader.format.Height());
    const int bytesPerRow = int(reader.format.u.raw_video.display.bytes_per_row);
    auto readShown = [&]() {
        int64 count = 0;
        if (reader.track->ReadFrames(reader.buffer.data(), &count, NULL) != B_OK || count != 1)
            return -2;
        return lvfixtures::ReadFrameNumber(reader.buffer.data(), width, height, bytesPerRow,
            c.quarterTurns, c.mirrored);
    };
    // Shown as a step shows it: from its keyframe, the frames before it consumed unshown.
    auto showAsAStep = [&](int64 frame) {
        int64 reached = frame;
        if (reader.track->SeekToFrame(&reached, B_MEDIA_SEEK_CLOSEST_BACKWARD) != B_OK)
            return false;
        for (; reached < frame; reached++) {
            if (reader.Drop() != B_OK)
                return false;
        }
        return readShown() == frame;
    };
    // Frames read after the worker settled; fewer than it keeps converted.
    constexpr int64 kAhead = 4;
    for (int64 start : {int64(0), int64(17), int64(3)}) {
        SCOPED_TRACE(testing::Message() << "from frame " << start);
        ASSERT_TRUE(showAsAStep(start));
        if (start == 3) {
            // Negotiated again (the same format): what was converted before is not used.
            ASSERT_EQ(reader.track->DecodedFormat(&reader.format), B_OK);
        }
        ASSERT_TRUE(WaitForWorkersToSettle());
        const int64_t converted = ReaderConversions();
        for (int64 frame = start + 1; frame <= start + kAhead; frame++)
            ASSERT_EQ(readShown(), frame);
        EXPECT_EQ(ReaderConversions(), converted) << "converted on the reader's thread";
        // A step forward as a step goes, through its keyframe, shows a frame converted ahead.
        ASSERT_TRUE(WaitForWorkersToSettle());
        const int64_t beforeStep = ReaderConversions();
        const int64 next = start + kAhead + 1;
        ASSERT_TRUE(showAsAStep(next));
        EXPECT_EQ(ReaderConversions(), beforeStep)
            << "step to " << next << " converted on the reader's thread";
    }
}

// Every frame read in order, as playback reads them, is converted once: straight into the
// caller's buffer by its read, or ahead by the worker and then copied, never both.
TEST_P(ConvertedAheadTest, EveryFrameReadInOrderIsConvertedOnce)
{
    const PresentedClip& c = GetParam();
    VideoReader reader(c.clip, 0);
    ASSERT_TRUE(reader.Ok());
    const BPrivate::DecodeStatistics before = BPrivate::CurrentDecodeStatistics();
    const int64 count = reader.track->CountFrames();
    for (int64 frame = 0; frame < count; frame++) {
        int64 read = 0;
        ASSERT_EQ(reader.track->ReadFrames(reader.buffer.data(), &read, NULL), B_OK);
        ASSERT_EQ(lvfixtures::ReadFrameNumber(reader.buffer.data(), int(reader.format.Width()),
                      int(reader.format.Height()),
                      int(reader.format.u.raw_video.display.bytes_per_row), c.quarterTurns,
                      c.mirrored),
            frame);
    }
    const BPrivate::DecodeStatistics after = BPrivate::CurrentDecodeStatistics();
    const int64_t byReader = after.readerConversions - before.readerConversions;
    const int64_t ahead = after.workerConversions - before.workerConversions;
    EXPECT_EQ(byReader + ahead, count);
    EXPECT_EQ(after.convertedCopies - before.convertedCopies, ahead);
}

INSTANTIATE_TEST_SUITE_P(Clips, ConvertedAheadTest, testing::ValuesIn(kPresentedClips),
    [](const testing::TestParamInfo<PresentedClip>& info) { return info.param.name; });

// One step of an order: show a frame as a step does, seek and read, read on, pause, or close
// the file (then open it again and go on).
struct Op {
    enum Kind { kShow, kSeekAndRead, kReadOn, kPause, kClose } kind;
    int64 frame;  // kShow, kSeekAndRead: the frame; kReadOn: how many frames
};

struct Order {
    const char* name;
    std::vector<Op> ops;
};

void PrintTo(const Order& o, std::ostream* os)
{
    *os << o.name;
}

const Order kOrders[] = {
    {"SeekWhilePlaying", {{Op::kReadOn, 30}, {Op::kSeekAndRead, 100}, {Op::kReadOn, 10}}},
    {"SeekBackWhilePlaying", {{Op::kShow, 100}, {Op::kReadOn, 20}, {Op::kSeekAndRead, 0},
        {Op::kReadOn, 5}}},
    {"StepDuringWorkAroundAPause", {{Op::kShow, 120}, {Op::kPause, 0}, {Op::kShow, 60},
        {Op::kShow, 49}, {Op::kShow, 48}, {Op::kShow, 149}}},
    {"BackwardWalkThenJump", {{Op::kShow, 55}, {Op::kShow, 54}, {Op::kShow, 53},
        {Op::kShow, 52}, {Op::kSeekAndRead, 140}, {Op::kReadOn, 9}}},
    {"CloseWhilePlaying", {{Op::kReadOn, 40}, {Op::kClose, 0}, {Op::kShow, 70},
        {Op::kReadOn, 5}}},
    {"CloseDuringWorkAroundAPause", {{Op::kShow, 99}, {Op::kPause, 0}, {Op::kClose, 0},
        {Op::kShow, 99}, {Op::kShow, 98}}},
    {"CloseRightAfterAStep", {{Op::kShow, 130}, {Op::kClose, 0}, {Op::kShow, 3}}},
};

class SeekOrderTest : public testing::TestWithParam<std::tuple<Clip, Order>> {};

// The order runs twice: once with pauses where the order has them (the worker's work around
// the shown frame in progress or done), once with none (every step lands on work in flight).
TEST_P(SeekOrderTest, EveryReadDeliversTheFrameOfTheNewPosition)
{
    const auto& [clip, order] = GetParam();
    for (bool pauses : {true, false}) {
        SCOPED_TRACE(pauses ? "with pauses" : "without pauses");
        auto reader = std::make_unique<VideoReader>(clip, 0);
        ASSERT_TRUE(reader->Ok());
        int64 next = 0;  // the frame the next read delivers
        for (const Op& op : order.ops) {
            switch (op.kind) {
                case Op::kShow:
                    ASSERT_EQ(Show(*reader, op.frame), op.frame);
                    next = op.frame + 1;
                    break;
                case Op::kSeekAndRead: {
                    int64 reached = op.frame;
                    ASSERT_EQ(reader->track->SeekToFrame(&reached, 0), B_OK);
                    ASSERT_EQ(reader->ReadNumber(), reached);
                    next = reached + 1;
                    break;
                }
                case Op::kReadOn:
                    for (int64 i = 0; i < op.frame; i++, next++)
                        ASSERT_EQ(reader->ReadNumber(), next);
                    break;
                case Op::kPause:
                    if (pauses) {
                        ASSERT_TRUE(WaitForWorkersToSettle());
                    }
                    break;
                case Op::kClose:
                    reader = std::make_unique<VideoReader>(clip, 0);
                    ASSERT_TRUE(reader->Ok());
                    next = 0;
                    break;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, SeekOrderTest,
    testing::Combine(testing::Values(Clip::kH264Mp4, Clip::kH264Ts, Clip::kMpeg2Ps),
        testing::ValuesIn(kOrders)),
    [](const testing::TestParamInfo<std::tuple<Clip, Order>>& info) {
        const Clip clip = std::get<0>(info.param);
        return std::string(clip == Clip::kH264Mp4 ? "Mp4" : clip == Clip::kH264Ts ? "Ts" : "Ps")
            + std::get<1>(info.param).name;
    });

// Steps, seeks and runs of reads in a random order, some after the worker settled, each read
// checked against the frame number in its picture.
TEST(DecodeAhead, RandomOrdersOfStepsSeeksAndReadsDeliverExactFrames)
{
    VideoReader reader(Clip::kH264Mkv, 0);
    ASSERT_TRUE(reader.Ok());
    const int64 count = reader.track->CountFrames();
    std::mt19937 random(12);
    int64 next = 0;
    for (int i = 0; i < 150; i++) {
        int64 frame = std::uniform_int_distribution<int64>(0, count - 1)(random);
        switch (random() % 5) {
            case 0:
                frame = std::clamp<int64>(next - 2, 0, count - 1);  // a step back
                [[fallthrough]];
            case 1:
                ASSERT_EQ(Show(reader, frame), frame) << "order step " << i;
                next = frame + 1;
                break;
            case 2: {
                int64 reached = frame;
                ASSERT_EQ(reader.track->SeekToFrame(&reached, 0), B_OK);
                ASSERT_EQ(reader.ReadNumber(), reached) << "order step " << i;
                next = reached + 1;
                break;
            }
            case 3:
                for (int j = 0; j < 8 && next < count; j++, next++)
                    ASSERT_EQ(reader.ReadNumber(), next) << "order step " << i;
                break;
            default:
                ASSERT_TRUE(WaitForWorkersToSettle());
                break;
        }
    }
}

// A decoder makes no picture of a size that none of the packets it has been sent could hold as
// an intra picture: the campaign's 320 x 240 program stream has sequence headers that claim
// 8512 x 240 for a stretch of its pictures, which FFmpeg's decoder allocates and conceals for
// data that cannot fill them. Valid streams give every picture at their size.
TEST(DecodedPictures, NoneIsOfASizeThatNoPacketCouldHold)
{
    struct Case {
        std::string path;
        int64_t pictures;  // every picture of the stream; -1 where damaged data decides
    };
    const Case cases[] = {
        {LUMVO_FUZZ_REGRESSIONS_DIR "/mpegps-wide-pictures-mid-stream", -1},
        {FixturePath(Clip::kMpeg2Ps), 151},
        {FixturePath(Clip::kMpeg2Raw), 151},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        BPrivate::StreamDecoder decoder(c.path, nullptr, 0);
        ASSERT_EQ(decoder.InitCheck(), B_OK);
        const AVCodecParameters* parameters = decoder.Stream()->codecpar;
        ASSERT_EQ(parameters->codec_type, AVMEDIA_TYPE_VIDEO);
        ASSERT_EQ(decoder.OpenCodec(parameters, 1), B_OK);
        BPrivate::FramePtr picture(av_frame_alloc());
        ASSERT_TRUE(picture);
        int64_t pictures = 0, otherSize = 0;
        while (decoder.Receive(picture.get()) == B_OK) {
            pictures++;
            otherSize += picture->width != 320 || picture->height != 240;
            av_frame_unref(picture.get());
        }
        EXPECT_EQ(otherSize, 0);
        if (c.pictures >= 0)
            EXPECT_EQ(pictures, c.pictures);
        else
            EXPECT_GT(pictures, 0);
    }
}

}  // namespace
