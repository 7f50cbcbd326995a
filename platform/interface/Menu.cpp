/*
 * Builds menus as a tree: a BMenu owns its items, and an item owns either its own action peer or a
 * submenu. AddItem links the parent pointers and the Qt peers in one step. SetItemsWindow carries
 * the window down the tree so that actions send to that window's port. Items can therefore be
 * added before or after the menu joins a window: AddItem sets the target at once if the window is
 * known, and otherwise WindowChanged does it later.
 */
#include <interface/Menu.h>

#include <app/Message.h>
#include <interface/MenuBar.h>
#include <interface/MenuItem.h>
#include <interface/QtPeers.h>
#include <interface/Window.h>

#include <cstring>

BMenuItem::BMenuItem(const char* label, BMessage* message, char shortcut, uint32 modifiers)
    : BInvoker(message),
      fLabel(label != nullptr ? label : ""),
      fShortcut(shortcut),
      fModifiers(modifiers),
      fMarked(false),
      fEnabled(true),
      fSubmenu(nullptr),
      fMenu(nullptr),
      fPeer(peer::CreateAction(fLabel, shortcut, modifiers, false))
{
    peer::SetInvocation(fPeer, message);
}

BMenuItem::BMenuItem(BMenu* submenu, BMessage* message)
    : BInvoker(message),
      fLabel(submenu != nullptr ? submenu->Name() : ""),
      fShortcut(0),
      fModifiers(0),
      fMarked(false),
      fEnabled(true),
      fSubmenu(submenu),
      fMenu(nullptr)
{
    // The item has no action of its own and borrows the submenu's peer, so SetMarked and
    // SetEnabled act on that.
    if (submenu != nullptr)
        fPeer = submenu->Peer();
}

BMenuItem::BMenuItem(const char* label, bool separator)
    : fLabel(label != nullptr ? label : ""),
      fShortcut(0),
      fModifiers(0),
      fMarked(false),
      fEnabled(true),
      fSubmenu(nullptr),
      fMenu(nullptr),
      fPeer(peer::CreateAction(fLabel, 0, 0, separator))
{
}

BMenuItem::~BMenuItem()
{
    // A borrowed peer belongs to the submenu, so only an item without one destroys its peer.
    if (fSubmenu != nullptr)
        delete fSubmenu;
    else
        peer::Destroy(fPeer);
}

const char* BMenuItem::Label() const { return fLabel.c_str(); }

void BMenuItem::SetMarked(bool marked)
{
    fMarked = marked;
    peer::SetMarked(fPeer, marked);
}

bool BMenuItem::IsMarked() const { return fMarked; }

void BMenuItem::SetEnabled(bool enabled)
{
    fEnabled = enabled;
    peer::SetEnabled(fPeer, enabled);
}

bool BMenuItem::IsEnabled() const { return fEnabled; }

char BMenuItem::Shortcut(uint32* modifiers) const
{
    // Gives the modifiers as they were passed in: a 0 that stands for B_COMMAND_KEY comes back as
    // 0.
    if (modifiers != nullptr)
        *modifiers = fModifiers;
    return fShortcut;
}

BMenu* BMenuItem::Submenu() const { return fSubmenu; }

BMenu* BMenuItem::Menu() const { return fMenu; }

status_t BMenuItem::SetMessage(BMessage* message)
{
    BInvoker::SetMessage(message);
    peer::SetInvocation(fPeer, message);
    return B_OK;
}

BSeparatorItem::BSeparatorItem() : BMenuItem("", true) {}

BSeparatorItem::~BSeparatorItem() = default;

BMenu::BMenu(const char* name, menu_layout layout)
    : BMenu(BRect(0, 0, 0, 0), name, B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW, layout, peer_kind::menu)
{
}

BMenu::BMenu(BRect frame, const char* name, uint32 resizingMode, uint32 flags, menu_layout layout, peer_kind kind)
    : BView(frame, name, resizingMode, flags, kind),
      fLayout(layout),
      fSuper(nullptr),
      fItemsWindow(nullptr)
{
    if (kind == peer_kind::menu)
        peer::SetLabel(Peer(), name != nullptr ? name : "");
}

