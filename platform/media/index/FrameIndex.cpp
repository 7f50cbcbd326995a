#include <index/FrameIndex.h>

#include <index/IndexSearch.h>

extern "C" {
#include <libavutil/avutil.h>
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

bool FrameIndex::WaitUntil(const std::function<bool()>& ready, int64_t wakeAtFrames) const
{
    if (!fIndex)
        return ready();
    return fIndex->WaitUntil(ready, fCancelled, wakeAtFrames);
}

bool FrameIndex::Reaches(int64_t frame) const
{
    if (frame < 0)
        return false;
    return WaitUntil([this, frame] { return Known() > frame; }, frame + 1);
}

void FrameIndex::CancelWaits()
{
    fCancelled = true;
    if (fIndex)
        fIndex->WakeWaiters();
}

void FrameIndex::Wanted() const
{
    if (fIndex && fIndex->onWanted)
        fIndex->onWanted();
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
    const StreamIndex& index = *fIndex;
    const AVRational rate = index.frameRate;
    if (index.numbering == FrameNumbering::kByCount) {
        if (rate.num <= 0)
            return 0;
        return av_rescale(frame, kMicroseconds * rate.den, rate.num);
    }
    const int64_t known = index.Frames();
    if (frame >= 0 && frame < known)
        return av_rescale_q(index.FramePts(frame) - index.startPts, index.timeBase,
            {1, int(kMicroseconds)});
    if (frame >= known && known > 0) {
        // The end of the last known frame, and periods after it.
        const bigtime_t last = TimeOfFrame(known - 1);
        const bigtime_t period = rate.num > 0 ? av_rescale(kMicroseconds, rate.den, rate.num)
            : known > 1                        ? last / (known - 1)
                                               : 0;
        return last + period * (frame - known + 1);
    }
    if (rate.num <= 0)
        return 0;
    return av_rescale(frame, kMicroseconds * rate.den, rate.num);
}

int64_t FrameIndex::FrameAtTime(bigtime_t time, bool atOrAfter) const
{
    if (time <= 0 || !fIndex)
        return 0;
    if (fAudio) {
        const int64_t count = Count();
        if (count <= 0)
            return 0;
        int64_t frame = RescaleSaturated(time, fSampleRate, kMicroseconds,
            atOrAfter ? AV_ROUND_UP : AV_ROUND_DOWN);
        return std::min(frame, count - 1);
    }
    // The answer is final once a frame after time is known.
    WaitUntil(
        [this, time] {
            const int64_t known = Known();
            return known > 0 && TimeOfFrame(known - 1) > time;
        },
        0);
    const int64_t count = Known();
    if (count <= 0)
        return 0;
    // The frames' times ascend. After the last frame: the last; before the first: the first.
    if (atOrAfter) {
        const int64_t first = EntriesBefore(count,
            [this, time](int64_t frame) { return TimeOfFrame(frame) < time; });
        return std::min(first, count - 1);
    }
    const int64_t after = EntriesBefore(count,
        [this, time](int64_t frame) { return TimeOfFrame(frame) <= time; });
    return std::max<int64_t>(after - 1, 0);
}

int64_t FrameIndex::KeyFrameAtOrAfter(int64_t frame) const
{
    WaitUntil(
        [this, frame] {
            const size_t keys = fIndex->KeyCount();
            return keys > 0 && fIndex->Key(keys - 1).frame >= frame;
        },
        frame + 1);
    const size_t keys = fIndex->KeyCount();
    if (keys == 0)
        return 0;
    const size_t first = EntriesBefore(keys,
        [this, frame](size_t key) { return fIndex->Key(key).frame < frame; });
    return fIndex->Key(first < keys ? first : keys - 1).frame;
}

bool FrameIndex::IsKeyFrame(int64_t frame) const
{
    if (fIndex->KeyCount() == 0)
        return false;
    return fIndex->Key(KeyAtOrBefore(frame)).frame == frame;
}

int64_t FrameIndex::IdentifyPicture(int64_t ts, int64_t counted) const
{
    const StreamIndex& index = *fIndex;
    if (index.numbering == FrameNumbering::kByContents && ts != AV_NOPTS_VALUE) {
        // Stamped with its packet's decoding rank (StampPacket), which is a known packet: its
        // frame number is final a few packets later.
        if (ts < 0 || ts >= index.PacketCount())
            return kNoFrame;
        WaitUntil([&index, ts] { return index.PacketFrame(ts) >= 0; }, Known() + 1);
        if (fCancelled.load())
            return kWaitCancelled;
        const int64_t frame = index.PacketFrame(ts);
        return frame >= 0 ? frame : kNoFrame;
    }
    if (index.numbering != FrameNumbering::kByTime || ts == AV_NOPTS_VALUE)
        return counted >= Known() && !Complete() ? kBeyondIndexed : counted;
    for (;;) {
        const int64_t known = Known();
        if (known == 0)
            return Complete() ? kNoFrame : kBeyondIndexed;
        // The first frame whose time is at or after ts.
        const int64_t low = EntriesBefore(known,
            [&index, ts](int64_t frame) { return index.FramePts(frame) < ts; });
        if (low < known && index.FramePts(low) == ts)
            return low;
        // Not exact: the nearest frame, if within half the gap to its neighbours.
        int64_t best = -1;
        int64_t bestDistance = INT64_MAX;
        for (int64_t candidate : {low, low - 1}) {
            if (candidate < 0 || candidate >= known)
                continue;
            const int64_t pts = index.FramePts(candidate);
            const int64_t distance = pts > ts ? pts - ts : ts - pts;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = candidate;
            }
        }
        if (best + 1 == known && !Complete()) {
            // Near the last known frame, the gap to the next one decides: it is waited for.
            // A picture too far after it to be it belongs to a frame not known yet.
            const int64_t gapBefore = known > 1
                ? index.FramePts(known - 1) - index.FramePts(known - 2)
                : INT64_MAX;
            if (low == known && bestDistance >= gapBefore / 2)
                return kBeyondIndexed;
            WaitUntil([this, known] { return Known() > known; }, known + 1);
            if (fCancelled.load())
                return kWaitCancelled;
            continue;
        }
        int64_t gap = INT64_MAX;
        if (best > 0)
            gap = std::min(gap, index.FramePts(best) - index.FramePts(best - 1));
        if (best + 1 < known)
            gap = std::min(gap, index.FramePts(best + 1) - index.FramePts(best));
        return bestDistance * 2 < gap ? best : kNoFrame;
    }
}

