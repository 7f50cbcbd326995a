// Long files on the player window, indexed in the background after they open: the first step
// shows its frame, a step past the indexed part lands on the frame asked for, the length label
// ends exact, a close while the file is indexed leaves no index thread behind, and a file cut
// short stays usable to its last frame.
#include "PlayerWindow.h"

#include "Fixtures.h"
#include "ProcessThreads.h"

#include <app/Message.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using lvfixtures::Clip;
using lvfixtures::FixturePath;
using lvfixtures::kLongFrames;
using lvfixtures::kLongSegmentFrames;
using test::PlayerWindowTest;

// Timecode of a frame count at 25 frames a second, as the window shows it.
QString Timecode(int64 frames)
{
    const int64 seconds = frames / 25;
    return QString::asprintf("%02lld:%02lld:%02lld:%02lld", (long long)(seconds / 3600),
        (long long)(seconds / 60 % 60), (long long)(seconds % 60), (long long)(frames % 25));
}

class LongFileWindow : public PlayerWindowTest {
protected:
    // Posts the open of path and the keys after it, as the open panel and the key-capturing view
    // post them, all before the window handles the first: it handles them in a row, with the
    // file's index as far as it was when the file opened (its first part).
    void OpenAndPost(const char* path, const std::vector<BMessage>& after)
    {
        ASSERT_TRUE(window->Lock());
        Open(path);
        for (const BMessage& message : after) {
            BMessage copy(message);
            window->PostMessage(&copy);
        }
        window->Unlock();
        ASSERT_TRUE(test::WaitForIdle(window, 60000));
    }

    static std::vector<BMessage> Keys(const char* keys)
    {
        std::vector<BMessage> messages;
        for (const char* key = keys; *key != '\0'; key++) {
            BMessage message(kMsgKeyPressed);
            message.AddInt8("KeyPressed", int8(*key));
            messages.push_back(message);
        }
        return messages;
    }
};

struct LongClip {
    const char* name;
    Clip clip;
};

class LongFileSteps : public LongFileWindow, public ::testing::WithParamInterface<LongClip> {};

TEST_P(LongFileSteps, StepsShowTheFramesAskedForWhereverTheIndexIs)
{
    const char* path = FixturePath(GetParam().clip);
    // The first step, right after the file opened: frame 4.
    OpenAndPost(path, Keys("."));
    EXPECT_EQ(ShownFrame(), 4);
    EXPECT_EQ(ReadOut(0), Timecode(5));
    // A step of 4060 from there, to frame 4064: nine tenths in, past the part indexed when the
    // file opened; it lands on the frame asked for. Every copy of the clip's segment shows its
    // frames from 0 again.
    Type("S4060.");
    EXPECT_EQ(ShownFrame(), 4064 % kLongSegmentFrames);
    EXPECT_EQ(ReadOut(0), Timecode(4065));
    // And back across a keyframe.
    Type("S30,");
    EXPECT_EQ(ShownFrame(), 4034 % kLongSegmentFrames);
    EXPECT_EQ(ReadOut(0), Timecode(4035));
}

TEST_P(LongFileSteps, StepPastTheIndexedPartRightAfterTheOpenLandsExactly)
{
    // Queued behind the open: the step waits for the index to reach frame 4059.
    OpenAndPost(FixturePath(GetParam().clip), Keys("S4060."));
    EXPECT_EQ(ShownFrame(), 4059 % kLongSegmentFrames);
    EXPECT_EQ(ReadOut(0), Timecode(4060));
    // The length is exact once the whole file is indexed.
    EXPECT_TRUE(test::WaitUntil([&] { return SliderLabel() == Timecode(kLongFrames); }, 60000));
}

const LongClip kLongClips[] = {
    {"Ts", Clip::kLongH264AacTs},
    {"Mkv", Clip::kLongH264AacMkv},
    {"Ps", Clip::kLongMpeg2Ps},
};

