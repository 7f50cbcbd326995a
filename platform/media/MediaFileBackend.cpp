// The probed file: opening and probing with bounded work, and the choice of how each stream's
// frames are indexed (the container's own index, else one packet pass).
#include "MediaFileBackend.h"

#include "AudioPacketScan.h"
#include "FfmpegError.h"
#include "MovIndex.h"
#include "PresentationOrder.h"
#include "VideoPacketScan.h"

extern "C" {
#include <libavutil/avutil.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace BPrivate {

namespace {

// Option dictionaries handed to libavformat, freed when they go (a call that takes them
// leaves in each the options it did not use).
class Dictionaries {
public:
    explicit Dictionaries(size_t count) : fEntries(count, nullptr) {}
    ~Dictionaries()
    {
        for (AVDictionary*& entries : fEntries)
            av_dict_free(&entries);
    }
    Dictionaries(const Dictionaries&) = delete;
    Dictionaries& operator=(const Dictionaries&) = delete;

    AVDictionary** Data() { return fEntries.empty() ? nullptr : fEntries.data(); }
    std::vector<AVDictionary*>& Entries() { return fEntries; }

private:
    std::vector<AVDictionary*> fEntries;
};

// A demuxer of its own on path, probed; null when it cannot be opened or probed.
InputPtr OpenProbed(const std::string& path, const AVInputFormat* format)
{
    AVFormatContext* context = nullptr;
    if (OpenInput(&context, path, format) < 0)
        return nullptr;
    InputPtr input(context);
    if (FindStreamInfo(input.get()) < 0)
        return nullptr;
    return input;
}

bool FormatIs(const AVInputFormat* format, const char* name)
{
    if (format == nullptr || format->name == nullptr)
        return false;
    size_t length = std::strlen(name);
    for (const char* p = format->name; *p != '\0';) {
        const char* end = std::strchr(p, ',');
        size_t n = end ? size_t(end - p) : std::strlen(p);
        if (n == length && std::strncmp(p, name, n) == 0)
            return true;
        if (end == nullptr)
            break;
        p = end + 1;
    }
    return false;
}

// Frames per second as the container states it; {0, 1} when unknown.
AVRational FrameRate(AVFormatContext* context, AVStream* st)
{
    AVRational rate = av_guess_frame_rate(context, st, nullptr);
    return rate.num > 0 && rate.den > 0 ? rate : AVRational{0, 1};
}

// MOV/MP4: the sample tables list every sample.
bool IsMovFamily(const AVInputFormat* format)
{
    return FormatIs(format, "mov") || FormatIs(format, "mp4");
}

// Containers whose stream duration is exact in samples.
bool AudioDurationIsExact(const AVInputFormat* format)
{
    return IsMovFamily(format) || FormatIs(format, "wav") || FormatIs(format, "w64")
        || FormatIs(format, "aiff") || FormatIs(format, "flac");
}

// Reads the packets of a video stream again in a demuxer of its own, to identify each by its
// contents and read its picture header: only streams whose packets lack times need that, so
// the first pass spends nothing on it. False when the packets read differ from the first
// pass's.
bool ReadPictureHeaders(const std::string& path, const AVInputFormat* format, int stream,
    std::vector<VideoPacket>* packets)
{
    InputPtr context = OpenProbed(path, format);
    if (!context || int(context->nb_streams) <= stream)
        return false;
    for (unsigned i = 0; i < context->nb_streams; i++)
        context->streams[i]->discard = int(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    PictureHeaders headers(context->streams[stream]->codecpar);
    PacketPtr packet(av_packet_alloc());
    size_t count = 0;
    bool same = packet != nullptr;
    while (same && av_read_frame(context.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
            same = count < packets->size() && (*packets)[count].pos == packet->pos;
            if (same) {
                VideoPacket& p = (*packets)[count++];
                p.contents = PacketKey(packet.get());
                headers.Read(packet.get(), &p);
            }
        }
        av_packet_unref(packet.get());
    }
    return same && count == packets->size();
}

}  // namespace

// Opens path for probing with bounded work. Only the file protocol is allowed, so that a
// playlist cannot make the demuxer open network addresses.
int OpenInput(AVFormatContext** context, const std::string& path, const AVInputFormat* format)
{
    Dictionaries options(1);
    av_dict_set_int(options.Data(), "probesize", kProbeSizeBytes, 0);
    av_dict_set_int(options.Data(), "analyzeduration", kAnalyzeDurationMicroseconds, 0);
    av_dict_set(options.Data(), "protocol_whitelist", "file", 0);
    std::string url = "file:" + path;
    return avformat_open_input(context, url.c_str(), format, options.Data());
}

// Probing decodes the first pictures of a stream; a damaged header may claim a size that the
// decoder would allocate (and clear) before it finds the data wrong.
int FindStreamInfo(AVFormatContext* context)
{
    Dictionaries options(context->nb_streams);
    for (AVDictionary*& streamOptions : options.Entries())
        av_dict_set_int(&streamOptions, "max_pixels", kMaxPicturePixels, 0);
    return avformat_find_stream_info(context, options.Data());
}

MediaFileBackend::MediaFileBackend(const char* path)
    :
    fStatus(B_NO_INIT),
    fPath(path != nullptr ? path : ""),
    fContextRead(false)
{
    // FFmpeg's warnings about damaged input mean nothing to the user; errors still show.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    if (fPath.empty()) {
        fStatus = B_BAD_VALUE;
        return;
    }
    struct stat info;
    if (stat(fPath.c_str(), &info) != 0) {
        fStatus = StatusFromAv(AVERROR(errno));
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        fStatus = B_BAD_VALUE;
        return;
    }
    if (access(fPath.c_str(), R_OK) != 0) {
        fStatus = B_PERMISSION_DENIED;
        return;
    }
    if (info.st_size == 0) {
        fStatus = B_MEDIA_BAD_FORMAT;
        return;
    }

    AVFormatContext* context = nullptr;
    int result = OpenInput(&context, fPath, nullptr);
    if (result < 0) {
        status_t status = StatusFromAv(result);
        fStatus = status == B_ENTRY_NOT_FOUND || status == B_PERMISSION_DENIED
                || status == B_NO_MEMORY
            ? status
            : B_MEDIA_BAD_FORMAT;
        return;
    }
    fContext.reset(context);
    result = FindStreamInfo(fContext.get());
    if (result < 0 || fContext->nb_streams == 0) {
        fContext.reset();
        fStatus = B_MEDIA_BAD_FORMAT;
        return;
    }
    fIndexes.resize(fContext->nb_streams);
    fStatus = B_OK;
}

// Streams found by probing. Some containers (MPEG-TS) may reveal more while packets are
// read; those are not tracks of this file.
int32 MediaFileBackend::CountStreams() const
{
    return int32(fIndexes.size());
}

const AVInputFormat* MediaFileBackend::InputFormat() const
{
    return fContext ? fContext->iformat : nullptr;
}

const AVStream* MediaFileBackend::Stream(int index) const
{
    if (!fContext || index < 0 || index >= int(fIndexes.size()))
        return nullptr;
    return fContext->streams[index];
}

std::shared_ptr<const StreamIndex> MediaFileBackend::IndexFor(int stream)
{
    if (!fContext || stream < 0 || stream >= int(fIndexes.size()))
        return nullptr;
    if (fIndexes[stream])
        return fIndexes[stream];
    AVStream* st = fContext->streams[stream];
    AVMediaType type = st->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
        auto index = std::make_shared<StreamIndex>();
        index->status = B_OK;
        index->timeBase = st->time_base;
        fIndexes[stream] = index;
        return index;
    }
    BuildFromContainerIndex(stream);
    if (!fIndexes[stream])
        BuildByScanning();
    return fIndexes[stream];
}

