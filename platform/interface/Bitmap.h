// A picture in memory: the decode target of video frames.
#pragma once

#include <interface/GraphicsDefs.h>
#include <interface/Rect.h>

class BBitmap {
public:
    // Bounds (0, 0, width − 1, height − 1); rows are 4 bytes a pixel with no padding. Child views
    // and contiguous memory are not supported; the flags are accepted and ignored.
    BBitmap(BRect bounds, color_space space, bool acceptsViews = false, bool needsContiguous = false);
    virtual ~BBitmap();

    status_t InitCheck() const;  // B_NO_MEMORY for an empty or unsupported bitmap
    BRect Bounds() const;
    color_space ColorSpace() const;
    void* Bits() const;
    int32 BitsLength() const;
    int32 BytesPerRow() const;

    BBitmap(const BBitmap&) = delete;
    BBitmap& operator=(const BBitmap&) = delete;

private:
    BRect fBounds;
    color_space fColorSpace;
    int32 fBytesPerRow;
    int32 fLength;
    uint8* fBits;
};
