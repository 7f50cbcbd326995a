/*
 * Holds a small window of pictures converted ahead of the reader, in pooled buffers of one size. A
 * negotiation fixes that size and empties the window; after it, the worker takes a buffer,
 * converts into it, keeps it by frame number and drops what the reader has moved past wanting. The
 * mark of the frame in conversion and the condition variable make a reader of that frame wait for
 * the result.
 */
#include <decode/ConvertedPictures.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace BPrivate {

namespace {

// The next frames read are kept converted: as many as fit in kConvertedBytes (but at most a
// 1 / kConvertedBudgetShare of the budget), at most kMaxConvertedFrames.
constexpr size_t kConvertedBytes = size_t(192) << 20;  // 192 MiB
constexpr size_t kConvertedBudgetShare = 4;
constexpr int64_t kMaxConvertedFrames = 8;

}  // namespace

ConvertedPictures::ConvertedPictures()
    :
    fShownWidth(0),
    fShownHeight(0),
    fBytesPerRow(0),
    fPictureBytes(0),
    fFormatGeneration(0),
    fFrames(0),
    fConverting(-1)
{
}

size_t ConvertedPictures::Renegotiate(const PictureConverter& presentation, int shownWidth,
    int shownHeight, int bytesPerRow, size_t budget)
{
    fFormatGeneration++;
    fPresentation.CopyPresentation(presentation);
    fShownWidth = shownWidth;
    fShownHeight = shownHeight;
    fBytesPerRow = bytesPerRow;
    fPictureBytes = size_t(bytesPerRow) * size_t(shownHeight);
    fPictures.clear();
    // Buffers a reader still holds from Find stay valid: the pool is freed only when the last of
    // them is given back.
    fPool.reset();
    fFrames = 0;
    if (fPictureBytes > 0)
        fPool.reset(av_buffer_pool_init(fPictureBytes, nullptr));
    if (fPool) {
        // With a budget of 512 MiB the share is 128 MiB; pictures of 15360 bytes by 2160 lines
        // take 33177600 bytes, so 4 fit. A picture larger than the share gives 0.
        fFrames = std::min<int64_t>(kMaxConvertedFrames,
            int64_t(std::min(kConvertedBytes, budget / kConvertedBudgetShare) / fPictureBytes));
    }
    return size_t(fFrames) * fPictureBytes;
}

BufferPtr ConvertedPictures::NewBuffer()
{
    return BufferPtr(fPool ? av_buffer_pool_get(fPool.get()) : nullptr);
}

void ConvertedPictures::Keep(int64_t frame, BufferPtr picture)
{
    fPictures[frame] = std::move(picture);
}

void ConvertedPictures::DropUnwanted(const ReaderModel& reader)
{
    for (auto it = fPictures.begin(); it != fPictures.end();)
        it = reader.WantsConverted(it->first, fFrames) ? std::next(it) : fPictures.erase(it);
}

// Has to follow every BeginConverting, even when the conversion failed, or a reader of that frame
// waits in Find for good.
void ConvertedPictures::EndConverting()
{
    fConverting = -1;
    fConversionDone.notify_all();
}

BufferPtr ConvertedPictures::Find(std::unique_lock<std::mutex>& lock, int64_t frame)
{
    fConversionDone.wait(lock, [this, frame] { return fConverting != frame; });
    auto it = fPictures.find(frame);
    // The extra reference keeps the bytes alive if DropUnwanted or Renegotiate erases the entry
    // while the reader copies.
    return BufferPtr(it != fPictures.end() ? av_buffer_ref(it->second.get()) : nullptr);
}

}  // namespace BPrivate
