// The bar of menus at the top of a window. With resize-to-fit it takes the window's width and the
// height the desktop's theme gives its items when it is added to the window.
#pragma once

#include <interface/Menu.h>

class BMenuBar : public BMenu {
public:
    BMenuBar(BRect frame, const char* name, uint32 resizingMode = B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP,
             menu_layout layout = B_ITEMS_IN_ROW, bool resizeToFit = true);
    virtual ~BMenuBar();

protected:
    virtual void WindowChanged(BWindow* window);

private:
    bool fResizeToFit;
};
