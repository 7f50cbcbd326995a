// The sound server's latency: the mean of the recent figures that agree with their median.
#include <sound/ServerLatency.h>

#include <algorithm>
#include <cstdlib>

namespace BPrivate {

void ServerLatency::PulseAudioFigure(bigtime_t figure)
{
    if (fPipeWire)
        return;
    Take(figure);
}

void ServerLatency::PipeWireFigure(bigtime_t figure)
{
    if (!fPipeWire) {
        fPipeWire = true;
        fFigures.clear();
    }
    Take(figure);
}

bigtime_t ServerLatency::Microseconds() const
{
    return fLatency;
}

void ServerLatency::Take(bigtime_t figure)
{
    fFigures.push_back(figure);
    if (fFigures.size() > kLatencyFigures)
        fFigures.erase(fFigures.begin());
    std::vector<bigtime_t> sorted = fFigures;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const bigtime_t median = sorted[sorted.size() / 2];
    bigtime_t sum = 0;
    bigtime_t count = 0;
    for (bigtime_t recent : fFigures)
        if (std::abs(recent - median) <= kLatencyAgreement) {
            sum += recent;
            count++;
        }
    fLatency = sum / count;  // the median itself always agrees
}

}  // namespace BPrivate
