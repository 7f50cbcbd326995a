// A menu: a list of items, shown as a pop-up from a menu bar.
#pragma once

#include <interface/View.h>

#include <vector>

class BMenuItem;

enum menu_layout {
    B_ITEMS_IN_ROW = 0,
    B_ITEMS_IN_COLUMN = 1,
    B_ITEMS_IN_MATRIX = 2,
};

class BMenu : public BView {
public:
    explicit BMenu(const char* name, menu_layout layout = B_ITEMS_IN_COLUMN);
    virtual ~BMenu();

    // The menu owns its items.
    bool AddItem(BMenuItem* item);
    // Adds a submenu under an item labelled with the submenu's name.
    bool AddItem(BMenu* submenu);
    bool AddSeparatorItem();
    int32 CountItems() const;
    BMenuItem* ItemAt(int32 index) const;
    BMenuItem* FindItem(const char* label) const;
    BMenu* Supermenu() const;
    menu_layout Layout() const;

protected:
    BMenu(BRect frame, const char* name, uint32 resizingMode, uint32 flags, menu_layout layout, peer_kind kind);
    virtual void WindowChanged(BWindow* window);

private:
    friend class BMenuItem;
    void SetItemsWindow(BWindow* window);

    std::vector<BMenuItem*> fItems;
    menu_layout fLayout;
    BMenu* fSuper;
    BWindow* fItemsWindow;  // the window that the items' messages go to
};
