// Private to the media kit: the sound player's clock, the time of the sample being heard. A plain
// value: the device's callbacks and the times they ended go in, the heard time comes out; no
// threads, no locks, no clock of its own (every time is passed in, in system_time()'s
// microseconds). The player keeps it behind its clock's lock.
//
// The clock follows a straight line fitted by least squares to the ends of the recent callbacks
// (audio handed over against time), so that callbacks that a sound server asks for in uneven
// steps do not make it jitter; until there are enough of them, it advances from the last
// callback by the time since. Either way it stops a little past the end of the audio handed
// over when the device stops calling back, and it never goes backwards between two Starts.
#pragma once

#include <support/SupportDefs.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace BPrivate {

// The line is fitted to the ends of this many recent callbacks, once there are kFitMinimum.
constexpr size_t kFitCallbacks = 32;
constexpr size_t kFitMinimum = 4;
// A server that asks in uneven steps calls back up to period / kLatenessDivisor later than the
// line: the clock runs at most a period and that much past the end of the audio handed over.
constexpr bigtime_t kLatenessDivisor = 4;

class SoundClock {
public:
    // frameRate: sample frames a second; period: microseconds of audio in one device callback.
    // Stopped at 0 until Start.
    SoundClock(double frameRate, bigtime_t period);

    // Playback starts: no audio handed over yet, the heard time 0.
    void Start();
    // Playback stopped: the heard time stands at heard until the next Start.
    void StopAt(bigtime_t heard);
    // A device callback handed frames over and ended at now.
    void Handed(int64_t frames, bigtime_t now);
    // The hook's audio begins with the next frame handed over.
    void DataStarts();

    // Between Start and Stop, after a callback: a sound server's figure now is of this
    // playback's audio.
    bool Running() const;
    // Microseconds of audio the last callback handed over.
    bigtime_t LastHanded() const;
    // Microseconds since Start of the first frame of the hook's audio.
    bigtime_t DataStartTime() const;

    // Microseconds since Start of the sample heard at now, with latency microseconds of audio
    // between the device and the speaker right after a callback. Never less than its last
    // answer since Start; 0 before the first callback.
    bigtime_t Heard(bigtime_t now, bigtime_t latency);

private:
    double fFrameRate;
    bigtime_t fPeriod;
    int64_t fFramesHanded = 0;    // sample frames handed over since Start
    int64_t fDataStartFrame = 0;  // sample frame where the hook's audio begins
    bigtime_t fLastHanded = 0;
    // (the end of a callback, audio handed over by then in microseconds), newest last, at most
    // kFitCallbacks; empty before the first callback since Start.
    std::vector<std::pair<bigtime_t, double>> fCallbacks;
    bigtime_t fLastReported = 0;  // Heard's last answer
    bigtime_t fStoppedAt = 0;     // the heard time while stopped; -1 while running
};

}  // namespace BPrivate
