// A line of text.
#pragma once

#include <interface/View.h>

#include <string>

class BStringView : public BView {
public:
    BStringView(BRect frame, const char* name, const char* text,
                uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP, uint32 flags = B_WILL_DRAW);
    virtual ~BStringView();

    // Copies the text, so the caller's buffer need not last.
    void SetText(const char* text);
    // Points into the view's own string: it is good until the next SetText or the end of the view.
    const char* Text() const;
    void SetAlignment(alignment flag);
    alignment Alignment() const;

private:
    std::string fText;
    alignment fAlignment;
};
