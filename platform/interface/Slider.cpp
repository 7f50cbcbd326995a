/*
 * Keeps a slider's value, limits and settings on the program's side and hands each change to the
 * widget through the peer calls. A value set by the program is clamped, stored and sent to the
 * widget, while one that comes from the user is clamped and stored without being sent back. The
 * upper limit is kept at or above the lower one, which the clamping depends on.
 */
#include <interface/Slider.h>

#include <app/Message.h>
#include <interface/QtPeers.h>

#include <algorithm>
#include <cmath>

BSlider::BSlider(BRect frame, const char* name, const char* label, BMessage* message, int32 minValue,
                 int32 maxValue, thumb_style thumbType, uint32 resizingMode, uint32 flags)
    : BControl(frame, name, label, message, resizingMode, flags, peer_kind::slider),
      fMin(minValue),
      fMax(std::max(minValue, maxValue)),
      fThumb(thumbType),
      fHashMarks(B_HASH_MARKS_NONE),
      fHashMarkCount(0),
      fSnooze(20000)
{
    // The range goes to the widget before the value, so that the value meets the right limits.
    peer::SetSliderRange(Peer(), fMin, fMax);
    peer::SetSnoozeAmount(Peer(), fSnooze);
    BControl::SetValue(fMin);
    peer::SetSliderValue(Peer(), fMin);
}

BSlider::~BSlider() = default;

void BSlider::SetValue(int32 value)
{
    value = std::clamp(value, fMin, fMax);
    BControl::SetValue(value);
    peer::SetSliderValue(Peer(), value);
}

// Not passed to the widget, which would move the thumb against the user's hand. It is clamped
// again because the limits may have changed since the widget sent it.
void BSlider::ValueChangedByUser(int32 value) { BControl::SetValue(std::clamp(value, fMin, fMax)); }

float BSlider::Position() const
{
    // Equal limits would divide by zero below.
    if (fMax == fMin)
        return 0;
    return float(double(Value() - fMin) / double(fMax - fMin));
}

void BSlider::SetPosition(float position)
{
    const double clamped = std::clamp(double(position), 0.0, 1.0);
    // With limits 10 and 30, a position of 0.26 is 5.2 steps, rounded to 5, and sets 15.
    SetValue(fMin + int32(std::lround(clamped * double(fMax - fMin))));
}

void BSlider::GetLimits(int32* minimum, int32* maximum) const
{
    if (minimum != nullptr)
        *minimum = fMin;
    if (maximum != nullptr)
        *maximum = fMax;
}

void BSlider::SetLimits(int32 minimum, int32 maximum)
{
    fMin = minimum;
    // A maximum below the minimum is raised to it: limits 10 and 5 become 10 and 10.
    fMax = std::max(minimum, maximum);
    peer::SetSliderRange(Peer(), fMin, fMax);
    // Brings the present value inside the new limits and updates the widget if it had to move.
    SetValue(Value());
}

void BSlider::SetHashMarks(hash_mark_location where)
{
    fHashMarks = where;
    // Place and count are sent together from the kept fields, so the two setters may be called in
    // either order.
    peer::SetHashMarks(Peer(), where, fHashMarkCount);
}

hash_mark_location BSlider::HashMarks() const { return fHashMarks; }

void BSlider::SetHashMarkCount(int32 count)
{
    fHashMarkCount = std::max<int32>(0, count);
    peer::SetHashMarks(Peer(), fHashMarks, fHashMarkCount);
}

int32 BSlider::HashMarkCount() const { return fHashMarkCount; }

thumb_style BSlider::Style() const { return fThumb; }

void BSlider::SetModificationMessage(BMessage* message)
{
    // Deletes the message held before; null leaves the slider without one.
    fModification.reset(message);
    peer::SetModification(Peer(), message);
}

BMessage* BSlider::ModificationMessage() const { return fModification.get(); }

void BSlider::SetSnoozeAmount(int32 microseconds)
{
    // Kept between 5 milliseconds and 1 second, so 0 becomes 5000.
    fSnooze = std::clamp<int32>(microseconds, 5000, 1000000);
    peer::SetSnoozeAmount(Peer(), fSnooze);
}

int32 BSlider::SnoozeAmount() const { return fSnooze; }