BMenu::~BMenu()
{
    // An item deletes its submenu with it.
    for (BMenuItem* item : fItems) {
        // Clears the submenu's link to this menu first, so that it does not point at a
        // half-destroyed parent while the item deletes it.
        if (item->fSubmenu != nullptr)
            item->fSubmenu->fSuper = nullptr;
        delete item;
    }
}

bool BMenu::AddItem(BMenuItem* item)
{
    // An item can sit in one menu only. On success the menu owns it; a refused item stays with the
    // caller.
    if (item == nullptr || item->fMenu != nullptr)
        return false;
    item->fMenu = this;
    fItems.push_back(item);
    if (item->fSubmenu != nullptr) {
        item->fSubmenu->fSuper = this;
        peer::AddSubmenu(Peer(), item->fSubmenu->Peer(), item->fLabel);
        item->fSubmenu->SetItemsWindow(fItemsWindow);
    } else {
        peer::AddAction(Peer(), item->fPeer);
        if (fItemsWindow != nullptr)
            peer::SetTarget(item->fPeer, fItemsWindow->Port(), nullptr);
    }
    return true;
}

// The wrapping item takes its label from the submenu's name and owns the submenu from then on.
bool BMenu::AddItem(BMenu* submenu) { return AddItem(new BMenuItem(submenu)); }

bool BMenu::AddSeparatorItem() { return AddItem(new BSeparatorItem()); }

int32 BMenu::CountItems() const { return int32(fItems.size()); }

BMenuItem* BMenu::ItemAt(int32 index) const
{
    return index >= 0 && size_t(index) < fItems.size() ? fItems[size_t(index)] : nullptr;
}

BMenuItem* BMenu::FindItem(const char* label) const
{
    if (label == nullptr)
        return nullptr;
    // Searches depth first, testing an item's own label before its submenu. An "Open" inside the
    // first submenu is thus found ahead of an "Open" further down this menu.
    for (BMenuItem* item : fItems) {
        if (item->fLabel == label)
            return item;
        if (item->fSubmenu != nullptr)
            if (BMenuItem* found = item->fSubmenu->FindItem(label))
                return found;
    }
    return nullptr;
}

BMenu* BMenu::Supermenu() const { return fSuper; }

menu_layout BMenu::Layout() const { return fLayout; }

void BMenu::WindowChanged(BWindow* window) { SetItemsWindow(window); }

void BMenu::SetItemsWindow(BWindow* window)
{
    // Stored even when null, so that items added later are not aimed at the former window. Targets
    // are set only when there is a window to take the port from.
    fItemsWindow = window;
    for (BMenuItem* item : fItems) {
        if (item->fSubmenu != nullptr)
            item->fSubmenu->SetItemsWindow(window);
        else if (window != nullptr)
            peer::SetTarget(item->fPeer, window->Port(), nullptr);
    }
}

BMenuBar::BMenuBar(BRect frame, const char* name, uint32 resizingMode, menu_layout layout, bool resizeToFit)
    : BMenu(frame, name, resizingMode, B_WILL_DRAW | B_FRAME_EVENTS, layout, peer_kind::menu_bar),
      fResizeToFit(resizeToFit)
{
}

BMenuBar::~BMenuBar() = default;

void BMenuBar::WindowChanged(BWindow* window)
{
    // Comes before the early return because the items need the window even when the bar keeps its
    // size.
    BMenu::WindowChanged(window);
    if (window == nullptr || !fResizeToFit)
        return;
    const float height = peer::MenuBarHeight();
    MoveTo(0, 0);
    // Sizes are one less than the pixel count, since edges are inclusive: a height of 24 gives 23.
    // Bounds().Width() is already counted that way.
    ResizeTo(window->Bounds().Width(), height - 1);
}
