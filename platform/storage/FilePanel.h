// The panel in which the user chooses files to open or a place to save.
#pragma once

#include <app/Messenger.h>
#include <storage/Entry.h>

#include <memory>

class BMessage;
class BRefFilter;

enum file_panel_mode {
    B_OPEN_PANEL = 0,
    B_SAVE_PANEL = 1,
};

// Node flavours the panel lets the user choose.
enum : uint32 {
    B_FILE_NODE = 0x01,
    B_SYMLINK_NODE = 0x02,
    B_DIRECTORY_NODE = 0x04,
};

struct FilePanelPeer;

class BFilePanel {
public:
    // On a choice the panel sends its message (default B_REFS_RECEIVED) with the chosen entries
    // under "refs" to the target (default: the application), then hides if hideWhenDone.
    BFilePanel(file_panel_mode mode = B_OPEN_PANEL, BMessenger* target = NULL,
               const entry_ref* directory = NULL, uint32 nodeFlavors = 0,
               bool allowMultipleSelection = true, BMessage* message = NULL, BRefFilter* filter = NULL,
               bool modal = false, bool hideWhenDone = true);
    virtual ~BFilePanel();

    void Show();
    void Hide();
    bool IsShowing() const;
    void SetTarget(BMessenger target);
    file_panel_mode PanelMode() const;

private:
    std::shared_ptr<FilePanelPeer> fPeer;
    file_panel_mode fMode;
};
