// Scaling the window around the picture: the Snap scales, the minimum scale, the enlarge and
// shrink keys, and keeping the frame's proportions on every resize.
#include "PlayerWindow.h"

#include "Fixtures.h"

#include <QAction>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using lvfixtures::Clip;

class Scaling : public test::PlayerWindowTest {
protected:
    void SetUp() override
    {
        PlayerWindowTest::SetUp();
        m = MenuBottom();
    }

    BRect Bounds()
    {
        EXPECT_TRUE(test::WaitForIdle(window));
        EXPECT_TRUE(window->Lock());
        const BRect bounds = window->Bounds();
        window->Unlock();
        return bounds;
    }

    BRect Box() { return FrameOf(View(3)); }

    void Snap(int digit)
    {
        QTest::keyClick(widget, Qt::Key(Qt::Key_0 + digit), Qt::ControlModifier);
        ASSERT_TRUE(test::WaitForIdle(window));
    }

    void SetConstrain(bool marked)
    {
        QAction* constrain = nullptr;
        for (QAction* action : widget->findChildren<QAction*>())
            if (action->text() == "Constrain Proportions")
                constrain = action;
        ASSERT_NE(constrain, nullptr);
        if (constrain->isChecked() != marked)
            constrain->trigger();
        ASSERT_TRUE(test::WaitForIdle(window));
        ASSERT_EQ(constrain->isChecked(), marked);
    }

    float m = 0;
};

TEST_F(Scaling, WithoutAFileNothingResizes)
{
    for (int digit = 1; digit <= 7; digit++)
        Snap(digit);
    Type("+-=_");
    EXPECT_EQ(Bounds(), BRect(0, 0, 300, 300));
}

TEST_F(Scaling, SnapScalesTheBoxToTheFrameAtEachScale)
{
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(Clip::kH264Mp4)));  // 320 × 240
    struct Row {
        int digit;
        float scale;
    };
    const Row rows[] = {{4, 1.0f}, {5, 1.5f}, {6, 2.0f}, {7, 4.0f}, {4, 1.0f}};
    for (const Row& row : rows) {
        Snap(row.digit);
        const BRect bounds = Bounds();
        EXPECT_FLOAT_EQ(bounds.right, 319 * row.scale) << row.scale;
        EXPECT_FLOAT_EQ(bounds.bottom, m + 88 + 239 * row.scale) << row.scale;
        EXPECT_EQ(Box(), BRect(0, m + 18, 319 * row.scale, m + 18 + 239 * row.scale)) << row.scale;
        ASSERT_TRUE(window->Lock());
        EXPECT_FLOAT_EQ(window->GetCurrentFrameScale(), row.scale);
        EXPECT_TRUE(window->IsFrameProportional());
        window->Unlock();
    }
    // The widget on screen has the size too, to the pixel.
    Snap(4);
    EXPECT_EQ(widget->size(), QSize(320, int(m) + 328));
}

TEST_F(Scaling, SmallScalesAreRaisedToTheMinimumScale)
{
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(Clip::kH264Mp4)));
    ASSERT_TRUE(window->Lock());
    EXPECT_FLOAT_EQ(window->GetMinFrameScale(), 230.0f / 319.0f);
    window->Unlock();
    // Without the proportions kept, the raised request stands, widened to the minimum width.
    SetConstrain(false);
    for (int digit : {1, 2}) {
        Snap(4);
        Snap(digit);
        const BRect bounds = Bounds();
        EXPECT_EQ(bounds.right, 250);
        EXPECT_NEAR(bounds.bottom, m + 88 + 172.31973f, 1e-3);
    }
    // With them kept, the window settles in the frame's proportions at the minimum width.
    SetConstrain(true);
    Snap(4);
    Snap(1);
    EXPECT_EQ(Bounds().right, 250);
    ASSERT_TRUE(window->Lock());
    EXPECT_TRUE(window->IsFrameProportional());
    window->Unlock();
}

TEST_F(Scaling, FreeResizeIsCorrectedToTheFramesProportionsOnce)
{
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(Clip::kH264Mp4)));
    // The box 400 × 239: corrected to the same area in the frame's proportions.
    widget->resize(401, int(m) + 88 + 239 + 1);
    const BRect bounds = Bounds();
    EXPECT_NEAR(bounds.right, 357.21143f, 1e-3);
    EXPECT_NEAR(bounds.bottom, m + 88 + 267.62863f, 1e-3);
    ASSERT_TRUE(window->Lock());
    EXPECT_TRUE(window->IsFrameProportional());
    EXPECT_NEAR(window->GetCurrentFrameScale(), 1.1197851f, 1e-5);
    window->Unlock();
    // A resize the window made itself is not corrected again: the size stays.
    EXPECT_EQ(Bounds(), bounds);
}

TEST_F(Scaling, FreeResizeStandsWhileProportionsAreNotKept)
{
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(Clip::kH264Mp4)));
    SetConstrain(false);
    widget->resize(401, int(m) + 88 + 239 + 1);
    EXPECT_EQ(Bounds(), BRect(0, 0, 400, m + 88 + 239));
    ASSERT_TRUE(window->Lock());
    EXPECT_FALSE(window->IsFrameProportional());
    window->Unlock();
}

