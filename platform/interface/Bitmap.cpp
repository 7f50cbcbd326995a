/*
 * Allocates a zeroed pixel buffer sized from the bounds. A constructor cannot return a failure, so
 * call InitCheck() before using Bits(), which is null if the bitmap was refused or memory ran out.
 */
#include <interface/Bitmap.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

BBitmap::BBitmap(BRect bounds, color_space space, bool, bool)
    : fBounds(bounds), fColorSpace(space), fBytesPerRow(0), fLength(0), fBits(nullptr)
{
    // Edges are inclusive: left 0 and right 639 give width 640, or 2560 bytes a row.
    const double width = std::floor(bounds.right - bounds.left) + 1;
    const double height = std::floor(bounds.bottom - bounds.top) + 1;
    // The negated tests also reject NaN, and the size is checked in double before the int32
    // arithmetic could overflow.
    if ((space != B_RGB32 && space != B_RGBA32) || !(width >= 1) || !(height >= 1)
        || width * height * 4 > std::numeric_limits<int32>::max())
        return;
    fBytesPerRow = int32(width) * 4;
    fLength = fBytesPerRow * int32(height);
    fBits = new (std::nothrow) uint8[size_t(fLength)];
    if (fBits == nullptr) {
        fLength = 0;
        fBytesPerRow = 0;
        return;
    }
    std::memset(fBits, 0, size_t(fLength));
}

BBitmap::~BBitmap() { delete[] fBits; }

status_t BBitmap::InitCheck() const { return fBits != nullptr ? B_OK : B_NO_MEMORY; }

BRect BBitmap::Bounds() const { return BRect(0, 0, fBounds.right - fBounds.left, fBounds.bottom - fBounds.top); }

color_space BBitmap::ColorSpace() const { return fColorSpace; }

void* BBitmap::Bits() const { return fBits; }

int32 BBitmap::BitsLength() const { return fLength; }

int32 BBitmap::BytesPerRow() const { return fBytesPerRow; }
