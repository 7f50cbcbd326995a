/*
 * Helps a benchmark click on the player's position slider and tell which frame a slider value
 * stands for. FindSlider gets the widget from the visible windows, PointAt turns a percentage into
 * a point on it, and FrameForValue turns its value into a frame of the probed clip.
 */
#include "SliderClicks.h"

#include "BenchSupport.h"
#include "KitPlayer.h"
#include "PlayerHarness.h"

#include <QApplication>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

namespace lvbench {

void Pause(PlayerHarness& harness, int64_t millis)
{
    const int64_t until = NowMicros() + millis * 1000;
    // Keeps the window's events running during the pause; the longer timeout is only a backstop.
    harness.WaitUntil([&] { return NowMicros() >= until; }, int(millis) + 10000);
}

QSlider* FindSlider()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            if (QSlider* slider = top->findChild<QSlider*>())
                return slider;
    return nullptr;
}

QPoint PointAt(QSlider* slider, double percent)
{
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &option,
        QStyle::SC_SliderGroove, slider);
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option,
        QStyle::SC_SliderHandle, slider);
    // The handle's centre travels the groove less one handle width: with a groove of 200 and a
    // handle of 20, 50 % lies 10 + 90 = 100 pixels from the groove's left.
    const int span = groove.width() - handle.width();
    return QPoint(groove.left() + handle.width() / 2 + int(span * percent / 100),
        groove.center().y());
}

int64 FrameForValue(const ClipProbe& probe, QSlider* slider, int value)
{
    // In a range of 0 to 1000, value 250 gives 0.25, which in an 8 s clip is 2000000 microseconds.
    // The maximum must be above the minimum.
    const float position = float(double(value - slider->minimum())
        / double(slider->maximum() - slider->minimum()));
    return probe.FrameAt(bigtime_t(double(probe.Duration()) * double(position)));
}

}  // namespace lvbench
