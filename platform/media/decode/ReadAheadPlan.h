// Private to the media kit: what a video track's decode worker decodes next. A pure function of
// what the reader did lately (ReaderModel), the stream's index, the frame cache's contents and
// budget, and the time: no threads, no locks, no FFmpeg. The worker calls it with its lock held.
//
// The plan keeps cached the frames the reader is likely to want next: while frames are shown
// in order (playback), the kReadAheadFrames from the reader's position (those it consumed
// unshown since the last one shown, the late frames playback drops, are not wanted: decoding
// skips the ones no other picture refers to), or from the next keyframe once playback has
// fallen behind (ReaderModel::behind); once the reader paused for kIdle (not counting a read
// it waits in), and while it steps (each frame shown after a seek), the group of pictures of the
// shown frame and the one before it, and the kAroundAfterFrames after it, so that steps in
// either direction and walks backward across keyframes find their frames decoded. Of the frames
// it wants cached around the shown frame, the next few the reader reads are also wanted converted
// to the negotiated format, so that a step is a copy. While frames are shown in order nothing is
// converted ahead: each read converts its picture straight into the caller's buffer, which a
// copy of a picture converted ahead would cross once more.
#pragma once

#include <index/StreamIndex.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace BPrivate {

using ReadAheadClock = std::chrono::steady_clock;

// A pause this long without a read or seek starts the work around the shown frame.
constexpr std::chrono::milliseconds kIdle(100);
// Frames kept decoded after the last one shown while frames are shown in order, as far as the
// plan's share of the cache holds them.
constexpr int64_t kReadAheadFrames = 32;
// Frames after the shown one decoded after a pause.
constexpr int64_t kAroundAfterFrames = 16;
// Pictures the cache keeps behind the reader while frames are shown in order: what a step back
// after a stop shows at once.
constexpr size_t kKeptBehindWhilePlaying = 32;
// Shown frames at most this far apart count as playing forward (playback drops some).
constexpr int64_t kForwardGapFrames = 8;
// Playback that consumes this many frames unshown in a row before it shows one has fallen
// behind: a quarter of a second at 30 frames a second, more than a busy moment costs.
constexpr int64_t kBehindFrames = 8;
// Share of the cache the plan around a frame fills, so that the worker's own pictures do not
// push out the ones it planned: kPlanShareNumerator / kPlanShareDenominator.
constexpr size_t kPlanShareNumerator = 3;
constexpr size_t kPlanShareDenominator = 4;

// What the reader did lately, as the worker models it from the reader's calls.
struct ReaderModel {
    int64_t position = 0;    // the frame the reader delivers next
    int64_t lastShown = -1;  // the last frame delivered as a picture; -1 before the first
    // The last frame shown followed the one shown before it, at most kForwardGapFrames on or
    // after every frame between was consumed unshown with no seek (playback).
    bool inOrder = false;
    // Playback has fallen behind: a frame was shown after kBehindFrames or more consumed
    // unshown, and none since right after the one before it. Decoding every reference the
    // frames between need runs at about the frame rate on a machine that just keeps up, so
    // each frame shown would be as late as the last: the worker decodes from the next keyframe
    // instead, where playback finds its frames decoded when it gets there.
    bool behind = false;
    bool stepping = false;   // the last frame shown came after a seek (a step)
    bool movedSinceShown = false;  // a seek came after the last frame shown
    ReadAheadClock::time_point lastActivity;  // the reader's last read, seek or negotiation
    // The reader, playing, waits in a read for its frame to be decoded: however long that
    // takes, it has not paused (the plan a pause starts would let go of the frames playback
    // reads next).
    bool reading = false;
    bool aroundDone = false;  // the plan around the shown frame after a pause was completed

    // A read consumed frame at now; shown: it was delivered as a picture (not dropped).
    void Delivered(int64_t frame, bool shown, ReadAheadClock::time_point now);
    // The reader's position moved to position at now (a seek).
    void Moved(int64_t newPosition, ReadAheadClock::time_point now);
    // The reader acted at now (any of the above, or a negotiation): a pause starts again.
    void Acted(ReadAheadClock::time_point now);

    // Whether frame is one of the next convertedFrames the reader reads, which are kept
    // converted. After a seek the reader usually consumes frames unshown up to the one it shows
    // (a step goes to the keyframe first): until it shows one, the frames after the last one
    // shown stay wanted, as a step forward shows them.
    bool WantsConverted(int64_t frame, int64_t convertedFrames) const;
};

// How full the frame cache is: its pictures, their bytes and the bytes it may hold.
struct CacheFill {
    size_t pictures = 0;
    size_t bytes = 0;
    size_t capacity = 0;
};

// A run of frames, first to last inclusive.
struct FrameRun {
    int64_t first;
    int64_t last;
};

struct ReadAheadPlan {
    std::vector<FrameRun> runs;  // the frames to have cached, most wanted first
    // The plan around the shown frame (after a pause or a step); only this one converts the next
    // frames read ahead (ReaderModel::WantsConverted).
    bool around = false;
    // When the plan changes without the reader acting (the pause that starts the work around
    // the shown frame); ReadAheadClock::time_point::max() when it does not.
    ReadAheadClock::time_point changesAt = ReadAheadClock::time_point::max();
    // Pictures the cache keeps at most while this plan holds; SIZE_MAX: as many as its budget
    // holds. While frames are shown in order, those read ahead and kKeptBehindWhilePlaying: the
    // pictures played before them are let go, and their memory is reused for the next ones
    // decoded (memory the system maps afresh for each picture costs a page fault for each of
    // its pages).
    size_t keptPictures = SIZE_MAX;

    bool Wants(int64_t frame) const;
};

// The frames the worker should have cached at now.
ReadAheadPlan PlanReadAhead(const ReaderModel& reader, const StreamIndex& index,
    const CacheFill& cache, ReadAheadClock::time_point now);

// Whether a frame is in some state; called with each frame of a plan in turn.
using FrameTest = std::function<bool(int64_t frame)>;

struct ReadAheadStep {
    enum Kind {
        kDecode,      // decode until frame is cached
        kConvert,     // convert frame's cached picture to the negotiated format
        kAroundDone,  // the plan around the shown frame is complete: mark it done, plan again
        kWait,        // nothing to do until the reader acts or plan.changesAt
    };
    Kind kind;
    int64_t frame;  // kDecode and kConvert; -1 otherwise
};

// What to do next for plan: the first frame of its runs, in order, that is neither cached nor
// settled (decoded, or given up, by the worker since the reader last moved: not decoded again
// even when the cache has let it go) is decoded; or, where the plan is around the shown frame
// and a cached frame comes first that still wants converting (wanted converted, neither
// converted nor failed to convert since the last negotiation, nor converted by the reader now),
// it is converted.
ReadAheadStep NextReadAheadStep(const ReadAheadPlan& plan, const FrameTest& cached,
    const FrameTest& settled, const FrameTest& wantsConverting);

}  // namespace BPrivate
