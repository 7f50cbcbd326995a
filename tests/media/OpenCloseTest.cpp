// Opening and closing files on the player window: the tracks chosen, the file information, the
// title and slider, every failure with its alert, and the window usable after each.
#include "PlayerWindow.h"

#include "Fixtures.h"

#include <QApplication>
#include <QFileDevice>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

using lvfixtures::Clip;
using lvfixtures::FixturePath;
using test::PlayerWindowTest;

const char* kVideo320 =
    "Video Track:\n\tWidth: 320\n\tHeight: 240\n\tField Rate: 25\n\tFields per Frame: 1\n"
    "\tPixel Aspect Ratio (W/H): 1/1\n\n";

struct Opened {
    const char* name;
    Clip clip;
    const char* information;  // after the header
    const char* stdoutLines;
    const char* sliderLabel;
};

const Opened kOpened[] = {
    {"H264Mp4", Clip::kH264Mp4, kVideo320, "Found video track...\n", "00:00:06:10"},
    {"VideoAndAac", Clip::kH264AacMp4,
     "Video Track:\n\tWidth: 320\n\tHeight: 240\n\tField Rate: 25\n\tFields per Frame: 1\n"
     "\tPixel Aspect Ratio (W/H): 1/1\n\nAudio Track:\n\tSample Rate: 48000\n\tNumber of Channels: 2\n\n",
     "Found video track...\nFound audio track...\n", "00:00:03:00"},
    {"Ntsc", Clip::kH264Ntsc2997Mp4,
     "Video Track:\n\tWidth: 320\n\tHeight: 240\n\tField Rate: 29.97\n\tFields per Frame: 1\n"
     "\tPixel Aspect Ratio (W/H): 1/1\n\n",
     "Found video track...\n", "00:00:03:00"},
    {"AudioOnlyWav", Clip::kWav, "Audio Track:\n\tSample Rate: 44100\n\tNumber of Channels: 2\n\n",
     "Found audio track...\n", "00:00:03.000"},
    // Described as shown: turned upright, and stretched to square pixels.
    {"Turned90", Clip::kTurned90Mp4,
     "Video Track:\n\tWidth: 180\n\tHeight: 320\n\tField Rate: 25\n\tFields per Frame: 1\n"
     "\tPixel Aspect Ratio (W/H): 1/1\n\n",
     "Found video track...\n", "00:00:01:05"},
    {"Anamorphic16x11", Clip::kAnamorphic16x11Mp4,
     "Video Track:\n\tWidth: 1048\n\tHeight: 576\n\tField Rate: 25\n\tFields per Frame: 1\n"
     "\tPixel Aspect Ratio (W/H): 1/1\n\n",
     "Found video track...\n", "00:00:01:05"},
    // The first video and the first audio track win over the later ones.
    {"TwoOfEach", Clip::kTwoVideoTwoAudioMkv,
     "Video Track:\n\tWidth: 320\n\tHeight: 240\n\tField Rate: 25\n\tFields per Frame: 1\n"
     "\tPixel Aspect Ratio (W/H): 1/1\n\nAudio Track:\n\tSample Rate: 48000\n\tNumber of Channels: 2\n\n",
     "Found video track...\nFound audio track...\n", "00:00:02:00"},
};

class OpenFile : public PlayerWindowTest, public ::testing::WithParamInterface<Opened> {};

TEST_P(OpenFile, ChoosesTracksAndDescribesThem)
{
    const Opened& row = GetParam();
    const char* path = FixturePath(row.clip);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(OpenClip(path));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), row.stdoutLines);
    EXPECT_EQ(widget->windowTitle(), QString::fromStdString(std::filesystem::absolute(path).lexically_normal().string()));
    EXPECT_EQ(FileInformation().toStdString(), std::string("File Information: \n\n") + row.information);
    EXPECT_EQ(SliderLabel(), row.sliderLabel);
    EXPECT_EQ(SliderPosition(), 0.0f);
    // Opening shows no position yet.
    EXPECT_EQ(ReadOut(0), "");

    // Closing returns the window to empty.
    QTest::keyClick(widget, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(test::WaitForIdle(window));
    EXPECT_EQ(widget->windowTitle(), "Lumvo Media Player");
    EXPECT_EQ(SliderLabel(), "");
    EXPECT_EQ(FileInformation(), "No file information available!\n\n");
}

INSTANTIATE_TEST_SUITE_P(Clips, OpenFile, ::testing::ValuesIn(kOpened),
                         [](const auto& info) { return std::string(info.param.name); });

struct Refused {
    const char* name;
    std::function<std::string()> path;
    const char* title;
    const char* text;
};

std::string Scratch(const char* name)
{
    const std::string path = std::string(lvfixtures::FixtureDirectory()) + "/" + name;
    return path;
}

const Refused kRefused[] = {
    {"ZeroBytes", [] { return std::string(FixturePath(Clip::kZeroBytes)); }, "File Error...", "Cannot read this file format!"},
    {"Truncated", [] { return std::string(FixturePath(Clip::kTruncatedMp4)); }, "File Error...", "Cannot read this file format!"},
    {"RandomBytes", [] { return std::string(FixturePath(Clip::kRandomBytes)); }, "File Error...", "Cannot read this file format!"},
    {"Directory", [] { return std::string(lvfixtures::FixtureDirectory()); }, "File Error...", "Cannot read this file format!"},
    {"Vanished", [] { return Scratch("vanished-after-choosing.mp4"); }, "File Error...", "Cannot read this file format!"},
    {"Unreadable", [] {
         const std::string path = Scratch("unreadable.mp4");
         std::filesystem::copy_file(FixturePath(Clip::kH264Mp4), path, std::filesystem::copy_options::overwrite_existing);
         chmod(path.c_str(), 0);
         return path;
     }, "File Error...", "Cannot read this file format!"},
    {"NoVideoDecoder", [] { return std::string(FixturePath(Clip::kUndecodableMkv)); }, "Codec Error...",
     "Cannot find an appropriate video codec!"},
};

