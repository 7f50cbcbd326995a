#include <decode/StreamDecoder.h>

#include <common/FfmpegError.h>
#include <track/MediaFileBackend.h>

#include <cstdint>
#include <utility>

namespace BPrivate {

namespace {

// Video of at most this many coded pixels (720 x 576, the largest standard-definition picture)
// is decoded on one thread, which decodes it hundreds of times a second. Frame threads (one per
// core) would each decode a picture of their own after every reposition before the first comes
// out, wanted or not: the fuzz target's sixty seeks and reads of a 320 x 240 clip took three
// times as long on them (66 ms, not 22, uninstrumented). Larger pictures keep them, for playback
// and for decoding long groups of pictures.
constexpr int64_t kOneThreadPixels = 720 * 576;

// Codecs decoded on one thread at any size. MPEG-4 Part 2: with frame threads the decoder makes
// pictures of a damaged object layer's size from packets that on one thread it refuses, each
// thread one of its own, so that such a stream costs more the more cores decode it; one thread
// decodes camera-like 1080p of it several times faster than it plays.
bool DecodedOnOneThread(AVCodecID codec)
{
    return codec == AV_CODEC_ID_MPEG4;
}

}  // namespace

StreamDecoder::StreamDecoder(const std::string& path, const AVInputFormat* format, int stream)
    :
    fStatus(B_NO_INIT),
    fStreamIndex(stream),
    fStream(nullptr),
    fCodecStatus(B_NO_INIT),
    fSkipBefore(AV_NOPTS_VALUE),
    fInterrupt(nullptr),
    fPacketLimit(INT64_MAX),
    fPacketsWithoutOutput(0),
    fPacketsSent(0),
    fPacket(av_packet_alloc()),
    fSkipToKey(false),
    fDraining(false),
    fEnded(false)
{
    if (!fPacket) {
        fStatus = B_NO_MEMORY;
        return;
    }
    // The file's probing already found the parameters, so stream probing is repeated only
    // where streams appear while reading.
    AVFormatContext* opened = nullptr;
    int result = OpenInput(&opened, path, format);
    if (result < 0) {
        fStatus = StatusFromAv(result);
        return;
    }
    fFormat.reset(opened);
    if ((fFormat->ctx_flags & AVFMTCTX_NOHEADER) || int(fFormat->nb_streams) <= stream) {
        result = FindStreamInfo(fFormat.get());
        if (result < 0 || int(fFormat->nb_streams) <= stream) {
            fStatus = B_MEDIA_BAD_FORMAT;
            return;
        }
    }
    fStream = fFormat->streams[stream];
    for (unsigned i = 0; i < fFormat->nb_streams; i++)
        fFormat->streams[i]->discard = int(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    fStatus = B_OK;
}

status_t StreamDecoder::OpenCodec(const AVCodecParameters* parameters, int threads)
{
    if (fCodecStatus != B_NO_INIT)
        return fCodecStatus;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr)
        return fCodecStatus = B_MEDIA_NO_HANDLER;
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context)
        return fCodecStatus = B_NO_MEMORY;
    if (avcodec_parameters_to_context(context.get(), parameters) < 0)
        return fCodecStatus = B_MEDIA_BAD_FORMAT;
    context->pkt_timebase = fStream->time_base;
    context->max_pixels = kMaxPicturePixels;
    if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
        const int64_t pixels = int64_t(parameters->width) * parameters->height;
        context->thread_count = (pixels > 0 && pixels <= kOneThreadPixels)
                || DecodedOnOneThread(parameters->codec_id)
            ? 1
            : threads;
        context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        PicturePool::Use(context.get(), &fPictures);
    } else {
        context->thread_count = 1;
    }
    int result = avcodec_open2(context.get(), codec, nullptr);
    if (result < 0) {
        // Out of memory and parameters the decoder finds invalid say so; any other refusal
        // means this decoder cannot handle the stream.
        status_t status = StatusFromAv(result);
        if (status == B_BAD_VALUE)
            status = B_MEDIA_BAD_FORMAT;
        else if (status != B_NO_MEMORY && status != B_MEDIA_BAD_FORMAT)
            status = B_MEDIA_NO_HANDLER;
        return fCodecStatus = status;
    }
    fCodec = std::move(context);
    return fCodecStatus = B_OK;
}

void StreamDecoder::Flush()
{
    if (fCodec)
        avcodec_flush_buffers(fCodec.get());
    fDraining = false;
    fEnded = false;
    fSkipToKey = false;
    fPacketsWithoutOutput = 0;
}

int StreamDecoder::SeekToTimestamp(int64_t ts, int flags)
{
    return av_seek_frame(fFormat.get(), fStreamIndex, ts, flags);
}

int StreamDecoder::SeekToTimestampAtOrBefore(int64_t ts)
{
    return avformat_seek_file(fFormat.get(), fStreamIndex, INT64_MIN, ts, ts, 0);
}

int StreamDecoder::SeekToByte(int64_t position)
{
    return av_seek_frame(fFormat.get(), -1, position, AVSEEK_FLAG_BYTE);
}

status_t StreamDecoder::ReadPacket()
{
    for (;;) {
        int result = av_read_frame(fFormat.get(), fPacket.get());
        if (result == AVERROR(EAGAIN))
            continue;
        if (result < 0)
            return StatusFromAv(result);
        if (fPacket->stream_index == fStreamIndex)
            return B_OK;
        av_packet_unref(fPacket.get());
    }
}

status_t StreamDecoder::Receive(AVFrame* frame)
{
    for (;;) {
        int result = avcodec_receive_frame(fCodec.get(), frame);
        if (result == 0) {
            fPacketsWithoutOutput = 0;
            return B_OK;
        }
        if (result == AVERROR(EAGAIN)) {
            if (fDraining)
                return B_LAST_BUFFER_ERROR;
            if (fInterrupt != nullptr && fInterrupt->load(std::memory_order_relaxed))
                return B_INTERRUPTED;
            if (fPacketsWithoutOutput >= fPacketLimit)
                return B_MEDIA_BAD_FORMAT;
            if (ReadPacket() != B_OK) {
                // The end of the stream (or an unreadable rest): let the decoder finish.
                fDraining = true;
                avcodec_send_packet(fCodec.get(), nullptr);
                continue;
            }
            if ((fFilter && !fFilter(fPacket.get()))
                || (fSkipToKey && !(fPacket->flags & AV_PKT_FLAG_KEY))) {
                av_packet_unref(fPacket.get());
                continue;
            }
            fSkipToKey = false;
            // Frame threading takes the choice with each packet.
            fCodec->skip_frame = fSkipBefore != AV_NOPTS_VALUE && fPacket->pts != AV_NOPTS_VALUE
                    && fPacket->pts < fSkipBefore
                ? AVDISCARD_NONREF
                : AVDISCARD_DEFAULT;
            fPictures.NotePacket(fPacket->size);
            // A packet the decoder rejects is skipped (its result dropped on purpose); the
            // next ones may still decode.
            avcodec_send_packet(fCodec.get(), fPacket.get());
            av_packet_unref(fPacket.get());
            fPacketsWithoutOutput++;
            fPacketsSent++;
            continue;
        }
        if (result == AVERROR_EOF) {
            fEnded = true;
            return B_LAST_BUFFER_ERROR;
        }
        return StatusFromAv(result);
    }
}

}  // namespace BPrivate
