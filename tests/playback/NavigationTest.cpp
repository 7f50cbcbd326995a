// Stepping and seeking on the player window: the frame shown (read from the picture) and the
// position after each step, in every container, across groups of pictures.
#include "PlayerWindow.h"

#include "Fixtures.h"

#include <interface/Slider.h>
#include <media/MediaFile.h>
#include <media/MediaTrack.h>
#include <storage/Entry.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

using lvfixtures::Clip;

// The frames of a clip's video track as the media kit times them: each frame's presentation
// time in order, and the track's duration, read on a track of its own.
struct Timeline {
    explicit Timeline(Clip clip)
    {
        entry_ref ref(lvfixtures::FixturePath(clip));
        BMediaFile file(&ref);
        for (int32 i = 0; i < file.CountTracks() && times.empty(); i++) {
            BMediaTrack* track = file.TrackAt(i);
            media_format format;
            if (track != nullptr && track->EncodedFormat(&format) == B_OK && format.IsVideo()) {
                format = media_format();
                format.type = B_MEDIA_RAW_VIDEO;
                format.u.raw_video.display.format = B_RGB32;
                if (track->DecodedFormat(&format) == B_OK) {
                    duration = track->Duration();
                    media_decode_info unshown;
                    unshown.time_to_decode = 0;
                    int64 count = 0;
                    media_header header;
                    while (track->ReadFrames(nullptr, &count, &header, &unshown) == B_OK)
                        times.push_back(header.start_time);
                }
            }
            if (track != nullptr)
                file.ReleaseTrack(track);
        }
    }

    // The frame the window shows for a slider position: the frame shown at the time the
    // position points at, the duration times the position, truncated.
    int64 FrameAtPosition(float position) const
    {
        const bigtime_t time = bigtime_t(double(duration) * double(position));
        auto it = std::upper_bound(times.begin(), times.end(), time);
        return it == times.begin() ? 0 : int64(it - times.begin()) - 1;
    }

    std::vector<bigtime_t> times;
    bigtime_t duration = 0;
};

struct Container {
    const char* name;
    Clip clip;
    int64 frames;
    int64 keyInterval;  // frames between keyframes
    // Whole frames per second of the position read-out (29.97 reads as 30 for the first
    // 33 seconds, which these clips are shorter than).
    int rate = 25;
};

const Container kContainers[] = {
    {"H264Mp4", Clip::kH264Mp4, 160, 50},
    {"H264Mkv", Clip::kH264Mkv, 160, 50},
    {"H264Ts", Clip::kH264Ts, 160, 50},
    {"Mpeg4Avi", Clip::kMpeg4Avi, 100, 12},
    {"MjpegMov", Clip::kMjpegMov, 60, 1},
    {"Vp9Webm", Clip::kVp9Webm, 100, 30},
    {"Prores4444Mov", Clip::kProres4444Mov, 30, 1},
    {"WithAudio", Clip::kH264PcmMkv, 75, 25},
    // Video packets without presentation times.
    {"Mpeg2Ps", Clip::kMpeg2Ps, 151, 15, 30},
    {"Mpeg2Vob", Clip::kMpeg2Vob, 151, 15, 30},
    {"Mpeg2Raw", Clip::kMpeg2Raw, 151, 15, 30},
    {"H264Raw", Clip::kH264Raw, 160, 50},
    {"Hevc10Raw", Clip::kHevc10Raw, 100, 25},
    {"H264Avi", Clip::kH264Avi, 160, 50},
    {"Mpeg4BframesAvi", Clip::kMpeg4BframesAvi, 100, 12},
    {"H264SparseTs", Clip::kH264SparseTs, 160, 50},
};

class Stepping : public test::PlayerWindowTest, public ::testing::WithParamInterface<Container> {
protected:
    void SetUp() override
    {
        PlayerWindowTest::SetUp();
        ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(GetParam().clip)));
        SnapTo100();
    }

    // Steps with the key and checks the frame shown and the position after it.
    void ExpectAfter(const char* keys, int shown, int64 position)
    {
        Type(keys);
        EXPECT_EQ(ShownFrame(), shown) << "after " << keys;
        EXPECT_EQ(PositionFrame(GetParam().rate), position) << "after " << keys;
    }
};

