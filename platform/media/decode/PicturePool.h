// Private to the media kit: a video decoder's pictures in its track's PictureMemory
// (PictureMemory.h): FFmpeg's decoder takes each picture's buffer from it, aligned and padded as
// FFmpeg's own pool makes them, and gives it back when the last reference to it goes.
#pragma once

#include <common/FfmpegPointers.h>
#include <decode/PictureMemory.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace BPrivate {

// A decoder's side of its track's PictureMemory.
class PicturePool {
public:
    PicturePool();
    PicturePool(const PicturePool&) = delete;
    PicturePool& operator=(const PicturePool&) = delete;

    // Shares memory with the track's other decoders (before the decoder opens); until then the
    // pool has a memory of its own.
    void Share(std::shared_ptr<PictureMemory> memory) { fMemory = std::move(memory); }

    // Makes codec take its pictures from pool (before avcodec_open2); pool outlives codec.
    // Pictures already handed out keep their memory after both are gone.
    static void Use(AVCodecContext* codec, PicturePool* pool);

    // Before each packet goes to the decoder (the decoder's calling thread): its bytes. A
    // picture of a size that none of the packets so far could hold as an intra picture
    // (IntraPictureFits) gets no buffer: a damaged sequence header in the middle of a stream
    // claims it, and the decoder would allocate, conceal and hand out such pictures for data
    // that cannot fill them. A valid stream sends the intra picture of each size before any
    // picture of that size.
    void NotePacket(int64_t bytes);

private:
    // AVCodecContext::get_buffer2: called by one of the decoder's threads at a time.
    static int GetBuffer(AVCodecContext* codec, AVFrame* picture, int flags);

    std::shared_ptr<PictureMemory> fMemory;
    // The largest packet noted; read by the decoder's threads.
    std::atomic<int64_t> fLargestPacket{0};
};

}  // namespace BPrivate
