// BMediaTrack's back end: one demuxer and one decoder per track, a cache of decoded pictures
// keyed by frame number, and conversion to the negotiated raw format.
#include "FfmpegTrack.h"

#include "AudioReadAhead.h"
#include "FfmpegError.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace BPrivate {

namespace {

// Ticks of bigtime_t per second. TimeOfFrame also uses it as the denominator of an AVRational,
// whose members are ints, so the value has to fit one.
constexpr int64_t kMicroseconds = 1000000;
// A read that needs a frame at most this many frames past the decoder's position decodes
// forward instead of seeking, even across a keyframe.
constexpr int64_t kForwardDecodeFrames = 2;
// Attempts to seek earlier when a repositioning lands after the frame wanted.
constexpr int kRepositionAttempts = 3;
// Audio decoded after a seek and thrown away before the target, so that lossy decoders have
// settled (Opus, after a flush, takes longer than its stated 80 ms); multiplied by 4 on each
// further attempt.
constexpr int64_t kAudioPrerollMicroseconds = 250000;
// A read this many sample frames past the decoded audio decodes forward instead of seeking.
constexpr int64_t kAudioForwardFrames = 48000;
// Pictures at least this wide are converted on several threads.
constexpr int kThreadedConversionWidth = 1280;
// Caps the scaler's threads in ConvertPicture whatever the machine offers: with 16 hardware
// threads a wide picture is still converted on 8.
constexpr int kMaxConversionThreads = 8;

// The mask member of the layout's union holds a mask only for the native order (a custom order
// keeps a channel map pointer there), so other orders report 0. A native mask is cut to its low 32
// bits.
uint32 ChannelMask(const AVChannelLayout& layout)
{
    return layout.order == AV_CHANNEL_ORDER_NATIVE ? uint32(layout.u.mask) : 0;
}

// Writes at most kMediaCodecNameLength bytes, the terminator included. strncpy leaves the end open
// when the name fills the space, hence the explicit zero in the last byte. A null name gives an
// empty string.
void CopyName(char* destination, const char* name)
{
    std::strncpy(destination, name != nullptr ? name : "", kMediaCodecNameLength - 1);
    destination[kMediaCodecNameLength - 1] = '\0';
}

// True when each packet decodes by itself and exactly, so that decoding may start right at the
// target. RepositionAudio then skips its preroll; an id without a descriptor counts as false and
// gets the preroll.
bool IsLosslessIntraAudio(AVCodecID id)
{
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    if (d == nullptr)
        return false;
    return (d->props & AV_CODEC_PROP_INTRA_ONLY) && (d->props & AV_CODEC_PROP_LOSSLESS);
}

// Picks the matrix for converting YUV to RGB. A picture that names no matrix listed here is judged
// by its height: 1280x720 is taken as BT.709, 720x576 as BT.601.
int SwsColorspace(const AVFrame* picture)
{
    switch (picture->colorspace) {
        case AVCOL_SPC_BT709:
            return SWS_CS_ITU709;
        case AVCOL_SPC_FCC:
            return SWS_CS_FCC;
        case AVCOL_SPC_SMPTE240M:
            return SWS_CS_SMPTE240M;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return SWS_CS_BT2020;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
            return SWS_CS_ITU601;
        default:
            return picture->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

// Full range is stated either by the frame's own range field or by one of the older YUVJ formats,
// so both are looked at. With neither, limited range is assumed.
bool IsFullRange(const AVFrame* picture)
{
    if (picture->color_range == AVCOL_RANGE_JPEG)
        return true;
    switch (picture->format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P:
            return true;
        default:
            return false;
    }
}

// Frames per second as a float; 0 when unknown. NTSC-style rates (n * 1000 / 1001) are
// given as their conventional decimal value (29.97, 23.976, 59.94), which timing code that
// works with the float expects.
float FieldRate(AVRational rate)
{
    if (rate.num <= 0 || rate.den <= 0)
        return 0;
    // For 30000/1001 the quotient is 29.97003; times 1000 and rounded that is 29970, so 29.97 is
    // returned. 24000/1001 comes out as 23.976 in the same way. A rate such as 25/1 passes through
    // unrounded.
    double value = av_q2d(rate);
    if (rate.den == 1001)
        return float(std::round(value * 1000) / 1000);
    return float(value);
}

// swscale wants the range given separately from the pixel format.
int WithoutRangeFlavour(int format)
{
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            return AV_PIX_FMT_YUV411P;
        default:
            return format;
    }
}

// AV_PIX_FMT_NONE has no descriptor, so a format that is still unknown counts as having no alpha.
bool FormatHasAlpha(int format)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(format));
    return d != nullptr && (d->flags & AV_PIX_FMT_FLAG_ALPHA);
}

// value * multiplier / divisor for positive multiplier and divisor, rounded as asked; INT64_MAX
// (INT64_MIN for a negative value) when the result does not fit, as with a sample count from a
// damaged header. av_rescale_rnd computes it exactly and gives INT64_MIN when it overflows.
int64_t RescaleSaturated(int64_t value, int64_t multiplier, int64_t divisor, AVRounding rounding)
{
    // For a positive value INT64_MIN can only be the overflow mark, as multiplier and divisor are
    // positive; it becomes INT64_MAX. For a negative value it already is the saturated result and
    // is returned as it stands.
    int64_t result = av_rescale_rnd(value, multiplier, divisor, rounding);
    if (result == INT64_MIN && value > 0)
        return INT64_MAX;
    return result;
}

// Counts the whole buffers the frame refers to, since that is the memory a cached clone keeps
// alive, padding included. A frame without counted buffers is estimated from its format and size
// instead, and a negative error code from that estimate becomes 0.
size_t PictureBytes(const AVFrame* picture)
{
    size_t bytes = 0;
    for (int i = 0; i < AV_NUM_DATA_POINTERS && picture->buf[i] != nullptr; i++)
        bytes += picture->buf[i]->size;
    if (bytes == 0)
        bytes = size_t(std::max(0, av_image_get_buffer_size(AVPixelFormat(picture->format),
            picture->width, picture->height, 1)));
    return bytes;
}

}  // namespace

// #pragma mark - FrameCache

FrameCache::FrameCache(size_t capacityBytes)
    :
    fBytes(0),
    fCapacity(capacityBytes)
{
}

FrameCache::~FrameCache()
{
    Clear();
}

// Returns a picture the cache still owns: a later Insert may evict and free it, so use it before
// decoding further. A hit moves the frame to the front of the use list. splice relinks the node
// without invalidating the iterator kept in the entry.
AVFrame* FrameCache::Find(int64_t frame)
{
    auto it = fEntries.find(frame);
    if (it == fEntries.end())
        return nullptr;
    fUses.splice(fUses.begin(), fUses, it->second.use);
    return it->second.picture;
}

// Unlike Find, this leaves the order of use as it is.
bool FrameCache::Contains(int64_t frame) const
{
    return fEntries.count(frame) != 0;
}

// Takes a reference of its own, so the caller still has to unref its frame. A frame number already
// present keeps its first picture, and a failed clone leaves the cache unchanged; the caller
// learns of neither and has to look with Find.
void FrameCache::Insert(int64_t frame, const AVFrame* picture)
{
    if (Contains(frame))
        return;
    // The clone shares the pixel buffers by reference count, so no picture data is copied for a
    // frame with counted buffers.
    AVFrame* copy = av_frame_clone(picture);
    if (copy == nullptr)
        return;
    fUses.push_front(frame);
    // The entry remembers its node in the use list, which lets Find move it without a search. The
    // size is stored too, so that eviction subtracts exactly what was added here.
    Entry entry{copy, PictureBytes(copy), fUses.begin()};
    fBytes += entry.bytes;
    fEntries.emplace(frame, entry);
    // The newest entry stays even when it alone exceeds the capacity.
    while (fBytes > fCapacity && fEntries.size() > 1) {
        // The back of the list is the picture unused for longest. With a capacity of 100 and three
        // entries of 40, the total of 120 is over the limit, so one is dropped and 80 remain. Map
        // entry, list node and byte count must go together.
        int64_t oldest = fUses.back();
        auto it = fEntries.find(oldest);
        fBytes -= it->second.bytes;
        av_frame_free(&it->second.picture);
        fEntries.erase(it);
        fUses.pop_back();
    }
}