int64_t FrameIndex::AudioPositionOfFrame(int64_t pts, int64_t frameSamples) const
{
    const AVRational samples = {1, fSampleRate};
    const StreamIndex& index = *fIndex;
    const size_t count = index.AudioPacketCount();
    if (count == 0)
        return av_rescale_q(pts - index.startPts, index.timeBase, samples);
    // Packets whose time is at or before pts: the last of them holds the frame.
    const size_t low = EntriesBefore(count,
        [&index, pts](size_t packet) { return index.AudioPacket(packet).pts <= pts; });
    if (low == 0) {
        const AudioPacketPosition first = index.AudioPacket(0);
        return first.position - av_rescale_q(first.pts - pts, index.timeBase, samples);
    }
    const AudioPacketPosition packet = index.AudioPacket(low - 1);
    // The packet's own timestamp is exact, the frame's may be moved by dropped priming
    // samples or rounded. Decoders drop leading samples only (and not always alike: after a
    // flush, some drop their start-up delay again), so a frame of one packet ends where the
    // packet's output ends.
    if (frameSamples > 0 && frameSamples <= packet.samples + packet.skipped)
        return packet.position + packet.samples - frameSamples;
    int64_t offset = av_rescale_q(pts - packet.pts, index.timeBase, samples) - packet.skipped;
    return offset * 2 < packet.samples ? packet.position : packet.position + offset;
}

int64_t FrameIndex::AudioSeekTimestamp(int64_t position, int sampleRate) const
{
    const StreamIndex& index = *fIndex;
    const size_t count = index.AudioPacketCount();
    if (count == 0)
        return index.startPts + av_rescale_q(position, {1, sampleRate}, index.timeBase);
    // The last placed packet whose output starts at or before position; the first when none.
    const size_t after = EntriesBefore(count, [&index, position](size_t packet) {
        return index.AudioPacket(packet).position <= position;
    });
    return index.AudioPacket(after == 0 ? 0 : after - 1).pts;
}

int64_t FrameIndex::FirstAudioPosition() const
{
    return fIndex->AudioPacketCount() == 0 ? 0 : fIndex->AudioPacket(0).position;
}

}  // namespace BPrivate
