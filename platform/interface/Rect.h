// Rectangles are inclusive: (0, 0, 300, 300) covers 301 × 301 pixels, and Width() is right − left.
#pragma once

#include <interface/Point.h>

// The edges are public and are stored without a check, so a rectangle may be crossed or empty;
// IsValid tells.
class BRect {
public:
    float left;
    float top;
    float right;
    float bottom;

    // Starts empty: right is one less than left, so by the inclusive rule it covers no pixel and
    // IsValid is false. (0, 0, 0, 0) is different, being valid and one pixel large.
    constexpr BRect() : left(0), top(0), right(-1), bottom(-1) {}
    constexpr BRect(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}
    constexpr BRect(BPoint leftTop, BPoint rightBottom)
        : left(leftTop.x), top(leftTop.y), right(rightBottom.x), bottom(rightBottom.y) {}

    void Set(float l, float t, float r, float b) { left = l; top = t; right = r; bottom = b; }
    float Width() const { return right - left; }
    float Height() const { return bottom - top; }
    // The width rounded up to a whole number, still one less than the count of pixels.
    int32 IntegerWidth() const;
    int32 IntegerHeight() const;
    // Equal edges are valid and mean a single column or row.
    bool IsValid() const { return left <= right && top <= bottom; }
    BPoint LeftTop() const { return BPoint(left, top); }
    BPoint RightBottom() const { return BPoint(right, bottom); }

    BRect& InsetBy(float dx, float dy);
    BRect& OffsetBy(float dx, float dy);
    BRect& OffsetTo(float x, float y);
    BRect InsetByCopy(float dx, float dy) const;
    BRect OffsetToCopy(float x, float y) const;
    bool Contains(BPoint point) const;
    bool Intersects(const BRect& other) const;

    // Compares the floats exactly, so edges that differ by a rounding error make rectangles
    // unequal.
    bool operator==(const BRect& other) const;
    bool operator!=(const BRect& other) const { return !(*this == other); }
};
