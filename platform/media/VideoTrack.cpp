#include "VideoTrack.h"

#include "FfmpegError.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace BPrivate {

namespace {

// Video frames a track remembers as not decodable.
constexpr size_t kUndeliverableFrames = 65536;
// A read that needs a frame at most this many frames past the decoder's position decodes
// forward instead of seeking, even across a keyframe.
constexpr int64_t kForwardDecodeFrames = 2;
// Attempts to seek earlier when a repositioning lands after the frame wanted.
constexpr int kRepositionAttempts = 3;

bool FormatHasAlpha(int format)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(format));
    return d != nullptr && (d->flags & AV_PIX_FMT_FLAG_ALPHA);
}

}  // namespace

VideoTrackBackend::VideoTrackBackend(std::unique_ptr<StreamDecoder> decoder,
    const AVCodecParameters* parameters, const FrameIndex& index, const media_format& encoded)
    :
    fDecoder(std::move(decoder)),
    fParameters(parameters),
    fIndex(index),
    fEncoded(encoded),
    fFrame(av_frame_alloc()),
    fDecoderPositioned(false),
    fOutputsSinceReposition(0),
    fRepositionKey(0),
    fDecoderNext(0),
    fCache(FrameCacheBudget()),
    fAlpha(-1)
{
}

VideoTrackBackend::~VideoTrackBackend()
{
    fCache.Clear();
    av_frame_free(&fFrame);
}

bool VideoTrackBackend::SourceHasAlpha()
{
    if (fAlpha >= 0)
        return fAlpha == 1;
    int format = fParameters->format != AV_PIX_FMT_NONE ? fParameters->format
                                                        : fDecoder->Codec()->pix_fmt;
    if (format == AV_PIX_FMT_NONE) {
        // Unknown until a picture is decoded: decode the first one (it stays cached). A
        // failure leaves the format unknown, which is taken as opaque.
        if (fIndex.Count() > 0 && DecodeUntil(0) == B_OK) {
            AVFrame* first = fCache.Find(0);
            if (first != nullptr)
                format = first->format;
        }
    }
    fAlpha = FormatHasAlpha(format) ? 1 : 0;
    return fAlpha == 1;
}

status_t VideoTrackBackend::Negotiate(media_format* inout)
{
    if (inout->type != B_MEDIA_RAW_VIDEO && inout->type != B_MEDIA_UNKNOWN_TYPE
        && inout->type != B_MEDIA_ENCODED_VIDEO)
        return B_MEDIA_BAD_FORMAT;
    if (fFrame == nullptr)
        return B_NO_MEMORY;
    status_t status = fDecoder->OpenCodec(fParameters);
    if (status != B_OK)
        return status;
    // The picture as shown: pixel aspect stretched out, display matrix applied.
    const media_raw_video_format& coded = fEncoded.u.encoded_video.output;
    fConverter.SetPresentation(fDecoder->Stream(), coded.pixel_width_aspect,
        coded.pixel_height_aspect);
    uint32 width = 0, height = 0;
    fConverter.DisplayedSize(coded.display.line_width, coded.display.line_count, &width, &height);
    // A size from a damaged header is refused before anything is decoded for it (the decoder
    // would allocate for it too) and before bytes_per_row, which it may overflow, is computed.
    // The shown picture holds the coded one (turned), so the limits hold for the coded size too.
    const bool sane = width > 0 && height > 0 && width <= kMaxPictureSide
        && height <= kMaxPictureSide && uint64_t(width) * height * 4 <= kMaxPictureBytes
        && av_image_check_size(width, height, 0, nullptr) >= 0;
    bool alpha = sane && SourceHasAlpha();
    color_space requested = inout->u.raw_video.display.format;
    color_space offered = alpha ? B_RGBA32 : B_RGB32;
    bool accepted = requested == B_NO_COLOR_SPACE || requested == B_RGB32
        || (requested == B_RGBA32 && alpha);
    color_space space = accepted && requested != B_NO_COLOR_SPACE ? requested : offered;

    media_format decoded;
    decoded.type = B_MEDIA_RAW_VIDEO;
    media_raw_video_format& v = decoded.u.raw_video;
    v = coded;
    v.display.line_width = width;
    v.display.line_count = height;
    v.pixel_width_aspect = 1;
    v.pixel_height_aspect = 1;
    const int64_t count = fIndex.Count();
    if (v.field_rate <= 0 && fIndex.TimeOfFrame(count) > 0 && count > 1)
        v.field_rate = float(double(count) * kMicroseconds / double(fIndex.TimeOfFrame(count)));
    v.display.format = space;
    v.display.bytes_per_row = sane ? v.display.line_width * 4 : 0;
    v.display.pixel_offset = 0;
    v.display.line_offset = 0;
    v.first_active = 0;
    v.last_active = v.display.line_count > 0 ? v.display.line_count - 1 : 0;
    *inout = decoded;
    if (!accepted || !sane)
        return B_MEDIA_BAD_FORMAT;
    fDecoded = decoded;
    return B_OK;
}