TEST_F(Scaling, EnlargeAndShrinkKeysStepByAQuarterWithinTheirClamps)
{
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(Clip::kH264Mp4)));
    struct Row {
        const char* keys;
        float width;
    };
    const Row rows[] = {
        {"+", 319 * 1.25f},
        {"-", 319 * 1.0f},
        {"_", 319 * 0.8f},
        {"=", 319 * 1.0f},
        {"+++", 319 * 1.953125f},
        {"------------", 250},  // raised to the minimum scale, held to the minimum width
    };
    Snap(4);
    for (const Row& row : rows) {
        Type(row.keys);
        EXPECT_NEAR(Bounds().right, row.width, 0.05) << row.keys;
    }
}

// Whatever the screen (run on one larger than the size limits, and on a laptop's 1280 x 800): a
// snap leaves the whole window, frame included, within the screen's available area, the size the
// window reads is the size shown, the frame keeps its proportions, and the picture is shown at the
// scale asked for or, where that does not fit, at the largest that fits, the window then as wide
// or as high as it can be.
TEST_F(Scaling, SnapsKeepTheWholeWindowWithinTheScreen)
{
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(Clip::kH264Hd1080Mp4)));  // 1920 × 1080
    const QRect area = widget->screen()->availableGeometry();
    const QSize room = area.size().shrunkBy(widget->windowHandle()->frameMargins()).boundedTo(QSize(6001, 6001));
    struct Row {
        int digit;
        float scale;
    };
    const Row rows[] = {{4, 1.0f}, {5, 1.5f}, {6, 2.0f}, {7, 4.0f}, {1, 0.25f}, {4, 1.0f}};
    for (const Row& row : rows) {
        Snap(row.digit);
        const BRect bounds = Bounds();
        EXPECT_TRUE(area.contains(widget->frameGeometry())) << row.scale;
        EXPECT_EQ(widget->size(), QSize(int(std::lround(bounds.right)) + 1, int(std::lround(bounds.bottom)) + 1))
            << row.scale;
        ASSERT_TRUE(window->Lock());
        const float scale = window->GetCurrentFrameScale();
        EXPECT_TRUE(window->IsFrameProportional()) << row.scale;
        window->Unlock();
        const bool fits = std::lround(1919 * row.scale) + 1 <= room.width()
            && std::lround(m + 88 + 1079 * row.scale) + 1 <= room.height();
        if (fits) {
            EXPECT_FLOAT_EQ(scale, row.scale);
        } else {
            EXPECT_LT(scale, row.scale);
            EXPECT_TRUE(widget->width() == room.width() || widget->height() == room.height())
                << row.scale << ": " << widget->width() << " x " << widget->height();
        }
    }
    // Shrinking from a window held at 400 % starts from the scale shown, not from 400 %.
    Snap(7);
    ASSERT_TRUE(window->Lock());
    const float shown = window->GetCurrentFrameScale();
    window->Unlock();
    Type("-");
    ASSERT_TRUE(window->Lock());
    EXPECT_FLOAT_EQ(window->GetCurrentFrameScale(), float(double(shown) / 1.25));
    window->Unlock();
    EXPECT_TRUE(area.contains(widget->frameGeometry()));
}

// What the box shows is the frame the last step drew, at every scale and size the box takes
// after it (the drawing hands its own buffer to the screen, scaled once), on clips shown as coded,
// turned and stretched.
struct DrawnClip {
    const char* name;
    Clip clip;
    int quarterTurns;  // how the clip is shown: turned clockwise
};

class PictureAtEveryScale : public Scaling, public ::testing::WithParamInterface<DrawnClip> {};

TEST_P(PictureAtEveryScale, IsTheFrameDrawn)
{
    const int turns = GetParam().quarterTurns;
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(GetParam().clip)));
    Type("s7\n.");  // from a fresh open: frame 6
    ASSERT_EQ(ShownFrame(turns), 6);
    struct Update {
        const char* name;
        std::function<void()> make;
    };
    const Update updates[] = {
        {"snap to 25 %", [&] { Snap(1); }},
        {"snap to 50 %", [&] { Snap(2); }},
        {"snap to 100 %", [&] { Snap(4); }},
        {"snap to 400 %", [&] { Snap(7); }},
        {"a smaller window", [&] { widget->resize(widget->width() * 2 / 3, widget->height() * 2 / 3); }},
        {"enlarge", [&] { Type("+"); }},
    };
    for (const Update& update : updates) {
        update.make();
        ASSERT_TRUE(test::WaitForIdle(window));
        const BRect box = Box();
        EXPECT_EQ(ShownSize(), QSize(int(std::lround(box.Width())) + 1, int(std::lround(box.Height())) + 1))
            << "after " << update.name;
        EXPECT_EQ(ShownFrame(turns), 6) << "after " << update.name;
    }
    // The next step draws at the size the box has now.
    Type("s1\n.");
    EXPECT_EQ(ShownFrame(turns), 7);
}

INSTANTIATE_TEST_SUITE_P(Clips, PictureAtEveryScale,
                         ::testing::Values(DrawnClip{"Square", Clip::kH264Mp4, 0},
                                           DrawnClip{"Turned270", Clip::kTurned270Mp4, 3},
                                           DrawnClip{"Stretched64x45", Clip::kAnamorphic64x45Mkv, 0},
                                           DrawnClip{"TurnedAndStretched", Clip::kTurned90Anamorphic64x45Mp4, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