void MediaFileBackend::BuildFromContainerIndex(int stream)
{
    AVStream* st = fContext->streams[stream];
    const AVCodecParameters* par = st->codecpar;

    if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        if (!AudioDurationIsExact(fContext->iformat) || st->duration == AV_NOPTS_VALUE
            || par->sample_rate <= 0 || st->time_base.num != 1
            || st->time_base.den != par->sample_rate)
            return;
        auto index = std::make_shared<StreamIndex>();
        index->timeBase = st->time_base;
        index->startPts = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        index->frameCount = st->duration;
        index->status = index->frameCount > 0 ? B_OK : B_MEDIA_BAD_FORMAT;
        fIndexes[stream] = index;
        return;
    }

    if (!IsMovFamily(fContext->iformat))
        return;
    const AVRational frameRate = FrameRate(fContext.get(), st);
    StreamIndex index;
    MovSampleTables tables;
    std::vector<MovSample> samples;
    FileBytes file(fPath);
    if (st->id > 0 && ReadMovSampleTables(file, uint32_t(st->id), &tables)
        && SamplesFromTables(st, tables, &samples)) {
        // Every sample's presentation time, from the tables; checked on the first packets.
        fContextRead = true;
        if (!AlignOnFirstPackets(fContext.get(), stream, &samples)
            || !IndexFromSamples(samples, st->time_base, frameRate, &index))
            return;
    } else {
        // No sample tables to read: predicted from the demuxer's index, checked likewise.
        if (!PredictMovIndex(st, frameRate, &index))
            return;
        fContextRead = true;
        if (!FirstPacketsAgree(fContext.get(), stream, index))
            return;
    }
    fIndexes[stream] = std::make_shared<StreamIndex>(std::move(index));
}

