/*
 * Shows the bitmap that fBitmap points to; Draw loads the pointer once, so test and drawing use
 * the same value.
 */
#include "window/LvVideoBox.h"

LvVideoBox::LvVideoBox(BRect frame, uint32 resizingMode)
    : BBox(frame, "", resizingMode, B_FULL_UPDATE_ON_RESIZE | B_WILL_DRAW | B_FRAME_EVENTS, B_NO_BORDER),
      fBitmap(nullptr)
{
}

LvVideoBox::~LvVideoBox() = default;

void LvVideoBox::Draw(BRect)
{
    BBitmap* bitmap = fBitmap.load();
    if (bitmap != nullptr)
        DrawBitmap(bitmap, Bounds());
}
