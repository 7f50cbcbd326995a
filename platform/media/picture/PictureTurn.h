// Private to the media kit: the turn of a converted picture as it is shown, a copy of its BGRA
// pixels turned by quarter turns and mirrored, on several threads for large pictures; and the
// bands of lines the picture's conversion and turn share out to threads. Free of state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace BPrivate {

// How an upright picture is shown: turned clockwise by quarterTurns (0 to 3), then mirrored
// (left and right swapped) when mirrored is set.
struct PictureTurn {
    bool Turns() const { return quarterTurns != 0 || mirrored; }
    bool Sideways() const { return quarterTurns % 2 != 0; }

    int quarterTurns = 0;
    bool mirrored = false;
};

// Copies the upright picture source (width x height BGRA pixels, sourceStride bytes a line) to
// destination (bytesPerRow bytes a line) turned as turn says: height x width when it is shown
// sideways. bands > 1 splits the work over that many threads, the caller's among them.
void TurnPicture(const PictureTurn& turn, const uint8_t* source, ptrdiff_t sourceStride,
    int width, int height, uint8_t* destination, ptrdiff_t bytesPerRow, int bands);

// Runs work(first, last) on lines first to last (exclusive) of height lines, split into up to
// bands bands whose first lines are multiples of kBandLineMultiple: the first on the caller's
// thread, each other on a thread of its own (or on the caller's when none can start), all done
// when it returns.
constexpr int kBandLineMultiple = 128;
void ForEachBand(int height, int bands, const std::function<void(int, int)>& work);

}  // namespace BPrivate
