/*
 * Turns a frame count into timecode text: hours, minutes and seconds, then frames for video or
 * milliseconds for audio alone. Field pads the parts with a zero, and Truncate keeps the
 * conversions in range. Without a track or a usable rate the text is empty.
 */
#include "window/LvVideoWindow.h"

#include <cmath>
#include <limits>

namespace {

// Truncates toward zero; values outside the 64-bit range stop at its ends.
int64 Truncate(double value)
{
    constexpr double kLimit = 9.2e18;
    if (!(value == value))
        return 0;
    if (value >= kLimit)
        return std::numeric_limits<int64>::max();
    if (value <= -kLimit)
        return std::numeric_limits<int64>::min();
    return int64(value);
}

BString Field(int64 value)
{
    BString text;
    text << value;
    if (text.Length() < 2)
        text.Prepend('0', 1);
    return text;
}

}  // namespace

BString LvVideoWindow::FramesToString(int64 frames)
{
    if (fVideoTrack == nullptr && fAudioTrack == nullptr)
        return BString();
    const bool video = fVideoTrack != nullptr;
    const double rate = video ? double(fFrameRate) : double(fAudioFrameRate);
    // A track without a usable rate has no timecode.
    if (!(rate > 0) || !std::isfinite(rate))
        return BString();

    const double totalSeconds = double(frames) / rate;
    const int64 hours = Truncate(totalSeconds / 60 / 60);
    const int64 minutes = Truncate(totalSeconds / 60 - double(hours) * 60);
    const int64 seconds = Truncate(totalSeconds - double(hours) * 3600 - double(minutes) * 60);
    // Unsigned arithmetic wraps where signed would overflow, as when hours was held at the 64-bit
    // limit.
    const int64 whole = int64(uint64(hours) * 3600 + uint64(minutes) * 60 + uint64(seconds));
    // At 25 frames a second, 160 frames hold 6 whole seconds, and 160 - 150 leaves 10:
    // 00:00:06:10.
    int64 rest = Truncate(double(frames) - double(whole) * rate);
    // Leftover audio frames become milliseconds: 22050 at a rate of 44100 gives 500.
    if (!video)
        rest = Truncate(double(int64(uint64(rest) * 1000)) / rate);

    BString restText = Field(rest);
    if (!video && restText.Length() < 3)
        restText.Prepend('0', 1);

    BString text = Field(hours);
    text << ":" << Field(minutes) << ":" << Field(seconds) << (video ? ":" : ".") << restText;
    return text;
}