status_t VideoTrackBackend::Reposition(size_t key)
{
    const StreamIndex& index = fIndex.Stream();
    fDecoder->Flush();
    int result = -1;
    if (index.seekByBytes && index.keyBytePos[key] >= 0)
        result = fDecoder->SeekToByte(index.keyBytePos[key]);
    if (result < 0)
        result = fDecoder->SeekToTimestamp(index.keySeekTs[key], AVSEEK_FLAG_BACKWARD);
    if (result < 0 && key != 0)
        return Reposition(0);
    if (result < 0)
        result = fDecoder->SeekToByte(0);
    fRepositionKey = index.keyFrames[key];
    fDecoderNext = fRepositionKey;
    fDecoderPositioned = result >= 0;
    fDecoder->SkipToKeyframe();
    fOutputsSinceReposition = 0;
    return StatusFromAv(result);
}

status_t VideoTrackBackend::DecodeUntil(int64_t frame)
{
    size_t key = fIndex.KeyAtOrBefore(frame);
    bool forward = fDecoderPositioned && !fDecoder->Ended() && fDecoderNext <= frame
        && (fDecoderNext >= fIndex.KeyFrame(key) || frame - fDecoderNext <= kForwardDecodeFrames);
    if (!forward) {
        status_t status = Reposition(key);
        if (status != B_OK)
            return status;
    }
    int attempts = 0;
    for (;;) {
        status_t status = fDecoder->Receive(fFrame);
        if (status != B_OK)
            return status;
        int64_t ts = fFrame->pts != AV_NOPTS_VALUE ? fFrame->pts : fFrame->best_effort_timestamp;
        int64_t number = fIndex.IdentifyPicture(ts, fDecoderNext);
        // Pictures before the keyframe decoding started at (leading pictures of an open
        // group) may lack their references: never keep them.
        if (number < fRepositionKey || number >= fIndex.Count()) {
            av_frame_unref(fFrame);
            continue;
        }
        fOutputsSinceReposition++;
        fDecoderNext = number + 1;
        fCache.Insert(number, fFrame);
        av_frame_unref(fFrame);
        if (number == frame)
            return B_OK;
        if (number > frame) {
            // The seek landed after the frame: start at an earlier keyframe.
            if (fOutputsSinceReposition == 1 && key > 0 && attempts < kRepositionAttempts) {
                attempts++;
                key--;
                status = Reposition(key);
                if (status != B_OK)
                    return status;
                continue;
            }
            return B_MEDIA_BAD_FORMAT;
        }
    }
}

status_t VideoTrackBackend::Read(int64_t* current, void* buffer, media_header* header,
    bool convert)
{
    int64_t frame = *current;
    if (frame >= fIndex.Count())
        return B_LAST_BUFFER_ERROR;
    const media_video_display_info& display = fDecoded.u.raw_video.display;
    if (convert) {
        if (buffer == nullptr)
            return B_BAD_VALUE;
        AVFrame* picture = fCache.Find(frame);
        status_t status = B_OK;
        if (picture == nullptr && fUndeliverable.count(frame) == 0) {
            status = DecodeUntil(frame);
            picture = fCache.Find(frame);
            if (picture == nullptr) {
                if (fUndeliverable.size() >= kUndeliverableFrames)
                    fUndeliverable.clear();
                fUndeliverable.insert(frame);
            }
        }
        if (picture == nullptr) {
            // A frame the decoder did not produce (damaged data): show the nearest earlier
            // picture instead, as a player would.
            int64_t key = fIndex.KeyFrame(fIndex.KeyAtOrBefore(frame));
            for (int64_t earlier = frame - 1; earlier >= key && picture == nullptr; earlier--)
                picture = fCache.Find(earlier);
            if (picture == nullptr) {
                *current = frame + 1;
                return status != B_OK && status != B_LAST_BUFFER_ERROR ? status
                                                                        : B_MEDIA_BAD_FORMAT;
            }
        }
        status = fConverter.Convert(picture, static_cast<uint8_t*>(buffer),
            int(display.line_width), int(display.line_count), int(display.bytes_per_row));
        if (status != B_OK)
            return status;
    }
    // A frame consumed unshown costs nothing now: it is decoded when a later frame needs it.
    *current = frame + 1;
    if (header != nullptr) {
        *header = media_header();
        header->type = B_MEDIA_RAW_VIDEO;
        header->size_used = convert ? size_t(display.bytes_per_row) * display.line_count : 0;
        header->start_time = fIndex.TimeOfFrame(frame);
        header->frame = frame;
        header->u.raw_video.field_sequence = uint32(frame);
        header->u.raw_video.keyframe = fIndex.IsKeyFrame(frame);
    }
    return B_OK;
}

}  // namespace BPrivate
