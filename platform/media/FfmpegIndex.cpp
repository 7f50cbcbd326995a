// The probed file and the frame index of its streams.
#include "MediaTrackBackend.h"

#include "FfmpegError.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/crc.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace BPrivate {

namespace {

// Packets of one stream read to check that the container's index predicts their timestamps.
constexpr int kIndexCheckPackets = 32;
// Upper bound of all packets read for that check.
constexpr int kIndexCheckPacketsTotal = 512;
// Bytes at the start and at the end of a video packet that identify it, with its size.
constexpr int kPacketKeyHeadBytes = 512;
constexpr int kPacketKeyTailBytes = 64;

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

bool IsMpegVideo(AVCodecID id)
{
    return id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO;
}

// MOV/MP4: the demuxer's index lists every sample.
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

}  // namespace

bool PictureSizeFitsData(const StreamIndex& index, AVCodecID codec, uint32 width, uint32 height)
{
    if (!IsMpegVideo(codec) || index.largestPacketBytes <= 0)
        return true;
    constexpr uint64_t kMacroblockSide = 16;
    constexpr uint64_t kBitsPerByte = 8;
    const uint64_t macroblocks = (uint64_t(width) + kMacroblockSide - 1) / kMacroblockSide
        * ((uint64_t(height) + kMacroblockSide - 1) / kMacroblockSide);
    return uint64_t(index.largestPacketBytes) * kBitsPerByte >= macroblocks;
}

// Opens path for probing with bounded work. Only the file protocol is allowed, so that a
// playlist cannot make the demuxer open network addresses.
int OpenInput(AVFormatContext** context, const std::string& path, const AVInputFormat* format)
{
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "probesize", kProbeSizeBytes, 0);
    av_dict_set_int(&options, "analyzeduration", kAnalyzeDurationMicroseconds, 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    std::string url = "file:" + path;
    int result = avformat_open_input(context, url.c_str(), format, &options);
    av_dict_free(&options);
    return result;
}

// Probing decodes the first pictures of a stream; a damaged header may claim a size that the
// decoder would allocate (and clear) before it finds the data wrong.
int FindStreamInfo(AVFormatContext* context)
{
    std::vector<AVDictionary*> options(context->nb_streams, nullptr);
    for (AVDictionary*& streamOptions : options)
        av_dict_set_int(&streamOptions, "max_pixels", kMaxPicturePixels, 0);
    int result = avformat_find_stream_info(context, options.empty() ? nullptr : options.data());
    for (AVDictionary*& streamOptions : options)
        av_dict_free(&streamOptions);
    return result;
}

MediaFileBackend::MediaFileBackend(const char* path)
    :
    fStatus(B_NO_INIT),
    fPath(path != nullptr ? path : ""),
    fContext(nullptr),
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

    int result = OpenInput(&fContext, fPath, nullptr);
    if (result < 0) {
        fContext = nullptr;
        status_t status = StatusFromAv(result);
        fStatus = status == B_ENTRY_NOT_FOUND || status == B_PERMISSION_DENIED
                || status == B_NO_MEMORY
            ? status
            : B_MEDIA_BAD_FORMAT;
        return;
    }
    result = FindStreamInfo(fContext);
    if (result < 0 || fContext->nb_streams == 0) {
        avformat_close_input(&fContext);
        fStatus = B_MEDIA_BAD_FORMAT;
        return;
    }
    fIndexes.resize(fContext->nb_streams);
    fStatus = B_OK;
}

MediaFileBackend::~MediaFileBackend()
{
    avformat_close_input(&fContext);
}

// Streams found by probing. Some containers (MPEG-TS) may reveal more while packets are
// read; those are not tracks of this file.
int32 MediaFileBackend::CountStreams() const
{
    return int32(fIndexes.size());
}

const AVInputFormat* MediaFileBackend::InputFormat() const
{
    return fContext != nullptr ? fContext->iformat : nullptr;
}