class OpenFileRefused : public PlayerWindowTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(OpenFileRefused, SaysWhyAndStaysUsable)
{
    const Refused& row = GetParam();
    const std::string path = row.path();
    if (std::string(row.name) == "Unreadable" && geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    // Something is open first: a failed open still closes it.
    ASSERT_TRUE(OpenClip(FixturePath(Clip::kH264Mp4)));
    Open(path.c_str());
    QString title;
    EXPECT_EQ(DismissAlert(&title), row.text);
    EXPECT_EQ(title, row.title);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    if (std::string(row.title) == "File Error...") {
        EXPECT_EQ(widget->windowTitle(), "Lumvo Media Player");
        EXPECT_EQ(FileInformation(), "No file information available!\n\n");
    } else {
        // The codec failure leaves the header alone and the title as the close left it.
        EXPECT_EQ(widget->windowTitle(), "Lumvo Media Player");
        EXPECT_EQ(FileInformation(), "File Information: \n\n");
    }
    // And the window still opens a good clip.
    ASSERT_TRUE(OpenClip(FixturePath(Clip::kH264Mp4)));
    EXPECT_EQ(SliderLabel(), "00:00:06:10");
}

INSTANTIATE_TEST_SUITE_P(Files, OpenFileRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerWindowTest, FileWithoutAudioOrVideoOpensWithNothingToShow)
{
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(OpenClip(FixturePath(Clip::kH264Mp4)));
    ASSERT_TRUE(OpenClip(FixturePath(Clip::kSubtitleOnlyMkv)));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "Found video track...\n");  // the first file's line only
    EXPECT_TRUE(widget->windowTitle().endsWith(".mkv"));
    EXPECT_EQ(FileInformation(), "File Information: \n\n");
    // The slider label is left as the close left it, and there is nothing to play.
    EXPECT_EQ(SliderLabel(), "");
    Click("Play");
    EXPECT_EQ(PlayLabel(), "Play");
}

TEST_F(PlayerWindowTest, PointsSurviveOpeningAndClosingButTheirReadOutsDoNot)
{
    ASSERT_TRUE(OpenClip(FixturePath(Clip::kH264Mp4)));
    Type(">>");  // two steps of 5: current frame 10
    Type("]");
    EXPECT_EQ(ReadOut(1), "IP: 00:00:00:00");
    EXPECT_EQ(ReadOut(2), "OP: 00:00:00:10");
    QTest::keyClick(widget, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(test::WaitForIdle(window));
    EXPECT_EQ(ReadOut(0), "");
    EXPECT_EQ(ReadOut(1), "");
    EXPECT_EQ(ReadOut(2), "");
    // On the next file the first mark set shows the other's earlier value beside it.
    ASSERT_TRUE(OpenClip(FixturePath(Clip::kH264Mp4)));
    Type("[");
    EXPECT_EQ(ReadOut(1), "IP: 00:00:00:00");
    EXPECT_EQ(ReadOut(2), "OP: 00:00:00:10");
}

// A clip whose display matrix turns it is shown upright at its shown size, frame by frame.
TEST_F(PlayerWindowTest, TurnedClipIsShownUprightAtItsShownSize)
{
    ASSERT_TRUE(OpenClip(FixturePath(Clip::kTurned270Mp4)));
    QTest::keyClick(widget, Qt::Key_6, Qt::ControlModifier);  // Snap to 200%
    ASSERT_TRUE(test::WaitForIdle(window));
    Type("s13\n.");  // from a fresh open: frame 12
    // The window scales the bitmap's bounds: 179 x 319 for a 180 x 320 bitmap.
    EXPECT_EQ(ShownSize(), QSize(2 * 179 + 1, 2 * 319 + 1));
    EXPECT_EQ(ShownFrame(3), 12);
    Type(",");
    EXPECT_EQ(ShownFrame(3), 0);
    Type("s1\n.");
    EXPECT_EQ(ShownFrame(3), 1);
    EXPECT_EQ(ReadOut(0), "00:00:00:02");
}

// Run with SDL_AUDIODRIVER naming a driver that does not exist: no device can be opened.
TEST_F(PlayerWindowTest, NoAudioDeviceSaysSoAndKeepsTheVideo)
{
    const char* driver = getenv("SDL_AUDIODRIVER");
    if (driver == nullptr || std::string(driver) != "lumvo-no-such-driver")
        GTEST_SKIP() << "needs SDL_AUDIODRIVER=lumvo-no-such-driver";
    Open(FixturePath(Clip::kH264AacMp4));
    QString title;
    EXPECT_EQ(DismissAlert(&title), "Cannot initialize audio player!");
    EXPECT_EQ(title, "Player Error...");
    EXPECT_EQ(FileInformation().toStdString(), std::string("File Information: \n\n") + kVideo320);
    // The video is there: a step shows a frame and moves the position.
    Type(".");
    EXPECT_EQ(ReadOut(0), "00:00:00:05");
}

}  // namespace
