// Private to the media kit: converts decoded pictures to B_RGB32/B_RGBA32 (BGRA in memory) of
// the negotiated size, with the picture's own colour matrix and range. Not thread-safe.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <support/SupportDefs.h>

#include <cstdint>

namespace BPrivate {

class PictureConverter {
public:
    PictureConverter();
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // Writes picture, scaled to width x height, to destination with bytesPerRow per line.
    [[nodiscard]] status_t Convert(const AVFrame* picture, uint8_t* destination, int width,
        int height, int bytesPerRow);

private:
    SwsContext* fScaler;
    // What fScaler was made for: the source's size and format, the destination's size.
    int fSourceWidth, fSourceHeight, fSourceFormat;
    int fWidth, fHeight;
};

}  // namespace BPrivate
