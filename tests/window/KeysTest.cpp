// Keyboard commands and the step-size entry, with the slider label that shows it.
#include "PlayerWindow.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

namespace {

using lvfixtures::Clip;

class Keys : public test::PlayerWindowTest {
protected:
    void SetUp() override
    {
        PlayerWindowTest::SetUp();
        ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(Clip::kH264Mp4)));
        SnapTo100();
        length = SliderLabel();
        ASSERT_EQ(length, "00:00:06:10");
    }

    // Types each key and collects the slider label after it.
    std::vector<QString> LabelsAfter(const char* keys)
    {
        std::vector<QString> labels;
        for (const char* key = keys; *key != '\0'; key++) {
            const char one[2] = {*key, '\0'};
            Type(one);
            labels.push_back(SliderLabel());
        }
        return labels;
    }

    QString length;
};

TEST_F(Keys, TypedStepSizeShowsInTheSliderLabelAndSteps)
{
    const std::vector<QString> labels = LabelsAfter("s12.");
    const std::vector<QString> expected = {"Step size in buffer frames:", "Step size in buffer frames: 1",
                                           "Step size in buffer frames: 12", length};
    EXPECT_EQ(labels, expected);
    EXPECT_EQ(ShownFrame(), 11);
    EXPECT_EQ(PositionFrame(25), 12);
    // The size stays for the next steps, backward too.
    Type(",");
    EXPECT_EQ(ShownFrame(), 0);
    Click(">");
    ASSERT_TRUE(test::WaitForIdle(window));
    EXPECT_EQ(ShownFrame(), 12);
}

TEST_F(Keys, LeadingZerosVanishAndEnterOnlyEndsTheEntry)
{
    Type("S007\n");
    EXPECT_EQ(SliderLabel(), length);
    EXPECT_EQ(ReadOut(0), "");  // Enter did not step
    Type(".");
    EXPECT_EQ(ShownFrame(), 6);
}

TEST_F(Keys, AnEntryOfNothingOrZerosKeepsTheStepSize)
{
    for (const char* keys : {"s\x1b", "s0\x1b", "s000\b"}) {
        Type(keys);
        EXPECT_EQ(SliderLabel(), length) << keys;
    }
    Type(".");
    EXPECT_EQ(ShownFrame(), 4);  // still 5
}

TEST_F(Keys, KeyThatEndsAnEntryAlsoDoesItsCommand)
{
    // Space ends the entry, restores the length label and plays.
    Type("s ");
    EXPECT_EQ(SliderLabel(), length);
    EXPECT_EQ(PlayLabel(), "Stop");
    Type(" ");
    EXPECT_EQ(PlayLabel(), "Play");
    // "-" ends it and shrinks; a 5 after it is no entry and does nothing.
    Type("s-");
    EXPECT_EQ(SliderLabel(), length);
    EXPECT_NEAR(FrameOf(View(3)).Width(), 319 * 0.8f, 0.05);
    Type("5");
    EXPECT_EQ(SliderLabel(), length);
    // S during an entry starts a new one.
    EXPECT_EQ(LabelsAfter("s4s"), (std::vector<QString>{"Step size in buffer frames:",
                                                         "Step size in buffer frames: 4",
                                                         "Step size in buffer frames:"}));
    Type("\x1b");
}

TEST_F(Keys, WhileAnEntryIsOpenTheButtonsStepByTheValueSoFar)
{
    Type("..");  // frame 9 on display
    Type("s3");
    Click(">");
    ASSERT_TRUE(test::WaitForIdle(window));
    EXPECT_EQ(ShownFrame(), 12);
    EXPECT_EQ(SliderLabel(), "Step size in buffer frames: 3");  // still open
}

TEST_F(Keys, HugeStepSizeStopsAtTheLargest32BitValue)
{
    Type("s99999999999");
    EXPECT_EQ(SliderLabel(), "Step size in buffer frames: 2147483647");
    Type(".");
    EXPECT_EQ(ShownFrame(), 159);  // the last frame
    Type(",");
    EXPECT_EQ(ShownFrame(), 0);
}

TEST_F(Keys, EndingAnEntryWithoutAFileEmptiesTheLabel)
{
    QTest::keyClick(widget, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(test::WaitForIdle(window));
    Type("s4");
    EXPECT_EQ(SliderLabel(), "Step size in buffer frames: 4");
    Type("x");
    EXPECT_EQ(SliderLabel(), "");
}

}  // namespace
