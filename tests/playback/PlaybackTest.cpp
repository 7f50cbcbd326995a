// Play and stop on the player window: the button, the picture, the end of the media, the drop
// rule when drawing falls behind, and the in and out points with their read-outs.
#include "PlayerWindow.h"

#include "Fixtures.h"

#include <kernel/OS.h>

#include <QApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using lvfixtures::Clip;
using test::PlayerWindowTest;

// Microseconds a clip may take beyond its own length before a test gives up on its end.
constexpr int kEndSlackMs = 8000;

class Playback : public PlayerWindowTest {
protected:
    // Frames seen in the video box while waiting for playback to end by itself.
    std::vector<int> WatchUntilStopped(int timeoutMs)
    {
        std::vector<int> seen;
        test::WaitUntil([&] {
            // The label first: the frame drawn last before the stop is in the box by the time
            // the label reads "Play", so the look after it sees that frame too.
            const bool stopped = PlayLabel() == "Play";
            const int frame = ShownFrame();
            if (frame >= 0 && (seen.empty() || seen.back() != frame))
                seen.push_back(frame);
            return stopped;
        }, timeoutMs);
        return seen;
    }
};

struct Clipped {
    const char* name;
    Clip clip;
    int frames;
};

class PlaysToTheEnd : public Playback, public ::testing::WithParamInterface<Clipped> {};

TEST_P(PlaysToTheEnd, ShowsFramesInOrderAndStopsAtTheEnd)
{
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(GetParam().clip)));
    SnapTo100();
    Click("Play");
    ASSERT_TRUE(test::WaitUntil([&] { return PlayLabel() == "Stop"; }));
    const std::vector<int> seen = WatchUntilStopped(GetParam().frames * 40 + kEndSlackMs);
    EXPECT_EQ(PlayLabel(), "Play");
    ASSERT_GE(seen.size(), 5u);
    for (size_t i = 1; i < seen.size(); i++)
        EXPECT_LT(seen[i - 1], seen[i]) << "frame " << seen[i] << " after " << seen[i - 1];
    EXPECT_EQ(seen.back(), GetParam().frames - 1);
    EXPECT_FLOAT_EQ(SliderPosition(), 1.0f);
    EXPECT_EQ(PositionFrame(25), GetParam().frames);
    // Stopped: the box keeps the last frame, and redraws it at a new size.
    widget->resize(widget->width() + 40, widget->height() + 30);
    ASSERT_TRUE(test::WaitForIdle(window));
    EXPECT_EQ(ShownFrame(), GetParam().frames - 1);
}

INSTANTIATE_TEST_SUITE_P(Clips, PlaysToTheEnd,
                         ::testing::Values(Clipped{"VideoOnly", Clip::kMjpegMov, 60},
                                           Clipped{"VideoWithPcm", Clip::kH264PcmMkv, 75},
                                           Clipped{"VideoWithAac", Clip::kH264AacMp4, 75}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Playback, AudioOnlyPlaysToTheEndWithSpace)
{
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(Clip::kWav)));
    Type(" ");
    EXPECT_EQ(PlayLabel(), "Stop");
    ASSERT_TRUE(test::WaitUntil([&] { return PlayLabel() == "Play"; }, 3000 + kEndSlackMs));
    EXPECT_FLOAT_EQ(SliderPosition(), 1.0f);
    EXPECT_EQ(ReadOut(0), "00:00:03.000");
}

TEST_F(Playback, StopKeepsThePositionAndTheLastFrame)
{
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(Clip::kH264Mp4)));
    SnapTo100();
    Type(" ");
    ASSERT_TRUE(test::WaitUntil([&] { return ShownFrame() >= 20; }));
    Type(" ");
    EXPECT_EQ(PlayLabel(), "Play");
    const int shown = ShownFrame();
    ASSERT_GE(shown, 20);
    // Nothing moves once stopped, and the next step starts from where it stopped.
    EXPECT_FALSE(test::WaitUntil([&] { return ShownFrame() != shown; }, test::kQuietMs));
    Type("s1\n.");
    EXPECT_EQ(ShownFrame(), shown + 1);
    EXPECT_EQ(PositionFrame(25), shown + 2);
}

// A stop right after Play comes while the video thread waits for the sound's first sample
// (or has just read the first frame): the frame it read is on screen once stopped, and the
// position is the frame after it, so that the next step goes on from what is shown.
class StopAtOnce : public Playback, public ::testing::WithParamInterface<Clipped> {};

TEST_P(StopAtOnce, ShowsTheFrameBeforeThePosition)
{
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(GetParam().clip)));
    SnapTo100();
    Type("s3\n.");
    ASSERT_EQ(ShownFrame(), 2);
    for (int round = 0; round < 5; round++) {
        Type("  ");
        ASSERT_EQ(PlayLabel(), "Play");
        const int64 position = PositionFrame(25);
        EXPECT_EQ(ShownFrame(), position - 1) << "round " << round;
        Type(".");
        EXPECT_EQ(ShownFrame(), position + 2) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, StopAtOnce,
                         ::testing::Values(Clipped{"VideoOnly", Clip::kMjpegMov, 60},
                                           Clipped{"VideoWithPcm", Clip::kH264PcmMkv, 75},
                                           Clipped{"VideoWithAac", Clip::kH264AacMp4, 75}),
                         [](const auto& info) { return std::string(info.param.name); });