void MediaFileBackend::BuildByScanning()
{
    AVFormatContext* context = fContext.get();
    InputPtr fresh;
    if (fContextRead) {
        // Start from a fresh demuxer rather than trusting a seek back to the start.
        fresh = OpenProbed(fPath, fContext->iformat);
        if (!fresh || fresh->nb_streams < fIndexes.size()) {
            for (auto& index : fIndexes) {
                if (!index) {
                    auto failed = std::make_shared<StreamIndex>();
                    failed->status = B_MEDIA_BAD_FORMAT;
                    index = failed;
                }
            }
            return;
        }
        context = fresh.get();
    }
    fContextRead = true;

    // One scan for each stream still without an index; the demuxer drops the others' packets.
    const size_t streams = fIndexes.size();
    std::vector<std::unique_ptr<VideoPacketScan>> video(streams);
    std::vector<std::unique_ptr<AudioPacketScan>> audio(streams);
    for (size_t i = 0; i < streams; i++) {
        AVStream* st = context->streams[i];
        AVMediaType type = st->codecpar->codec_type;
        if (!fIndexes[i] && type == AVMEDIA_TYPE_VIDEO) {
            video[i] = std::make_unique<VideoPacketScan>(VideoPacketScan::Stream{st->time_base,
                st->codecpar->codec_id, st->codecpar->video_delay, FrameRate(context, st),
                context->iformat->flags});
        } else if (!fIndexes[i] && type == AVMEDIA_TYPE_AUDIO) {
            audio[i] = std::make_unique<AudioPacketScan>(st->codecpar, st->time_base,
                st->start_time);
        }
        st->discard = video[i] || audio[i] ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }

    // Demux only: timestamps, flags and sizes; nothing is decoded.
    PacketPtr packet(av_packet_alloc());
    while (packet && av_read_frame(context, packet.get()) >= 0) {
        int s = packet->stream_index;
        if (s >= 0 && size_t(s) < streams) {
            if (video[s])
                video[s]->Add(packet.get());
            else if (audio[s])
                audio[s]->Add(packet.get());
        }
        av_packet_unref(packet.get());
    }

    for (size_t s = 0; s < streams; s++) {
        if (audio[s]) {
            fIndexes[s] = std::make_shared<StreamIndex>(audio[s]->Index());
        } else if (video[s]) {
            StreamIndex index;
            bool numbered = false;
            if (video[s]->OrdersByHeaders()) {
                std::vector<VideoPacket> packets = video[s]->Packets();
                numbered = ReadPictureHeaders(fPath, context->iformat, int(s), &packets)
                    && video[s]->IndexByContents(packets, &index);
            }
            fIndexes[s] = std::make_shared<StreamIndex>(numbered ? std::move(index)
                                                                 : video[s]->Index());
        }
    }
    if (!fresh) {
        for (unsigned i = 0; i < context->nb_streams; i++)
            context->streams[i]->discard = AVDISCARD_DEFAULT;
    }
}

}  // namespace BPrivate