TEST_P(Stepping, StepsLandOnExactFrames)
{
    const int64 key = GetParam().keyInterval;
    ExpectAfter(".", 4, 5);      // from a fresh open: frame 4, then 5 is next
    ExpectAfter(",", 0, 1);      // back 5 from 5: frame 0
    ExpectAfter(",", 0, 1);      // before the start: frame 0 again
    ExpectAfter("s1\n", 0, 1); // step size 1; Enter does nothing more
    ExpectAfter(".", 1, 2);
    ExpectAfter(",", 0, 1);
    // Across the first keyframe after 0, forward then backward.
    if (key > 1 && key + 2 < GetParam().frames) {
        Type(("s" + std::to_string(key - 2) + "\n").c_str());
        ExpectAfter(".", int(key - 2), key - 1);
        Type("s1\n");
        ExpectAfter(".", int(key - 1), key);
        ExpectAfter(".", int(key), key + 1);
        ExpectAfter(".", int(key + 1), key + 2);
        ExpectAfter(",", int(key), key + 1);
        ExpectAfter(",", int(key - 1), key);
        ExpectAfter(",", int(key - 2), key - 1);
    }
}

TEST_P(Stepping, StepOfZeroShowsTheFrameOnDisplayAgain)
{
    ExpectAfter("..", 9, 10);
    // Right after S the step size is 0, and the step buttons step by it.
    Type("s");
    Click(">");
    ASSERT_TRUE(test::WaitForIdle(window));
    EXPECT_EQ(ShownFrame(), 9);
    EXPECT_EQ(PositionFrame(GetParam().rate), 10);
    Type("\x1b");
}

TEST_P(Stepping, SliderSeekLandsOnItsFrameThatAStepShowsAgain)
{
    const Timeline timeline(GetParam().clip);
    ASSERT_EQ(int64(timeline.times.size()), GetParam().frames);
    // The slider at several places: each seek shows the frame at the slider's time and stands
    // on it, so that +1 shows that same frame again and -1 the one before.
    for (float place : {0.5f, 0.13f, 0.77f}) {
        SCOPED_TRACE(testing::Message() << "slider at " << place);
        const int64 expected = timeline.FrameAtPosition(place);
        ASSERT_TRUE(window->Lock());
        static_cast<BSlider*>(window->ChildAt(2)->ChildAt(0))->SetPosition(place);
        window->Unlock();
        window->PostMessage(kMsgSeekToSlider);
        ASSERT_TRUE(test::WaitForIdle(window));
        EXPECT_EQ(ShownFrame(), expected);
        EXPECT_EQ(PositionFrame(GetParam().rate), expected);
        ExpectAfter("s1\n.", int(expected), expected + 1);
        ExpectAfter(",", int(expected - 1), expected);
    }
}

TEST_P(Stepping, BackwardThroughAGroupOfPicturesShowsEveryFrame)
{
    const int64 start = std::min<int64>(GetParam().frames - 1, GetParam().keyInterval + 8);
    Type(("s" + std::to_string(start + 1) + "\n.").c_str());
    ASSERT_EQ(ShownFrame(), start);
    Type("s1\n");
    for (int64 frame = start - 1; frame >= std::max<int64>(0, start - 14); frame--)
        ExpectAfter(",", int(frame), frame + 1);
}

TEST_P(Stepping, StepPastTheEndStaysOnTheLastFrame)
{
    Type(("s" + std::to_string(GetParam().frames + 20) + "\n.").c_str());
    EXPECT_EQ(ShownFrame(), GetParam().frames - 1);
    EXPECT_EQ(PositionFrame(GetParam().rate), GetParam().frames);
}

