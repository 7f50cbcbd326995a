// Private to the interface kit's Qt side: keys as the platform reports them, and the menus'
// shortcuts as Qt knows them. GUI thread only.
#pragma once

#include <app/Message.h>

#include <QKeySequence>

#include <optional>

class QKeyEvent;

namespace peer {

// The key press as B_KEY_DOWN ("when", "bytes" with special keys as one-byte codes, "key",
// "modifiers", "be:key_repeat"); nothing for a Ctrl combination, which belongs to the menus'
// shortcuts, or a key without text (Qt handles both itself).
std::optional<BMessage> KeyDownMessage(const QKeyEvent* event);

// A menu item's shortcut: the Command key (Ctrl) with the character, plus Shift and Alt for
// B_SHIFT_KEY and B_OPTION_KEY; no shortcut for the character 0.
QKeySequence ShortcutFor(char shortcut, uint32 modifiers);

}  // namespace peer
