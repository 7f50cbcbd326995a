/*
 * A pair of float coordinates handled by value, used as a position or an offset; arithmetic works
 * per coordinate, and equality is exact, so a rounding difference makes two points unequal.
 */
#pragma once

#include <support/SupportDefs.h>

class BPoint {
public:
    float x;
    float y;

    constexpr BPoint() : x(0), y(0) {}
    constexpr BPoint(float x_, float y_) : x(x_), y(y_) {}

    void Set(float x_, float y_) { x = x_; y = y_; }
    BPoint operator+(const BPoint& other) const { return BPoint(x + other.x, y + other.y); }
    BPoint operator-(const BPoint& other) const { return BPoint(x - other.x, y - other.y); }
    bool operator==(const BPoint& other) const { return x == other.x && y == other.y; }
    bool operator!=(const BPoint& other) const { return !(*this == other); }
};
