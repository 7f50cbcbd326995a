// Private to the media kit: the pictures a video track's decode worker converted ahead to the
// negotiated format, by frame, for the reader to copy, and the negotiated format they are in.
// Not thread-safe: the decode worker's lock guards it; the waits take that lock.
#pragma once

#include <common/FfmpegPointers.h>
#include <picture/PictureConverter.h>
#include <decode/ReadAheadPlan.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace BPrivate {

class ConvertedPictures {
public:
    ConvertedPictures();
    ConvertedPictures(const ConvertedPictures&) = delete;
    ConvertedPictures& operator=(const ConvertedPictures&) = delete;

    // The negotiated format: pictures shown as presentation shows them, shownWidth x
    // shownHeight with bytesPerRow per line. Lets go of every picture converted before. Keeps
    // as many converted as fit in a share of budget (bytes of decoded and converted pictures
    // together); gives the bytes they take, which the decoded ones do not get.
    size_t Renegotiate(const PictureConverter& presentation, int shownWidth, int shownHeight,
        int bytesPerRow, size_t budget);
    // Bumped by every negotiation: a picture converted for an older one is not kept.
    uint64_t FormatGeneration() const { return fFormatGeneration; }
    // How pictures are shown (the presentation of a converter only).
    const PictureConverter& Presentation() const { return fPresentation; }
    int ShownWidth() const { return fShownWidth; }
    int ShownHeight() const { return fShownHeight; }
    int BytesPerRow() const { return fBytesPerRow; }
    // How many frames are kept converted: 0 before a negotiation, or when none fit.
    int64_t Frames() const { return fFrames; }

    // Whether frame's picture is converted.
    bool Has(int64_t frame) const { return fPictures.count(frame) != 0; }
    // A buffer for one converted picture; null when none can be had.
    BufferPtr NewBuffer();
    // Keeps picture, converted in the current format, as frame's.
    void Keep(int64_t frame, BufferPtr picture);
    // Lets go of the converted pictures of the frames reader no longer wants converted.
    void DropUnwanted(const ReaderModel& reader);

    // Bytes of one converted picture.
    size_t PictureBytes() const { return fPictureBytes; }

    // The worker converts frame with the lock released (BeginConverting), then marks it done
    // (EndConverting, lock held again): a reader of that frame waits meanwhile (Find).
    void BeginConverting(int64_t frame) { fConverting = frame; }
    void EndConverting();
    // With the lock held by lock: waits while frame is being converted, then gives a reference
    // of its own to frame's converted picture, to be read with the lock released; null when
    // frame is not converted.
    BufferPtr Find(std::unique_lock<std::mutex>& lock, int64_t frame);

private:
    PictureConverter fPresentation;
    // The negotiated format: shown size, bytes per line and per picture; 0 before it.
    int fShownWidth;
    int fShownHeight;
    int fBytesPerRow;
    size_t fPictureBytes;
    uint64_t fFormatGeneration;
    // At most fFrames pictures, in buffers from fPool.
    std::map<int64_t, BufferPtr> fPictures;
    BufferPoolPtr fPool;
    int64_t fFrames;
    int64_t fConverting;  // the frame the worker converts, the lock released; -1 for none
    std::condition_variable fConversionDone;  // a reader waits for fConverting to change
};

}  // namespace BPrivate
