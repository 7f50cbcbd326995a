// Message codes of the system's own messages.
#pragma once

#include <support/SupportDefs.h>

// Packs four characters into one number with the first in the highest byte: 'R', 'R', 'C', 'V'
// gives 0x52524356.
constexpr uint32 MakeCode(char a, char b, char c, char d)
{
    // Going through uint8 keeps a negative char from sign-extending over the higher bytes, and
    // widening to uint32 before the shift keeps a shift by 24 from overflowing int.
    return (uint32(uint8(a)) << 24) | (uint32(uint8(b)) << 16) | (uint32(uint8(c)) << 8) | uint32(uint8(d));
}

enum : uint32 {
    B_QUIT_REQUESTED = MakeCode('_', 'Q', 'R', 'Q'),
    B_REFS_RECEIVED = MakeCode('R', 'R', 'C', 'V'),
    B_KEY_DOWN = MakeCode('_', 'K', 'Y', 'D'),
    B_WINDOW_RESIZED = MakeCode('_', 'W', 'R', 'S'),
    B_WINDOW_ACTIVATED = MakeCode('_', 'A', 'C', 'T'),
    B_CONTROL_INVOKED = MakeCode('C', 'I', 'V', 'K'),
    B_CONTROL_MODIFIED = MakeCode('C', 'M', 'O', 'D'),
    B_CANCEL = MakeCode('_', 'C', 'N', 'L'),
};

// Field types of BMessage.
enum : type_code {
    B_ANY_TYPE = MakeCode('A', 'N', 'Y', 'T'),
    B_BOOL_TYPE = MakeCode('B', 'O', 'O', 'L'),
    B_INT8_TYPE = MakeCode('B', 'Y', 'T', 'E'),
    B_INT32_TYPE = MakeCode('L', 'O', 'N', 'G'),
    B_INT64_TYPE = MakeCode('L', 'L', 'N', 'G'),
    B_FLOAT_TYPE = MakeCode('F', 'L', 'O', 'T'),
    B_STRING_TYPE = MakeCode('C', 'S', 'T', 'R'),
    B_POINTER_TYPE = MakeCode('P', 'N', 'T', 'R'),
    B_REF_TYPE = MakeCode('R', 'R', 'E', 'F'),
};
