#include "MovIndex.h"

#include "FfmpegPointers.h"

#include <algorithm>
#include <vector>

namespace BPrivate {

namespace {

// Packets of the stream read to check that the sample index predicts their timestamps.
constexpr int kIndexCheckPackets = 32;
// Upper bound of all packets read for that check.
constexpr int kIndexCheckPacketsTotal = 512;

}  // namespace

bool PredictMovIndex(AVStream* stream, AVRational frameRate, StreamIndex* index)
{
    const AVCodecParameters* par = stream->codecpar;
    StreamIndex predicted;
    predicted.timeBase = stream->time_base;
    predicted.frameRate = frameRate;
    int entries = avformat_index_get_entries_count(stream);
    std::vector<const AVIndexEntry*> samples;
    samples.reserve(size_t(std::max(entries, 0)));
    for (int i = 0; i < entries; i++) {
        const AVIndexEntry* e = avformat_index_get_entry(stream, i);
        if (e != nullptr && !(e->flags & AVINDEX_DISCARD_FRAME)) {
            samples.push_back(e);
            predicted.largestPacketBytes = std::max<int64_t>(predicted.largestPacketBytes, e->size);
        }
    }
    if (samples.empty())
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
    predicted.framePts.resize(samples.size());
    for (size_t i = 0; i < samples.size(); i++) {
        predicted.framePts[i] = reordered ? start + int64_t(i) * step : samples[i]->timestamp;
        if (i > 0 && predicted.framePts[i] <= predicted.framePts[i - 1])
            return false;
    }
    // A sync sample is presented at its decoding rank (closed groups of pictures). The MP4
    // demuxer seeks by presentation time: a keyframe's decoding time, earlier by the reorder
    // delay, would land on the keyframe before it and decode a whole group for nothing.
    for (size_t i = 0; i < samples.size(); i++) {
        if ((samples[i]->flags & AVINDEX_KEYFRAME) || i == 0) {
            predicted.keyFrames.push_back(int64_t(i));
            predicted.keySeekTs.push_back(predicted.framePts[i]);
            predicted.keyBytePos.push_back(samples[i]->pos);
        }
    }
    predicted.startPts = predicted.framePts.front();
    predicted.frameCount = int64_t(predicted.framePts.size());
    predicted.status = B_OK;
    *index = std::move(predicted);
    return true;
}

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
            agrees = packet->pts != AV_NOPTS_VALUE
                && std::binary_search(index.framePts.begin(), index.framePts.end(), packet->pts);
        }
        av_packet_unref(packet.get());
    }
    return agrees && checked > 0;
}

}  // namespace BPrivate