const AVStream* MediaFileBackend::Stream(int index) const
{
    if (fContext == nullptr || index < 0 || index >= int(fIndexes.size()))
        return nullptr;
    return fContext->streams[index];
}

std::shared_ptr<const StreamIndex> MediaFileBackend::IndexFor(int stream)
{
    if (fContext == nullptr || stream < 0 || stream >= int(fIndexes.size()))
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
    auto index = std::make_shared<StreamIndex>();
    index->timeBase = st->time_base;

    if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        if (!AudioDurationIsExact(fContext->iformat) || st->duration == AV_NOPTS_VALUE
            || par->sample_rate <= 0 || st->time_base.num != 1
            || st->time_base.den != par->sample_rate)
            return;
        index->startPts = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        index->frameCount = st->duration;
        index->status = index->frameCount > 0 ? B_OK : B_MEDIA_BAD_FORMAT;
        fIndexes[stream] = index;
        return;
    }

    if (!IsMovFamily(fContext->iformat))
        return;
    index->frameRate = FrameRate(fContext, st);
    int entries = avformat_index_get_entries_count(st);
    std::vector<const AVIndexEntry*> samples;
    samples.reserve(size_t(std::max(entries, 0)));
    for (int i = 0; i < entries; i++) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        if (e != nullptr && !(e->flags & AVINDEX_DISCARD_FRAME)) {
            samples.push_back(e);
            index->largestPacketBytes = std::max<int64_t>(index->largestPacketBytes, e->size);
        }
    }
    if (samples.empty())
        return;
    // The entries carry decoding times. Without reordering those are the presentation times;
    // with reordering at a constant rate, presentation times are evenly spaced from the
    // stream's start. Anything else needs the packet scan.
    int64_t step = samples.size() > 1 ? samples[1]->timestamp - samples[0]->timestamp : 1;
    bool constantRate = step > 0;
    for (size_t i = 1; i < samples.size() && constantRate; i++)
        constantRate = samples[i]->timestamp - samples[i - 1]->timestamp == step;
    bool reordered = par->video_delay > 0;
    if (reordered && !constantRate)
        return;
    int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : samples[0]->timestamp;
    index->framePts.resize(samples.size());
    for (size_t i = 0; i < samples.size(); i++) {
        index->framePts[i] = reordered ? start + int64_t(i) * step : samples[i]->timestamp;
        if (i > 0 && index->framePts[i] <= index->framePts[i - 1])
            return;
    }
    // A sync sample is presented at its decoding rank (closed groups of pictures). The MP4
    // demuxer seeks by presentation time: a keyframe's decoding time, earlier by the reorder
    // delay, would land on the keyframe before it and decode a whole group for nothing.
    for (size_t i = 0; i < samples.size(); i++) {
        if ((samples[i]->flags & AVINDEX_KEYFRAME) || i == 0) {
            index->keyFrames.push_back(int64_t(i));
            index->keySeekTs.push_back(index->framePts[i]);
            index->keyBytePos.push_back(samples[i]->pos);
        }
    }

    // Check the prediction on the first packets.
    fContextRead = true;
    AVPacket* packet = av_packet_alloc();
    int checked = 0;
    bool agrees = packet != nullptr;
    for (int total = 0; agrees && checked < kIndexCheckPackets && total < kIndexCheckPacketsTotal;
         total++) {
        if (av_read_frame(fContext, packet) < 0)
            break;
        if (packet->stream_index == stream) {
            checked++;
            agrees = packet->pts != AV_NOPTS_VALUE
                && std::binary_search(
                    index->framePts.begin(), index->framePts.end(), packet->pts);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (!agrees || checked == 0)
        return;

    index->startPts = index->framePts.front();
    index->frameCount = int64_t(index->framePts.size());
    index->status = B_OK;
    fIndexes[stream] = index;
}

namespace {

struct VideoPacket {
    int64_t pts;
    int64_t dts;
    int64_t pos;
    bool key;
    uint64_t contents;  // PacketKey; where the packets lack times
    // From the picture's header, where the packets lack times and the stream's codec has a
    // parser that orders them.
    int pictureType;    // AV_PICTURE_TYPE_NONE when unknown
    int order;          // picture order count (H.264, HEVC)
    bool orderReset;    // the count starts again here (an IDR picture)
};

// Identifies a packet by its size and a CRC of its first and last bytes: what the demuxer
// delivers again for the same picture after a seek, cheap for large pictures.
uint64_t PacketKey(const AVPacket* packet)
{
    if (packet->data == nullptr || packet->size <= 0)
        return 0;
    const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE_LE);
    size_t size = size_t(packet->size);
    size_t head = std::min<size_t>(size, kPacketKeyHeadBytes);
    uint32_t crc = av_crc(table, UINT32_MAX, packet->data, head);
    size_t tail = std::min<size_t>(size - head, kPacketKeyTailBytes);
    crc = av_crc(table, crc, packet->data + size - tail, tail);
    return uint64_t(crc) << 32 | uint64_t(uint32_t(size));
}

bool HasPictureOrderCount(AVCodecID id)
{
    return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC;
}

// Codecs whose B pictures are never references: each is shown as soon as it is decoded, an I
// or P picture when the next I or P picture arrives.
bool ShowsBPicturesAtOnce(AVCodecID id)
{
    return IsMpegVideo(id) || id == AV_CODEC_ID_MPEG4;
}

// MPEG-4 Visual video object planes in a packet. AVI files of "packed" streams carry a P and a
// B picture in one packet and a placeholder in the next, which the rule above does not order.
int Mpeg4Planes(const AVPacket* packet)
{
    constexpr uint8_t kVopStartCode = 0xb6;
    int planes = 0;
    for (int i = 0; i + 3 < packet->size; i++) {
        const uint8_t* b = packet->data + i;
        if (b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == kVopStartCode)
            planes++;
    }
    return planes;
}

// Reads picture headers of complete packets, for the codecs whose display order follows from
// them. Demuxing only: nothing is decoded.
class PictureHeaders {
public:
    explicit PictureHeaders(const AVCodecParameters* par)
    {
        if (!ShowsBPicturesAtOnce(par->codec_id) && !HasPictureOrderCount(par->codec_id))
            return;
        fParser = av_parser_init(par->codec_id);
        fCodec = avcodec_alloc_context3(nullptr);
        if (fParser == nullptr || fCodec == nullptr
            || avcodec_parameters_to_context(fCodec, par) < 0) {
            Release();
            return;
        }
        fParser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    }
    ~PictureHeaders() { Release(); }
    PictureHeaders(const PictureHeaders&) = delete;
    PictureHeaders& operator=(const PictureHeaders&) = delete;

    void Read(const AVPacket* packet, VideoPacket* picture)
    {
        picture->pictureType = AV_PICTURE_TYPE_NONE;
        picture->order = 0;
        picture->orderReset = false;
        if (fParser == nullptr)
            return;
        fParser->pict_type = AV_PICTURE_TYPE_NONE;
        uint8_t* out = nullptr;
        int outSize = 0;
        av_parser_parse2(fParser, fCodec, &out, &outSize, packet->data, packet->size,
            packet->pts, packet->dts, packet->pos);
        picture->pictureType = fCodec->codec_id == AV_CODEC_ID_MPEG4 && Mpeg4Planes(packet) != 1
            ? AV_PICTURE_TYPE_NONE
            : fParser->pict_type;
        picture->order = fParser->output_picture_number;
        // An IDR picture counts from 0 and nothing after it is shown before it.
        picture->orderReset = fParser->key_frame == 1 && fParser->output_picture_number == 0;
    }

private:
    void Release()
    {
        av_parser_close(fParser);
        fParser = nullptr;
        avcodec_free_context(&fCodec);
    }

    AVCodecParserContext* fParser = nullptr;
    AVCodecContext* fCodec = nullptr;
};

// Decoding ranks of the packets in presentation order, from their picture headers; empty when
// the headers do not tell. MPEG-1/2/4: a B picture is shown at once, an I or P picture when
// the next I or P picture arrives. H.264, HEVC: by picture order count, which starts again at
// each IDR picture.
std::vector<size_t> PresentationOrder(const std::vector<VideoPacket>& packets, AVCodecID codec)
{
    std::vector<size_t> order;
    for (const VideoPacket& p : packets) {
        if (p.pictureType == AV_PICTURE_TYPE_NONE)
            return {};
    }
    order.reserve(packets.size());
    if (ShowsBPicturesAtOnce(codec)) {
        bool holding = false;
        size_t held = 0;
        for (size_t i = 0; i < packets.size(); i++) {
            if (packets[i].pictureType == AV_PICTURE_TYPE_B) {
                order.push_back(i);
                continue;
            }
            if (holding)
                order.push_back(held);
            held = i;
            holding = true;
        }
        if (holding)
            order.push_back(held);
    } else if (HasPictureOrderCount(codec)) {
        size_t start = 0;
        for (size_t i = 0; i <= packets.size(); i++) {
            if (i < packets.size() && (i == 0 || !packets[i].orderReset))
                continue;
            size_t first = order.size();
            for (size_t k = start; k < i; k++)
                order.push_back(k);
            std::stable_sort(order.begin() + std::ptrdiff_t(first), order.end(),
                [&](size_t a, size_t b) { return packets[a].order < packets[b].order; });
            start = i;
        }
    }
    return order;
}

// Block size of a FLAC frame from its header; 0 when the packet does not start a frame.
int64_t FlacFrameSamples(const uint8_t* data, int size)
{
    if (data == nullptr || size < 6 || data[0] != 0xff || (data[1] & 0xfe) != 0xf8)
        return 0;
    int code = data[2] >> 4;
    if (code == 1)
        return 192;
    if (code >= 2 && code <= 5)
        return int64_t(576) << (code - 2);
    if (code >= 8)
        return int64_t(256) << (code - 8);
    if (code != 6 && code != 7)
        return 0;
    // The coded frame or sample number comes first: 1 byte (0xxxxxxx) or as many bytes as
    // its leading one bits (110xxxxx: 2, ..., 11111110: 7).
    int ones = 0;
    while (ones < 8 && (data[4] & (0x80 >> ones)))
        ones++;
    if (ones == 1 || ones == 8)
        return 0;
    int at = 4 + (ones == 0 ? 1 : ones);
    if (code == 6)
        return at < size ? int64_t(data[at]) + 1 : 0;
    return at + 1 < size ? (int64_t(data[at]) << 8 | data[at + 1]) + 1 : 0;
}

// Samples of an Opus packet at 48 kHz, from its table-of-contents byte; 0 when malformed.
int64_t OpusPacketSamples(const uint8_t* data, int size)
{
    if (data == nullptr || size < 1)
        return 0;
    int config = data[0] >> 3;
    static const int kSilk[4] = {480, 960, 1920, 2880};
    static const int kCelt[4] = {120, 240, 480, 960};
    int frameSize = config < 12 ? kSilk[config & 3]
        : config < 16           ? (config & 1 ? 960 : 480)
                                : kCelt[config & 3];
    int frames;
    switch (data[0] & 3) {
        case 0:
            frames = 1;
            break;
        case 1:
        case 2:
            frames = 2;
            break;
        default:
            frames = size >= 2 ? data[1] & 0x3f : 0;
            break;
    }
    return int64_t(frames) * frameSize;
}

// Sample frames in an audio packet before trimming, where the packet itself tells exactly;
// 0 when only its timestamps can.
int64_t ExactPacketSamples(const AVCodecParameters* par, const AVPacket* packet)
{
    int n = av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(par), packet->size);
    if (n > 0)
        return n;
    if (par->codec_id == AV_CODEC_ID_FLAC)
        return FlacFrameSamples(packet->data, packet->size);
    if (par->codec_id == AV_CODEC_ID_OPUS && par->sample_rate == 48000)
        return OpusPacketSamples(packet->data, packet->size);
    return 0;
}

