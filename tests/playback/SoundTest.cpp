// What reaches the sound device while playing: the clip's own samples, in order, from the
// position where playback started. Run with SDL's disk driver, which writes the device's
// output to SDL_DISKAUDIOFILE.
#include "PlayerWindow.h"

#include "Fixtures.h"

#include <QBackingStore>
#include <QEvent>
#include <QImage>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

using lvfixtures::Clip;

// The device's output, interleaved float stereo as the disk driver writes it.
std::vector<float> ReadOutput(const char* path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    std::vector<float> heard(size_t(file.tellg()) / sizeof(float));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(heard.data()), std::streamsize(heard.size() * sizeof(float)));
    return heard;
}

// Sample frames the disk driver has written so far.
int64 FramesWritten(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0 ? int64(info.st_size) / int64(2 * sizeof(float)) : 0;
}

// Whether sample frame `at` of the output is silent on both channels.
bool Silent(const std::vector<float>& heard, int64 at)
{
    return heard[size_t(2 * at)] == 0 && heard[size_t(2 * at + 1)] == 0;
}

// First sample frame of the output that is not silence; the output's length when none is.
int64 FirstSound(const std::vector<float>& heard)
{
    int64 first = 0;
    while (first < int64(heard.size() / 2) && Silent(heard, first))
        first++;
    return first;
}

// Whether the sample frames [at, at + count) of the output are all the clip's tone. The device's
// silence comes in whole periods (before has-data goes on, after the stop, in place of a buffer
// not decoded in time); the tone is silent on both channels only at single sample frames, where
// both sines cross zero at once.
bool AllTone(const std::vector<float>& heard, int64 at, int64 count)
{
    for (int64 frame = at; frame + 1 < at + count; frame++)
        if (Silent(heard, frame) && Silent(heard, frame + 1))
            return false;
    return true;
}

// Paints of the video box: the frame number each one showed and how many sample frames the
// device had been handed at that moment.
class PaintLog : public QObject {
public:
    explicit PaintLog(const char* output) : fOutput(output) {}
    struct Paint {
        int frame;
        int64 written;
    };
    std::vector<Paint> paints;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || fInside)
            return false;
        fInside = true;
        static_cast<QObject*>(watched)->event(event);  // paints into the backing store now
        fInside = false;
        const int64 written = FramesWritten(fOutput);
        QWidget* box = static_cast<QWidget*>(watched);
        QBackingStore* store = box->window()->backingStore();
        int frame = -1;
        if (store != nullptr && store->paintDevice()->devType() == QInternal::Image) {
            const QImage* image = static_cast<const QImage*>(store->paintDevice());
            const QPoint origin = box->mapTo(box->window(), QPoint(0, 0)) * image->devicePixelRatio();
            const QImage picture = image->copy(QRect(origin, box->size() * image->devicePixelRatio()))
                                       .convertToFormat(QImage::Format_RGB32);
            frame = lvfixtures::ReadFrameNumber(picture.constBits(), picture.width(), picture.height(),
                int(picture.bytesPerLine()));
        }
        paints.push_back({frame, written});
        return true;
    }

private:
    const char* fOutput;
    bool fInside = false;
};

class Sound : public test::PlayerWindowTest {
protected:
    void SetUp() override
    {
        const char* driver = getenv("SDL_AUDIODRIVER");
        output = getenv("SDL_DISKAUDIOFILE");
        if (driver == nullptr || std::string(driver) != "disk" || output == nullptr)
            GTEST_SKIP() << "needs SDL_AUDIODRIVER=disk and SDL_DISKAUDIOFILE";
        test::PlayerWindowTest::SetUp();
    }
    void TearDown() override
    {
        if (output != nullptr)
            test::PlayerWindowTest::TearDown();
    }
    // The video box's widget.
    QWidget* BoxWidget()
    {
        const BRect frame = FrameOf(View(3));
        for (QWidget* child : widget->findChildren<QWidget*>())
            if (child->parentWidget() == widget && child->geometry() == QRect(int(frame.left), int(frame.top),
                                                                                int(frame.Width()) + 1, int(frame.Height()) + 1))
                return child;
        return nullptr;
    }

    const char* output = nullptr;
};

// Device period of the player: 2048 sample frames at 44.1 kHz.
constexpr int64 kPeriodFrames = 2048;
constexpr int kPeriodMs = int(kPeriodFrames * 1000 / 44100);
// How far the picture may lead the sound in the device's output file. The clock runs on between
// device callbacks, so a callback that comes late on a busy machine lets a frame be drawn up
// to a quarter period before the period that it is due in is handed over. And the disk driver
// writes a period to the file after it was handed over: a paint that comes in between (the
// driver's thread held up on a busy machine) sees one period less in the file than the
// device has.
constexpr int64 kClockLeadFrames = kPeriodFrames / 4;
constexpr int64 kMostEarly = kClockLeadFrames + kPeriodFrames;

// Play pressed at several places within the device's period: no frame of the playback, the
// first included, appears before the device has been handed the sound of its own time (the
// picture is never early).
class SoundStart : public Sound, public testing::WithParamInterface<double> {};

