// The probed file: opening and probing with bounded work, and the choice of how each stream's
// frames are indexed (the container's own index, else one packet pass).
#include <track/MediaFileBackend.h>

#include <index/BackgroundIndex.h>
#include <common/FfmpegError.h>
#include <common/FfmpegLog.h>
#include <index/IndexBuilders.h>
#include <index/MovIndex.h>

extern "C" {
#include <libavutil/avutil.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

// Frames per second as the container states it; {0, 1} when unknown.
AVRational FrameRate(AVFormatContext* context, AVStream* st)
{
    AVRational rate = av_guess_frame_rate(context, st, nullptr);
    return rate.num > 0 && rate.den > 0 ? rate : AVRational{0, 1};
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
    fFileBytes(0),
    fFormat(nullptr),
    fContextRead(false)
{
    SetUpFfmpegLog();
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
    fFileBytes = int64_t(info.st_size);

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
    fFormat = fContext->iformat;
    for (unsigned i = 0; i < fContext->nb_streams; i++) {
        AVStream* st = fContext->streams[i];
        ProbedStream probed{CodecParametersPtr(avcodec_parameters_alloc()), st->time_base,
            st->start_time, st->duration, st->sample_aspect_ratio, FrameRate(fContext.get(), st)};
        if (!probed.parameters || avcodec_parameters_copy(probed.parameters.get(), st->codecpar) < 0) {
            fContext.reset();
            fStatus = B_NO_MEMORY;
            return;
        }
        // The stream's own duration, else the file's.
        if (probed.duration == AV_NOPTS_VALUE && fContext->duration != AV_NOPTS_VALUE)
            probed.duration = av_rescale_q(fContext->duration, AV_TIME_BASE_Q, st->time_base);
        fStreams.push_back(std::move(probed));
    }
    fIndexes.resize(fContext->nb_streams);
    fStatus = B_OK;
}

MediaFileBackend::~MediaFileBackend() = default;

// Streams found by probing. Some containers (MPEG-TS) may reveal more while packets are
// read; those are not tracks of this file.
int32 MediaFileBackend::CountStreams() const
{
    return int32(fIndexes.size());
}

const ProbedStream* MediaFileBackend::Stream(int index) const
{
    if (fStatus != B_OK || index < 0 || index >= int(fStreams.size()))
        return nullptr;
    return &fStreams[size_t(index)];
}

std::shared_ptr<const StreamIndex> MediaFileBackend::IndexFor(int stream)
{
    if (fStatus != B_OK || stream < 0 || stream >= int(fIndexes.size()))
        return nullptr;
    if (fIndexes[stream])
        return fIndexes[stream];
    const ProbedStream& probed = fStreams[size_t(stream)];
    AVMediaType type = probed.parameters->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
        auto index = std::make_shared<StreamIndex>();
        index->status = B_OK;
        index->timeBase = probed.timeBase;
        index->Finish();
        fIndexes[stream] = index;
        return index;
    }
    switch (IndexBuilderFor(fFormat != nullptr ? fFormat->name : nullptr,
        type == AVMEDIA_TYPE_AUDIO)) {
        case IndexBuilder::kAudioDuration:
            BuildFromAudioDuration(stream);
            break;
        case IndexBuilder::kMovSamples:
            BuildFromMovSamples(stream);
            break;
        case IndexBuilder::kPacketScan:
            break;
    }
    if (!fIndexes[stream])
        BuildByScanning();
    return fIndexes[stream];
}

void MediaFileBackend::BuildFromAudioDuration(int stream)
{
    const ProbedStream& probed = fStreams[size_t(stream)];
    const AVCodecParameters* par = probed.parameters.get();
    if (probed.duration == AV_NOPTS_VALUE || par->sample_rate <= 0 || probed.timeBase.num != 1
        || probed.timeBase.den != par->sample_rate)
        return;
    auto index = std::make_shared<StreamIndex>();
    index->audio = true;
    index->timeBase = probed.timeBase;
    index->startPts = probed.startTime != AV_NOPTS_VALUE ? probed.startTime : 0;
    index->SetAudioFrames(probed.duration);
    index->status = probed.duration > 0 ? B_OK : B_MEDIA_BAD_FORMAT;
    index->Finish();
    fIndexes[stream] = index;
}

void MediaFileBackend::BuildFromMovSamples(int stream)
{
    // Its demuxer is not read by a background pass.
    if (!fContext)
        return;
    const ProbedStream& probed = fStreams[size_t(stream)];
    AVStream* st = fContext->streams[stream];
    auto index = std::make_shared<StreamIndex>();
    MovSampleTables tables;
    std::vector<MovSample> samples;
    FileBytes file(fPath);
    if (st->id > 0 && ReadMovSampleTables(file, uint32_t(st->id), &tables)
        && SamplesFromTables(st, tables, &samples)) {
        // Every sample's presentation time, from the tables; checked on the first packets.
        fContextRead = true;
        if (!AlignOnFirstPackets(fContext.get(), stream, &samples)
            || !IndexFromSamples(samples, st->time_base, probed.frameRate, index.get()))
            return;
    } else {
        // No sample tables to read: predicted from the demuxer's index, checked likewise.
        if (!PredictMovIndex(st, probed.frameRate, index.get()))
            return;
        fContextRead = true;
        if (!FirstPacketsAgree(fContext.get(), stream, *index))
            return;
    }
    fIndexes[stream] = index;
}

void MediaFileBackend::FailUnindexed()
{
    for (auto& index : fIndexes) {
        if (!index) {
            auto failed = std::make_shared<StreamIndex>();
            failed->status = B_MEDIA_BAD_FORMAT;
            failed->Finish();
            index = failed;
        }
    }
}

void MediaFileBackend::BuildByScanning()
{
    InputPtr context;
    if (fContextRead || !fContext) {
        // Start from a fresh demuxer rather than trusting a seek back to the start.
        context = OpenProbed(fPath, fFormat);
        if (!context || context->nb_streams < fIndexes.size()) {
            FailUnindexed();
            return;
        }
    } else {
        // The probing demuxer goes on from its first packet; the pass has it to itself.
        context = std::move(fContext);
    }
    fContextRead = true;

    // One pass for every stream still without an index; the demuxer drops the others' packets.
    std::vector<BackgroundIndex::Stream> streams;
    for (size_t i = 0; i < fIndexes.size(); i++) {
        const ProbedStream& probed = fStreams[i];
        const AVCodecParameters* par = probed.parameters.get();
        const AVMediaType type = par->codec_type;
        if (fIndexes[i] || (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO))
            continue;
        // What the container claims, in frames, for the estimate of the count until the pass
        // is done.
        const AVRational frames = type == AVMEDIA_TYPE_VIDEO ? probed.frameRate
                                                              : AVRational{par->sample_rate, 1};
        const int64_t claimed = probed.duration != AV_NOPTS_VALUE && probed.duration > 0
                && frames.num > 0
            ? av_rescale_q(probed.duration, probed.timeBase, av_inv_q(frames))
            : -1;
        auto index = std::make_shared<StreamIndex>();
        streams.push_back({int(i), index, par, probed.timeBase, probed.startTime,
            probed.frameRate, claimed});
        fIndexes[i] = index;
    }
    fBackground = std::make_unique<BackgroundIndex>(std::move(context), fPath, fFileBytes,
        std::move(streams));
    if (!fBackground->Start())
        fBackground.reset();
    FailUnindexed();
}

}  // namespace BPrivate
