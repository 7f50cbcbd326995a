/*
 * Converts between the window's size and the scale at which the current frame is shown. The sums
 * treat whatever surrounds the video box as a fixed border, so a scaled frame plus that border
 * gives the window size. With the constrain item marked, a resize passes through the current scale
 * and the proportion test to a snap that restores the frame's aspect.
 */
#include "window/LvVideoWindow.h"

#include "window/LvVideoBox.h"
#include "window/WindowSizes.h"

#include <interface/Bitmap.h>
#include <interface/MenuItem.h>

#include <cmath>

// A frame one pixel wide or high, or a video box squeezed to no height, has no scale: the
// operations below then leave the window as it is.

float LvVideoWindow::GetCurrentFrameScale()
{
    if (fBitmap == nullptr)
        return 0;
    const BRect bmp = fBitmap->Bounds();
    const BRect box = fVideoBox->Bounds();
    const double frameArea = double(bmp.right) * double(bmp.bottom);
    const double boxArea = double(box.right) * double(box.bottom);
    if (!(frameArea > 0) || !(boxArea > 0))
        return 0;
    // The root of the area ratio evens out unequal stretching: a frame with bounds 319 by 239 in a
    // box 638 by 239 gives ratio 2, scale about 1.41.
    const float ratio = float(boxArea / frameArea);
    return float(std::sqrt(double(ratio)));
}

float LvVideoWindow::GetMinFrameScale()
{
    if (fBitmap == nullptr)
        return 0;
    const BRect bmp = fBitmap->Bounds();
    const BRect box = fVideoBox->Bounds();
    const BRect window = Bounds();
    if (!(bmp.right > 0) || !(bmp.bottom > 0))
        return 0;
    const float widthRoom = float(double(kSmallestScaleWindowWidth) - (double(window.right) - double(box.right)));
    const float widthScale = float(double(widthRoom) / double(bmp.right));
    const float heightRoom = float(double(kMinWindowHeight) - (double(window.bottom) - double(box.bottom)));
    const float heightScale = float(double(heightRoom) / double(bmp.bottom));
    // The larger scale wins so that neither figure is undercut: with a border 10 wide and 110
    // high, a 319 by 239 frame gives 0.69 and 0.17, hence 0.69.
    return widthScale > heightScale ? widthScale : heightScale;
}

void LvVideoWindow::SnapToFrameScale(float scale)
{
    if (fBitmap == nullptr)
        return;
    const BRect bmp = fBitmap->Bounds();
    if (!(bmp.right > 0) || !(bmp.bottom > 0) || !std::isfinite(scale))
        return;
    const float minimum = GetMinFrameScale();
    if (scale < minimum)
        scale = minimum;
    const BRect box = fVideoBox->Bounds();
    const BRect window = Bounds();
    const float newWidth = float((double(window.right) - double(box.right)) + double(bmp.right) * double(scale));
    const float newHeight = float((double(window.bottom) - double(box.bottom)) + double(bmp.bottom) * double(scale));
    ResizeTo(newWidth, newHeight);
}

bool LvVideoWindow::IsFrameProportional()
{
    if (fBitmap == nullptr)
        return true;
    const BRect bmp = fBitmap->Bounds();
    const BRect box = fVideoBox->Bounds();
    if (!(bmp.bottom > 0) || !(box.bottom > 0))
        return true;
    const float boxAspect = float(double(box.right) / double(box.bottom));
    const float difference = std::fabs(float(double(boxAspect) - double(bmp.right) / double(bmp.bottom)));
    // The tolerance absorbs whole-pixel rounding: 400/300 against 319/239 differs by about 0.0014.
    return double(difference) < 0.01;
}

void LvVideoWindow::FrameResized(float, float)
{
    if (!fConstrainItem->IsMarked())
        return;
    if (fBitmap == nullptr)
        return;
    const float scale = GetCurrentFrameScale();
    // A snap that changes the size brings another FrameResized; the proportion test ends that
    // cycle once the box fits.
    if (scale == 0 || IsFrameProportional())
        return;
    SnapToFrameScale(scale);
}
