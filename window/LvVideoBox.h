// The view in which video frames appear; on an update it draws the bitmap it has been given,
// scaled to its whole area.
#pragma once

#include <interface/Box.h>

#include <atomic>

class LvVideoBox : public BBox {
public:
    LvVideoBox(BRect frame, uint32 resizingMode);
    virtual ~LvVideoBox();

    virtual void Draw(BRect updateRect);

    // Not owned; NULL draws nothing. Written by Play, Stop, the steps and seeks that draw a frame,
    // and CloseFile, also off the window's thread, so it is read and written as one indivisible
    // value.
    std::atomic<BBitmap*> fBitmap;
};
