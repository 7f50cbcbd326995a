#include <decode/ReadAheadPlan.h>

#include <algorithm>

namespace BPrivate {

namespace {

// As many pictures as fit in the planned share of the cache, by the pictures cached; count
// when none is.
int64_t PlannedPictures(const CacheFill& cache, int64_t count)
{
    if (cache.pictures == 0)
        return count;
    const size_t average = std::max<size_t>(1, cache.bytes / cache.pictures);
    return std::max<int64_t>(1,
        int64_t(cache.capacity / kPlanShareDenominator * kPlanShareNumerator / average));
}

// The pictures the plan keeps around frame (shown), after frames after it: from frame's
// keyframe to frame + after, then back into the group before, as far as the budget goes.
std::vector<FrameRun> AroundRuns(const StreamIndex& index, const CacheFill& cache, int64_t frame,
    int64_t after)
{
    // Only frames whose numbers are final are planned: the indexed part.
    const int64_t count = index.Frames();
    const int64_t budget = PlannedPictures(cache, count);
    const size_t keyIndex = index.KeyAtOrBefore(frame);
    const int64_t key = index.Key(keyIndex).frame;
    const int64_t last = std::min(count - 1, frame + after);
    std::vector<FrameRun> runs;
    runs.push_back({std::max(key, last - budget + 1), last});
    const int64_t left = budget - (last - runs.back().first + 1);
    if (keyIndex > 0 && left > 0 && runs.back().first == key)
        runs.push_back({std::max<int64_t>(index.Key(keyIndex - 1).frame, key - left), key - 1});
    return runs;
}

}  // namespace

void ReaderModel::Delivered(int64_t frame, bool shown, ReadAheadClock::time_point now)
{
    if (shown) {
        const int64_t gap = frame - lastShown;
        // Read where the reader stood, with no seek since the last frame shown: every frame
        // between was consumed unshown (playback, however many it dropped).
        const bool played = lastShown >= 0 && !movedSinceShown && frame == position;
        inOrder = lastShown >= 0 && gap > 0 && (gap <= kForwardGapFrames || played);
        behind = played && (gap - 1 >= kBehindFrames || (behind && gap > 1));
        stepping = movedSinceShown;
        movedSinceShown = false;
        lastShown = frame;
    }
    position = frame + 1;
    Acted(now);
}

void ReaderModel::Moved(int64_t newPosition, ReadAheadClock::time_point now)
{
    position = newPosition;
    movedSinceShown = true;
    behind = false;
    Acted(now);
}

void ReaderModel::Acted(ReadAheadClock::time_point now)
{
    lastActivity = now;
    aroundDone = false;
}

bool ReaderModel::WantsConverted(int64_t frame, int64_t convertedFrames) const
{
    const int64_t first = movedSinceShown ? lastShown + 1 : position;
    return frame >= first && frame - first < convertedFrames;
}

bool ReadAheadPlan::Wants(int64_t frame) const
{
    for (const FrameRun& run : runs) {
        if (frame >= run.first && frame <= run.last)
            return true;
    }
    return false;
}

ReadAheadPlan PlanReadAhead(const ReaderModel& reader, const StreamIndex& index,
    const CacheFill& cache, ReadAheadClock::time_point now)
{
    ReadAheadPlan plan;
    const int64_t count = index.Frames();
    if (count <= 0)
        return plan;
    // Stepping, or a pause in playback: the frames around the one on screen.
    const ReadAheadClock::time_point pauseEnds = reader.lastActivity + kIdle;
    if (reader.stepping || (!reader.reading && now >= pauseEnds)) {
        if (reader.aroundDone)
            return plan;
        plan.around = true;
        plan.runs = AroundRuns(index, cache, std::clamp<int64_t>(reader.position - 1, 0, count - 1),
            kAroundAfterFrames);
        return plan;
    }
    // A read in hand ends with an action of the reader's, not with the time.
    if (!reader.reading)
        plan.changesAt = pauseEnds;
    // The frames from the reader's position on: those it consumed unshown are not wanted.
    // Behind, from the next keyframe indexed, when there is one.
    int64_t next = std::max(reader.lastShown + 1, reader.position);
    if (reader.inOrder && reader.lastShown >= 0 && next < count) {
        if (reader.behind) {
            const size_t key = index.KeyAtOrBefore(next);
            if (key + 1 < index.KeyCount() && index.Key(key).frame < next
                && index.Key(key + 1).frame < count)
                next = index.Key(key + 1).frame;
        }
        const int64_t ahead = std::min(kReadAheadFrames, PlannedPictures(cache, count));
        plan.runs.push_back({next, std::min(count - 1, next + ahead - 1)});
        plan.keptPictures = size_t(kReadAheadFrames) + kKeptBehindWhilePlaying;
    }
    return plan;
}

ReadAheadStep NextReadAheadStep(const ReadAheadPlan& plan, const FrameTest& cached,
    const FrameTest& settled, const FrameTest& wantsConverting)
{
    for (const FrameRun& run : plan.runs) {
        for (int64_t frame = run.first; frame <= run.last; frame++) {
            if (!cached(frame)) {
                if (!settled(frame))
                    return {ReadAheadStep::kDecode, frame};
            } else if (plan.around && wantsConverting(frame)) {
                return {ReadAheadStep::kConvert, frame};
            }
        }
    }
    return {plan.around ? ReadAheadStep::kAroundDone : ReadAheadStep::kWait, -1};
}

}  // namespace BPrivate
