// BMediaTrack's back end: the lock at the track's boundary, the stream's encoded format, and
// positions by frame and time; decoding is the video or audio back end's.
#include <track/MediaTrackBackend.h>

#include <track/AudioReadAhead.h>
#include <track/AudioTrackBackend.h>
#include <index/IndexStatistics.h>
#include <track/VideoTrackBackend.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace BPrivate {

namespace {

void CopyName(char* destination, const char* name)
{
    std::strncpy(destination, name != nullptr ? name : "", kMediaCodecNameLength - 1);
    destination[kMediaCodecNameLength - 1] = '\0';
}

// Frames per second as a float; 0 when unknown. NTSC-style rates (n * 1000 / 1001) are
// given as their conventional decimal value (29.97, 23.976, 59.94), which timing code that
// works with the float expects.
float FieldRate(AVRational rate)
{
    if (rate.num <= 0 || rate.den <= 0)
        return 0;
    double value = av_q2d(rate);
    if (rate.den == 1001)
        return float(std::round(value * 1000) / 1000);
    return float(value);
}

}  // namespace

MediaTrackBackend::MediaTrackBackend(MediaFileBackend* file, int stream)
    :
    fStatus(B_NO_INIT),
    fKind(B_MEDIA_UNKNOWN_TYPE),
    fIndex(std::make_unique<FrameIndex>(nullptr, false, 0)),
    fFile(file),
    fStream(stream),
    fNegotiated(false),
    fCurrent(0)
{
    const ProbedStream* probed = file != nullptr ? file->Stream(stream) : nullptr;
    if (probed == nullptr) {
        fStatus = B_BAD_INDEX;
        return;
    }
    fParameters.reset(avcodec_parameters_alloc());
    if (!fParameters || avcodec_parameters_copy(fParameters.get(), probed->parameters.get()) < 0) {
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
    std::shared_ptr<const StreamIndex> index = file->IndexFor(stream);
    if (!index) {
        fStatus = B_NO_MEMORY;
        return;
    }
    fIndex = std::make_unique<FrameIndex>(index, fKind == B_MEDIA_ENCODED_AUDIO,
        fParameters->sample_rate);

    // The encoded format, from what the file's probing found.
    if (fKind == B_MEDIA_ENCODED_VIDEO) {
        fEncoded.type = B_MEDIA_ENCODED_VIDEO;
        media_encoded_video_format& v = fEncoded.u.encoded_video;
        v.output.field_rate = FieldRate(index->frameRate);
        v.output.interlace = (fParameters->field_order == AV_FIELD_PROGRESSIVE
                                 || fParameters->field_order == AV_FIELD_UNKNOWN)
            ? 1
            : 2;
        AVRational aspect = probed->sampleAspectRatio.num > 0 ? probed->sampleAspectRatio
                                                              : fParameters->sample_aspect_ratio;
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
        fEncoded.type = B_MEDIA_UNKNOWN_TYPE;
        fStatus = B_OK;  // nothing to demux for this kit, but nothing wrong either
        return;
    }
    if (index->status != B_OK) {
        fStatus = index->status;
        return;
    }

    // Our own demuxer on the same file.
    auto decoder = std::make_unique<StreamDecoder>(file->Path(), file->InputFormat(), stream);
    if (decoder->InitCheck() != B_OK) {
        fStatus = decoder->InitCheck();
        return;
    }
    if (fKind == B_MEDIA_ENCODED_VIDEO) {
        fVideo = std::make_unique<VideoTrackBackend>(std::move(decoder),
            [path = file->Path(), format = file->InputFormat(), stream] {
                return std::make_unique<StreamDecoder>(path, format, stream);
            },
            fParameters.get(), *fIndex, fEncoded);
    } else {
        fAudio = std::make_unique<AudioTrackBackend>(std::move(decoder), fParameters.get(),
            *fIndex);
    }
    fStatus = B_OK;
}

MediaTrackBackend::~MediaTrackBackend()
{
    // Nothing waits for the file's index any more: a read or a decode worker that does gives up.
    CancelWaits();
    std::lock_guard<std::mutex> lock(fLock);
    fReadAhead.reset();
    fVideo.reset();
    fAudio.reset();
}

status_t MediaTrackBackend::InitCheck() const
{
    return fStatus;
}

status_t MediaTrackBackend::EncodedFormat(media_format* out) const
{
    if (out == nullptr)
        return B_BAD_VALUE;
    *out = fEncoded;
    return B_OK;
}

status_t MediaTrackBackend::DecodedFormat(media_format* inout)
{
    if (inout == nullptr)
        return B_BAD_VALUE;
    if (fStatus != B_OK)
        return fStatus;
    std::lock_guard<std::mutex> lock(fLock);
    status_t status = B_MEDIA_BAD_FORMAT;
    if (fVideo)
        status = fVideo->Negotiate(inout);
    else if (fAudio)
        status = fAudio->Negotiate(inout);
    if (status == B_OK)
        fNegotiated = true;
    if (status != B_OK || !fAudio)
        return status;
    // A new format: the read-ahead of the old one ends, and one for this format starts, on a
    // demuxer and decoder of its own.
    fReadAhead.reset();
    auto readAhead = std::make_unique<AudioReadAhead>(
        std::make_unique<StreamDecoder>(fFile->Path(), fFile->InputFormat(), fStream),
        fParameters.get(), *fIndex, *inout);
    if (readAhead->InitCheck() == B_OK) {
        fReadAhead = std::move(readAhead);
        fReadAhead->Seek(fCurrent);
    }
    return status;
}

status_t MediaTrackBackend::ReadFrames(void* buffer, int64* frameCount, media_header* header,
    media_decode_info* info)
{
    if (frameCount == nullptr)
        return B_BAD_VALUE;
    std::lock_guard<std::mutex> lock(fLock);
    *frameCount = 0;
    if (fStatus != B_OK)
        return fStatus;
    if (!fNegotiated)
        return B_NO_INIT;
    const bool complete = fIndex->Complete();
    status_t status;
    if (fReadAhead && buffer != nullptr) {
        status = fReadAhead->Read(&fCurrent, fIndex->Count(), buffer, frameCount, header);
    } else if (fVideo) {
        int64_t current = fCurrent;
        // A frame past the indexed part is read once the index has it; past the end, there is
        // none.
        if (!fIndex->Reaches(current))
            return B_LAST_BUFFER_ERROR;
        bool convert = info == nullptr || info->time_to_decode != 0;
        status = fVideo->Read(&current, buffer, header, convert);
        if (status == B_OK)
            *frameCount = 1;
        fCurrent = current;
    } else {
        int64_t current = fCurrent;
        int64_t count = 0;
        status = fAudio->Read(&current, buffer, &count, header);
        *frameCount = count;
        fCurrent = current;
    }
    if (status == B_OK && !complete)
        CountReadBeforeComplete();
    return status;
}

// #pragma mark - Positions and times

status_t MediaTrackBackend::SeekToFrame(int64* frame, int32 flags)
{
    if (frame == nullptr)
        return B_BAD_VALUE;
    if (fStatus != B_OK)
        return fStatus;
    int64_t count = fIndex->Count();
    if (count <= 0 || (fKind != B_MEDIA_ENCODED_VIDEO && fKind != B_MEDIA_ENCODED_AUDIO)) {
        *frame = 0;
        return B_MEDIA_BAD_FORMAT;
    }
    int64_t target = std::clamp<int64_t>(*frame, 0, count - 1);
    int64_t reached = target;
    const bool backward = flags & B_MEDIA_SEEK_CLOSEST_BACKWARD;
    const bool forward = (flags & B_MEDIA_SEEK_CLOSEST_FORWARD) && !backward;
    if (fKind == B_MEDIA_ENCODED_VIDEO) {
        // A frame past the indexed part is waited for; past the end there is none: the last.
        if (!fIndex->Reaches(target))
            target = std::max<int64_t>(0, fIndex->Known() - 1);
        if (forward)
            reached = fIndex->KeyFrameAtOrAfter(target);
        else if (backward)
            reached = fIndex->KeyFrame(fIndex->KeyAtOrBefore(target));
        else
            reached = target;
    }
    std::lock_guard<std::mutex> lock(fLock);
    if (fVideo && fNegotiated && !forward && !backward) {
        // Exactly on the frame: decoded now, from its keyframe, so that the track lands on a
        // frame that decodes and the next read only delivers it.
        reached = fVideo->Land(target);
    } else if (fVideo) {
        // Only the position moves: the decoder is repositioned when a frame that is not
        // cached is actually needed.
        fVideo->Moved(reached);
    }
    fCurrent = reached;
    if (fReadAhead)
        fReadAhead->Seek(reached);
    *frame = reached;
    return B_OK;
}

status_t MediaTrackBackend::SeekToTime(bigtime_t* time, int32 flags)
{
    if (time == nullptr)
        return B_BAD_VALUE;
    if (fStatus != B_OK)
        return fStatus;
    bool forward = (flags & B_MEDIA_SEEK_CLOSEST_FORWARD)
        && !(flags & B_MEDIA_SEEK_CLOSEST_BACKWARD);
    int64 frame = fIndex->FrameAtTime(*time, forward);
    status_t status = SeekToFrame(&frame, flags);
    *time = fIndex->TimeOfFrame(frame);
    return status;
}

int64 MediaTrackBackend::CurrentFrame() const
{
    return fCurrent;
}

int64 MediaTrackBackend::CountFrames() const
{
    return fIndex->Count();
}

bigtime_t MediaTrackBackend::CurrentTime() const
{
    return fIndex->TimeOfFrame(fCurrent);
}

void MediaTrackBackend::CancelWaits()
{
    fIndex->CancelWaits();
}

void MediaTrackBackend::InUse()
{
    fIndex->Wanted();
}

bigtime_t MediaTrackBackend::Duration() const
{
    int64_t count = fIndex->Count();
    if (count <= 0)
        return 0;
    return fIndex->TimeOfFrame(count);
}

}  // namespace BPrivate
