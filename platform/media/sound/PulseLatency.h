// Private to the media kit: the latency of one of this process's playback streams as a
// PulseAudio server (or PipeWire's PulseAudio service) reports it. SDL 2 hands its audio to
// the server and does not say how long the server holds it; the server's introspection does.
#pragma once

#include <kernel/OS.h>

#include <functional>
#include <memory>
#include <string>

namespace BPrivate {

class PulseLatencyProbe {
public:
    // Reports a figure: latency in microseconds of the stream's newest sample. Called on the
    // probe's own thread.
    typedef std::function<void(bigtime_t latency)> Listener;

    // Watches the playback stream of this process named streamName, from its own thread;
    // asks the server every few tens of milliseconds, at uneven times. Gives up quietly when no
    // server answers.
    PulseLatencyProbe(const std::string& streamName, Listener listener);
    // Returns when the probe's thread has ended: the listener is no longer called.
    ~PulseLatencyProbe();

    struct State;

private:
    PulseLatencyProbe(const PulseLatencyProbe&) = delete;
    PulseLatencyProbe& operator=(const PulseLatencyProbe&) = delete;

    std::unique_ptr<State> fState;
};

}  // namespace BPrivate
