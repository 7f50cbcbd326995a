// Private to the media kit: the picture converter's own path for 4:2:0 pictures of 9 to 14 bits a
// sample (the 10-bit pictures of HEVC Main 10 above all), which libswscale converts to BGRA only
// on its general scaling path, at five times the cost of its 8-bit one (a 2160p picture: 15 ms
// against 3 ms on one core). Same size, nearest chroma (as libswscale's 8-bit path takes it), the
// picture's own matrix and range. Not thread-safe; free of state.
#pragma once

#include <common/FfmpegPointers.h>

#include <cstdint>

namespace BPrivate {

// Whether ConvertHighDepthYuv420 takes pictures of this format.
bool IsHighDepthYuv420(int format);

// Writes picture (a format IsHighDepthYuv420 takes) to destination as BGRA, bytesPerRow per line,
// with the colour matrix whose libswscale coefficients are given (sws_getCoefficients) and the
// picture's range (fullRange: 0..max, otherwise 16..235 scaled to the depth).
void ConvertHighDepthYuv420(const AVFrame* picture, const int* coefficients, bool fullRange,
    uint8_t* destination, int bytesPerRow);

}  // namespace BPrivate
