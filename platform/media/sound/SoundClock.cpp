// The sound player's clock: a least-squares line through the recent callbacks' ends.
#include <sound/SoundClock.h>

#include <common/TimeUnits.h>

#include <algorithm>

namespace BPrivate {

SoundClock::SoundClock(double frameRate, bigtime_t period)
    :
    fFrameRate(frameRate),
    fPeriod(period)
{
}

void SoundClock::Start()
{
    fFramesHanded = 0;
    fDataStartFrame = 0;
    fLastHanded = 0;
    fCallbacks.clear();
    fLastReported = 0;
    fStoppedAt = -1;
}

void SoundClock::StopAt(bigtime_t heard)
{
    fStoppedAt = heard;
}

void SoundClock::Handed(int64_t frames, bigtime_t now)
{
    fFramesHanded += frames;
    fLastHanded = bigtime_t(double(frames) * kMicroseconds / fFrameRate);
    fCallbacks.emplace_back(now, double(fFramesHanded) * kMicroseconds / fFrameRate);
    if (fCallbacks.size() > kFitCallbacks)
        fCallbacks.erase(fCallbacks.begin());
}

void SoundClock::DataStarts()
{
    fDataStartFrame = fFramesHanded;
}

bool SoundClock::Running() const
{
    return fStoppedAt < 0 && !fCallbacks.empty();
}

bigtime_t SoundClock::LastHanded() const
{
    return fLastHanded;
}

bigtime_t SoundClock::DataStartTime() const
{
    return bigtime_t(double(fDataStartFrame) * kMicroseconds / fFrameRate);
}

bigtime_t SoundClock::Heard(bigtime_t now, bigtime_t latency)
{
    if (fStoppedAt >= 0)
        return fStoppedAt;
    if (fCallbacks.empty())
        return fLastReported;
    const bigtime_t lastCallback = fCallbacks.back().first;
    const double handed = fCallbacks.back().second;
    // Until there is a line: what was heard at the last callback, advanced by the time since,
    // but never past the end of the audio handed over.
    double estimate = handed + double(std::min(now - lastCallback, fPeriod));
    if (fCallbacks.size() >= kFitMinimum) {
        // Least squares over the recent callbacks, times relative to the oldest.
        const bigtime_t origin = fCallbacks.front().first;
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const auto& [time, audio] : fCallbacks) {
            const double x = double(time - origin);
            sx += x;
            sy += audio;
            sxx += x * x;
            sxy += x * audio;
        }
        const double n = double(fCallbacks.size());
        const double denominator = n * sxx - sx * sx;
        if (denominator > 0) {
            const double slope = (n * sxy - sx * sy) / denominator;
            const double intercept = (sy - slope * sx) / n;
            estimate = std::min(intercept + slope * double(now - origin),
                handed + double(fPeriod + fPeriod / kLatenessDivisor));
        }
    }
    bigtime_t heard = bigtime_t(estimate) - latency;
    heard = std::max(heard, fLastReported);
    fLastReported = heard;
    return heard;
}

}  // namespace BPrivate
