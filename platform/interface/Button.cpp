/*
 * Hands its arguments to BControl and adds only the button peer kind.
 */
#include <interface/Button.h>

BButton::BButton(BRect frame, const char* name, const char* label, BMessage* message,
                 uint32 resizingMode, uint32 flags)
    : BControl(frame, name, label, message, resizingMode, flags, peer_kind::button)
{
}

BButton::~BButton() = default;
