// An invisible view that receives every key press in its window and forwards each one-byte key
// to the target window as a message with the int8 field "KeyPressed".
#pragma once

#include <interface/Box.h>

class LvGrabKeysBox : public BBox {
public:
    LvGrabKeysBox(BRect frame, BWindow* target, int32 what);
    virtual ~LvGrabKeysBox();

    virtual void KeyDown(const char* bytes, int32 numBytes);

private:
    BWindow* fTargetWindow;
    int32 fWhat;
};
