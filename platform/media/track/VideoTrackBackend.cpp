#include <track/VideoTrackBackend.h>

#include <decode/FrameCacheBudget.h>
#include <index/StreamPackets.h>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>

namespace BPrivate {

namespace {

// decoder, set to decode its pictures into memory (a null decoder stays null).
std::unique_ptr<StreamDecoder> Sharing(std::unique_ptr<StreamDecoder> decoder,
    const std::shared_ptr<PictureMemory>& memory)
{
    if (decoder)
        decoder->SharePictureMemory(memory);
    return decoder;
}

// What a decoder with frame threads holds (measured on HEVC 2160p with 1 to 16 threads): about
// kHeldPerThread pictures a thread and kHeldBesides more while it decodes, about half as many
// once it stops; and the share of the budget the two decoders' pictures may take together, so
// that the cache keeps the rest: 1 / kDecoderBudgetShare.
constexpr int kHeldPerThread = 2;
constexpr int kHeldBesides = 4;
constexpr size_t kDecoderBudgetShare = 2;
// A decoder has at least this many threads, however little the budget, and the library gives
// one no more than kMaxLibraryThreads of its own choice.
constexpr int kMinDecoderThreads = 2;
constexpr int64_t kMaxLibraryThreads = 16;

// Threads for each of a stream's two decoders: the library's choice (0: a thread a core, and one
// more), unless its pictures would not fit in the decoders' share of budget (bytes).
int DecoderThreads(const AVCodecParameters* parameters, size_t budget)
{
    const int width = std::max(1, parameters->width), height = std::max(1, parameters->height);
    // Pictures of an unknown format are taken as 16-bit samples, the larger guess.
    const AVPixelFormat format = parameters->format != AV_PIX_FMT_NONE
        ? AVPixelFormat(parameters->format)
        : AV_PIX_FMT_YUV420P16LE;
    const int bytes = av_image_get_buffer_size(format, width, height, 1);
    if (bytes <= 0)
        return 0;
    const int64_t library = std::min<int64_t>(av_cpu_count() + 1, kMaxLibraryThreads);
    // One decoder decodes while the other holds about half as much: 1.5 (2n + 4) pictures.
    const int64_t pictures = int64_t(budget / kDecoderBudgetShare / size_t(bytes));
    const int64_t threads = (pictures * 2 / 3 - kHeldBesides) / kHeldPerThread;
    return threads >= library ? 0 : int(std::max<int64_t>(kMinDecoderThreads, threads));
}

bool FormatHasAlpha(int format)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(format));
    return d != nullptr && (d->flags & AV_PIX_FMT_FLAG_ALPHA);
}

}  // namespace

VideoTrackBackend::VideoTrackBackend(std::unique_ptr<StreamDecoder> decoder,
    DecoderOpener openAnother, const AVCodecParameters* parameters, const FrameIndex& index,
    const media_format& encoded)
    :
    fParameters(parameters),
    fIndex(index),
    fEncoded(encoded),
    fAlpha(-1),
    fDecoderThreads(DecoderThreads(parameters, FrameCacheBudget())),
    fPictureMemory(std::make_shared<PictureMemory>()),
    fWorker(std::make_unique<PictureDecoder>(Sharing(std::move(decoder), fPictureMemory),
                parameters, index),
        [openAnother = std::move(openAnother), parameters, &index, memory = fPictureMemory,
            threads = fDecoderThreads]()
            -> std::unique_ptr<PictureDecoder> {
            std::unique_ptr<StreamDecoder> stream = Sharing(openAnother(), memory);
            if (!stream || stream->InitCheck() != B_OK)
                return nullptr;
            auto decoder = std::make_unique<PictureDecoder>(std::move(stream), parameters, index);
            if (decoder->OpenCodec(threads) != B_OK)
                return nullptr;
            return decoder;
        },
        index, fPictureMemory, FrameCacheBudget())
{
}

VideoTrackBackend::~VideoTrackBackend() = default;

