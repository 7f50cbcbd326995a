// Private to the media kit: the latency that a PipeWire server adds to one of this process's
// playback streams, as the server reports it over its own protocol. SDL 2 says nothing of it,
// and PipeWire's PulseAudio service reports no latency to anyone but the stream's owner (its
// introspection gives 0), so SDL's streams on both of its drivers are watched from here.
#pragma once

#include <kernel/OS.h>

#include <functional>
#include <memory>
#include <string>

namespace BPrivate {

class PipeWireLatencyProbe {
public:
    // Reports a figure: microseconds of audio between the stream's client and the output that
    // the server holds: the cycle of the graph that plays the stream, the delay that the
    // graph's driver reports, and for a stream of PipeWire's PulseAudio service what the
    // service holds for it when its client has just answered a request for more (from the
    // buffer attributes it reports, within half a request). Called on the probe's own thread.
    typedef std::function<void(bigtime_t latency)> Listener;

    // Watches the playback stream of this process named streamName, whose frames are
    // frameBytes bytes at frameRate per second, from its own thread; reports whenever the
    // server reports a cycle of the graph that plays it. Gives up quietly when no PipeWire
    // server answers.
    PipeWireLatencyProbe(const std::string& streamName, int frameBytes, int frameRate,
        Listener listener);
    // Returns when the probe's thread has ended: the listener is no longer called.
    ~PipeWireLatencyProbe();

    struct State;

private:
    PipeWireLatencyProbe(const PipeWireLatencyProbe&) = delete;
    PipeWireLatencyProbe& operator=(const PipeWireLatencyProbe&) = delete;

    std::unique_ptr<State> fState;
};

}  // namespace BPrivate
