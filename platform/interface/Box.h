// A view with a border that groups other views.
#pragma once

#include <interface/View.h>

class BBox : public BView {
public:
    BBox(BRect frame, const char* name = NULL, uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
         uint32 flags = B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE_JUMP,
         border_style border = B_FANCY_BORDER);
    virtual ~BBox();

    void SetBorder(border_style border);
    border_style Border() const;

private:
    border_style fBorder;
};