TEST_P(Stepping, LongStepsAndSliderSeeksShowTheFrameAskedFor)
{
    const int64 frames = GetParam().frames;
    const Timeline timeline(GetParam().clip);
    ExpectAfter("s1\n.", 0, 1);
    // From frame 0, +121 shows frame 121 (on shorter clips, the last frame).
    Type("s121\n");
    const int64 far = std::min<int64>(121, frames - 1);
    ExpectAfter(".", int(far), far + 1);
    // Long steps back and forward across several groups of pictures.
    const int64 step = far / 3;
    Type(("s" + std::to_string(step) + "\n").c_str());
    ExpectAfter(",", int(far - step), far - step + 1);
    ExpectAfter(",", int(far - 2 * step), far - 2 * step + 1);
    ExpectAfter(".", int(far - step), far - step + 1);
    // Slider seeks at several places, each followed by a long step from where they landed.
    for (float place : {0.9f, 0.2f, 0.55f}) {
        SCOPED_TRACE(testing::Message() << "slider at " << place);
        ASSERT_TRUE(window->Lock());
        static_cast<BSlider*>(window->ChildAt(2)->ChildAt(0))->SetPosition(place);
        window->Unlock();
        window->PostMessage(kMsgSeekToSlider);
        ASSERT_TRUE(test::WaitForIdle(window));
        const int shown = ShownFrame();
        EXPECT_EQ(shown, timeline.FrameAtPosition(place));
        EXPECT_EQ(PositionFrame(GetParam().rate), shown);
        const int64 next = std::min<int64>(shown + step - 1, frames - 1);
        ExpectAfter(".", int(next), next + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, Stepping, ::testing::ValuesIn(kContainers),
                         [](const auto& info) { return std::string(info.param.name); });

// Clicks on the slider's bar of the player, as a user makes them, on an intra-only clip (every
// frame a keyframe, 60 frames): each click seeks to where it was made, forward and back, from the
// start too.
class SliderClicks : public test::PlayerWindowTest {};

TEST_F(SliderClicks, SeekToWhereTheyAreMade)
{
    constexpr int kFrames = 60;
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(Clip::kMjpegMov)));
    SnapTo100();
    QSlider* slider = widget->findChild<QSlider*>();
    ASSERT_NE(slider, nullptr);
    // The thumb's centre goes to the click (its half width is not part of the range), and the
    // slider then shows the frame the seek landed on.
    const double tolerance = double(test::SliderThumb(slider).width()) / slider->width() + 1.0 / kFrames;
    for (const double fraction : {0.9, 0.2, 0.6, 0.95, 0.5}) {
        const QPoint click(int(fraction * slider->width()), slider->height() / 2);
        QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, click);
        ASSERT_TRUE(test::WaitForIdle(window));
        const float position = SliderPosition();
        EXPECT_NEAR(position, fraction, tolerance) << "click at " << fraction;
        // The seek lands on a frame next to the slider's time (where exactly is the media kit's).
        const int shown = ShownFrame();
        EXPECT_NEAR(shown, double(position) * kFrames, 1.0) << "click at " << fraction;
        EXPECT_EQ(PositionFrame(25), shown) << "click at " << fraction;
    }
}

// Clicks and drags on the slider's bar of a clip with long groups of pictures (keyframes every
// 50 frames, B-frames): each shows the frame at the slider's time, never a keyframe before it.
class SliderOnLongGroups : public test::PlayerWindowTest {
protected:
    void SetUp() override
    {
        PlayerWindowTest::SetUp();
        ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(Clip::kH264Mp4)));
        SnapTo100();
        slider = widget->findChild<QSlider*>();
        ASSERT_NE(slider, nullptr);
    }

    QPoint At(double fraction) const { return QPoint(int(fraction * slider->width()), slider->height() / 2); }

    // The slider's value as the mouse left it, before the window moves the thumb to the frame
    // it reached (the GUI thread has not run the window's update yet), as a position.
    float ClickedPosition() const { return float(double(slider->value()) / slider->maximum()); }

    // The frame on screen and the position read-out are both the frame at position's time.
    void ExpectOnFrameOf(float position, const char* what)
    {
        const int64 expected = timeline.FrameAtPosition(position);
        EXPECT_EQ(ShownFrame(), expected) << what;
        EXPECT_EQ(PositionFrame(25), expected) << what;
    }

    const Timeline timeline{Clip::kH264Mp4};
    QSlider* slider = nullptr;
};

TEST_F(SliderOnLongGroups, ClicksShowTheFrameUnderThem)
{
    for (const double fraction : {0.13, 0.37, 0.58, 0.71, 0.9, 0.05, 0.62}) {
        QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, At(fraction));
        const float clicked = ClickedPosition();
        ASSERT_TRUE(test::WaitForIdle(window));
        ExpectOnFrameOf(clicked, ("click at " + std::to_string(fraction)).c_str());
    }
}

TEST_F(SliderOnLongGroups, StepsRightAfterAClickGoFromItsFrame)
{
    // A click leaves the track on the frame shown: +1 shows that frame again, and -1 the
    // frame two before it (the step goes one back from the frame after the one shown).
    Type("s1\n");
    for (const char* step : {".", ","}) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, At(0.6));
        const int64 landed = timeline.FrameAtPosition(ClickedPosition());
        ASSERT_TRUE(test::WaitForIdle(window));
        ASSERT_EQ(ShownFrame(), landed);
        ASSERT_EQ(PositionFrame(25), landed);
        const int64 shown = *step == '.' ? landed : landed - 2;
        Type(step);
        EXPECT_EQ(ShownFrame(), shown);
        EXPECT_EQ(PositionFrame(25), shown + 1);
        Type(".");
        EXPECT_EQ(ShownFrame(), shown + 1);
        EXPECT_EQ(PositionFrame(25), shown + 2);
    }
}

