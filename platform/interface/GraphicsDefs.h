// Colour spaces and colours.
#pragma once

#include <support/SupportDefs.h>

// Pixel layouts. B_RGB32 and B_RGBA32 are 4 bytes a pixel in memory order blue, green, red,
// then unused (B_RGB32) or alpha (B_RGBA32, not premultiplied).
enum color_space : uint32 {
    B_NO_COLOR_SPACE = 0x0000,
    B_RGB32 = 0x0008,
    B_RGBA32 = 0x2008,
};

struct rgb_color {
    uint8 red;
    uint8 green;
    uint8 blue;
    uint8 alpha;
};

enum color_which {
    B_PANEL_BACKGROUND_COLOR = 1,
    B_PANEL_TEXT_COLOR = 10,
};

// Colours of the desktop theme.
rgb_color ui_color(color_which which);