struct AudioPacket {
    int64_t pts;
    int64_t exactSamples;     // 0 when unknown
    int64_t durationSamples;  // from the packet's duration; 0 when unknown
    int64_t skipStart;
    int64_t skipEnd;
    bool discard;             // the decoder drops all of it
};

struct ScanState {
    bool needed = false;
    std::vector<VideoPacket> video;
    std::vector<AudioPacket> audio;
    int64_t largestPacketBytes = 0;  // video
};

// Reads the packets of a video stream again in a demuxer of its own, to identify each by its
// contents and read its picture header: only streams whose packets lack times need that, so
// the first pass spends nothing on it. False when the packets read differ from the first
// pass's.
bool ReadPictureHeaders(
    const std::string& path, const AVInputFormat* format, int stream, std::vector<VideoPacket>* packets)
{
    AVFormatContext* context = nullptr;
    if (OpenInput(&context, path, format) < 0 || FindStreamInfo(context) < 0
        || int(context->nb_streams) <= stream) {
        avformat_close_input(&context);
        return false;
    }
    for (unsigned i = 0; i < context->nb_streams; i++)
        context->streams[i]->discard = int(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    PictureHeaders headers(context->streams[stream]->codecpar);
    AVPacket* packet = av_packet_alloc();
    size_t count = 0;
    bool same = packet != nullptr;
    while (same && av_read_frame(context, packet) >= 0) {
        if (packet->stream_index == stream && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
            same = count < packets->size() && (*packets)[count].pos == packet->pos;
            if (same) {
                VideoPacket& p = (*packets)[count++];
                p.contents = PacketKey(packet);
                headers.Read(packet, &p);
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return same && count == packets->size();
}

// Numbers the frames of a video stream whose packets lack presentation times from the
// pictures' headers, and lets StampPacket give each packet its frame's time. False (index
// untouched) when the headers do not tell the order.
bool NumberByContents(StreamIndex& index, const std::vector<VideoPacket>& packets,
    const AVStream* st, const AVInputFormat* format)
{
    std::vector<size_t> order = PresentationOrder(packets, st->codecpar->codec_id);
    if (order.empty())
        return false;
    std::vector<int64_t> rank(packets.size());
    for (size_t r = 0; r < order.size(); r++)
        rank[order[r]] = int64_t(r);
    // The frames that do carry a time give the rate, where their times ascend with their
    // numbers: a rate probing guessed from sparse times can be a fraction of it.
    int64_t first = -1, last = -1;
    bool ascending = true;
    for (size_t r = 0; r < order.size() && ascending; r++) {
        int64_t pts = packets[order[r]].pts;
        if (pts == AV_NOPTS_VALUE)
            continue;
        ascending = last < 0 || pts > packets[order[size_t(last)]].pts;
        if (first < 0)
            first = int64_t(r);
        last = int64_t(r);
    }
    int64_t ticks = 0, frames = 0, span = 0;
    if (ascending && first >= 0 && last > first
        && !__builtin_sub_overflow(
            packets[order[size_t(last)]].pts, packets[order[size_t(first)]].pts, &span)
        && !__builtin_mul_overflow(span, int64_t(st->time_base.num), &ticks)
        && !__builtin_mul_overflow(last - first, int64_t(st->time_base.den), &frames)) {
        AVRational measured;
        if (av_reduce(&measured.num, &measured.den, frames, ticks, INT32_MAX)
            && measured.num > 0 && measured.den > 0)
            index.frameRate = measured;
    }
    // Evenly spaced at that rate (any rate will do where it is unknown).
    AVRational rate = index.frameRate.num > 0 ? index.frameRate : AVRational{25, 1};
    int64_t period = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), st->time_base));
    index.framePts.resize(order.size());
    for (size_t r = 0; r < order.size(); r++)
        index.framePts[r] = int64_t(r) * period;
    index.packetKeys.resize(packets.size());
    index.packetPts.resize(packets.size());
    index.packetsByKey.resize(packets.size());
    for (size_t d = 0; d < packets.size(); d++) {
        index.packetKeys[d] = packets[d].contents;
        index.packetPts[d] = index.framePts[size_t(rank[d])];
        index.packetsByKey[d] = {packets[d].contents, int64_t(d)};
    }
    std::sort(index.packetsByKey.begin(), index.packetsByKey.end());

    // Keyframes by frame number. Where frame 0 is none, decoding from the start of the file
    // reaches it.
    std::vector<std::pair<int64_t, size_t>> keys;  // (frame, decoding rank)
    for (size_t d = 0; d < packets.size(); d++) {
        if (packets[d].key)
            keys.push_back({rank[d], d});
    }
    std::sort(keys.begin(), keys.end());
    const bool fromStart = keys.empty() || keys.front().first != 0;
    if (fromStart)
        keys.insert(keys.begin(), {0, 0});
    bool timesKnown = true;
    for (size_t k = 0; k < keys.size(); k++) {
        const auto [frame, d] = keys[k];
        const VideoPacket& p = packets[d];
        int64_t ts = p.dts != AV_NOPTS_VALUE ? p.dts : p.pts;
        timesKnown = timesKnown && ts != AV_NOPTS_VALUE;
        index.keyFrames.push_back(frame);
        index.keyPackets.push_back(int64_t(d));
        index.keySeekTs.push_back(ts != AV_NOPTS_VALUE ? ts : 0);
        index.keyBytePos.push_back(k == 0 && fromStart ? 0 : p.pos);
    }
    index.seekByBytes = ((format->flags & AVFMT_TS_DISCONT) || !timesKnown)
        && !(format->flags & AVFMT_NO_BYTE_SEEK);
    index.frameCount = int64_t(order.size());
    index.startPts = 0;
    index.status = B_OK;
    return true;
}

}  // namespace