TEST_P(SoundStart, NoFrameIsShownBeforeItsSoundReachedTheDevice)
{
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(Clip::kH264PcmMkv)));  // 25 fps, 44.1 kHz
    Type("s26\n.");  // frame 25 on display; playback starts at frame 26
    constexpr int kStartFrame = 26;
    constexpr int64 kSamplesPerFrame = 44100 / 25;
    QWidget* box = BoxWidget();
    ASSERT_NE(box, nullptr);
    PaintLog log(output);
    box->installEventFilter(&log);
    // Press at this case's place after a device write.
    const int64 before = FramesWritten(output);
    ASSERT_TRUE(test::WaitUntil([&] { return FramesWritten(output) > before; }));
    QTest::qWait(int(GetParam() * kPeriodMs));
    Type(" ");
    ASSERT_TRUE(test::WaitUntil([&] {
        for (const PaintLog::Paint& paint : log.paints)
            if (paint.frame >= kStartFrame + 12)
                return true;
        return false;
    }));
    Type(" ");
    box->removeEventFilter(&log);
    QTest::keyClick(widget, Qt::Key_C, Qt::ControlModifier);  // closes the device
    ASSERT_TRUE(test::WaitForIdle(window));

    const std::vector<float> heard = ReadOutput(output);
    const int64 first = FirstSound(heard);
    ASSERT_LT(first, int64(heard.size() / 2));
    EXPECT_EQ(lvfixtures::ReadSamplePosition(&heard[size_t(2 * first)], 4096, 2),
        44100 * kStartFrame / 25 % lvfixtures::kToneCycle);
    // How far each paint of the playback was ahead of the file: the sample frame the shown
    // frame's time begins at, less the sample frames in the file when it was painted.
    std::vector<int64> early;
    for (const PaintLog::Paint& paint : log.paints) {
        if (paint.frame < kStartFrame)
            continue;
        early.push_back(first + (paint.frame - kStartFrame) * kSamplesPerFrame - paint.written);
        EXPECT_LT(early.back(), kMostEarly) << "frame " << paint.frame << " shown early";
    }
    // A picture in step is drawn after its sound is in the file, by up to a period as the frames
    // fall at any place within the periods; one that runs a whole period early is drawn before
    // it, on every paint. A held-up write makes single paints look early, so the typical paint,
    // the median, must come after its sound.
    ASSERT_FALSE(early.empty());
    std::sort(early.begin(), early.end());
    EXPECT_LT(early[early.size() / 2], 0) << "the picture runs ahead of the sound";
}

INSTANTIATE_TEST_SUITE_P(PhasesOfAPeriod, SoundStart, testing::Values(0.0, 0.25, 0.5, 0.75));

// A clip of variable frame rate (frames 0-99 at 25 fps, the rest at 50) plays its frames at
// their own times: the video ends at 6 s of sound, not at the 8 s its stated rate would take.
TEST_F(Sound, VariableFrameRateClipEndsWithItsOwnTimes)
{
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(Clip::kH264VfrPcmMkv)));
    Type(" ");
    ASSERT_EQ(PlayLabel(), "Stop");
    // The slider thread stops playback at the last frame; the sound (9 s) goes on until then.
    ASSERT_TRUE(test::WaitUntil([&] { return PlayLabel() == "Play"; }, 30000));
    QTest::keyClick(widget, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(test::WaitForIdle(window));
    const std::vector<float> heard = ReadOutput(output);
    const int64 first = FirstSound(heard);
    int64 last = int64(heard.size() / 2) - 1;
    while (last > first && Silent(heard, last))
        last--;
    const double seconds = double(last - first) / 44100;
    EXPECT_GT(seconds, 5.9);
    EXPECT_LT(seconds, 7.0) << "the video took its stated rate, not its frames' own times";
}

TEST_F(Sound, DeviceGetsTheClipsSamplesInOrderFromWherePlaybackStarted)
{
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(Clip::kH264PcmMkv)));  // 16-bit PCM, 44.1 kHz stereo
    Type("s26\n.");  // frame 25 on display; the sound follows to 26 / 25 s
    constexpr int64 kStart = 44100 * 26 / 25;
    Type(" ");
    // A second and a fifth of playing, by the position read-out.
    ASSERT_TRUE(test::WaitUntil([&] { return PositionFrame(25) >= 26 + 30; }, 30000));
    Type(" ");
    QTest::keyClick(widget, Qt::Key_C, Qt::ControlModifier);  // closes the device
    ASSERT_TRUE(test::WaitForIdle(window));

    // The device took the player's format: interleaved float, two channels.
    const std::vector<float> heard = ReadOutput(output);
    const int64 frames = int64(heard.size() / 2);
    // Silence until has-data went on: the first sound is the start position, also when the
    // machine is too busy to decode ahead of the device right after Play.
    const int64 first = FirstSound(heard);
    ASSERT_LT(first + 44100 / 2, frames) << "less than half a second was played";
    EXPECT_EQ(lvfixtures::ReadSamplePosition(&heard[size_t(2 * first)], 4096, 2), kStart % lvfixtures::kToneCycle);
    // Every later block of tone continues from the one before it: nothing skipped or repeated,
    // and silence in place of a buffer keeps the sound's time. Only windows of tone alone are
    // read: the phases of a window that ends in silence come out of its partial periods, where a
    // phase off by one sample would read as a position thousands of frames away.
    constexpr int64 kBlock = 2048;
    constexpr int64 kWindow = 4096;
    int64 checked = 0;
    for (int64 at = first + kBlock; at + kWindow <= frames; at += kBlock) {
        if (!AllTone(heard, at, kWindow))
            continue;
        const int64 position = lvfixtures::ReadSamplePosition(&heard[size_t(2 * at)], kWindow, 2);
        EXPECT_EQ(position, (kStart + at - first) % lvfixtures::kToneCycle) << "at " << at - first;
        checked++;
    }
    EXPECT_GT(checked, 10);
}

}  // namespace
