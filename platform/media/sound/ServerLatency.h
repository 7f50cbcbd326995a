// Private to the media kit: the sound server's latency for a sound player's stream, merged from
// the figures its probes report (PulseLatency.h, PipeWireLatency.h). A plain value: no threads,
// no locks; the player keeps it behind its clock's lock.
#pragma once

#include <support/SupportDefs.h>

#include <cstddef>
#include <vector>

namespace BPrivate {

// The latency is the mean of the kLatencyFigures most recent figures (a server that renders in
// blocks gives figures that differ by a block), leaving out those further than
// kLatencyAgreement microseconds from their median (a stream that is starting up).
constexpr size_t kLatencyFigures = 64;
constexpr bigtime_t kLatencyAgreement = 20000;

class ServerLatency {
public:
    // A figure, in microseconds, from a PulseAudio server's introspection; left out once a
    // PipeWire server has given one (PipeWire's PulseAudio service reports 0 for every stream).
    void PulseAudioFigure(bigtime_t figure);
    // A figure, in microseconds, from a PipeWire server's profiler: from the first one on, the
    // figures from PulseAudio given before are dropped and only PipeWire's count.
    void PipeWireFigure(bigtime_t figure);

    // Microseconds, from the recent figures; -1 before the first.
    bigtime_t Microseconds() const;

private:
    void Take(bigtime_t figure);

    std::vector<bigtime_t> fFigures;  // newest last, at most kLatencyFigures
    bool fPipeWire = false;           // a PipeWire server has given a figure
    bigtime_t fLatency = -1;
};

}  // namespace BPrivate
