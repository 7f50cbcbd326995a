#include <index/MovIndex.h>

#include <common/FfmpegPointers.h>
#include <index/IndexSearch.h>

#include <algorithm>
#include <vector>

namespace BPrivate {

namespace {

// Packets of the stream read to check that the index predicts their timestamps.
constexpr int kIndexCheckPackets = 32;
// Upper bound of all packets read for that check.
constexpr int kIndexCheckPacketsTotal = 512;

}  // namespace

bool SamplesFromTables(AVStream* stream, const MovSampleTables& tables,
    std::vector<MovSample>* samples)
{
    const int entries = avformat_index_get_entries_count(stream);
    if (entries <= 0 || stream->time_base.num != 1
        || uint64_t(stream->time_base.den) != tables.timescale
        || uint64_t(entries) > tables.sampleCount)
        return false;
    // The demuxer lists a run of the track's samples (an edit list can leave out those before
    // the sync sample it needs first): find the first, then each in turn.
    const AVIndexEntry* first = avformat_index_get_entry(stream, 0);
    MovSampleCursor cursor(tables);
    MovTableSample sample;
    bool found = false;
    while (!found && cursor.Next(&sample))
        found = first->pos >= 0 && sample.position == uint64_t(first->pos)
            && sample.size == uint32_t(first->size);
    int64_t shift = 0;  // the demuxer's decoding times less the tables'
    if (!found || __builtin_sub_overflow(first->timestamp, sample.decodeTime, &shift))
        return false;
    std::vector<MovSample> listed;
    listed.reserve(size_t(entries));
    for (int i = 0; i < entries; i++) {
        const AVIndexEntry* e = avformat_index_get_entry(stream, i);
        int64_t dts = 0, pts = 0;
        if (e == nullptr || (i > 0 && !cursor.Next(&sample)) || e->pos < 0
            || uint64_t(e->pos) != sample.position || uint32_t(e->size) != sample.size
            || __builtin_add_overflow(sample.decodeTime, shift, &dts) || dts != e->timestamp
            || __builtin_add_overflow(e->timestamp, int64_t(sample.compositionOffset), &pts))
            return false;
        listed.push_back({e->timestamp, pts, e->pos, e->size, (e->flags & AVINDEX_KEYFRAME) != 0,
            (e->flags & AVINDEX_DISCARD_FRAME) != 0});
    }
    *samples = std::move(listed);
    return true;
}

bool AlignOnFirstPackets(AVFormatContext* context, int stream, std::vector<MovSample>* samples)
{
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        return false;
    size_t checked = 0;
    int64_t shift = 0;  // the demuxer's presentation times less the samples'
    bool agrees = true;
    for (int total = 0; agrees && checked < size_t(kIndexCheckPackets)
         && total < kIndexCheckPacketsTotal;
         total++) {
        if (av_read_frame(context, packet.get()) < 0)
            break;
        if (packet->stream_index == stream) {
            agrees = checked < samples->size() && packet->pts != AV_NOPTS_VALUE;
            if (agrees) {
                const MovSample& s = (*samples)[checked];
                int64_t expected = 0;
                if (checked == 0)
                    agrees = !__builtin_sub_overflow(packet->pts, s.pts, &shift);
                agrees = agrees && packet->pos == s.pos && packet->dts == s.dts
                    && !__builtin_add_overflow(s.pts, shift, &expected) && packet->pts == expected;
            }
            checked++;
        }
        av_packet_unref(packet.get());
    }
    if (!agrees || checked == 0)
        return false;
    for (MovSample& s : *samples) {
        if (__builtin_add_overflow(s.pts, shift, &s.pts))
            return false;
    }
    return true;
}

namespace {

// A frame of an index made from the container's own, in presentation order.
struct Frame {
    int64_t pts;
    int64_t pos;
    bool key;
};

// Writes frames (presentation order, ascending times) into index, complete.
bool WriteIndex(const std::vector<Frame>& frames, AVRational timeBase, AVRational frameRate,
    int64_t largestKeyPacketBytes, StreamIndex* index)
{
    index->timeBase = timeBase;
    index->frameRate = frameRate;
    index->startPts = frames.front().pts;
    index->NoteKeyPacketBytes(largestKeyPacketBytes);
    for (size_t r = 0; r < frames.size(); r++) {
        if (!index->AppendFrame(frames[r].pts))
            return false;
        // The MP4 demuxer seeks by presentation time: a keyframe's decoding time, earlier by
        // the reorder delay, would land on the keyframe before it and decode a whole group
        // for nothing.
        if ((frames[r].key || r == 0)
            && !index->AppendKey({frames[r].pts, frames[r].pos, int32_t(r), -1}))
            return false;
    }
    index->status = B_OK;
    index->Finish();
    return true;
}

}  // namespace

bool IndexFromSamples(const std::vector<MovSample>& samples, AVRational timeBase,
    AVRational frameRate, StreamIndex* index)
{
    std::vector<const MovSample*> shown;
    shown.reserve(samples.size());
    int64_t largest = 0;
    for (const MovSample& s : samples) {
        if (!s.discard) {
            shown.push_back(&s);
            if (s.key)
                largest = std::max(largest, s.size);
        }
    }
    if (shown.empty() || int64_t(shown.size()) > StreamIndex::kMaxEntries)
        return false;
    std::stable_sort(shown.begin(), shown.end(),
        [](const MovSample* a, const MovSample* b) { return a->pts < b->pts; });
    std::vector<Frame> frames;
    frames.reserve(shown.size());
    for (size_t r = 0; r < shown.size(); r++) {
        if (r > 0 && shown[r]->pts == shown[r - 1]->pts)
            return false;
        // Frame 0 is reached from the sync sample before it where the edit list starts after
        // one.
        frames.push_back({shown[r]->pts, shown[r]->pos, shown[r]->key});
    }
    return WriteIndex(frames, timeBase, frameRate, largest, index);
}

bool PredictMovIndex(AVStream* stream, AVRational frameRate, StreamIndex* index)
{
    const AVCodecParameters* par = stream->codecpar;
    int entries = avformat_index_get_entries_count(stream);
    std::vector<const AVIndexEntry*> samples;
    samples.reserve(size_t(std::max(entries, 0)));
    int64_t largest = 0;
    for (int i = 0; i < entries; i++) {
        const AVIndexEntry* e = avformat_index_get_entry(stream, i);
        if (e != nullptr && !(e->flags & AVINDEX_DISCARD_FRAME)) {
            samples.push_back(e);
            if (e->flags & AVINDEX_KEYFRAME)
                largest = std::max<int64_t>(largest, e->size);
        }
    }
    if (samples.empty() || int64_t(samples.size()) > StreamIndex::kMaxEntries)
        return false;
    // The entries carry decoding times. Without reordering those are the presentation times;
    // with reordering at a constant rate, presentation times are evenly spaced from the
    // stream's start. Anything else needs the packet scan.
    int64_t step = samples.size() > 1 ? samples[1]->timestamp - samples[0]->timestamp : 1;
    bool constantRate = step > 0;
    for (size_t i = 1; i < samples.size() && constantRate; i++)
        constantRate = samples[i]->timestamp - samples[i - 1]->timestamp == step;
    bool reordered = par->video_delay > 0;
    if (reordered && !constantRate)
        return false;
    int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : samples[0]->timestamp;
    // A sync sample is presented at its decoding rank (closed groups of pictures).
    std::vector<Frame> frames(samples.size());
    for (size_t i = 0; i < samples.size(); i++) {
        frames[i] = {reordered ? start + int64_t(i) * step : samples[i]->timestamp,
            samples[i]->pos, (samples[i]->flags & AVINDEX_KEYFRAME) != 0};
        if (i > 0 && frames[i].pts <= frames[i - 1].pts)
            return false;
    }
    return WriteIndex(frames, stream->time_base, frameRate, largest, index);
}

namespace {

// Whether one of index's frames (complete, ascending times) is presented at pts.
bool IsFrameTime(const StreamIndex& index, int64_t pts)
{
    const int64_t frames = index.Frames();
    const int64_t first = EntriesBefore(frames,
        [&index, pts](int64_t frame) { return index.FramePts(frame) < pts; });
    return first < frames && index.FramePts(first) == pts;
}

}  // namespace

bool FirstPacketsAgree(AVFormatContext* context, int stream, const StreamIndex& index)
{
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        return false;
    int checked = 0;
    bool agrees = true;
    for (int total = 0; agrees && checked < kIndexCheckPackets && total < kIndexCheckPacketsTotal;
         total++) {
        if (av_read_frame(context, packet.get()) < 0)
            break;
        if (packet->stream_index == stream) {
            checked++;
            agrees = packet->pts != AV_NOPTS_VALUE && IsFrameTime(index, packet->pts);
        }
        av_packet_unref(packet.get());
    }
    return agrees && checked > 0;
}

}  // namespace BPrivate
