// An item of a menu: a label, a message, a keyboard shortcut and a check mark.
#pragma once

#include <interface/Control.h>

#include <memory>
#include <string>

class BMenu;
struct ViewPeer;

class BMenuItem : public BInvoker {
public:
    // modifiers 0 means the Command key (Ctrl on this desktop) with the shortcut character.
    BMenuItem(const char* label, BMessage* message, char shortcut = 0, uint32 modifiers = 0);
    explicit BMenuItem(BMenu* submenu, BMessage* message = NULL);
    virtual ~BMenuItem();

    const char* Label() const;
    virtual void SetMarked(bool marked);
    bool IsMarked() const;
    virtual void SetEnabled(bool enabled);
    bool IsEnabled() const;
    char Shortcut(uint32* modifiers = NULL) const;
    BMenu* Submenu() const;
    BMenu* Menu() const;
    virtual status_t SetMessage(BMessage* message);

protected:
    BMenuItem(const char* label, bool separator);

private:
    friend class BMenu;

    std::string fLabel;
    char fShortcut;
    uint32 fModifiers;
    bool fMarked;
    bool fEnabled;
    BMenu* fSubmenu;
    BMenu* fMenu;
    std::shared_ptr<ViewPeer> fPeer;
};

class BSeparatorItem : public BMenuItem {
public:
    BSeparatorItem();
    virtual ~BSeparatorItem();
};