TEST_F(SliderOnLongGroups, ADragEndsOnTheFrameUnderTheThumbWhateverCameBefore)
{
    // The thumb pressed, moved back and forth across groups of pictures without waiting, and
    // released: the seeks of the moves may be handled late or not at all, but what is left on
    // screen and in the read-out is the release's frame.
    for (const double release : {0.83, 0.12, 0.47}) {
        QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, At(0.3));
        for (const double fraction : {0.9, 0.1, 0.7, 0.2, 0.95, release}) {
            QMouseEvent move(QEvent::MouseMove, QPointF(At(fraction)),
                QPointF(slider->mapToGlobal(At(fraction))), Qt::NoButton, Qt::LeftButton,
                Qt::NoModifier);
            QApplication::sendEvent(slider, &move);
        }
        QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, At(release));
        const float released = ClickedPosition();
        ASSERT_TRUE(test::WaitForIdle(window));
        ExpectOnFrameOf(released, ("released at " + std::to_string(release)).c_str());
    }
}
// A frame that a step or seek has drawn stays in the box through every update of the box that
// follows, as a reviewer enlarges it to look closer: a resize by the user, a snap, the enlarge and
// shrink keys. Each row draws a frame its own way on a clip never played.
struct Paused {
    const char* name;
    float slider;      // a slider seek to here after the open, when not negative
    const char* keys;  // then typed
    int shown;         // the frame on screen afterwards
};

class PausedPicture : public test::PlayerWindowTest, public ::testing::WithParamInterface<Paused> {};

TEST_P(PausedPicture, StaysOnScreenThroughEveryUpdateOfTheBox)
{
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(Clip::kH264Mp4)));  // 160 frames, keyframes 50 apart
    SnapTo100();
    if (GetParam().slider >= 0) {
        ASSERT_TRUE(window->Lock());
        static_cast<BSlider*>(window->ChildAt(2)->ChildAt(0))->SetPosition(GetParam().slider);
        window->Unlock();
        window->PostMessage(kMsgSeekToSlider);
        ASSERT_TRUE(test::WaitForIdle(window));
    }
    Type(GetParam().keys);
    ASSERT_EQ(ShownFrame(), GetParam().shown);

    struct Update {
        const char* name;
        std::function<void()> make;
    };
    const Update updates[] = {
        {"resize", [&] { widget->resize(widget->width() + 40, widget->height() + 30); }},
        {"snap to 150 %", [&] { QTest::keyClick(widget, Qt::Key_5, Qt::ControlModifier); }},
        {"plus", [&] { Type("+"); }},
        {"minus", [&] { Type("-"); }},
        {"snap to 100 %", [&] { SnapTo100(); }},
    };
    for (const Update& update : updates) {
        const QSize before = ShownSize();
        update.make();
        ASSERT_TRUE(test::WaitForIdle(window));
        EXPECT_NE(ShownSize(), before) << update.name;
        EXPECT_EQ(ShownFrame(), GetParam().shown) << "after " << update.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Draws, PausedPicture,
                         ::testing::Values(Paused{"StepForward", -1, ".", 4},
                                           Paused{"StepBackward", -1, "s30\n.s7\n,", 22},
                                           Paused{"SliderSeek", 0.5f, "", 80},
                                           Paused{"SliderSeekThenStep", 0.5f, "s3\n.", 82}),
                         [](const auto& info) { return std::string(info.param.name); });

class AudioOnly : public test::PlayerWindowTest {};

TEST_F(AudioOnly, StepsMoveBySampleFramesAndShowMilliseconds)
{
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(Clip::kWav)));
    // Sound has no frame on display: a step stands on the sample frame it asked for.
    Type("s44100\n.");
    EXPECT_EQ(ReadOut(0), "00:00:00.999");
    Type(",");
    EXPECT_EQ(ReadOut(0), "00:00:00.000");
    Type("s66150\n.[");
    EXPECT_EQ(ReadOut(1), "IP: 00:00:01.499");
}

TEST_F(AudioOnly, NothingOpenStepsResetTheReadOutsAndSliderSeeksDoNothing)
{
    Type(".");
    EXPECT_EQ(ReadOut(0), "");
    EXPECT_EQ(SliderPosition(), 0.0f);
    window->PostMessage(kMsgSeekToSlider);
    ASSERT_TRUE(test::WaitForIdle(window));
    EXPECT_EQ(ReadOut(0), "");
}

}  // namespace
