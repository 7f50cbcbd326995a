// Private to the media kit: a track's view of its stream's index. Frame numbers, their times,
// keyframes, and which frame a decoded picture or an audio packet is.
//
// The stream's index may still grow (StreamIndex.h): frames whose numbers are final are known,
// the others are not there yet. Every answer given here is final: what depends on frames not
// known yet is waited for (the calls that say so), or told apart (IdentifyPicture's
// kBeyondIndexed). Every thread reads the view without a lock; the waits end at once, for good,
// once CancelWaits was called.
#pragma once

#include <index/StreamIndex.h>
#include <common/TimeUnits.h>

#include <media/MediaDefs.h>

#include <atomic>
#include <memory>

namespace BPrivate {

class FrameIndex {
public:
    // IdentifyPicture's answers other than a frame number.
    static constexpr int64_t kNoFrame = -1;        // no frame of the track is near enough
    static constexpr int64_t kBeyondIndexed = -2;  // after the frames known so far
    static constexpr int64_t kWaitCancelled = -3;  // CancelWaits was called

    // index may be null (a track that failed to open): Count() is then 0.
    FrameIndex(std::shared_ptr<const StreamIndex> index, bool audio, int sampleRate);

    const StreamIndex& Stream() const { return *fIndex; }
    // The same, shared: for another view of the stream with waits of its own.
    const std::shared_ptr<const StreamIndex>& SharedStream() const { return fIndex; }
    // Frames in the track: exact once the index is complete, until then its best estimate (never
    // fewer than Known()).
    int64_t Count() const { return fIndex ? fIndex->Estimate() : 0; }
    // Frames whose numbers are final: the indexed part.
    int64_t Known() const { return fIndex ? fIndex->Frames() : 0; }
    bool Complete() const { return !fIndex || fIndex->Complete(); }
    // Waits until frame is known or the index is complete (or the wait is cancelled); true when
    // frame is a frame of the track.
    bool Reaches(int64_t frame) const;
    // Ends this view's waits, now and later; any thread (its track is going away).
    void CancelWaits();
    // The track is in use: its stream is to be indexed to the end (StreamIndex::onWanted).
    void Wanted() const;

    // Presentation time of a frame, microseconds from frame 0. A frame past the known ones gives
    // the end of the last known frame and frame periods after it (once complete: the end of the
    // track).
    bigtime_t TimeOfFrame(int64_t frame) const;
    // The last frame whose time is at or before time, or with atOrAfter the first at or after;
    // waits until the index reaches past time.
    int64_t FrameAtTime(bigtime_t time, bool atOrAfter) const;

    // Video, for a known frame: index into the keyframes of the keyframe at or before it.
    size_t KeyAtOrBefore(int64_t frame) const { return fIndex->KeyAtOrBefore(frame); }
    int64_t KeyFrame(size_t key) const { return fIndex->Key(key).frame; }
    const KeyFrameEntry& Key(size_t key) const { return fIndex->Key(key); }
    // Video: the first keyframe at or after frame, waiting until one is indexed; the last
    // keyframe when there is none after it.
    int64_t KeyFrameAtOrAfter(int64_t frame) const;
    bool IsKeyFrame(int64_t frame) const;
    // Video: the frame a decoded picture with this timestamp is; kNoFrame when none is near
    // enough, kBeyondIndexed when it lies after the known frames. Streams without timestamps (or
    // a picture without one) give `counted`, the frame the caller counted from where decoding
    // started. May wait for the frame after a known one (to know the gap to it).
    int64_t IdentifyPicture(int64_t ts, int64_t counted) const;

    // Audio: sample frame of the first sample of a decoded frame with this timestamp and
    // length. The caller has waited until the index reaches past the frame.
    int64_t AudioPositionOfFrame(int64_t pts, int64_t frameSamples) const;
    // Audio: the timestamp to seek to for decoding to reach sample frame position: the placed
    // packet holding it, or from the time alone where packets are not placed.
    int64_t AudioSeekTimestamp(int64_t position, int sampleRate) const;
    // Audio: sample frame of the first sample output for the first placed packet; 0 where
    // packets are not placed.
    int64_t FirstAudioPosition() const;

private:
    // See StreamIndex::WaitUntil.
    bool WaitUntil(const std::function<bool()>& ready, int64_t wakeAtFrames) const;

    std::shared_ptr<const StreamIndex> fIndex;
    bool fAudio;
    int fSampleRate;
    std::atomic<bool> fCancelled{false};
};

}  // namespace BPrivate