// The slider thread refreshes the read-out five times a second, 24 frames apart at 120 fps: after
// a stop the read-out and the slider show where the track stands, not where it stood at the last
// refresh. The picture shows that the track is past stopAfter; a step of -1 after the stop shows
// which frame it really stood on. The stops come well before the end of the clip (240 frames).
TEST_F(Playback, StopShowsThePositionTheTrackStoppedAt)
{
    constexpr int kRate = 120;
    constexpr int kFrames = 240;
    auto sliderAt = [](int64 frame) {
        // The slider has 1000 steps.
        return float(double(std::lround(double(float(double(frame) / kFrames)) * 1000)) / 1000);
    };
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(Clip::kH264Fps120Mkv)));
    SnapTo100();
    Type("s1\n");
    for (const int stopAfter : {20, 50, 80}) {
        Type(" ");
        ASSERT_TRUE(test::WaitUntil([&] { return ShownFrame() >= stopAfter; }));
        ASSERT_EQ(PlayLabel(), "Stop");
        Type(" ");
        ASSERT_EQ(PlayLabel(), "Play");
        const int64 position = PositionFrame(kRate);
        EXPECT_GT(position, stopAfter) << "stopped after " << stopAfter;
        EXPECT_FLOAT_EQ(SliderPosition(), sliderAt(position)) << "stopped after " << stopAfter;
        Type(",");
        EXPECT_EQ(PositionFrame(kRate), position - 1) << "stopped after " << stopAfter;
        EXPECT_EQ(ShownFrame(), position - 2) << "stopped after " << stopAfter;
    }
    // At the end the slider thread stops playback: the read-out ends on the frame count.
    Type(" ");
    ASSERT_TRUE(test::WaitUntil([&] { return PlayLabel() == "Play"; }, 2000 + kEndSlackMs));
    EXPECT_EQ(PositionFrame(kRate), kFrames);
    EXPECT_FLOAT_EQ(SliderPosition(), 1.0f);
}

TEST_F(Playback, WithNothingPlayableTheButtonStaysPlay)
{
    Click("Play");
    ASSERT_TRUE(test::WaitForIdle(window));
    EXPECT_EQ(PlayLabel(), "Play");
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(Clip::kSubtitleOnlyMkv)));
    Type(" ");
    EXPECT_EQ(PlayLabel(), "Play");
}

TEST_F(Playback, LateFramesAreDroppedSoPlaybackKeepsItsSchedule)
{
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(Clip::kMjpegMov)));  // 60 frames, 2.4 s
    SnapTo100();
    const bigtime_t start = system_time();
    Type(" ");
    // Drawing is slowed far below the frame rate: the window is held 100 ms out of every 110.
    std::vector<int> seen;
    while (system_time() - start < 15000000) {
        ASSERT_TRUE(window->Lock());
        snooze(100000);
        window->Unlock();
        QCoreApplication::processEvents();
        const int frame = ShownFrame();
        if (frame >= 0 && (seen.empty() || seen.back() != frame))
            seen.push_back(frame);
        if (PlayLabel() == "Play")
            break;
    }
    EXPECT_EQ(PlayLabel(), "Play");
    // Drawn late, every frame would have been shown, one by one, for 110 ms each; dropped, most
    // of them never reach the box.
    ASSERT_GE(seen.size(), 2u);
    int skipped = 0;
    for (size_t i = 1; i < seen.size(); i++) {
        EXPECT_LT(seen[i - 1], seen[i]);
        skipped += seen[i] - seen[i - 1] - 1;
    }
    EXPECT_GT(skipped, 20);
}

TEST_F(Playback, InAndOutPointsStayInOrder)
{
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(Clip::kH264Mp4)));
    struct Row {
        const char* keys;
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        {"s100\n.]", "IP: 00:00:00:00", "OP: 00:00:04:00"},  // out at 100
        {"s20\n.[", "IP: 00:00:04:20", "OP: 00:00:04:20"},   // in at 120 pushes the out point up
        {"s70\n,]", "IP: 00:00:02:00", "OP: 00:00:02:00"},   // out at 50 pulls the in point down
        {"{", "IP: 00:00:02:00", "OP: 00:00:02:00"},         // equal marks: nothing gives way
        {"s10\n.}", "IP: 00:00:02:00", "OP: 00:00:02:10"},   // the other key of each pair
    };
    for (const Row& row : rows) {
        Type(row.keys);
        EXPECT_EQ(ReadOut(1), row.in) << row.keys;
        EXPECT_EQ(ReadOut(2), row.out) << row.keys;
    }
    // The buttons do the same as the keys.
    Type("s5\n.");
    Click("{");
    ASSERT_TRUE(test::WaitForIdle(window));
    EXPECT_EQ(ReadOut(1), "IP: 00:00:02:15");
    EXPECT_EQ(ReadOut(2), "OP: 00:00:02:15");
}

TEST_F(Playback, PointsWithoutAFileDoNothing)
{
    Type("[]");
    EXPECT_EQ(ReadOut(1), "");
    EXPECT_EQ(ReadOut(2), "");
}

}  // namespace
