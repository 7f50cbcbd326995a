/*
 * Turns key presses caught through an event mask into messages with code fWhat, posted to the
 * target window.
 */
#include "window/LvGrabKeysBox.h"

#include <app/Message.h>
#include <interface/Window.h>

LvGrabKeysBox::LvGrabKeysBox(BRect frame, BWindow* target, int32 what)
    : BBox(frame, NULL, B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE_JUMP,
           B_FANCY_BORDER),
      fTargetWindow(target),
      fWhat(what)
{
    SetEventMask(B_KEYBOARD_EVENTS, 0);
    SetBorder(B_NO_BORDER);
}

LvGrabKeysBox::~LvGrabKeysBox() = default;

void LvGrabKeysBox::KeyDown(const char* bytes, int32 numBytes)
{
    // The event mask delivers keys without focus, even while another window is active. Longer
    // UTF-8 sequences are dropped.
    if (numBytes == 1 && fTargetWindow->IsFront()) {
        BMessage message(static_cast<uint32>(fWhat));
        message.AddInt8("KeyPressed", int8(bytes[0]));
        fTargetWindow->PostMessage(&message, fTargetWindow, nullptr);
    }
}
