// Private to the media kit: a video decoder's pictures in its track's PictureMemory
// (PictureMemory.h): FFmpeg's decoder takes each picture's buffer from it, aligned and padded as
// FFmpeg's own pool makes them, and gives it back when the last reference to it goes.
#pragma once

#include <common/FfmpegPointers.h>
#include <decode/PictureMemory.h>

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

private:
    // AVCodecContext::get_buffer2: called by one of the decoder's threads at a time.
    static int GetBuffer(AVCodecContext* codec, AVFrame* picture, int flags);

    std::shared_ptr<PictureMemory> fMemory;
};

}  // namespace BPrivate
