// A slider: a value between limits, dragged by a thumb. It sends its modification message while
// the thumb is dragged (at most once a snooze amount) and its message when it is released.
#pragma once

#include <interface/Control.h>

#include <memory>

enum thumb_style {
    B_BLOCK_THUMB = 0,
    B_TRIANGLE_THUMB = 1,
};

enum hash_mark_location {
    B_HASH_MARKS_NONE = 0,
    B_HASH_MARKS_TOP = 1,
    B_HASH_MARKS_LEFT = 1,
    B_HASH_MARKS_BOTTOM = 2,
    B_HASH_MARKS_RIGHT = 2,
    B_HASH_MARKS_BOTH = 3,
};

class BSlider : public BControl {
public:
    BSlider(BRect frame, const char* name, const char* label, BMessage* message, int32 minValue,
            int32 maxValue, thumb_style thumbType = B_BLOCK_THUMB,
            uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
            uint32 flags = B_NAVIGABLE | B_WILL_DRAW | B_FRAME_EVENTS);
    virtual ~BSlider();

    virtual void SetValue(int32 value);
    // The value as a fraction of the range, 0 to 1.
    float Position() const;
    void SetPosition(float position);
    void GetLimits(int32* minimum, int32* maximum) const;
    void SetLimits(int32 minimum, int32 maximum);

    void SetHashMarks(hash_mark_location where);
    hash_mark_location HashMarks() const;
    void SetHashMarkCount(int32 count);
    int32 HashMarkCount() const;
    // The thumb's shape on screen is the desktop style's; the style asked for is kept.
    thumb_style Style() const;

    // The slider owns the message.
    void SetModificationMessage(BMessage* message);
    BMessage* ModificationMessage() const;
    // Shortest time between two modification messages, in microseconds.
    void SetSnoozeAmount(int32 microseconds);
    int32 SnoozeAmount() const;

protected:
    virtual void ValueChangedByUser(int32 value);

private:
    int32 fMin, fMax;
    thumb_style fThumb;
    hash_mark_location fHashMarks;
    int32 fHashMarkCount;
    int32 fSnooze;
    std::unique_ptr<BMessage> fModification;
};
