// Frames consumed unshown (a read whose time to decode is 0, as playback drops a late frame and
// a step passes the frames before its own) are not decoded where no other picture refers to
// them; whatever was consumed so, the next frame read is exactly the next frame, on clips whose
// B-frames form a pyramid (H.264, HEVC) and on clips without B-frames. A stream whose reference
// flags lie shows a frame of its own number or one the decoder concealed, never another frame.
#include "MediaTestSupport.h"

#include <string>

using namespace mediatest;

namespace {

struct UnshownClip {
    const char* name;
    Clip clip;
    // Its reference flags lie: a frame may come out concealed (unreadable), never as another.
    bool flagsLie;
};

void PrintTo(const UnshownClip& c, std::ostream* os)
{
    *os << c.name;
}

const UnshownClip kUnshownClips[] = {
    {"H264Pyramid", Clip::kH264Mp4, false},
    {"HevcPyramid", Clip::kHevcPyramidMp4, false},
    {"Mpeg4WithoutBFrames", Clip::kMpeg4Avi, false},
    {"IntraOnly", Clip::kMjpegMov, false},
    {"HevcFalseReferenceFlag", Clip::kHevcFalseReferenceFlagMp4, true},
};

// How the frames are read, repeated over the whole clip: S shows a frame, D consumes one unshown.
struct ReadPattern {
    const char* name;
    const char* reads;
    int64 from;  // the frame the reads start at, sought to first
};

void PrintTo(const ReadPattern& p, std::ostream* os)
{
    *os << p.name;
}

const ReadPattern kPatterns[] = {
    // Playback that falls behind drops every other frame, or runs of them.
    {"EveryOtherDropped", "SD", 0},
    {"ThreeOfFourDropped", "SDDD", 0},
    {"RunsOfTwelveDropped", "DDDDDDDDDDDDS", 0},
    // Far behind, then caught up for a few frames, over and over: the worker decodes from the
    // next keyframe while the reader decodes the frames it shows before it.
    {"FallsBehindAndCatchesUp", "SDDDDDDDDDDSSSS", 0},
    // A step passes the frames of its group before its own.
    {"FromAKeyframeToAStep", "DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDS", 0},
    {"ShownThenDroppedAfterASeek", "SSSDDSDDDS", 50},
};

class UnshownFrameTest : public testing::TestWithParam<std::tuple<UnshownClip, ReadPattern>> {};

TEST_P(UnshownFrameTest, TheNextFrameReadIsExactlyTheNextFrame)
{
    const UnshownClip& c = std::get<0>(GetParam());
    const ReadPattern& p = std::get<1>(GetParam());
    VideoReader reader(c.clip, 0);
    ASSERT_TRUE(reader.Ok());
    const int64 count = reader.track->CountFrames();
    int64 frame = std::min<int64>(p.from, count - 1);
    int64 reached = frame;
    ASSERT_EQ(reader.track->SeekToFrame(&reached, 0), B_OK);
    ASSERT_EQ(reached, frame);
    const std::string reads = p.reads;
    int64 shown = 0, concealed = 0;
    for (size_t i = 0; frame < count; i++, frame++) {
        ASSERT_EQ(reader.track->CurrentFrame(), frame);
        if (reads[i % reads.size()] == 'D') {
            ASSERT_EQ(reader.Drop(), B_OK) << "frame " << frame;
            continue;
        }
        const int number = reader.ReadNumber();
        shown++;
        if (c.flagsLie && number == -1) {
            concealed++;
            continue;
        }
        ASSERT_EQ(number, frame) << "after " << reads[(i + reads.size() - 1) % reads.size()];
    }
    EXPECT_EQ(reader.track->CurrentFrame(), count);
    // Concealment spoils the pictures that refer to the one whose flag lies, not the others.
    EXPECT_LT(concealed * 2, shown);
}

INSTANTIATE_TEST_SUITE_P(Clips, UnshownFrameTest,
    testing::Combine(testing::ValuesIn(kUnshownClips), testing::ValuesIn(kPatterns)),
    [](const testing::TestParamInfo<UnshownFrameTest::ParamType>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// Read in order, every frame shown, a stream whose reference flags lie shows every frame as it
// was made: the decoder goes by the references each picture names, and nothing is skipped.
TEST(UnshownFrame, AStreamWhoseFlagsLieShowsEveryFrameWhenNoneIsDropped)
{
    VideoReader reader(Clip::kHevcFalseReferenceFlagMp4, 0);
    ASSERT_TRUE(reader.Ok());
    const int64 count = reader.track->CountFrames();
    EXPECT_EQ(count, 100);
    for (int64 frame = 0; frame < count; frame++)
        ASSERT_EQ(reader.ReadNumber(), frame);
}

}  // namespace
