// The decode worker's read-ahead plan, run as the plain function it is: what the reader did
// lately, the frame index and the cache's fill go in; the frames to have cached and the next
// thing to decode or convert come out. No threads, no clocks: times are made up.
#include <decode/ReadAheadPlan.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace BPrivate;

namespace {

using std::chrono::milliseconds;

constexpr size_t kMebibyte = size_t(1) << 20;
// When the made-up reader acted.
const ReadAheadClock::time_point kActed = ReadAheadClock::time_point() + std::chrono::hours(1);

// A video track of count frames whose groups of pictures start at keys (the first at 0); of
// them, known are indexed (-1: all).
std::shared_ptr<const StreamIndex> MakeIndex(int64_t count, const std::vector<int64_t>& keys,
    int64_t known = -1)
{
    auto stream = std::make_shared<StreamIndex>();
    stream->status = B_OK;
    stream->numbering = FrameNumbering::kByCount;
    EXPECT_TRUE(stream->AppendFrames(known < 0 ? count : known));
    for (int64_t key : keys) {
        if (known < 0 || key < known) {
            EXPECT_TRUE(stream->AppendKey({0, -1, int32_t(key), -1}));
        }
    }
    stream->SetEstimate(count);
    if (known < 0)
        stream->Finish();
    else
        stream->Publish();
    return stream;
}

// 150 frames in groups of 50, as the tests' H.264 clips have them.
const std::vector<int64_t> kKeys = {0, 50, 100};
constexpr int64_t kFrames = 150;

// One of the reader's calls, as the track makes them.
struct Action {
    enum Kind {
        kShow,  // a frame read and delivered as a picture
        kDrop,  // a frame read and consumed unshown
        kDropThrough,  // every frame from the reader's position through frame consumed unshown
        kSeek,  // the position moved
        kStep,  // the player's step to frame: a seek to its keyframe, the frames up to it
                // dropped, it shown
        kAroundDone,  // the worker completed its plan after a pause
        kReading,     // a read of frame waits for its decoding
    } kind;
    int64_t frame;
};

ReaderModel Replay(const std::vector<Action>& actions, const StreamIndex& index)
{
    ReaderModel reader;
    reader.Acted(kActed);  // the worker was made
    for (const Action& action : actions) {
        switch (action.kind) {
            case Action::kShow:
                reader.Delivered(action.frame, true, kActed);
                break;
            case Action::kDrop:
                reader.Delivered(action.frame, false, kActed);
                break;
            case Action::kDropThrough:
                for (int64_t frame = reader.position; frame <= action.frame; frame++)
                    reader.Delivered(frame, false, kActed);
                break;
            case Action::kSeek:
                reader.Moved(action.frame, kActed);
                break;
            case Action::kStep: {
                const int64_t key = index.Key(index.KeyAtOrBefore(action.frame)).frame;
                reader.Moved(key, kActed);
                for (int64_t frame = key; frame < action.frame; frame++)
                    reader.Delivered(frame, false, kActed);
                reader.Delivered(action.frame, true, kActed);
                break;
            }
            case Action::kAroundDone:
                reader.aroundDone = true;
                break;
            case Action::kReading:
                reader.reading = true;
                break;
        }
    }
    return reader;
}

FrameTest InSet(const std::set<int64_t>& frames)
{
    return [&frames](int64_t frame) { return frames.count(frame) != 0; };
}

std::set<int64_t> Frames(int64_t first, int64_t last)
{
    std::set<int64_t> frames;
    for (int64_t frame = first; frame <= last; frame++)
        frames.insert(frame);
    return frames;
}

std::string Describe(const std::vector<FrameRun>& runs)
{
    std::string text;
    for (const FrameRun& run : runs)
        text += std::to_string(run.first) + ".." + std::to_string(run.last) + " ";
    return text.empty() ? "none" : text;
}

const CacheFill kEmptyCache = {0, 0, size_t(1) << 30};
// Pictures of 1 MiB each, in a cache of 16 or 64 MiB: the plan's share (3/4) holds 12 or 48.
const CacheFill kTwelvePictures = {10, 10 * kMebibyte, 16 * kMebibyte};
const CacheFill kFortyEightPictures = {10, 10 * kMebibyte, 64 * kMebibyte};

struct PlanCase {
    const char* name;
    int64_t frames;
    std::vector<int64_t> keys;
    std::vector<Action> actions;
    milliseconds since;  // from the reader's last action to the plan
    CacheFill fill;
    std::set<int64_t> cached;
    // What comes out.
    std::vector<FrameRun> runs;
    bool around;
    bool changesAfterAPause;  // changesAt is kIdle after the last action (otherwise never)
    ReadAheadStep next;       // with nothing settled and nothing to convert
    int64_t known = -1;       // frames indexed so far, of a growing index; -1: all of them
};

void PrintTo(const PlanCase& c, std::ostream* os)
{
    *os << c.name;
}

const PlanCase kPlanCases[] = {
    {"PlayingInOrder", kFrames, kKeys, {{Action::kShow, 10}, {Action::kShow, 11}}, milliseconds(10),
        kEmptyCache, {}, {{12, 11 + kReadAheadFrames}}, false, true, {ReadAheadStep::kDecode, 12}},
    {"PlayingInOrderWithTheNextFramesCached", kFrames, kKeys,
        {{Action::kShow, 10}, {Action::kShow, 11}}, milliseconds(10), kEmptyCache, Frames(12, 20),
        {{12, 11 + kReadAheadFrames}}, false, true, {ReadAheadStep::kDecode, 21}},
    {"PlayingThatDropsFrames", kFrames, kKeys,
        {{Action::kShow, 10}, {Action::kShow, 10 + kForwardGapFrames}}, milliseconds(10),
        kEmptyCache, {}, {{11 + kForwardGapFrames, 10 + kForwardGapFrames + kReadAheadFrames}},
        false, true, {ReadAheadStep::kDecode, 11 + kForwardGapFrames}},
    // Late frames dropped while playing are consumed: the plan starts after them.
    {"PlayingAfterDroppedFrames", kFrames, kKeys,
        {{Action::kShow, 10}, {Action::kShow, 11}, {Action::kDrop, 12}, {Action::kDrop, 13}},
        milliseconds(10), kEmptyCache, {}, {{14, 13 + kReadAheadFrames}}, false, true,
        {ReadAheadStep::kDecode, 14}},
    // Playback that fell behind (a frame shown after kBehindFrames dropped): the worker decodes
    // from the next keyframe, where playback catches up, until a frame is shown right after the
    // one before it; without a keyframe ahead, from the reader's position as before.
    {"PlayingFarBehind", kFrames, kKeys,
        {{Action::kShow, 10}, {Action::kDropThrough, 18}, {Action::kShow, 19}},
        milliseconds(10), kEmptyCache, {}, {{50, 49 + kReadAheadFrames}}, false, true,
        {ReadAheadStep::kDecode, 50}},
    {"StillBehindAfterAFewMoreDropped", kFrames, kKeys,
        {{Action::kShow, 10}, {Action::kDropThrough, 18}, {Action::kShow, 19}, {Action::kDrop, 20},
            {Action::kShow, 21}},
        milliseconds(10), kEmptyCache, {}, {{50, 49 + kReadAheadFrames}}, false, true,
        {ReadAheadStep::kDecode, 50}},
    {"CaughtUpAfterFallingBehind", kFrames, kKeys,
        {{Action::kShow, 10}, {Action::kDropThrough, 18}, {Action::kShow, 19}, {Action::kShow, 20}},
        milliseconds(10), kEmptyCache, {}, {{21, 20 + kReadAheadFrames}}, false, true,
        {ReadAheadStep::kDecode, 21}},
    {"BehindInTheLastGroup", kFrames, kKeys,
        {{Action::kShow, 110}, {Action::kDropThrough, 118}, {Action::kShow, 119}},
        milliseconds(10), kEmptyCache, {}, {{120, 149}}, false, true,
        {ReadAheadStep::kDecode, 120}},
    // Fewer dropped in a row is a busy moment, not falling behind.
    {"AFewDroppedInARow", kFrames, kKeys,
        {{Action::kShow, 10}, {Action::kDropThrough, 13}, {Action::kShow, 14}},
        milliseconds(10), kEmptyCache, {}, {{15, 14 + kReadAheadFrames}}, false, true,
        {ReadAheadStep::kDecode, 15}},
    // A step after falling behind plans around its frame, as any step.
    {"AStepAfterFallingBehind", kFrames, kKeys,
        {{Action::kShow, 10}, {Action::kDropThrough, 18}, {Action::kShow, 19},
            {Action::kStep, 60}},
        milliseconds(0), kEmptyCache, {}, {{50, 60 + kAroundAfterFrames}, {0, 49}}, true, false,
        {ReadAheadStep::kDecode, 50}},
    // A read in hand, however long, is no pause: playback goes on after it, and the plan
    // changes when the read ends, not with the time.
    {"AReadInHandIsNoPause", kFrames, kKeys, {{Action::kShow, 10}, {Action::kShow, 11},
        {Action::kReading, 12}}, milliseconds(500), kEmptyCache, {}, {{12, 11 + kReadAheadFrames}},
        false, false, {ReadAheadStep::kDecode, 12}},
    {"AJumpForwardIsNotPlaying", kFrames, kKeys,
        {{Action::kShow, 10}, {Action::kShow, 11 + kForwardGapFrames}}, milliseconds(10),
        kEmptyCache, {}, {}, false, true, {ReadAheadStep::kWait, -1}},
    {"AFrameShownAgainIsNotPlaying", kFrames, kKeys, {{Action::kShow, 10}, {Action::kShow, 10}},
        milliseconds(10), kEmptyCache, {}, {}, false, true, {ReadAheadStep::kWait, -1}},
    {"OpenedAndNotYetPaused", kFrames, kKeys, {}, milliseconds(0), kEmptyCache, {}, {}, false, true,
        {ReadAheadStep::kWait, -1}},
    {"OpenedAndPaused", kFrames, kKeys, {}, kIdle, kEmptyCache, {}, {{0, kAroundAfterFrames}},
        true, false, {ReadAheadStep::kDecode, 0}},
    {"JustBeforeThePauseEnds", kFrames, kKeys, {{Action::kShow, 10}, {Action::kShow, 11}},
        kIdle - milliseconds(1), kEmptyCache, {}, {{12, 11 + kReadAheadFrames}}, false, true,
        {ReadAheadStep::kDecode, 12}},
    {"APauseInTheFirstGroup", kFrames, kKeys, {{Action::kShow, 10}, {Action::kShow, 11}}, kIdle,
        kEmptyCache, {}, {{0, 11 + kAroundAfterFrames}}, true, false, {ReadAheadStep::kDecode, 0}},
    {"APauseTakesTheGroupBeforeToo", kFrames, kKeys, {{Action::kShow, 70}, {Action::kShow, 71}},
        milliseconds(500), kEmptyCache, {}, {{50, 71 + kAroundAfterFrames}, {0, 49}}, true, false,
        {ReadAheadStep::kDecode, 50}},
    {"APauseWithItsGroupCached", kFrames, kKeys, {{Action::kShow, 70}, {Action::kShow, 71}}, kIdle,
        kEmptyCache, Frames(50, 90), {{50, 71 + kAroundAfterFrames}, {0, 49}}, true, false,
        {ReadAheadStep::kDecode, 0}},
    {"APauseWithEverythingCached", kFrames, kKeys, {{Action::kShow, 10}, {Action::kShow, 11}},
        kIdle, kEmptyCache, Frames(0, 40), {{0, 11 + kAroundAfterFrames}}, true, false,
        {ReadAheadStep::kAroundDone, -1}},
    {"APauseWhoseWorkIsDone", kFrames, kKeys,
        {{Action::kShow, 10}, {Action::kShow, 11}, {Action::kAroundDone, 0}}, kIdle, kEmptyCache,
        {}, {}, false, false, {ReadAheadStep::kWait, -1}},
    // A step needs no pause: the frames around it are planned at once.
    {"SteppingAfterASeek", kFrames, kKeys, {{Action::kStep, 60}}, milliseconds(0), kEmptyCache,
        {}, {{50, 60 + kAroundAfterFrames}, {0, 49}}, true, false, {ReadAheadStep::kDecode, 50}},
    {"SteppingWithItsGroupCached", kFrames, kKeys, {{Action::kShow, 60}, {Action::kStep, 61}},
        milliseconds(0), kEmptyCache, Frames(50, 77), {{50, 61 + kAroundAfterFrames}, {0, 49}},
        true, false, {ReadAheadStep::kDecode, 0}},
    {"ASeekAloneIsNotAStep", kFrames, kKeys, {{Action::kShow, 60}, {Action::kSeek, 100}},
        milliseconds(0), kEmptyCache, {}, {}, false, true, {ReadAheadStep::kWait, -1}},
    {"FramesDroppedAfterASeekAreNotAStep", kFrames, kKeys,
        {{Action::kSeek, 100}, {Action::kDrop, 100}, {Action::kDrop, 101}}, milliseconds(0),
        kEmptyCache, {}, {}, false, true, {ReadAheadStep::kWait, -1}},
    // A walk backward across a keyframe: at the keyframe the group before is what is missing.
    {"BackwardWalkReachesAKeyframe", kFrames, kKeys,
        {{Action::kStep, 52}, {Action::kStep, 51}, {Action::kStep, 50}}, milliseconds(0),
        kEmptyCache, Frames(50, 76), {{50, 50 + kAroundAfterFrames}, {0, 49}}, true, false,
        {ReadAheadStep::kDecode, 0}},
    {"BackwardWalkCrossesAKeyframe", kFrames, kKeys,
        {{Action::kStep, 51}, {Action::kStep, 50}, {Action::kStep, 49}}, milliseconds(0),
        kEmptyCache, Frames(0, 60), {{0, 49 + kAroundAfterFrames}}, true, false,
        {ReadAheadStep::kDecode, 61}},
    // Pictures of 1 MiB in a cache that holds fewer than a group's worth: the frames nearest the
    // shown one, after it first.
    {"BudgetSmallerThanAGroup", kFrames, kKeys, {{Action::kShow, 70}, {Action::kShow, 71}}, kIdle,
        kTwelvePictures, {}, {{76, 87}}, true, false, {ReadAheadStep::kDecode, 76}},
    {"BudgetEndsInTheGroupBefore", kFrames, kKeys, {{Action::kShow, 70}, {Action::kShow, 71}},
        kIdle, kFortyEightPictures, {}, {{50, 87}, {40, 49}}, true, false,
        {ReadAheadStep::kDecode, 50}},
    {"BudgetOfLessThanAPicture", kFrames, kKeys, {{Action::kShow, 70}, {Action::kShow, 71}},
        kIdle, {1, 100 * kMebibyte, kMebibyte}, {}, {{87, 87}}, true, false,
        {ReadAheadStep::kDecode, 87}},
    // Pictures of 1 MiB in a cache that holds fewer than the frames read ahead.
    {"PlayingWithASmallBudget", kFrames, kKeys, {{Action::kShow, 10}, {Action::kShow, 11}},
        milliseconds(10), kTwelvePictures, {}, {{12, 23}}, false, true,
        {ReadAheadStep::kDecode, 12}},
    {"PlayingNearTheEnd", kFrames, kKeys, {{Action::kShow, 140}, {Action::kShow, 141}},
        milliseconds(10), kEmptyCache, {}, {{142, 149}}, false, true,
        {ReadAheadStep::kDecode, 142}},
    {"PlayingReachedTheLastFrame", kFrames, kKeys, {{Action::kShow, 148}, {Action::kShow, 149}},
        milliseconds(10), kEmptyCache, {}, {}, false, true, {ReadAheadStep::kWait, -1}},
    {"APauseNearTheEnd", kFrames, kKeys, {{Action::kShow, 144}, {Action::kShow, 145}}, kIdle,
        kEmptyCache, {}, {{100, 149}, {50, 99}}, true, false, {ReadAheadStep::kDecode, 100}},
    {"APauseAtTheLastFrame", kFrames, kKeys, {{Action::kShow, 148}, {Action::kShow, 149}}, kIdle,
        kEmptyCache, {}, {{100, 149}, {50, 99}}, true, false, {ReadAheadStep::kDecode, 100}},
    // Every frame a keyframe: the group before a frame is the frame before it.
    {"IntraOnly", 20, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
        {{Action::kStep, 10}}, milliseconds(0), kEmptyCache, {}, {{10, 19}, {9, 9}}, true, false,
        {ReadAheadStep::kDecode, 10}},
    {"EmptyTrack", 0, {}, {}, kIdle, kEmptyCache, {}, {}, false, false,
        {ReadAheadStep::kWait, -1}},
    // A long file indexed as far as frame 79: only frames whose numbers are final are planned.
    {"PlayingAtTheEdgeOfTheIndexedPart", kFrames, kKeys, {{Action::kShow, 70}, {Action::kShow, 71}},
        milliseconds(10), kEmptyCache, {}, {{72, 79}}, false, true, {ReadAheadStep::kDecode, 72},
        80},
    {"APauseAtTheEdgeOfTheIndexedPart", kFrames, kKeys, {{Action::kShow, 78}}, kIdle,
        kEmptyCache, {}, {{50, 79}, {0, 49}}, true, false, {ReadAheadStep::kDecode, 50}, 80},
    {"NothingIndexedPastTheFrameShown", kFrames, kKeys, {{Action::kShow, 78}, {Action::kShow, 79}},
        milliseconds(10), kEmptyCache, {}, {}, false, true, {ReadAheadStep::kWait, -1}, 80},
};

class ReadAheadPlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(ReadAheadPlanTest, PlansTheFramesTheReaderWantsNext)
{
    const PlanCase& c = GetParam();
    const std::shared_ptr<const StreamIndex> index = MakeIndex(c.frames, c.keys, c.known);
    const ReaderModel reader = Replay(c.actions, *index);
    const ReadAheadPlan plan = PlanReadAhead(reader, *index, c.fill, kActed + c.since);
    EXPECT_EQ(Describe(plan.runs), Describe(c.runs));
    EXPECT_EQ(plan.around, c.around);
    // While playing, the cache keeps the frames read ahead and a few behind; otherwise all its
    // budget holds.
    EXPECT_EQ(plan.keptPictures, !c.around && !c.runs.empty()
            ? size_t(kReadAheadFrames) + kKeptBehindWhilePlaying
            : SIZE_MAX);
    EXPECT_EQ(plan.changesAt,
        c.changesAfterAPause ? kActed + kIdle : ReadAheadClock::time_point::max());
    const std::set<int64_t> none;
    const ReadAheadStep next = NextReadAheadStep(plan, InSet(c.cached), InSet(none), InSet(none));
    EXPECT_EQ(next.kind, c.next.kind);
    EXPECT_EQ(next.frame, c.next.frame);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadAheadPlanTest, testing::ValuesIn(kPlanCases),
    [](const testing::TestParamInfo<PlanCase>& info) { return info.param.name; });

// What comes after the plan: the first frame of its runs, in their order, that is neither
// cached nor settled is decoded; around the shown frame, a cached one that wants converting
// first is converted.
struct StepCase {
    const char* name;
    std::vector<FrameRun> runs;
    bool around;
    std::set<int64_t> cached;
    std::set<int64_t> settled;
    std::set<int64_t> wantsConverting;
    ReadAheadStep next;
};

void PrintTo(const StepCase& c, std::ostream* os)
{
    *os << c.name;
}

const StepCase kStepCases[] = {
    {"FirstFrameNotCached", {{10, 15}}, false, {10, 11}, {}, {}, {ReadAheadStep::kDecode, 12}},
    {"SettledFramesAreNotDecodedAgain", {{10, 15}}, false, {10, 11}, {12, 13}, {},
        {ReadAheadStep::kDecode, 14}},
    {"RunsInTheirOrder", {{10, 12}, {0, 3}}, true, {10, 11, 12}, {0}, {},
        {ReadAheadStep::kDecode, 1}},
    {"ACachedFrameToConvertComesFirst", {{10, 15}}, true, {10, 11, 12}, {}, {11, 14},
        {ReadAheadStep::kConvert, 11}},
    // Frames read in order are converted by their reads, straight into the caller's buffer.
    {"NothingIsConvertedAheadWhilePlaying", {{10, 15}}, false, {10, 11, 12}, {}, {11, 14},
        {ReadAheadStep::kDecode, 13}},
    {"AFrameNotCachedIsNotConverted", {{10, 12}}, true, {}, {10, 11, 12}, {10, 11, 12},
        {ReadAheadStep::kAroundDone, -1}},
    {"AllCachedAfterAPause", {{10, 12}, {0, 3}}, true, {0, 1, 2, 3, 10, 11, 12}, {}, {},
        {ReadAheadStep::kAroundDone, -1}},
    {"AllSettledWhilePlaying", {{10, 12}}, false, {}, {10, 11, 12}, {}, {ReadAheadStep::kWait, -1}},
    {"NoPlan", {}, false, {}, {}, {}, {ReadAheadStep::kWait, -1}},
};

class ReadAheadStepTest : public testing::TestWithParam<StepCase> {};

TEST_P(ReadAheadStepTest, TakesTheFirstFrameOfThePlanThatNeedsWork)
{
    const StepCase& c = GetParam();
    ReadAheadPlan plan;
    plan.runs = c.runs;
    plan.around = c.around;
    const ReadAheadStep next = NextReadAheadStep(plan, InSet(c.cached), InSet(c.settled),
        InSet(c.wantsConverting));
    EXPECT_EQ(next.kind, c.next.kind);
    EXPECT_EQ(next.frame, c.next.frame);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadAheadStepTest, testing::ValuesIn(kStepCases),
    [](const testing::TestParamInfo<StepCase>& info) { return info.param.name; });

// The next frames read are the ones kept converted; after a seek, until a frame is shown, the
// ones after the last frame shown (a step forward shows them).
struct ConvertedCase {
    const char* name;
    std::vector<Action> actions;
    int64_t convertedFrames;
    std::set<int64_t> wanted;  // of frames 0 to 149
};

void PrintTo(const ConvertedCase& c, std::ostream* os)
{
    *os << c.name;
}

const ConvertedCase kConvertedCases[] = {
    {"Opened", {}, 4, {0, 1, 2, 3}},
    {"AfterAFrameShown", {{Action::kShow, 10}}, 4, {11, 12, 13, 14}},
    {"AfterAFrameDropped", {{Action::kShow, 10}, {Action::kDrop, 11}}, 4, {12, 13, 14, 15}},
    {"AfterASeekBack", {{Action::kShow, 60}, {Action::kSeek, 50}}, 4, {61, 62, 63, 64}},
    {"WhileAStepConsumesItsGroup",
        {{Action::kShow, 60}, {Action::kSeek, 50}, {Action::kDrop, 50}, {Action::kDrop, 51}}, 4,
        {61, 62, 63, 64}},
    {"AfterAStep", {{Action::kShow, 60}, {Action::kStep, 61}}, 4, {62, 63, 64, 65}},
    {"ASeekBeforeAnythingShown", {{Action::kSeek, 100}}, 2, {0, 1}},
    {"NoneKept", {{Action::kShow, 10}}, 0, {}},
};

class ConvertedWindowTest : public testing::TestWithParam<ConvertedCase> {};

TEST_P(ConvertedWindowTest, KeepsTheNextFramesReadConverted)
{
    const ConvertedCase& c = GetParam();
    const std::shared_ptr<const StreamIndex> index = MakeIndex(kFrames, kKeys);
    const ReaderModel reader = Replay(c.actions, *index);
    std::set<int64_t> wanted;
    for (int64_t frame = 0; frame < kFrames; frame++) {
        if (reader.WantsConverted(frame, c.convertedFrames))
            wanted.insert(frame);
    }
    EXPECT_EQ(wanted, c.wanted);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConvertedWindowTest, testing::ValuesIn(kConvertedCases),
    [](const testing::TestParamInfo<ConvertedCase>& info) { return info.param.name; });

}  // namespace
