// Private to the media kit: owning pointers to FFmpeg's objects, each freed by the library's own
// function when the pointer goes. Every FFmpeg object the kit holds is held in one of these.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace BPrivate {

namespace ffmpeg {

struct FreePacket {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FreeFrame {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct FreeCodecContext {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct FreeCodecParameters {
    void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};
// A demuxer opened with avformat_open_input.
struct CloseInput {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CloseParser {
    void operator()(AVCodecParserContext* parser) const { av_parser_close(parser); }
};
struct FreeScaler {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};
struct FreeResampler {
    void operator()(SwrContext* resampler) const { swr_free(&resampler); }
};
struct UnrefBuffer {
    void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
// Uninitialising a pool frees it once the last buffer taken from it is given back.
struct UninitBufferPool {
    void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
};

}  // namespace ffmpeg

using PacketPtr = std::unique_ptr<AVPacket, ffmpeg::FreePacket>;
// A decoded picture or audio frame; as a clone (av_frame_clone) it is a reference of its own.
using FramePtr = std::unique_ptr<AVFrame, ffmpeg::FreeFrame>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, ffmpeg::FreeCodecContext>;
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, ffmpeg::FreeCodecParameters>;
using InputPtr = std::unique_ptr<AVFormatContext, ffmpeg::CloseInput>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, ffmpeg::CloseParser>;
using ScalerPtr = std::unique_ptr<SwsContext, ffmpeg::FreeScaler>;
using ResamplerPtr = std::unique_ptr<SwrContext, ffmpeg::FreeResampler>;
// A reference of its own to a buffer's bytes.
using BufferPtr = std::unique_ptr<AVBufferRef, ffmpeg::UnrefBuffer>;
using BufferPoolPtr = std::unique_ptr<AVBufferPool, ffmpeg::UninitBufferPool>;

}  // namespace BPrivate
