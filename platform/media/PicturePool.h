// Private to the media kit: the memory a video decoder decodes its pictures into. Each picture
// is one mapping of its own, taken from a pool of mappings of that size and given back to it,
// never cleared by the process: fresh mappings come zeroed from the system, and a reused one
// holds an earlier picture of the same stream, which the decoder overwrites. FFmpeg's own
// buffers are cleared when they are made, a second pass over every new picture's memory that
// costs as much as a third of the decoding of a 4K group of pictures the cache keeps.
#pragma once

#include "FfmpegPointers.h"

#include <cstddef>

namespace BPrivate {

class PicturePool {
public:
    PicturePool() = default;
    PicturePool(const PicturePool&) = delete;
    PicturePool& operator=(const PicturePool&) = delete;

    // Makes codec take its pictures from pool (before avcodec_open2); pool outlives codec.
    // Pictures already handed out keep their memory after both are gone.
    static void Use(AVCodecContext* codec, PicturePool* pool);

private:
    // AVCodecContext::get_buffer2: called by one of the decoder's threads at a time.
    static int GetBuffer(AVCodecContext* codec, AVFrame* picture, int flags);
    // The pool of mappings of bytes each, made anew when the pictures' size changes.
    AVBufferPool* PoolFor(size_t bytes);

    BufferPoolPtr fPool;
    size_t fBytes = 0;  // of each of fPool's buffers
};

}  // namespace BPrivate
