/*
 * Does the arithmetic on a rectangle's edges. The changing methods work in place and return the
 * rectangle so calls can be chained, and the Copy forms run them on a copy.
 */
#include <interface/Rect.h>

#include <algorithm>
#include <cmath>

// Rounds up, so 10.2 gives 11; the empty default rectangle gives −1.
int32 BRect::IntegerWidth() const { return int32(std::ceil(right - left)); }

int32 BRect::IntegerHeight() const { return int32(std::ceil(bottom - top)); }

// Negative amounts grow the rectangle. Too large an inset crosses the edges: (0, 0, 10, 10) inset
// by 6 has left 6 and right 4, and is no longer valid.
BRect& BRect::InsetBy(float dx, float dy)
{
    left += dx;
    right -= dx;
    top += dy;
    bottom -= dy;
    return *this;
}

BRect& BRect::OffsetBy(float dx, float dy)
{
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
    return *this;
}

BRect& BRect::OffsetTo(float x, float y) { return OffsetBy(x - left, y - top); }

BRect BRect::InsetByCopy(float dx, float dy) const { return BRect(*this).InsetBy(dx, dy); }

BRect BRect::OffsetToCopy(float x, float y) const { return BRect(*this).OffsetTo(x, y); }

bool BRect::Contains(BPoint p) const { return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom; }

bool BRect::Intersects(const BRect& o) const
{
    // A shared edge counts, since edges are inclusive: (0, 0, 10, 10) and (10, 0, 20, 10) meet in
    // column 10.
    return IsValid() && o.IsValid() && std::max(left, o.left) <= std::min(right, o.right)
        && std::max(top, o.top) <= std::min(bottom, o.bottom);
}

bool BRect::operator==(const BRect& o) const
{
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
}