bool VideoTrackBackend::SourceHasAlpha()
{
    if (fAlpha >= 0)
        return fAlpha == 1;
    int format = fParameters->format;
    if (format == AV_PIX_FMT_NONE) {
        (void)fWorker.UseReaderDecoder([&format](PictureDecoder& decoder) {
            format = decoder.Codec()->pix_fmt;
            return B_OK;
        });
    }
    if (format == AV_PIX_FMT_NONE) {
        // Unknown until a picture is decoded: decode the first one (it stays cached). A
        // failure leaves the format unknown, which is taken as opaque.
        if (fIndex.Count() > 0 && fWorker.DecodeForReader(0) == B_OK) {
            FramePtr first = fWorker.Find(0);
            if (first)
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
    // The picture as shown: pixel aspect stretched out, display matrix applied.
    const media_raw_video_format& coded = fEncoded.u.encoded_video.output;
    status_t status = fWorker.UseReaderDecoder([&](PictureDecoder& decoder) {
        fConverter.SetPresentation(decoder.Stream(), coded.pixel_width_aspect,
            coded.pixel_height_aspect);
        return decoder.OpenCodec(fDecoderThreads);
    });
    if (status != B_OK)
        return status;
    uint32 width = 0, height = 0;
    fConverter.DisplayedSize(coded.display.line_width, coded.display.line_count, &width, &height);
    // A size from a damaged header is refused before anything is decoded for it (the decoder
    // would allocate for it too) and before bytes_per_row, which it may overflow, is computed.
    // The shown picture holds the coded one (turned), so the limits hold for the coded size too.
    const bool sane = width > 0 && height > 0 && width <= kMaxPictureSide
        && height <= kMaxPictureSide && uint64_t(width) * height * 4 <= kMaxPictureBytes
        && av_image_check_size(width, height, 0, nullptr) >= 0
        && PictureSizeFitsData(fIndex.Stream(), fParameters->codec_id, width, height);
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
    fWorker.Renegotiated(fConverter, int(v.display.line_width), int(v.display.line_count),
        int(v.display.bytes_per_row));
    fWorker.Start();
    return B_OK;
}

void VideoTrackBackend::Moved(int64_t frame)
{
    fWorker.Moved(frame);
}

int64_t VideoTrackBackend::Land(int64_t frame)
{
    fWorker.Moved(frame);
    status_t status;
    if (Produce(frame, &status))
        return frame;
    // Damaged data: the nearest frame of its group that decoding produced on the way, the
    // earlier one of two as near.
    const size_t key = fIndex.KeyAtOrBefore(frame);
    const int64_t first = fIndex.KeyFrame(key);
    const int64_t end = key + 1 < fIndex.Stream().KeyCount() ? fIndex.KeyFrame(key + 1)
                                                             : fIndex.Known();
    for (int64_t distance = 1; frame - distance >= first || frame + distance < end; distance++) {
        for (int64_t near : {frame - distance, frame + distance}) {
            if (near >= first && near < end && fWorker.Cached(near)) {
                fWorker.Moved(near);
                return near;
            }
        }
    }
    return frame;
}

bool VideoTrackBackend::Produce(int64_t frame, status_t* status)
{
    *status = B_OK;
    if (fWorker.Cached(frame))
        return true;
    if (fWorker.Undeliverable(frame))
        return false;
    *status = fWorker.DecodeForReader(frame);
    return fWorker.Cached(frame);
}

status_t VideoTrackBackend::Read(int64_t* current, void* buffer, media_header* header,
    bool convert)
{
    int64_t frame = *current;
    if (frame >= fIndex.Count())
        return B_LAST_BUFFER_ERROR;
    const media_video_display_info& display = fDecoded.u.raw_video.display;
    if (convert && buffer == nullptr)
        return B_BAD_VALUE;
    if (convert && !fWorker.CopyConverted(frame, static_cast<uint8_t*>(buffer))) {
        status_t status;
        FramePtr picture = Produce(frame, &status) ? fWorker.Find(frame) : nullptr;
        if (!picture) {
            // A frame the decoder did not produce (damaged data): show the nearest earlier
            // picture instead, as a player would.
            int64_t key = fIndex.KeyFrame(fIndex.KeyAtOrBefore(frame));
            for (int64_t earlier = frame - 1; earlier >= key && !picture; earlier--)
                picture = fWorker.Find(earlier);
            if (!picture) {
                *current = frame + 1;
                fWorker.Delivered(frame, false);
                return status != B_OK && status != B_LAST_BUFFER_ERROR ? status
                                                                        : B_MEDIA_BAD_FORMAT;
            }
        }
        status = fWorker.ConvertForReader(picture.get(), static_cast<uint8_t*>(buffer));
        if (status != B_OK)
            return status;
    }
    // A frame consumed unshown costs nothing now: it is decoded when a later frame needs it.
    *current = frame + 1;
    fWorker.Delivered(frame, convert);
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