// Frees the cache's references before the map forgets the pointers, and sets the byte count to 0
// so that later inserts are measured from an empty cache.
void FrameCache::Clear()
{
    for (auto& [frame, entry] : fEntries)
        av_frame_free(&entry.picture);
    fEntries.clear();
    fUses.clear();
    fBytes = 0;
}

// #pragma mark - MediaTrackBackend

MediaTrackBackend::MediaTrackBackend(MediaFileBackend* file, int stream, bool readAhead)
    :
    fStatus(B_NO_INIT),
    fStreamIndex(stream),
    fFormat(nullptr),
    fStream(nullptr),
    fParameters(nullptr),
    fKind(B_MEDIA_UNKNOWN_TYPE),
    fDecoder(nullptr),
    fDecoderStatus(B_NO_INIT),
    fNegotiated(false),
    fPacket(av_packet_alloc()),
    fFrame(av_frame_alloc()),
    fCurrent(0),
    fDecoderPositioned(false),
    fDecoderDrained(false),
    fSkipToKey(false),
    fDraining(false),
    fOutputsSinceReposition(0),
    fRepositionKey(0),
    fDecoderNext(0),
    fCache(kFrameCacheBytes),
    fScaler(nullptr),
    fScalerWidth(0),
    fScalerHeight(0),
    fScalerFormat(AV_PIX_FMT_NONE),
    fVideoAlpha(-1),
    fResampler(nullptr),
    fResamplerFormat(AV_SAMPLE_FMT_NONE),
    fResamplerRate(0),
    fSampleFormat(AV_SAMPLE_FMT_FLT),
    fChannels(0),
    fFrameBytes(0),
    fPendingOffset(0),
    fPendingStart(0),
    fAudioPositioned(false),
    fAudioEnd(false),
    fAudioPositionKnown(false),
    fAudioTarget(0),
    fAudioPreroll(0),
    fAudioSilentFrom(INT64_MAX),
    fFile(file),
    fReadsAhead(readAhead)
{
    // From here each early return leaves its reason in fStatus, which InitCheck reports. Members
    // not reached keep their null or empty values, and the destructor can free those as they are.
    const AVStream* probed = file != nullptr ? file->Stream(stream) : nullptr;
    if (probed == nullptr || fPacket == nullptr || fFrame == nullptr) {
        fStatus = probed == nullptr ? B_BAD_INDEX : B_NO_MEMORY;
        return;
    }
    // A copy of its own, so that the codec parameters do not depend on the file's probing context.
    fParameters = avcodec_parameters_alloc();
    if (fParameters == nullptr || avcodec_parameters_copy(fParameters, probed->codecpar) < 0) {
        fStatus = B_NO_MEMORY;
        return;
    }
    switch (fParameters->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            fKind = B_MEDIA_ENCODED_VIDEO;
            break;
        case AVMEDIA_TYPE_AUDIO:
            fKind = B_MEDIA_ENCODED_AUDIO;
            break;
        default:
            fKind = B_MEDIA_UNKNOWN_TYPE;
            break;
    }
    // The index supplies frame count, timestamps, keyframes and audio packet positions to nearly
    // everything below. It can still be empty after an early return above, which is why
    // CountFrames, CurrentTime and Duration test it.
    fIndex = file->IndexFor(stream);
    if (!fIndex) {
        fStatus = B_NO_MEMORY;
        return;
    }

    // The encoded format, from what the file's probing found.
    if (fKind == B_MEDIA_ENCODED_VIDEO) {
        fEncoded.type = B_MEDIA_ENCODED_VIDEO;
        media_encoded_video_format& v = fEncoded.u.encoded_video;
        v.output.field_rate = FieldRate(fIndex->frameRate);
        // The number of fields per frame: 1 for progressive or unstated field order, 2 for the
        // interlaced orders.
        v.output.interlace = (fParameters->field_order == AV_FIELD_PROGRESSIVE
                                 || fParameters->field_order == AV_FIELD_UNKNOWN)
            ? 1
            : 2;
        // The container's aspect ratio wins over the one in the codec parameters when it is set.
        AVRational aspect = probed->sample_aspect_ratio.num > 0 ? probed->sample_aspect_ratio
                                                                : fParameters->sample_aspect_ratio;
        // The format's fields have 16 bits, so the ratio is reduced to terms of at most 65535. An
        // unset ratio stays 1:1, and a term reduced to 0 is replaced by 1 below.
        int num = 1, den = 1;
        if (aspect.num > 0 && aspect.den > 0)
            av_reduce(&num, &den, aspect.num, aspect.den, UINT16_MAX);
        v.output.pixel_width_aspect = uint16(num > 0 ? num : 1);
        v.output.pixel_height_aspect = uint16(den > 0 ? den : 1);
        v.output.display.line_width = uint32(std::max(0, fParameters->width));
        v.output.display.line_count = uint32(std::max(0, fParameters->height));
        v.encoding = uint32(fParameters->codec_id);
        v.avg_bit_rate = float(fParameters->bit_rate);
        v.forward_history = int16(fParameters->video_delay);
        CopyName(v.codec_name, avcodec_get_name(fParameters->codec_id));
    } else if (fKind == B_MEDIA_ENCODED_AUDIO) {
        fEncoded.type = B_MEDIA_ENCODED_AUDIO;
        media_encoded_audio_format& a = fEncoded.u.encoded_audio;
        a.output.frame_rate = float(fParameters->sample_rate);
        a.output.channel_count = uint32(std::max(0, fParameters->ch_layout.nb_channels));
        a.output.format = media_raw_audio_format::B_AUDIO_FLOAT;
        a.output.byte_order = B_MEDIA_LITTLE_ENDIAN;
        a.output.channel_mask = ChannelMask(fParameters->ch_layout);
        a.encoding = uint32(fParameters->codec_id);
        a.bit_rate = float(fParameters->bit_rate);
        a.frame_size = size_t(std::max(0, fParameters->frame_size));
        CopyName(a.codec_name, avcodec_get_name(fParameters->codec_id));
    } else {
        // Such a track counts as initialised but gets no demuxer: fFormat and fStream stay null,
        // and DecodedFormat and SeekToFrame turn it away by its kind.
        fEncoded.type = B_MEDIA_UNKNOWN_TYPE;
        fStatus = B_OK;  // nothing to demux for this kit, but nothing wrong either
        return;
    }
    // Checked after fEncoded is filled in, so EncodedFormat can still describe a track whose index
    // could not be built.
    if (fIndex->status != B_OK) {
        fStatus = fIndex->status;
        return;
    }

    // Our own demuxer on the same file; the file's probing already found the parameters, so
    // stream probing is repeated only where streams appear while reading.
    int result = OpenInput(&fFormat, file->Path(), file->InputFormat());
    if (result < 0) {
        // Leaves nothing for the destructor's avformat_close_input to close.
        fFormat = nullptr;
        fStatus = StatusFromAv(result);
        return;
    }
    if ((fFormat->ctx_flags & AVFMTCTX_NOHEADER) || int(fFormat->nb_streams) <= stream) {
        result = FindStreamInfo(fFormat);
        if (result < 0 || int(fFormat->nb_streams) <= stream) {
            fStatus = B_MEDIA_BAD_FORMAT;
            return;
        }
    }
    // Taken only after the probing above, because a format without a header adds its streams while
    // packets are read.
    fStream = fFormat->streams[stream];
    // The demuxer is told to drop the other streams' packets. ReadPacket checks the stream index
    // all the same, since not every demuxer obeys discard.
    for (unsigned i = 0; i < fFormat->nb_streams; i++)
        fFormat->streams[i]->discard = int(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    fStatus = B_OK;
}

MediaTrackBackend::~MediaTrackBackend()
{
    // Must come before fLock is taken: ending the worker waits for it, and with the lock held here
    // the two would wait for each other.
    fReadAhead.reset();  // its worker takes fLock
    std::lock_guard<std::mutex> lock(fLock);
    fCache.Clear();
    sws_freeContext(fScaler);
    swr_free(&fResampler);
    avcodec_free_context(&fDecoder);
    avformat_close_input(&fFormat);
    avcodec_parameters_free(&fParameters);
    av_packet_free(&fPacket);
    av_frame_free(&fFrame);
}

status_t MediaTrackBackend::InitCheck() const
{
    std::lock_guard<std::mutex> lock(fLock);
    return fStatus;
}

status_t MediaTrackBackend::EncodedFormat(media_format* out) const
{
    if (out == nullptr)
        return B_BAD_VALUE;
    std::lock_guard<std::mutex> lock(fLock);
    *out = fEncoded;
    return B_OK;
}

// Opens the decoder on first use and remembers the outcome in fDecoderStatus, failures included,
// so a codec that cannot be opened is tried once per track. Needs fLock and a track whose
// constructor reached B_OK, since fStream is read.
status_t MediaTrackBackend::OpenDecoder()
{
    if (fDecoderStatus != B_NO_INIT)
        return fDecoderStatus;
    const AVCodec* codec = avcodec_find_decoder(fParameters->codec_id);
    if (codec == nullptr)
        return fDecoderStatus = B_MEDIA_NO_HANDLER;
    fDecoder = avcodec_alloc_context3(codec);
    if (fDecoder == nullptr)
        return fDecoderStatus = B_NO_MEMORY;
    if (avcodec_parameters_to_context(fDecoder, fParameters) < 0) {
        avcodec_free_context(&fDecoder);
        return fDecoderStatus = B_MEDIA_BAD_FORMAT;
    }
    // Tells the decoder in which unit packet timestamps count, which it needs for work of its own
    // such as adjusting times after dropping start-up samples.
    fDecoder->pkt_timebase = fStream->time_base;
    // Makes the decoder refuse larger pictures by itself. The size may change inside the stream,
    // where the check in NegotiateVideo no longer looks.
    fDecoder->max_pixels = kMaxPicturePixels;
    if (fKind == B_MEDIA_ENCODED_VIDEO) {
        fDecoder->thread_count = 0;  // one per core, as the library sees fit
        fDecoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    } else {
        fDecoder->thread_count = 1;
    }
    int result = avcodec_open2(fDecoder, codec, nullptr);
    if (result < 0) {
        avcodec_free_context(&fDecoder);
        return fDecoderStatus = B_MEDIA_NO_HANDLER;
    }
    return fDecoderStatus = B_OK;
}

// Takes the caller's wish and writes back the format on offer. The negotiators run under the lock
// taken here; ReadFrames gives B_NO_INIT until one of them has succeeded.
status_t MediaTrackBackend::DecodedFormat(media_format* inout)
{
    if (inout == nullptr)
        return B_BAD_VALUE;
    std::lock_guard<std::mutex> lock(fLock);
    if (fStatus != B_OK)
        return fStatus;
    if (fKind == B_MEDIA_ENCODED_VIDEO)
        return NegotiateVideo(inout);
    if (fKind == B_MEDIA_ENCODED_AUDIO)
        return NegotiateAudio(inout);
    return B_MEDIA_BAD_FORMAT;
}

// Answers from fVideoAlpha once known (-1 is not yet, 0 no, 1 yes). The decoder must be open: its
// pixel format is read when the parameters name none. If the first picture cannot be decoded
// either, the answer is no, and it is kept.
bool MediaTrackBackend::SourceHasAlpha()
{
    if (fVideoAlpha >= 0)
        return fVideoAlpha == 1;
    int format = fParameters->format != AV_PIX_FMT_NONE ? fParameters->format : fDecoder->pix_fmt;
    if (format == AV_PIX_FMT_NONE) {
        // Unknown until a picture is decoded: decode the first one (it stays cached).
        if (fIndex->frameCount > 0 && DecodeVideoUntil(0) == B_OK) {
            AVFrame* first = fCache.Find(0);
            if (first != nullptr)
                format = first->format;
        }
    }
    fVideoAlpha = FormatHasAlpha(format) ? 1 : 0;
    return fVideoAlpha == 1;
}

// Sizes come from the encoded format alone; the caller chooses just the colour space. On a refusal
// for colour space or size, *inout still receives the format on offer, so the caller can ask again
// with it, while fDecoded and fNegotiated keep their earlier state.
status_t MediaTrackBackend::NegotiateVideo(media_format* inout)
{
    if (inout->type != B_MEDIA_RAW_VIDEO && inout->type != B_MEDIA_UNKNOWN_TYPE
        && inout->type != B_MEDIA_ENCODED_VIDEO)
        return B_MEDIA_BAD_FORMAT;
    status_t status = OpenDecoder();
    if (status != B_OK)
        return status;
    // A size from a damaged header is refused before anything is decoded for it (the decoder
    // would allocate for it too) and before bytes_per_row, which it may overflow, is computed.
    const uint32 width = fEncoded.u.encoded_video.output.display.line_width;
    const uint32 height = fEncoded.u.encoded_video.output.display.line_count;
    const bool sane = width > 0 && height > 0 && width <= kMaxPictureSide
        && height <= kMaxPictureSide && uint64_t(width) * height * 4 <= kMaxPictureBytes
        && av_image_check_size(width, height, 0, nullptr) >= 0;
    bool alpha = sane && SourceHasAlpha();
    // B_NO_COLOR_SPACE leaves the choice to the track. B_RGB32 is accepted for every source,
    // B_RGBA32 just for one with alpha; another request is refused and answered with the offered
    // space.
    color_space requested = inout->u.raw_video.display.format;
    color_space offered = alpha ? B_RGBA32 : B_RGB32;
    bool accepted = requested == B_NO_COLOR_SPACE || requested == B_RGB32
        || (requested == B_RGBA32 && alpha);
    color_space space = accepted && requested != B_NO_COLOR_SPACE ? requested : offered;

    media_format decoded;
    decoded.type = B_MEDIA_RAW_VIDEO;
    media_raw_video_format& v = decoded.u.raw_video;
    v = fEncoded.u.encoded_video.output;
    // Without a stated rate, the average over the track is used: 250 frames lasting 10,000,000
    // microseconds give 250 * 1000000 / 10000000 = 25.
    if (v.field_rate <= 0 && TimeOfFrame(fIndex->frameCount) > 0 && fIndex->frameCount > 1)
        v.field_rate = float(double(fIndex->frameCount) * kMicroseconds
            / double(TimeOfFrame(fIndex->frameCount)));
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
    fNegotiated = true;
    return B_OK;
}

// Lets the caller choose between float and 16-bit samples and set the buffer size. Rate, channel
// count and byte order must be the track's own or 0 for no preference. As with video, a refused
// request gets the offered format back and changes nothing in the track.
status_t MediaTrackBackend::NegotiateAudio(media_format* inout)
{
    if (inout->type != B_MEDIA_RAW_AUDIO && inout->type != B_MEDIA_UNKNOWN_TYPE
        && inout->type != B_MEDIA_ENCODED_AUDIO)
        return B_MEDIA_BAD_FORMAT;
    status_t status = OpenDecoder();
    if (status != B_OK)
        return status;
    int rate = fParameters->sample_rate;
    int channels = fParameters->ch_layout.nb_channels;
    if (rate <= 0 || channels <= 0)
        return B_MEDIA_BAD_FORMAT;

    // The raw audio fields are read only when the caller's format is of that type; otherwise a
    // request of zeros stands for no wishes at all.
    const media_raw_audio_format asked = inout->type == B_MEDIA_RAW_AUDIO
        ? static_cast<const media_raw_audio_format&>(inout->u.raw_audio)
        : media_raw_audio_format{0, 0, 0, 0, 0};
    bool accepted = true;
    uint32 format = media_raw_audio_format::B_AUDIO_FLOAT;
    if (asked.format == media_raw_audio_format::B_AUDIO_SHORT)
        format = media_raw_audio_format::B_AUDIO_SHORT;
    else if (asked.format != 0 && asked.format != media_raw_audio_format::B_AUDIO_FLOAT)
        accepted = false;
    if (asked.frame_rate != 0 && asked.frame_rate != float(rate))
        accepted = false;
    if (asked.channel_count != 0 && asked.channel_count != uint32(channels))
        accepted = false;
    if (asked.byte_order != 0 && asked.byte_order != B_MEDIA_LITTLE_ENDIAN)
        accepted = false;
    // The masked bits of the format code are the size of one sample in bytes.
    int sampleBytes = int(format & media_raw_audio_format::B_AUDIO_SIZE_MASK);
    size_t frameBytes = size_t(sampleBytes) * size_t(channels);
    // Rounded down to whole sample frames: with 8 bytes per frame, 1003 becomes 1003 / 8 * 8 =
    // 1000. A request smaller than one frame, 0 included, gets kAudioBufferFrames frames.
    // ReadAudio relies on this to fill the buffer exactly.
    size_t bufferSize = asked.buffer_size >= frameBytes ? asked.buffer_size / frameBytes * frameBytes
                                                        : kAudioBufferFrames * frameBytes;

    media_format decoded;
    decoded.type = B_MEDIA_RAW_AUDIO;
    media_multi_audio_format& a = decoded.u.raw_audio;
    a.frame_rate = float(rate);
    a.channel_count = uint32(channels);
    a.format = format;
    a.byte_order = B_MEDIA_LITTLE_ENDIAN;
    a.buffer_size = bufferSize;
    a.channel_mask = ChannelMask(fParameters->ch_layout);
    *inout = decoded;
    if (!accepted)
        return B_MEDIA_BAD_FORMAT;

    AVSampleFormat sampleFormat
        = format == media_raw_audio_format::B_AUDIO_SHORT ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT;
    if (fNegotiated && sampleFormat != fSampleFormat) {
        // A different sample format: decode again from the current position.
        swr_free(&fResampler);
        // Samples already converted are in the old format and cannot be joined to new ones, so
        // they are dropped together with the resampler. Clearing fAudioPositioned makes the next
        // ReadAudio seek back to fCurrent.
        fResamplerFormat = AV_SAMPLE_FMT_NONE;
        fPending.clear();
        fPendingOffset = 0;
        fAudioPositioned = false;
    }
    fSampleFormat = sampleFormat;
    fChannels = channels;
    fFrameBytes = int(frameBytes);
    fDecoded = decoded;
    fNegotiated = true;
    if (fReadsAhead) {
        // The worker takes fLock: the old one ends without it.
        std::unique_ptr<AudioReadAhead> old = std::move(fReadAhead);
        // DecodedFormat's lock_guard owns fLock and will release it on return, so it has to be
        // locked again on each way out of this block. While it is open other threads may enter;
        // fReadAhead is already empty then, and ReadFrames goes to ReadAudio.
        fLock.unlock();
        old.reset();
        std::unique_ptr<AudioReadAhead> readAhead(new AudioReadAhead(fLock, fFile, fStreamIndex, decoded));
        fLock.lock();
        if (readAhead->InitCheck() == B_OK) {
            fReadAhead = std::move(readAhead);
            // The new worker has to start at the track's present position, which may lie anywhere
            // if the format is negotiated again midway.
            fReadAhead->Seek(fCurrent);
        } else {
            // A reader that did not start is destroyed without the lock, like the old one. The
            // track then reads through ReadAudio.
            fLock.unlock();
            readAhead.reset();
            fLock.lock();
        }
    }
    return B_OK;
}

// Checks state, then hands over to the video, read-ahead or direct audio path. *frameCount is 0
// unless one of them delivers. The lock is a unique_lock because the read-ahead path is given the
// lock itself.
status_t MediaTrackBackend::ReadFrames(void* buffer, int64* frameCount, media_header* header,
    media_decode_info* info)
{
    if (frameCount == nullptr)
        return B_BAD_VALUE;
    std::unique_lock<std::mutex> lock(fLock);
    *frameCount = 0;
    if (fStatus != B_OK)
        return fStatus;
    if (!fNegotiated)
        return B_NO_INIT;
    // A caller that passes a time_to_decode of 0 wants the video frame consumed but not shown:
    // ReadVideo then advances without decoding and needs no buffer.
    bool convert = info == nullptr || info->time_to_decode != 0;
    if (fKind == B_MEDIA_ENCODED_VIDEO)
        return ReadVideo(buffer, frameCount, header, convert);
    if (fReadAhead && buffer != nullptr)
        return fReadAhead->Read(lock, &fCurrent, fIndex->frameCount, buffer, frameCount, header);
    return ReadAudio(buffer, frameCount, header);
}

// #pragma mark - Positions and times

bigtime_t MediaTrackBackend::TimeOfFrame(int64_t frame) const
{
    // Gives the start of a frame in microseconds. Audio is computed from the sample rate, video
    // from the index's timestamps where there are any, else from the frame rate. A frame equal to
    // the count is valid and gives the end of the track, as Duration uses it.
    if (fKind == B_MEDIA_ENCODED_AUDIO) {
        int rate = fParameters->sample_rate;
        if (rate <= 0)
            return 0;
        // Rounded up, so that FrameAtTime(TimeOfFrame(n)) is n again.
        return RescaleSaturated(frame, kMicroseconds, rate, AV_ROUND_UP);
    }
    const std::vector<int64_t>& pts = fIndex->framePts;
    int64_t count = fIndex->frameCount;
    // Counted from startPts, so that the track's time begins at 0 even where the file's timestamps
    // do not.
    if (!pts.empty() && frame >= 0 && frame < count)
        return av_rescale_q(pts[size_t(frame)] - fIndex->startPts, fIndex->timeBase,
            {1, int(kMicroseconds)});
    AVRational rate = fIndex->frameRate;
    if (!pts.empty() && frame >= count && count > 0) {
        // The end of the last frame.
        bigtime_t last = TimeOfFrame(count - 1);
        // The last frame has no successor to show its length, so one period is added. At 25 frames
        // per second that is 1000000 * 1 / 25 = 40000. Without a rate, the average distance of the
        // frames before it serves, and a single frame gets 0.
        bigtime_t period = rate.num > 0
            ? av_rescale(kMicroseconds, rate.den, rate.num)
            : count > 1 ? last / (count - 1)
                        : 0;
        return last + period * (frame - count + 1);
    }
    if (rate.num <= 0)
        return 0;
    return av_rescale(frame, kMicroseconds * rate.den, rate.num);
}

// The opposite of TimeOfFrame: the last frame starting at or before the time, or with atOrAfter
// the first one starting at or after it. The result is limited to 0 and count - 1, and an empty
// track gives 0.
int64_t MediaTrackBackend::FrameAtTime(bigtime_t time, bool atOrAfter) const
{
    int64_t count = fIndex->frameCount;
    if (count <= 0)
        return 0;
    if (time <= 0)
        return 0;
    if (fKind == B_MEDIA_ENCODED_AUDIO) {
        // At 44100 Hz a time of 30 microseconds is 1.32 sample frames: frame 2 with atOrAfter,
        // else frame 1. A result too large for the type saturates and is then cut to the last
        // frame.
        int64_t frame = RescaleSaturated(time, fParameters->sample_rate, kMicroseconds,
            atOrAfter ? AV_ROUND_UP : AV_ROUND_DOWN);
        return std::min(frame, count - 1);
    }
    // Binary search over the frames' times, which ascend.
    int64_t low = 0, high = count - 1;
    if (atOrAfter) {
        // When even the last frame starts too early there is no match, and the last frame is
        // returned.
        if (TimeOfFrame(high) < time)
            return high;
        while (low < high) {
            int64_t mid = low + (high - low) / 2;
            if (TimeOfFrame(mid) >= time)
                high = mid;
            else
                low = mid + 1;
        }
        return low;
    }
    while (low < high) {
        // The middle is rounded up here because low = mid must make progress. With low 3 and high
        // 4, rounding down would give 3 again and the loop would not end.
        int64_t mid = low + (high - low + 1) / 2;
        if (TimeOfFrame(mid) <= time)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

// Returns an index into the key lists, not a frame number. With keyframes 0, 12 and 24, frame 15
// finds 24 at index 2 and so returns 1. A frame before the first keyframe gives 0 as well. Callers
// use the result as a subscript, so the lists need at least one entry.
size_t MediaTrackBackend::KeyAtOrBefore(int64_t frame) const
{
    const std::vector<int64_t>& keys = fIndex->keyFrames;
    auto it = std::upper_bound(keys.begin(), keys.end(), frame);
    return it == keys.begin() ? 0 : size_t(it - keys.begin() - 1);
}

// Moves the position and reports where it landed in *frame. Audio reaches the requested sample;
// video goes to a keyframe. Backward is the rule, also when both direction flags are given.
status_t MediaTrackBackend::SeekToFrame(int64* frame, int32 flags)
{
    if (frame == nullptr)
        return B_BAD_VALUE;
    std::lock_guard<std::mutex> lock(fLock);
    if (fStatus != B_OK)
        return fStatus;
    int64_t count = fIndex->frameCount;
    if (count <= 0 || (fKind != B_MEDIA_ENCODED_VIDEO && fKind != B_MEDIA_ENCODED_AUDIO)) {
        *frame = 0;
        return B_MEDIA_BAD_FORMAT;
    }
    // Out-of-range requests are not errors: a negative one goes to frame 0, one past the end to
    // the last frame.
    int64_t target = std::clamp<int64_t>(*frame, 0, count - 1);
    int64_t reached = target;
    if (fKind == B_MEDIA_ENCODED_VIDEO) {
        const std::vector<int64_t>& keys = fIndex->keyFrames;
        bool forward = (flags & B_MEDIA_SEEK_CLOSEST_FORWARD)
            && !(flags & B_MEDIA_SEEK_CLOSEST_BACKWARD);
        if (forward) {
            // With keyframes 0, 12 and 24, a target of 13 goes forward to 24. After the last
            // keyframe there is none ahead, so a target of 30 goes back to 24.
            auto it = std::lower_bound(keys.begin(), keys.end(), target);
            reached = it != keys.end() ? *it : keys.back();
        } else {
            reached = keys[KeyAtOrBefore(target)];
        }
    }
    // Only the position moves: the decoder is repositioned when a frame that is not cached
    // is actually needed.
    fCurrent = reached;
    // The worker has its own place in the stream and must be told, or buffers read ahead for the
    // old position would be the next ones.
    if (fReadAhead)
        fReadAhead->Seek(reached);
    *frame = reached;
    return B_OK;
}

status_t MediaTrackBackend::SeekToTime(bigtime_t* time, int32 flags)
{
    if (time == nullptr)
        return B_BAD_VALUE;
    // The lock is held in two separate stretches because SeekToFrame takes it itself and a
    // std::mutex cannot be locked twice by one thread.
    int64 frame;
    {
        std::lock_guard<std::mutex> lock(fLock);
        if (fStatus != B_OK)
            return fStatus;
        bool forward = (flags & B_MEDIA_SEEK_CLOSEST_FORWARD)
            && !(flags & B_MEDIA_SEEK_CLOSEST_BACKWARD);
        // The search goes in the same direction as the seek. Rounding the time down first could
        // let a forward seek settle on a keyframe that starts before the time asked for.
        frame = FrameAtTime(*time, forward);
    }
    // Another thread may seek in between; the frame written back is still one that this
    // seek reached.
    status_t status = SeekToFrame(&frame, flags);
    std::lock_guard<std::mutex> lock(fLock);
    *time = TimeOfFrame(frame);
    return status;
}

int64 MediaTrackBackend::CurrentFrame() const
{
    std::lock_guard<std::mutex> lock(fLock);
    return fCurrent;
}

int64 MediaTrackBackend::CountFrames() const
{
    std::lock_guard<std::mutex> lock(fLock);
    return fIndex ? fIndex->frameCount : 0;
}

bigtime_t MediaTrackBackend::CurrentTime() const
{
    std::lock_guard<std::mutex> lock(fLock);
    if (!fIndex)
        return 0;
    return TimeOfFrame(fCurrent);
}

bigtime_t MediaTrackBackend::Duration() const
{
    std::lock_guard<std::mutex> lock(fLock);
    if (!fIndex || fIndex->frameCount <= 0)
        return 0;
    // The frame after the last one starts where the last one ends, so this includes the last
    // frame's own length.
    return TimeOfFrame(fIndex->frameCount);
}

// #pragma mark - Demuxing

status_t MediaTrackBackend::ReadPacket(AVPacket* packet)
{
    // Returns the next packet of this track. On B_OK the packet holds a reference that the caller
    // must unref; packets of other streams are released here, as av_read_frame expects an empty
    // packet each time.
    for (;;) {
        int result = av_read_frame(fFormat, packet);
        if (result == AVERROR(EAGAIN))
            continue;
        if (result < 0)
            return StatusFromAv(result);
        if (packet->stream_index == fStreamIndex)
            return B_OK;
        av_packet_unref(packet);
    }
}

// #pragma mark - Video

status_t MediaTrackBackend::RepositionVideo(size_t key)
{
    const StreamIndex& index = *fIndex;
    // Discards pictures and references from the old position. It also ends draining: a decoder
    // that has been sent the null packet takes no more input until flushed.
    avcodec_flush_buffers(fDecoder);
    int result = -1;
    // Byte positions are tried first where the index asks for them; a negative one means none is
    // known for this keyframe. The timestamp seek is the next choice.
    if (index.seekByBytes && index.keyBytePos[key] >= 0)
        result = av_seek_frame(fFormat, -1, index.keyBytePos[key], AVSEEK_FLAG_BYTE);
    if (result < 0)
        result = av_seek_frame(fFormat, fStreamIndex, index.keySeekTs[key], AVSEEK_FLAG_BACKWARD);
    // Decoding from the first keyframe takes longer but still reaches the frame. The nested call
    // cannot recurse again, as its key is 0.
    if (result < 0 && key != 0)
        return RepositionVideo(0);
    if (result < 0)
        result = av_seek_frame(fFormat, -1, 0, AVSEEK_FLAG_BYTE);
    // The state is set as though the seek reached the keyframe. fRepositionKey is the bound below
    // which DecodeVideoUntil discards pictures, and fDecoderNext is the number IdentifyVideo falls
    // back on when there are no timestamps.
    fRepositionKey = index.keyFrames[key];
    fDecoderNext = fRepositionKey;
    fDecoderPositioned = true;
    fDecoderDrained = false;
    fDraining = false;
    // The demuxer may land between keyframes, so DecodeVideoUntil drops packets until one is
    // marked as a key.
    fSkipToKey = true;
    fOutputsSinceReposition = 0;
    return result < 0 ? StatusFromAv(result) : B_OK;
}

// Finds a decoded picture's frame number by its timestamp, which also holds when damaged frames
// are missing in between. -1 means it belongs to no known frame; DecodeVideoUntil discards such a
// picture because -1 lies below fRepositionKey.
int64_t MediaTrackBackend::IdentifyVideo(const AVFrame* picture)
{
    const std::vector<int64_t>& pts = fIndex->framePts;
    int64_t ts = picture->pts != AV_NOPTS_VALUE ? picture->pts : picture->best_effort_timestamp;
    if (pts.empty() || ts == AV_NOPTS_VALUE)
        return fDecoderNext;  // counted from the keyframe decoding started at
    // If not found exactly, the iterator stands at the first later timestamp, so the two
    // candidates below are that one and the one before it. At either end of the list the missing
    // neighbour is represented by end() and skipped.
    auto it = std::lower_bound(pts.begin(), pts.end(), ts);
    if (it != pts.end() && *it == ts)
        return int64_t(it - pts.begin());
    // Not exact: the nearest frame, if within half the gap to its neighbour.
    int64_t best = -1;
    int64_t bestDistance = INT64_MAX;
    for (auto candidate : {it, it == pts.begin() ? pts.end() : it - 1}) {
        if (candidate == pts.end())
            continue;
        int64_t distance = *candidate > ts ? *candidate - ts : ts - *candidate;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = int64_t(candidate - pts.begin());
        }
    }
    if (best < 0)
        return -1;
    // With timestamps 0, 40 and 80, a picture at 43 is 3 away from frame 1 and the gap is 40; 6 <
    // 40, so it is frame 1. At 60 the distance is 20, and 40 < 40 fails: it could be either
    // neighbour, so -1 is returned.
    int64_t gap = INT64_MAX;
    if (best > 0)
        gap = std::min(gap, pts[size_t(best)] - pts[size_t(best - 1)]);
    if (best + 1 < int64_t(pts.size()))
        gap = std::min(gap, pts[size_t(best + 1)] - pts[size_t(best)]);
    return bestDistance * 2 < gap ? best : -1;
}

// Decodes until the given frame comes out and leaves each numbered picture on the way in the
// cache, where ReadVideo fetches it. B_OK means the frame itself was reached; on an error earlier
// pictures of the group may still be cached for use in its place.
status_t MediaTrackBackend::DecodeVideoUntil(int64_t frame)
{
    // Take keyframes 0 and 100. With the decoder at 50, frame 60 is decoded forward. Frame 120
    // lies beyond the next keyframe and 70 frames away, so decoding restarts at 100. From 99,
    // frame 101 is 2 away and is decoded forward across the keyframe.
    size_t key = KeyAtOrBefore(frame);
    bool forward = fDecoderPositioned && !fDecoderDrained && fDecoderNext <= frame
        && (fDecoderNext >= fIndex->keyFrames[key] || frame - fDecoderNext <= kForwardDecodeFrames);
    if (!forward)
        RepositionVideo(key);
    int attempts = 0;
    for (;;) {
        int result = avcodec_receive_frame(fDecoder, fFrame);
        if (result == 0) {
            int64_t number = IdentifyVideo(fFrame);
            // Pictures before the keyframe decoding started at (leading pictures of an open
            // group) may lack their references: never keep them.
            if (number < fRepositionKey || number >= fIndex->frameCount) {
                av_frame_unref(fFrame);
                continue;
            }
            fOutputsSinceReposition++;
            // Follows the number found rather than adding one, so a gap in the output does not
            // shift the numbers counted after it.
            fDecoderNext = number + 1;
            fCache.Insert(number, fFrame);
            av_frame_unref(fFrame);
            if (number == frame)
                return B_OK;
            if (number > frame) {
                // The seek landed after the frame: start at an earlier keyframe.
                if (fOutputsSinceReposition == 1 && key > 0 && attempts < kRepositionAttempts) {
                    // Only the first picture after a seek shows that the landing was too late. If
                    // earlier pictures came out before this one, the decoder has passed over the
                    // frame, and decoding again would give the same result.
                    attempts++;
                    key--;
                    RepositionVideo(key);
                    continue;
                }
                return B_MEDIA_BAD_FORMAT;
            }
            continue;
        }
        if (result == AVERROR(EAGAIN)) {
            if (fDraining)
                return B_LAST_BUFFER_ERROR;
            status_t status = ReadPacket(fPacket);
            if (status != B_OK) {
                // The end of the stream (or an unreadable rest): let the decoder finish.
                fDraining = true;
                avcodec_send_packet(fDecoder, nullptr);
                continue;
            }
            // Without its keyframe such a packet refers to pictures the flushed decoder does not
            // have.
            if (fSkipToKey && !(fPacket->flags & AV_PKT_FLAG_KEY)) {
                av_packet_unref(fPacket);
                continue;
            }
            fSkipToKey = false;
            // A packet the decoder rejects is skipped; the next ones may still decode.
            avcodec_send_packet(fDecoder, fPacket);
            av_packet_unref(fPacket);
            continue;
        }
        if (result == AVERROR_EOF) {
            // No more pictures can come without a flush. The flag makes the next call reposition,
            // even for a frame that seems to lie ahead.
            fDecoderDrained = true;
            return B_LAST_BUFFER_ERROR;
        }
        return StatusFromAv(result);
    }
}

// Writes the picture as packed 32-bit rows into a buffer of bytes_per_row times line_count bytes,
// scaled to the negotiated size where the stream's own size differs. The scaler is kept between
// calls and rebuilt when the source's size or format changes.
status_t MediaTrackBackend::ConvertPicture(const AVFrame* picture, uint8_t* destination)
{
    const media_video_display_info& display = fDecoded.u.raw_video.display;
    int width = int(display.line_width), height = int(display.line_count);
    if (fScaler == nullptr || fScalerWidth != picture->width || fScalerHeight != picture->height
        || fScalerFormat != picture->format) {
        sws_freeContext(fScaler);
        fScaler = sws_alloc_context();
        if (fScaler == nullptr)
            return B_NO_MEMORY;
        // hardware_concurrency may return 0 when it cannot tell, so it is raised to 1 first. A
        // picture 1920 wide on a machine with 4 threads uses 4.
        int threads = width >= kThreadedConversionWidth
            ? int(std::min<unsigned>(kMaxConversionThreads,
                std::max(1u, std::thread::hardware_concurrency())))
            : 1;
        // The options have to be set before sws_init_context, which builds the scaler from them.
        av_opt_set_int(fScaler, "srcw", picture->width, 0);
        av_opt_set_int(fScaler, "srch", picture->height, 0);
        av_opt_set_int(fScaler, "src_format", WithoutRangeFlavour(picture->format), 0);
        av_opt_set_int(fScaler, "dstw", width, 0);
        av_opt_set_int(fScaler, "dsth", height, 0);
        // B_RGB32's unused byte is written as 255 too, as picture code expects.
        av_opt_set_int(fScaler, "dst_format", AV_PIX_FMT_BGRA, 0);
        av_opt_set_int(fScaler, "sws_flags", SWS_BICUBIC, 0);
        av_opt_set_int(fScaler, "threads", threads, 0);
        if (sws_init_context(fScaler, nullptr, nullptr) < 0) {
            sws_freeContext(fScaler);
            // Cleared so that the next picture tries again and the destructor does not free the
            // context twice.
            fScaler = nullptr;
            return B_MEDIA_BAD_FORMAT;
        }
        // The input side gets the picture's matrix and range, the output side full range.
        // Brightness stays 0, while contrast and saturation are 1.0 in 16.16 fixed point, which is
        // 1 << 16.
        const int* coefficients = sws_getCoefficients(SwsColorspace(picture));
        sws_setColorspaceDetails(fScaler, coefficients, IsFullRange(picture) ? 1 : 0,
            sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        fScalerWidth = picture->width;
        fScalerHeight = picture->height;
        fScalerFormat = picture->format;
    }
    // The output is one packed plane, so the other three pointers and strides stay empty.
    uint8_t* planes[4] = {destination, nullptr, nullptr, nullptr};
    int strides[4] = {int(display.bytes_per_row), 0, 0, 0};
    int lines = sws_scale(fScaler, picture->data, picture->linesize, 0, picture->height, planes,
        strides);
    return lines > 0 ? B_OK : B_MEDIA_BAD_FORMAT;
}

status_t MediaTrackBackend::ReadVideo(void* buffer, int64* frameCount, media_header* header,
    bool convert)
{
    // Delivers one frame at fCurrent and moves past it. Cached pictures are used first, then the
    // decoder, then the nearest earlier picture of the same group.
    int64_t frame = fCurrent;
    if (frame >= fIndex->frameCount)
        return B_LAST_BUFFER_ERROR;
    bool keyframe = std::binary_search(fIndex->keyFrames.begin(), fIndex->keyFrames.end(), frame);
    if (convert) {
        if (buffer == nullptr)
            return B_BAD_VALUE;
        AVFrame* picture = fCache.Find(frame);
        status_t status = B_OK;
        // Frames that failed before are remembered in fUndeliverable; a repeated read of one goes
        // straight to the substitute below instead of decoding its group again.
        if (picture == nullptr && fUndeliverable.count(frame) == 0) {
            status = DecodeVideoUntil(frame);
            picture = fCache.Find(frame);
            if (picture == nullptr) {
                // Keeps the set from growing without end on a badly damaged file. Emptying it
                // costs no more than another attempt at those frames.
                if (fUndeliverable.size() >= kUndeliverableFrames)
                    fUndeliverable.clear();
                fUndeliverable.insert(frame);
            }
        }
        if (picture == nullptr) {
            // A frame the decoder did not produce (damaged data): show the nearest earlier
            // picture instead, as a player would.
            int64_t key = fIndex->keyFrames[KeyAtOrBefore(frame)];
            for (int64_t earlier = frame - 1; earlier >= key && picture == nullptr; earlier--)
                picture = fCache.Find(earlier);
            if (picture == nullptr) {
                // The position moves on even though the read fails, so that a caller who keeps
                // reading gets past the damage.
                fCurrent = frame + 1;
                return status != B_OK && status != B_LAST_BUFFER_ERROR ? status
                                                                        : B_MEDIA_BAD_FORMAT;
            }
        }
        status = ConvertPicture(picture, static_cast<uint8_t*>(buffer));
        if (status != B_OK)
            return status;
    }
    // A frame consumed unshown costs nothing now: it is decoded when a later frame needs it.
    fCurrent = frame + 1;
    *frameCount = 1;
    if (header != nullptr) {
        *header = media_header();
        header->type = B_MEDIA_RAW_VIDEO;
        // A frame that was skipped unshown wrote nothing to the buffer, so its size is 0.
        header->size_used = convert ? size_t(fDecoded.u.raw_video.display.bytes_per_row)
                * fDecoded.u.raw_video.display.line_count
                                    : 0;
        header->start_time = TimeOfFrame(frame);
        header->frame = frame;
        header->u.raw_video.field_sequence = uint32(frame);
        header->u.raw_video.keyframe = keyframe;
    }
    return B_OK;
}

// #pragma mark - Audio

int64_t MediaTrackBackend::AudioPositionOfFrame(int64_t pts, int64_t frameSamples) const
{
    // Converts a decoded frame's timestamp to a sample position in the track. Without a packet
    // table this is plain arithmetic from startPts; otherwise the last packet at or before the
    // timestamp supplies the position.
    AVRational samples = {1, fParameters->sample_rate};
    const std::vector<AudioPacketPosition>& packets = fIndex->audioPackets;
    if (packets.empty())
        return av_rescale_q(pts - fIndex->startPts, fIndex->timeBase, samples);
    auto it = std::upper_bound(packets.begin(), packets.end(), pts,
        [](int64_t value, const AudioPacketPosition& p) { return value < p.pts; });
    // Before the first packet, the distance to it is subtracted, so the result can lie before the
    // track's first sample.
    if (it == packets.begin())
        return packets.front().position
            - av_rescale_q(packets.front().pts - pts, fIndex->timeBase, samples);
    --it;
    // The packet's own timestamp is exact, the frame's may be moved by dropped priming
    // samples or rounded. Decoders drop leading samples only (and not always alike: after a
    // flush, some drop their start-up delay again), so a frame of one packet ends where the
    // packet's output ends.
    if (frameSamples > 0 && frameSamples <= it->samples + it->skipped)
        return it->position + it->samples - frameSamples;
    // Reached by frames longer than the packet's output. An offset below half the packet's samples
    // is taken as a moved or rounded timestamp and ignored; a larger one is added.
    int64_t offset = av_rescale_q(pts - it->pts, fIndex->timeBase, samples) - it->skipped;
    return offset * 2 < it->samples ? it->position : it->position + offset;
}

// The position just after the last decoded sample. 4096 bytes with an offset of 1024 and 8 bytes
// per frame hold 384 sample frames, so the end is fPendingStart + 384. Needs a negotiated format,
// as fFrameBytes is the divisor.
int64_t MediaTrackBackend::PendingEnd() const
{
    return fPendingStart + int64_t((fPending.size() - fPendingOffset) / size_t(fFrameBytes));
}

// Seeks so that decoding starts the preroll before the position, and clears what was decoded
// elsewhere. Where it really landed is known only after the first frame is decoded; ReadAudio
// checks that and calls again with a higher attempt if needed.
status_t MediaTrackBackend::RepositionAudio(int64_t position, int attempt)
{
    int rate = fParameters->sample_rate;
    int64_t base = std::max<int64_t>(
        av_rescale(kAudioPrerollMicroseconds, rate, kMicroseconds), 2 * fParameters->seek_preroll);
    // Shifting by 2 * attempt multiplies by 4 each time. At 48000 Hz the base is 12000 samples,
    // unless twice the codec's own preroll is more; attempts 0 to 3 then go back 12000, 48000,
    // 192000 and 768000.
    int64_t preroll = IsLosslessIntraAudio(fParameters->codec_id) ? 0 : base << (2 * attempt);
    // May lie before the first sample: the seek then lands on the first packet.
    int64_t target = position - preroll;
    const std::vector<AudioPacketPosition>& packets = fIndex->audioPackets;
    int64_t ts;
    if (!packets.empty()) {
        auto it = std::upper_bound(packets.begin(), packets.end(), target,
            [](int64_t value, const AudioPacketPosition& p) { return value < p.position; });
        // The last packet that starts at or before the target, so that the seek aims at a real
        // packet's timestamp.
        ts = it == packets.begin() ? packets.front().pts : (it - 1)->pts;
    } else {
        ts = fIndex->startPts + av_rescale_q(target, {1, rate}, fIndex->timeBase);
    }
    avcodec_flush_buffers(fDecoder);
    // With ts as the upper limit the seek may land earlier but should not land later. The calls
    // after it are fallbacks for demuxers that refuse it, ending with the start of the file.
    int result = avformat_seek_file(fFormat, fStreamIndex, INT64_MIN, ts, ts, 0);
    if (result < 0)
        result = av_seek_frame(fFormat, fStreamIndex, ts, AVSEEK_FLAG_BACKWARD);
    if (result < 0)
        result = av_seek_frame(fFormat, fStreamIndex, ts, 0);
    if (result < 0)
        result = av_seek_frame(fFormat, -1, 0, AVSEEK_FLAG_BYTE);
    fPending.clear();
    fPendingOffset = 0;
    // The position must be found afresh from the first frame decoded; fAudioTarget stands in for
    // it if that frame has no timestamp.
    fAudioPositionKnown = false;
    fAudioPositioned = true;
    fAudioEnd = false;
    fDraining = false;
    fAudioTarget = position;
    fAudioPreroll = preroll;
    // INT64_MAX means no silent stretch is known. Suppose a read at 1000 finds its first sample at
    // 4000: ReadAudio sets this to 1000. The next read at 1500 then counts as a continuation,
    // since min(4000, 1000) <= 1500, and no new seek is made.
    fAudioSilentFrom = INT64_MAX;
    return StatusFromAv(result);
}

// Adds one decoded frame, converted to the negotiated format, to the end of fPending, feeding
// packets until the decoder gives one. fAudioEnd is set once the decoder is drained.
status_t MediaTrackBackend::DecodeAudioPacket()
{
    for (;;) {
        int result = avcodec_receive_frame(fDecoder, fFrame);
        if (result == 0) {
            if (fFrame->nb_samples <= 0) {
                av_frame_unref(fFrame);
                continue;
            }
            // Just the first frame after a repositioning is placed by its timestamp. Later samples
            // are appended and their position follows from counting, so rounded timestamps cannot
            // open gaps between frames.
            if (!fAudioPositionKnown) {
                int64_t ts = fFrame->pts != AV_NOPTS_VALUE ? fFrame->pts
                                                           : fFrame->best_effort_timestamp;
                fPendingStart = ts != AV_NOPTS_VALUE ? AudioPositionOfFrame(ts, fFrame->nb_samples)
                                                     : fAudioTarget;
                fAudioPositionKnown = true;
            }
            // The output has the same layout as the frame, so a different channel count would not
            // fit fFrameBytes.
            if (fFrame->ch_layout.nb_channels != fChannels || fFrame->sample_rate <= 0) {
                av_frame_unref(fFrame);
                return B_MEDIA_BAD_FORMAT;
            }
            // A stream may change its sample format or rate midway: convert from whatever
            // each frame holds to the negotiated format and rate.
            if (fResampler == nullptr || fResamplerFormat != fFrame->format
                || fResamplerRate != fFrame->sample_rate) {
                swr_free(&fResampler);
                if (swr_alloc_set_opts2(&fResampler, &fFrame->ch_layout, fSampleFormat,
                        fParameters->sample_rate, &fFrame->ch_layout,
                        AVSampleFormat(fFrame->format), fFrame->sample_rate, 0, nullptr)
                        < 0
                    || swr_init(fResampler) < 0) {
                    swr_free(&fResampler);
                    av_frame_unref(fFrame);
                    return B_MEDIA_BAD_FORMAT;
                }
                fResamplerFormat = fFrame->format;
                fResamplerRate = fFrame->sample_rate;
            }
            // An upper bound that includes samples the resampler still holds. The buffer is grown
            // to it, then cut back to the number really converted; a failed conversion adds
            // nothing.
            int capacity = swr_get_out_samples(fResampler, fFrame->nb_samples);
            if (capacity <= 0) {
                av_frame_unref(fFrame);
                continue;
            }
            size_t old = fPending.size();
            fPending.resize(old + size_t(capacity) * size_t(fFrameBytes));
            // Taken after the resize, which may move the data.
            uint8_t* out = fPending.data() + old;
            int converted = swr_convert(fResampler, &out, capacity,
                const_cast<const uint8_t**>(fFrame->extended_data), fFrame->nb_samples);
            fPending.resize(old + size_t(std::max(converted, 0)) * size_t(fFrameBytes));
            av_frame_unref(fFrame);
            return B_OK;
        }
        if (result == AVERROR(EAGAIN)) {
            if (fDraining)
                return B_LAST_BUFFER_ERROR;
            if (ReadPacket(fPacket) != B_OK) {
                fDraining = true;
                avcodec_send_packet(fDecoder, nullptr);
                continue;
            }
            avcodec_send_packet(fDecoder, fPacket);
            av_packet_unref(fPacket);
            continue;
        }
        if (result == AVERROR_EOF) {
            fAudioEnd = true;
            return B_LAST_BUFFER_ERROR;
        }
        return StatusFromAv(result);
    }
}

// Fills one buffer from fCurrent: it continues or repositions the decoder, decodes until the range
// is covered or nothing more comes, then copies what it has over silence. Missing samples are not
// an error, so the timing of later audio holds. Past the end, the buffer is cleared and
// B_LAST_BUFFER_ERROR returned.
status_t MediaTrackBackend::ReadAudio(void* buffer, int64* frameCount, media_header* header)
{
    size_t bufferSize = fDecoded.u.raw_audio.buffer_size;
    int64_t bufferFrames = int64_t(bufferSize / size_t(fFrameBytes));
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int64_t count = fIndex->frameCount;
    if (fCurrent >= count) {
        if (out != nullptr)
            std::memset(out, 0, bufferSize);
        return B_LAST_BUFFER_ERROR;
    }
    if (out == nullptr)
        return B_BAD_VALUE;
    int64_t start = fCurrent;
    // The last buffer of a track may be short; the rest of it is left as silence and *frameCount
    // gives the real number.
    int64_t want = std::min(bufferFrames, count - start);

    // Decode forward from where the decoder is, or reposition it.
    bool continues = fAudioPositioned && fAudioPositionKnown
        && std::min(fPendingStart, fAudioSilentFrom) <= start
        && start - PendingEnd() <= kAudioForwardFrames;
    if (!continues)
        RepositionAudio(start, 0);
    int attempt = 0;
    // A landing needs checking only after a seek, and not before the first frame has shown where
    // it is.
    bool checkLanding = !continues;
    int64_t lastLanding = -1;
    for (;;) {
        if (checkLanding && fAudioPositionKnown) {
            checkLanding = false;
            // Demuxers without an index for this stream may land closer to the target than
            // asked, leaving a lossy decoder too little to settle on. When seeking earlier
            // brings the first sample to the same place again, the packets before it do not
            // decode (or the stream starts there): a further attempt would only decode them
            // again.
            int64_t first = fIndex->audioPackets.empty() ? 0 : fIndex->audioPackets.front().position;
            // For a read at 100000 with a preroll of 12000, samples must begin at 88000 or before.
            // A landing at 95000 is too close, so a seek further back follows. If that gives 95000
            // again, it equals lastLanding and decoding goes on from there.
            bool settled = fPendingStart <= std::max(start - fAudioPreroll, first)
                || fPendingStart == lastLanding;
            lastLanding = fPendingStart;
            if (!settled && attempt < kRepositionAttempts) {
                // The seek landed after the target, or too close before it: seek earlier.
                RepositionAudio(start, ++attempt);
                checkLanding = true;
                continue;
            }
        }
        // Drop what lies before the read.
        if (fAudioPositionKnown && fPendingStart < start) {
            // With samples from 1000 to 3000 pending and a read at 2500, 1500 are dropped. For a
            // read at 5000 the whole 2000 go, fPendingStart becomes 3000, and the loop decodes on
            // towards the read.
            int64_t drop = std::min(start - fPendingStart, PendingEnd() - fPendingStart);
            // The offset moves instead of the bytes; the storage is emptied once the offset
            // reaches its end.
            fPendingOffset += size_t(drop) * size_t(fFrameBytes);
            fPendingStart += drop;
            if (fPendingOffset == fPending.size()) {
                fPending.clear();
                fPendingOffset = 0;
            }
        }
        if (fAudioPositionKnown && PendingEnd() >= start + want)
            break;
        if (fAudioEnd || DecodeAudioPacket() != B_OK)
            break;
    }

    // Copy [start, start + want); silence where nothing was decoded.
    size_t frameBytes = size_t(fFrameBytes);
    // Clearing the whole buffer first makes gaps before, after or instead of decoded samples
    // silent without separate cases.
    std::memset(out, 0, bufferSize);
    if (fAudioPositionKnown) {
        // The overlap of the read with the pending samples. These may begin after start when the
        // first packets did not decode, or end before start + want at the end of the stream.
        int64_t from = std::max(start, fPendingStart);
        int64_t to = std::min(start + want, PendingEnd());
        if (to > from)
            std::memcpy(out + size_t(from - start) * frameBytes,
                fPending.data() + fPendingOffset + size_t(from - fPendingStart) * frameBytes,
                size_t(to - from) * frameBytes);
    }
    // Where nothing decoded, later reads there are silence too: they continue from here instead
    // of repositioning and decoding the same packets again for every buffer.
    if (fAudioEnd && (!fAudioPositionKnown || PendingEnd() <= start + want)) {
        // The decoder has given all it will (audio that never decodes, or a container that
        // states more samples than it holds): silence up to the end of the track.
        fPending.clear();
        fPendingOffset = 0;
        // An empty buffer placed at the next read's start: that read passes the test for
        // continuing, finds fAudioEnd set, and returns silence without touching the decoder. A
        // seek to an earlier position still repositions, as it lies before fPendingStart.
        fPendingStart = start + want;
        fAudioPositionKnown = true;
        fAudioSilentFrom = INT64_MAX;
    } else if (fAudioPositionKnown && fPendingStart > start) {
        // Decoding from before the read gave nothing until a later sample.
        fAudioSilentFrom = std::min(fAudioSilentFrom, start);
    }
    // The copied samples stay in fPending and are dropped by the next read, so a second read from
    // the same start can be served without decoding again.
    fCurrent = start + want;
    *frameCount = want;
    if (header != nullptr) {
        *header = media_header();
        header->type = B_MEDIA_RAW_AUDIO;
        header->size_used = size_t(want) * frameBytes;
        header->start_time = TimeOfFrame(start);
        header->frame = start;
        header->u.raw_audio.frame_count = want;
    }
    return B_OK;
}

}  // namespace BPrivate
