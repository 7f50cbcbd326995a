// The player window's sizes, in the units of Bounds(): right and bottom, no +1.
#pragma once

// The size limits the window is held to.
constexpr float kMinWindowWidth = 250;
constexpr float kMaxWindowWidth = 6000;
constexpr float kMinWindowHeight = 150;
constexpr float kMaxWindowHeight = 6000;

// The window width that the smallest frame scale is computed for. Deliberately 20 less than
// kMinWindowWidth, while the height figure is kMinWindowHeight itself: a snap to the smallest
// scale asks for a window 230 wide, the size limits widen it to 250, and what is shown then is
// the scale read back from the window, not the one asked for.
constexpr float kSmallestScaleWindowWidth = 230;
