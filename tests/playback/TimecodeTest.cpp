// Timecode of positions: hours, minutes, seconds and frames at the video's rate, or milliseconds
// for sound alone, on files of each rate.
#include "PlayerWindow.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

namespace {

using lvfixtures::Clip;

struct Row {
    Clip clip;  // decides the rate
    int64 frames;
    const char* text;
};

// Two groups of rows pin down the arithmetic. 2997 frames of the NTSC clip give 1:40:00, which is
// 2997 / 29.97 = 100 s; counting 30 frames to a second would give 1:39:27. In the FLAC row 123
// samples past three hours at 48000 Hz are 2.56 ms, and the text ends in .002, so milliseconds are
// cut off and not rounded.
const Row kRows[] = {
    {Clip::kH264Mp4, 0, "00:00:00:00"},
    {Clip::kH264Mp4, 1, "00:00:00:01"},
    {Clip::kH264Mp4, 25, "00:00:01:00"},
    {Clip::kH264Mp4, 1500, "00:01:00:00"},
    {Clip::kH264Mp4, 90061, "01:00:02:11"},
    {Clip::kH264Mp4, 9000000, "100:00:00:00"},
    {Clip::kH264Mp4, -1, "00:00:00:-1"},
    {Clip::kH264Ntsc2997Mp4, 29, "00:00:00:29"},
    {Clip::kH264Ntsc2997Mp4, 30, "00:00:01:00"},
    {Clip::kH264Ntsc2997Mp4, 1798, "00:00:59:29"},
    {Clip::kH264Ntsc2997Mp4, 2997, "00:01:40:00"},
    {Clip::kH264Fps120Mkv, 239, "00:00:01:119"},
    {Clip::kWav, 0, "00:00:00.000"},
    {Clip::kWav, 22, "00:00:00.000"},
    {Clip::kWav, 441, "00:00:00.010"},
    {Clip::kWav, 44100, "00:00:01.000"},
    {Clip::kWav, 66150, "00:00:01.500"},
    {Clip::kFlac, 518400123, "03:00:00.002"},
};

class Timecode : public test::PlayerWindowTest {
protected:
    std::string Text(int64 frames)
    {
        EXPECT_TRUE(window->Lock());
        // Copied into a std::string while the lock is held, so the result depends on nothing that
        // belongs to the window.
        const std::string text = window->FramesToString(frames).String();
        window->Unlock();
        return text;
    }
};

TEST_F(Timecode, FollowsTheOpenFilesRate)
{
    for (const Row& row : kRows) {
        // The count is only formatted, never sought to, so it may lie far past the clip's end or
        // below zero.
        ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(row.clip)));
        EXPECT_EQ(Text(row.frames), row.text) << row.frames;
    }
}

TEST_F(Timecode, IsEmptyWithNoFileOpen)
{
    for (int64 frames : {int64(0), int64(25), int64(-1), int64(1) << 40})
        EXPECT_EQ(Text(frames), "");
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(Clip::kH264Mp4)));
    // Ctrl+C closes the file. Frame 25 read 00:00:01:00 while it was open, so an empty text shows
    // that the rate went with it.
    QTest::keyClick(widget, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(test::WaitForIdle(window));
    EXPECT_EQ(Text(25), "");
}

}  // namespace