INSTANTIATE_TEST_SUITE_P(Clips, LongFileSteps, ::testing::ValuesIn(kLongClips),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LongFileWindow, LengthLabelIsSetAgainOnceTheCountIsExact)
{
    // The file claims half as long again as it is: OpenFile shows the estimate that claim gives
    // (04:30:18), and once the file is indexed to its end the window shows its length.
    ASSERT_TRUE(OpenClip(FixturePath(Clip::kLongMkvClaimsMore)));
    EXPECT_TRUE(test::WaitUntil([&] { return SliderLabel() == Timecode(kLongFrames); }, 60000));
    // Opening shows no position yet, and the exact length does not change that.
    EXPECT_EQ(ReadOut(0), "");
    EXPECT_EQ(SliderPosition(), 0.0f);
}

TEST_F(LongFileWindow, LengthBeingTypedAsAStepSizeIsNotOverwritten)
{
    // The step size is being typed when the count becomes exact: the label shows the size until
    // the typing ends, then the exact length.
    ASSERT_TRUE(OpenClip(FixturePath(Clip::kLongMkvClaimsMore)));
    Type("S12");
    EXPECT_TRUE(test::WaitUntil([&] { return lvfixtures::ThreadCount("MediaIndex") == 0; }, 60000));
    EXPECT_EQ(SliderLabel(), "Step size in buffer frames: 12");
    Type("\n");
    EXPECT_EQ(SliderLabel(), Timecode(kLongFrames));
}

TEST_F(LongFileWindow, CloseWhileTheFileIsIndexedLeavesNoIndexThread)
{
    // Closed right after opening, its index waiting for the file to be in use; and closed while
    // the index reads on after the window went idle.
    OpenAndPost(FixturePath(Clip::kLongH264AacTs), {BMessage(kMsgCloseFile)});
    EXPECT_EQ(widget->windowTitle(), "Lumvo Media Player");
    EXPECT_EQ(lvfixtures::ThreadCount("MediaIndex"), 0);
    ASSERT_TRUE(OpenClip(FixturePath(Clip::kLongH264AacMkv)));
    QTest::keyClick(widget, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(test::WaitForIdle(window));
    EXPECT_EQ(widget->windowTitle(), "Lumvo Media Player");
    EXPECT_EQ(lvfixtures::ThreadCount("MediaIndex"), 0);
    EXPECT_EQ(lvfixtures::ThreadCount("DecodeAhead"), 0);
    // Another file opens and steps as usual.
    ASSERT_TRUE(OpenClip(FixturePath(Clip::kLongH264AacTs)));
    Type(".");
    EXPECT_EQ(ShownFrame(), 4);
}

TEST_F(LongFileWindow, StepPastTheEndShowsTheLastFrameWhereTheCountWasEstimated)
{
    // The file claims half as long again as it is: the step, queued behind the open, is for a
    // frame the estimate had and the file has not.
    OpenAndPost(FixturePath(Clip::kLongMkvClaimsMore), Keys("S5000."));
    EXPECT_EQ(ShownFrame(), (kLongFrames - 1) % kLongSegmentFrames);
    EXPECT_EQ(PositionFrame(25), kLongFrames);
}

TEST_F(LongFileWindow, FileCutShortIsUsableToItsLastFrame)
{
    // A step far past the end, queued behind the open, shows the last frame.
    OpenAndPost(FixturePath(Clip::kLongTsCutShort), Keys("S9999."));
    EXPECT_TRUE(test::WaitUntil([&] { return lvfixtures::ThreadCount("MediaIndex") == 0; }, 60000));
    const int64 frames = PositionFrame(25);
    EXPECT_GT(frames, kLongFrames * 3 / 4);
    EXPECT_LT(frames, kLongFrames * 17 / 20);
    EXPECT_EQ(SliderLabel(), Timecode(frames));
    // The frames before the cut are all there, in their places.
    Type("S1,");
    EXPECT_EQ(ShownFrame(), (frames - 2) % kLongSegmentFrames);
    EXPECT_EQ(PositionFrame(25), frames - 1);
    EXPECT_FALSE(FileInformation().isEmpty());
}

}  // namespace
