// The player window's slider as the slider benchmarks click it: where they click, and the
// slider's points for those clicks.
#pragma once

#include <support/SupportDefs.h>

#include <QPoint>

#include <cstdint>

class QSlider;

namespace lvbench {

class ClipProbe;
class PlayerHarness;

// The bar's points clicked, in percent of the bar, and how many rounds of them.
inline constexpr double kClickPercents[] = {13, 37, 58, 71, 90};
inline constexpr int kClickRounds = 3;
// The window at rest before each click, so that each is timed from a quiet window.
inline constexpr int64_t kPauseMillis = 500;

// Lets the harness process events for millis.
void Pause(PlayerHarness& harness, int64_t millis);

// The slider of the visible player window; nullptr if none is shown.
QSlider* FindSlider();

// Where on the slider, in its own coordinates, a click puts the thumb's middle at percent of the
// bar.
QPoint PointAt(QSlider* slider, double percent);

// The frame the window shows for a slider value: the frame at the time it points at, as the
// window computes that time.
int64 FrameForValue(const ClipProbe& probe, QSlider* slider, int value);

}  // namespace lvbench
