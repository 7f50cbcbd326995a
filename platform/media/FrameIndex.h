// Private to the media kit: a track's view of its stream's index. Frame numbers, their times,
// keyframes, and which frame a decoded picture or an audio packet is. Immutable once made, so
// every thread reads it without a lock.
#pragma once

#include "StreamIndex.h"
#include "TimeUnits.h"

#include <media/MediaDefs.h>

#include <memory>

namespace BPrivate {

class FrameIndex {
public:
    // index may be null (a track that failed to open): Count() is then 0.
    FrameIndex(std::shared_ptr<const StreamIndex> index, bool audio, int sampleRate);

    const StreamIndex& Stream() const { return *fIndex; }
    int64_t Count() const { return fIndex ? fIndex->frameCount : 0; }

    // Presentation time of a frame, microseconds from frame 0; a frame at or past the end
    // gives the end of the last frame.
    bigtime_t TimeOfFrame(int64_t frame) const;
    // The last frame whose time is at or before time, or with atOrAfter the first at or after.
    int64_t FrameAtTime(bigtime_t time, bool atOrAfter) const;

    // Video: index into keyFrames of the keyframe at or before frame.
    size_t KeyAtOrBefore(int64_t frame) const;
    int64_t KeyFrame(size_t key) const { return fIndex->keyFrames[key]; }
    bool IsKeyFrame(int64_t frame) const;
    // Video: the frame a decoded picture with this timestamp is; -1 when none is near enough.
    // Streams without timestamps (or a picture without one) give `counted`, the frame the
    // caller counted from where decoding started.
    int64_t IdentifyPicture(int64_t ts, int64_t counted) const;

    // Audio: sample frame of the first sample of a decoded frame with this timestamp and
    // length.
    int64_t AudioPositionOfFrame(int64_t pts, int64_t frameSamples) const;

private:
    std::shared_ptr<const StreamIndex> fIndex;
    bool fAudio;
    int fSampleRate;
};

}  // namespace BPrivate
