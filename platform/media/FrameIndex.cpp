#include "FrameIndex.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>

namespace BPrivate {

namespace {

// value * multiplier / divisor for positive multiplier and divisor, rounded as asked; INT64_MAX
// (INT64_MIN for a negative value) when the result does not fit, as with a sample count from a
// damaged header. av_rescale_rnd computes it exactly and gives INT64_MIN when it overflows.
int64_t RescaleSaturated(int64_t value, int64_t multiplier, int64_t divisor, AVRounding rounding)
{
    int64_t result = av_rescale_rnd(value, multiplier, divisor, rounding);
    if (result == INT64_MIN && value > 0)
        return INT64_MAX;
    return result;
}

}  // namespace

FrameIndex::FrameIndex(std::shared_ptr<const StreamIndex> index, bool audio, int sampleRate)
    :
    fIndex(std::move(index)),
    fAudio(audio),
    fSampleRate(sampleRate)
{
}

bigtime_t FrameIndex::TimeOfFrame(int64_t frame) const
{
    if (!fIndex)
        return 0;
    if (fAudio) {
        if (fSampleRate <= 0)
            return 0;
        // Rounded up, so that FrameAtTime(TimeOfFrame(n)) is n again.
        return RescaleSaturated(frame, kMicroseconds, fSampleRate, AV_ROUND_UP);
    }
    const std::vector<int64_t>& pts = fIndex->framePts;
    int64_t count = fIndex->frameCount;
    if (!pts.empty() && frame >= 0 && frame < count)
        return av_rescale_q(pts[size_t(frame)] - fIndex->startPts, fIndex->timeBase,
            {1, int(kMicroseconds)});
    AVRational rate = fIndex->frameRate;
    if (!pts.empty() && frame >= count && count > 0) {
        // The end of the last frame.
        bigtime_t last = TimeOfFrame(count - 1);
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

int64_t FrameIndex::FrameAtTime(bigtime_t time, bool atOrAfter) const
{
    int64_t count = Count();
    if (count <= 0)
        return 0;
    if (time <= 0)
        return 0;
    if (fAudio) {
        int64_t frame = RescaleSaturated(time, fSampleRate, kMicroseconds,
            atOrAfter ? AV_ROUND_UP : AV_ROUND_DOWN);
        return std::min(frame, count - 1);
    }
    // Binary search over the frames' times, which ascend.
    int64_t low = 0, high = count - 1;
    if (atOrAfter) {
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
        int64_t mid = low + (high - low + 1) / 2;
        if (TimeOfFrame(mid) <= time)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

size_t FrameIndex::KeyAtOrBefore(int64_t frame) const
{
    const std::vector<int64_t>& keys = fIndex->keyFrames;
    auto it = std::upper_bound(keys.begin(), keys.end(), frame);
    return it == keys.begin() ? 0 : size_t(it - keys.begin() - 1);
}

bool FrameIndex::IsKeyFrame(int64_t frame) const
{
    return std::binary_search(fIndex->keyFrames.begin(), fIndex->keyFrames.end(), frame);
}

int64_t FrameIndex::IdentifyPicture(int64_t ts, int64_t counted) const
{
    const std::vector<int64_t>& pts = fIndex->framePts;
    if (pts.empty() || ts == AV_NOPTS_VALUE)
        return counted;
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
    int64_t gap = INT64_MAX;
    if (best > 0)
        gap = std::min(gap, pts[size_t(best)] - pts[size_t(best - 1)]);
    if (best + 1 < int64_t(pts.size()))
        gap = std::min(gap, pts[size_t(best + 1)] - pts[size_t(best)]);
    return bestDistance * 2 < gap ? best : -1;
}

int64_t FrameIndex::AudioPositionOfFrame(int64_t pts, int64_t frameSamples) const
{
    AVRational samples = {1, fSampleRate};
    const std::vector<AudioPacketPosition>& packets = fIndex->audioPackets;
    if (packets.empty())
        return av_rescale_q(pts - fIndex->startPts, fIndex->timeBase, samples);
    auto it = std::upper_bound(packets.begin(), packets.end(), pts,
        [](int64_t value, const AudioPacketPosition& p) { return value < p.pts; });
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
    int64_t offset = av_rescale_q(pts - it->pts, fIndex->timeBase, samples) - it->skipped;
    return offset * 2 < it->samples ? it->position : it->position + offset;
}

}  // namespace BPrivate
