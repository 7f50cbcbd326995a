// The latency of a playback stream from a PulseAudio server's introspection: a connection of
// its own (threaded main loop) and a thread that asks for the stream's figures every few tens
// of milliseconds, at uneven times.
#include <sound/PulseLatency.h>

#include <common/WorkerThread.h>

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/thread-mainloop.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <random>

namespace BPrivate {

namespace {

// Time between two questions to the server, microseconds: kQueryPeriod give or take up to
// kQueryJitter, drawn afresh each time, so that the figures do not keep one phase of whatever
// the server does periodically (it refills the stream's buffer in steps).
constexpr bigtime_t kQueryPeriod = 50000;
constexpr bigtime_t kQueryJitter = 20000;

}  // namespace

struct PulseLatencyProbe::State {
    std::string streamName;
    std::string processId;
    Listener listener;

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;

    // Written by the main loop's thread with the loop locked.
    int matches = 0;
    bigtime_t latency = 0;
    bool done = false;

    // Guards thread's request to end; the probe's owner and its thread take it.
    std::mutex quitLock;
    WorkerThread thread{quitLock};

    static void ContextChanged(pa_context*, void* userdata)
    {
        pa_threaded_mainloop_signal(static_cast<State*>(userdata)->loop, 0);
    }

    static void SinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* userdata)
    {
        State* state = static_cast<State*>(userdata);
        if (eol != 0 || info == nullptr) {
            state->done = true;
            pa_threaded_mainloop_signal(state->loop, 0);
            return;
        }
        const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        const char* name = pa_proplist_gets(info->proplist, PA_PROP_MEDIA_NAME);
        if (pid == nullptr || name == nullptr || state->processId != pid
            || state->streamName != name)
            return;
        state->matches++;
        state->latency = bigtime_t(info->buffer_usec + info->sink_usec);
    }

    bool Connect()
    {
        loop = pa_threaded_mainloop_new();
        if (loop == nullptr)
            return false;
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Lumvo latency probe");
        if (context == nullptr)
            return false;
        pa_context_set_state_callback(context, ContextChanged, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        pa_threaded_mainloop_lock(loop);
        if (pa_threaded_mainloop_start(loop) < 0) {
            pa_threaded_mainloop_unlock(loop);
            return false;
        }
        for (;;) {
            pa_context_state_t now = pa_context_get_state(context);
            if (now == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(now)) {
                pa_threaded_mainloop_unlock(loop);
                return false;
            }
            pa_threaded_mainloop_wait(loop);
        }
        pa_threaded_mainloop_unlock(loop);
        return true;
    }

    // One question; reports the figure when exactly one stream matched.
    void Query()
    {
        pa_threaded_mainloop_lock(loop);
        matches = 0;
        done = false;
        pa_operation* operation = pa_context_get_sink_input_info_list(context, SinkInput, this);
        if (operation == nullptr) {
            pa_threaded_mainloop_unlock(loop);
            return;
        }
        while (!done && pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            pa_threaded_mainloop_wait(loop);
        pa_operation_unref(operation);
        const int found = matches;
        const bigtime_t figure = latency;
        pa_threaded_mainloop_unlock(loop);
        if (found == 1)
            listener(figure);
    }

    void Run()
    {
        if (!Connect())
            return;
        std::minstd_rand random(std::random_device{}());
        std::uniform_int_distribution<bigtime_t> pause(
            kQueryPeriod - kQueryJitter, kQueryPeriod + kQueryJitter);
        std::unique_lock<std::mutex> guard(quitLock);
        while (!thread.StopRequested()) {
            guard.unlock();
            Query();
            guard.lock();
            thread.SleepUntil(guard,
                std::chrono::steady_clock::now() + std::chrono::microseconds(pause(random)));
        }
    }

    ~State()
    {
        if (loop != nullptr) {
            pa_threaded_mainloop_stop(loop);
            if (context != nullptr) {
                pa_context_disconnect(context);
                pa_context_unref(context);
            }
            pa_threaded_mainloop_free(loop);
        }
    }
};

PulseLatencyProbe::PulseLatencyProbe(const std::string& streamName, Listener listener)
    :
    fState(new State)
{
    fState->streamName = streamName;
    fState->processId = std::to_string(getpid());
    fState->listener = std::move(listener);
    // Without a thread there are no figures, as without a server.
    (void)fState->thread.Start("PulseLatency", [state = fState.get()] { state->Run(); });
}

PulseLatencyProbe::~PulseLatencyProbe()
{
    fState->thread.Stop();
}

}  // namespace BPrivate
