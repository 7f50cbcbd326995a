/*
 * Opens its own demuxer on a file and turns the packets of one chosen stream into decoded frames.
 * The constructor opens the container, and OpenCodec must then succeed before Receive is called,
 * because Receive uses fCodec unchecked. Receive asks the decoder for a frame first and fetches a
 * packet through ReadPacket only when the decoder wants input. Seeking moves the demuxer alone, so
 * a caller pairs it with Flush to rid the decoder of pictures from the old position.
 */
#include "StreamDecoder.h"

#include "FfmpegError.h"
#include "MediaFileBackend.h"

namespace BPrivate {

StreamDecoder::StreamDecoder(const std::string& path, const AVInputFormat* format, int stream)
    :
    fStatus(B_NO_INIT),
    fStreamIndex(stream),
    fFormat(nullptr),
    fStream(nullptr),
    fCodec(nullptr),
    fCodecStatus(B_NO_INIT),
    fPacket(av_packet_alloc()),
    fSkipToKey(false),
    fDraining(false),
    fEnded(false)
{
    if (fPacket == nullptr) {
        fStatus = B_NO_MEMORY;
        return;
    }
    // The file's probing already found the parameters, so stream probing is repeated only
    // where streams appear while reading.
    int result = OpenInput(&fFormat, path, format);
    if (result < 0) {
        fFormat = nullptr;
        fStatus = StatusFromAv(result);
        return;
    }
    // Some containers announce streams only as packets arrive, so the wanted one may not exist
    // yet. With stream 2 and two streams found so far, 2 <= 2 holds and probing runs before the
    // array is indexed.
    if ((fFormat->ctx_flags & AVFMTCTX_NOHEADER) || int(fFormat->nb_streams) <= stream) {
        result = FindStreamInfo(fFormat);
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

StreamDecoder::~StreamDecoder()
{
    avcodec_free_context(&fCodec);
    avformat_close_input(&fFormat);
    av_packet_free(&fPacket);
}

status_t StreamDecoder::OpenCodec(const AVCodecParameters* parameters)
{
    // The first outcome sticks, failure included: later calls return it without looking at their
    // parameters.
    if (fCodecStatus != B_NO_INIT)
        return fCodecStatus;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr)
        return fCodecStatus = B_MEDIA_NO_HANDLER;
    fCodec = avcodec_alloc_context3(codec);
    if (fCodec == nullptr)
        return fCodecStatus = B_NO_MEMORY;
    if (avcodec_parameters_to_context(fCodec, parameters) < 0) {
        avcodec_free_context(&fCodec);
        return fCodecStatus = B_MEDIA_BAD_FORMAT;
    }
    fCodec->pkt_timebase = fStream->time_base;
    fCodec->max_pixels = kMaxPicturePixels;
    if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
        fCodec->thread_count = 0;  // one per core, as the library sees fit
        fCodec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    } else {
        fCodec->thread_count = 1;
    }
    int result = avcodec_open2(fCodec, codec, nullptr);
    if (result < 0) {
        avcodec_free_context(&fCodec);
        // Out of memory and parameters the decoder finds invalid say so; any other refusal
        // means this decoder cannot handle the stream.
        status_t status = StatusFromAv(result);
        if (status == B_BAD_VALUE)
            status = B_MEDIA_BAD_FORMAT;
        else if (status != B_NO_MEMORY && status != B_MEDIA_BAD_FORMAT)
            status = B_MEDIA_NO_HANDLER;
        return fCodecStatus = status;
    }
    return fCodecStatus = B_OK;
}

// Clearing fDraining lets Receive feed packets again after an earlier end of stream. A pending
// keyframe skip is cancelled too, so a skip has to be requested after this call, as
// VideoTrackBackend::Reposition does.
void StreamDecoder::Flush()
{
    if (fCodec != nullptr)
        avcodec_flush_buffers(fCodec);
    fDraining = false;
    fEnded = false;
    fSkipToKey = false;
}

int StreamDecoder::SeekToTimestamp(int64_t ts, int flags)
{
    return av_seek_frame(fFormat, fStreamIndex, ts, flags);
}

int StreamDecoder::SeekToTimestampAtOrBefore(int64_t ts)
{
    // ts is both the target and the upper limit, so a later timestamp is not an acceptable landing
    // point.
    return avformat_seek_file(fFormat, fStreamIndex, INT64_MIN, ts, ts, 0);
}

int StreamDecoder::SeekToByte(int64_t position)
{
    return av_seek_frame(fFormat, -1, position, AVSEEK_FLAG_BYTE);
}

status_t StreamDecoder::ReadPacket()
{
    for (;;) {
        int result = av_read_frame(fFormat, fPacket);
        if (result == AVERROR(EAGAIN))
            continue;
        if (result < 0)
            return StatusFromAv(result);
        // Streams that appear after the constructor's discard loop can still deliver packets, so
        // the index is checked here. On B_OK the caller must unreference fPacket.
        if (fPacket->stream_index == fStreamIndex)
            return B_OK;
        av_packet_unref(fPacket);
    }
}

status_t StreamDecoder::Receive(AVFrame* frame)
{
    for (;;) {
        int result = avcodec_receive_frame(fCodec, frame);
        if (result == 0)
            return B_OK;
        if (result == AVERROR(EAGAIN)) {
            if (fDraining)
                return B_LAST_BUFFER_ERROR;
            if (ReadPacket() != B_OK) {
                // The end of the stream (or an unreadable rest): let the decoder finish.
                fDraining = true;
                // A null packet makes the decoder release the pictures it still holds back; the
                // next rounds return them one by one until AVERROR_EOF.
                avcodec_send_packet(fCodec, nullptr);
                continue;
            }
            // The filter runs first, so it sees the packets ahead of the keyframe as well, and a
            // keyframe it refuses does not end the skip.
            if ((fFilter && !fFilter(fPacket))
                || (fSkipToKey && !(fPacket->flags & AV_PKT_FLAG_KEY))) {
                av_packet_unref(fPacket);
                continue;
            }
            fSkipToKey = false;
            // A packet the decoder rejects is skipped (its result dropped on purpose); the
            // next ones may still decode.
            avcodec_send_packet(fCodec, fPacket);
            av_packet_unref(fPacket);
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
