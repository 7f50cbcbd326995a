// Private to the media kit: converts decoded pictures to B_RGB32/B_RGBA32 (BGRA in memory) as
// they are meant to be seen, with the picture's own colour matrix and range: the stream's
// sample aspect ratio is stretched out to square pixels and its display matrix (quarter turns
// and mirroring) applied; HDR pictures are tone-mapped for an SDR screen (ToneMap.h).
// libswscale converts, but for 4:2:0 pictures of more than 8 bits shown at their coded size,
// which take the kit's own path (YuvToBgra.h, ToneMap.h). Not thread-safe.
#pragma once

#include <common/FfmpegPointers.h>
#include <picture/PictureTurn.h>
#include <picture/ToneMap.h>

#include <support/SupportDefs.h>

#include <cstdint>
#include <memory>

namespace BPrivate {

class PictureConverter {
public:
    PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // Takes how the pictures of stream are shown: its display matrix (none: upright; turns
    // other than quarter turns go to the nearest one) and the sample aspect ratio
    // pixelWidth:pixelHeight (0, or wider than 8:1 either way: square pixels).
    void SetPresentation(const AVStream* stream, int pixelWidth, int pixelHeight);
    // Shows pictures as other does.
    void CopyPresentation(const PictureConverter& other);
    // The size in square pixels at which a coded width x height picture is shown: stretched
    // along its shorter pixel side (no coded pixel is lost; a stretched width is even), then
    // turned.
    void DisplayedSize(uint32 codedWidth, uint32 codedHeight, uint32* width,
        uint32* height) const;

    // Writes picture as shown, shownWidth x shownHeight (a displayed size), to destination
    // with bytesPerRow per line.
    [[nodiscard]] status_t Convert(const AVFrame* picture, uint8_t* destination, int shownWidth,
        int shownHeight, int bytesPerRow);

private:
    // Copies the scaled, upright picture in fStaging (width x height before turning) to
    // destination, turned and mirrored (line by line when it is neither).
    void TurnInto(uint8_t* destination, int bytesPerRow, int width, int height) const;

    PictureTurn fTurn;
    AVRational fPixelAspect;  // width:height of a coded pixel, 1:1 when square
    double fStreamPeakNits;  // the stream's own HDR peak (StreamPeakNits)

    ScalerPtr fScaler;
    // What fScaler was made for: the source's size and format, the scaled (unturned) size and
    // format (BGRA, or YUV444P16 for the tone map of an HDR picture).
    int fSourceWidth, fSourceHeight, fSourceFormat;
    int fWidth, fHeight, fScaledFormat;
    // The scaled picture before turning, fStagingStride bytes per line; only for pictures that
    // are turned or whose destination lines leave the scaler no room. Null until one is.
    BufferPtr fStaging;
    int fStagingStride;
    // The tone map of the last HDR picture converted, kept while pictures' signals stay alike,
    // and the HDR pictures that libswscale scales, as scaled.
    std::unique_ptr<ToneMap> fToneMap;
    FramePtr fSignal;
};

}  // namespace BPrivate