bool StreamIndex::StampPacket(AVPacket* packet, int64_t* next) const
{
    if (packetKeys.empty())
        return true;
    uint64_t key = PacketKey(packet);
    int64_t at = -1;
    if (*next >= 0 && *next < int64_t(packetKeys.size()) && packetKeys[size_t(*next)] == key) {
        at = *next;
    } else {
        // Packets with the same contents (still pictures): the one nearest where decoding is.
        auto range = std::equal_range(packetsByKey.begin(), packetsByKey.end(),
            std::pair<uint64_t, int64_t>{key, INT64_MIN},
            [](const auto& a, const auto& b) { return a.first < b.first; });
        int64_t best = INT64_MAX;
        for (auto it = range.first; it != range.second; ++it) {
            int64_t distance = it->second > *next ? it->second - *next : *next - it->second;
            if (distance < best) {
                best = distance;
                at = it->second;
            }
        }
    }
    if (at < 0)
        return false;
    packet->pts = packetPts[size_t(at)];
    packet->dts = AV_NOPTS_VALUE;
    *next = at + 1;
    return true;
}

void MediaFileBackend::BuildByScanning()
{
    AVFormatContext* context = fContext;
    bool own = false;
    if (fContextRead) {
        // Start from a fresh demuxer rather than trusting a seek back to the start.
        context = nullptr;
        if (OpenInput(&context, fPath, fContext->iformat) < 0
            || FindStreamInfo(context) < 0
            || context->nb_streams < fIndexes.size()) {
            avformat_close_input(&context);
            for (auto& index : fIndexes) {
                if (!index) {
                    auto failed = std::make_shared<StreamIndex>();
                    failed->status = B_MEDIA_BAD_FORMAT;
                    index = failed;
                }
            }
            return;
        }
        own = true;
    }
    fContextRead = true;

    std::vector<ScanState> state(fIndexes.size());
    for (unsigned i = 0; i < state.size(); i++) {
        AVMediaType type = context->streams[i]->codecpar->codec_type;
        state[i].needed = !fIndexes[i] && (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO);
        context->streams[i]->discard = state[i].needed ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }

    // Demux only: timestamps, flags and sizes; nothing is decoded.
    AVPacket* packet = av_packet_alloc();
    while (packet != nullptr && av_read_frame(context, packet) >= 0) {
        int s = packet->stream_index;
        if (s < 0 || s >= int(state.size()) || !state[s].needed) {
            av_packet_unref(packet);
            continue;
        }
        AVStream* st = context->streams[s];
        ScanState& scan = state[s];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            if (!(packet->flags & AV_PKT_FLAG_DISCARD)) {
                scan.video.push_back({packet->pts, packet->dts, packet->pos,
                    (packet->flags & AV_PKT_FLAG_KEY) != 0, 0, AV_PICTURE_TYPE_NONE, 0, false});
                scan.largestPacketBytes = std::max<int64_t>(scan.largestPacketBytes, packet->size);
            }
        } else {
            const AVCodecParameters* par = st->codecpar;
            AudioPacket a{packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts,
                ExactPacketSamples(par, packet),
                packet->duration > 0 && par->sample_rate > 0
                    ? av_rescale_q(packet->duration, st->time_base, {1, par->sample_rate})
                    : 0,
                0, 0, (packet->flags & AV_PKT_FLAG_DISCARD) != 0};
            size_t size = 0;
            const uint8_t* skip = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
            if (skip != nullptr && size >= 8) {
                a.skipStart = int64_t(uint32_t(skip[0]) | uint32_t(skip[1]) << 8
                    | uint32_t(skip[2]) << 16 | uint32_t(skip[3]) << 24);
                a.skipEnd = int64_t(uint32_t(skip[4]) | uint32_t(skip[5]) << 8
                    | uint32_t(skip[6]) << 16 | uint32_t(skip[7]) << 24);
                a.discard = false;
            }
            scan.audio.push_back(a);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);

    for (unsigned s = 0; s < state.size(); s++) {
        ScanState& scan = state[s];
        if (!scan.needed)
            continue;
        AVStream* st = context->streams[s];
        auto index = std::make_shared<StreamIndex>();
        index->timeBase = st->time_base;
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            // Samples of each packet: exact where the packet tells, else the time to the
            // next packet (rounded timestamps then do not add up), else its duration.
            const AVCodecParameters* par = st->codecpar;
            std::vector<AudioPacket>& packets = scan.audio;
            int64_t position = 0;  // sample frames the decoder will have output so far
            for (size_t k = 0; k < packets.size(); k++) {
                const AudioPacket& a = packets[k];
                int64_t samples = a.exactSamples;
                if (samples <= 0 && k + 1 < packets.size() && a.pts != AV_NOPTS_VALUE
                    && packets[k + 1].pts != AV_NOPTS_VALUE && packets[k + 1].pts > a.pts
                    && par->sample_rate > 0)
                    samples = av_rescale_q(
                        packets[k + 1].pts - a.pts, st->time_base, {1, par->sample_rate});
                if (samples <= 0)
                    samples = a.durationSamples > 0 ? a.durationSamples
                                                    : std::max<int64_t>(par->frame_size, 0);
                int64_t skip = a.skipStart;
                // FFmpeg's Opus decoder drops the stream's pre-skip itself when no packet
                // says how much to skip.
                if (k == 0 && skip == 0 && par->codec_id == AV_CODEC_ID_OPUS)
                    skip = std::max(par->initial_padding, 0);
                int64_t skipStart = a.discard ? samples : std::min(skip, samples);
                int64_t skipEnd = std::min(a.skipEnd, samples - skipStart);
                int64_t output = samples - skipStart - skipEnd;
                if (a.pts != AV_NOPTS_VALUE)
                    index->audioPackets.push_back({a.pts, position, skipStart, output});
                position += output;
            }
            std::stable_sort(index->audioPackets.begin(), index->audioPackets.end(),
                [](const AudioPacketPosition& a, const AudioPacketPosition& b) {
                    return a.pts < b.pts;
                });
            index->frameCount = position;
            index->startPts = st->start_time != AV_NOPTS_VALUE ? st->start_time
                : index->audioPackets.empty()                 ? 0
                                                              : index->audioPackets[0].pts;
            index->status = index->frameCount > 0 && par->sample_rate > 0
                ? B_OK
                : B_MEDIA_BAD_FORMAT;
            fIndexes[s] = index;
            continue;
        }

        std::vector<VideoPacket>& packets = scan.video;
        index->frameRate = FrameRate(context, st);
        index->largestPacketBytes = scan.largestPacketBytes;
        bool timed = !packets.empty();
        for (VideoPacket& p : packets) {
            if (p.pts == AV_NOPTS_VALUE && st->codecpar->video_delay == 0)
                p.pts = p.dts;
            if (p.pts == AV_NOPTS_VALUE)
                timed = false;
        }
        const AVCodecID codec = st->codecpar->codec_id;
        if (!timed && (ShowsBPicturesAtOnce(codec) || HasPictureOrderCount(codec))
            && ReadPictureHeaders(fPath, context->iformat, int(s), &packets)
            && NumberByContents(*index, packets, st, context->iformat)) {
            fIndexes[s] = index;
            continue;
        }
        if (timed) {
            // Presentation order; the rank of a packet is its frame number.
            std::stable_sort(packets.begin(), packets.end(),
                [](const VideoPacket& a, const VideoPacket& b) { return a.pts < b.pts; });
            // Pictures are told apart by their timestamps once decoded, so pictures that share
            // one (a damaged stream repeats them) count as one frame, a keyframe if any of them
            // is: a frame that no decoded picture can be taken for would be decoded for again
            // on every read, and never delivered.
            size_t kept = 0;
            for (const VideoPacket& p : packets) {
                if (kept > 0 && p.pts == packets[kept - 1].pts) {
                    if (p.key && !packets[kept - 1].key)
                        packets[kept - 1] = p;
                    continue;
                }
                packets[kept++] = p;
            }
            packets.resize(kept);
            index->framePts.reserve(packets.size());
            for (const VideoPacket& p : packets)
                index->framePts.push_back(p.pts);
        }
        for (size_t i = 0; i < packets.size(); i++) {
            if (packets[i].key || i == 0) {
                index->keyFrames.push_back(int64_t(i));
                int64_t ts = timed ? packets[i].pts : packets[i].dts;
                index->keySeekTs.push_back(ts != AV_NOPTS_VALUE ? ts : 0);
                index->keyBytePos.push_back(packets[i].pos);
            }
        }
        index->seekByBytes = (context->iformat->flags & AVFMT_TS_DISCONT)
            && !(context->iformat->flags & AVFMT_NO_BYTE_SEEK);
        index->frameCount = int64_t(packets.size());
        index->startPts = timed ? index->framePts.front() : 0;
        index->status = index->frameCount > 0 ? B_OK : B_MEDIA_BAD_FORMAT;
        fIndexes[s] = index;
    }
    if (own)
        avformat_close_input(&context);
    else
        for (unsigned i = 0; i < context->nb_streams; i++)
            context->streams[i]->discard = AVDISCARD_DEFAULT;
}

}  // namespace BPrivate
