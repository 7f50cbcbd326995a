// The latency of a playback stream from a PipeWire server: a connection of its own (thread
// loop) that follows the server's registry for this process's playback stream and, while there
// is exactly one, the server's profiler, which reports the cycles of the graph: the driver's
// clock (its cycle length and delay) and the nodes that each cycle ran.
#include <sound/PipeWireLatency.h>

#include <common/TimeUnits.h>

#include <pipewire/extensions/profiler.h>
#include <pipewire/impl-module.h>
#include <pipewire/pipewire.h>
#include <spa/param/profiler.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>
#include <spa/utils/dict.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

namespace BPrivate {

namespace {

// Properties that PipeWire's PulseAudio service gives the streams of its clients, in bytes of
// the stream's frames: the target length of the buffer it keeps for the stream, and the
// smallest request for more that it makes.
constexpr char kServiceTargetLength[] = "pulse.attr.tlength";
constexpr char kServiceRequest[] = "pulse.attr.minreq";
constexpr char kPlaybackStreamClass[] = "Stream/Output/Audio";
// A length within this many cycles over a whole number of cycles counts as that number: the
// lengths come from whole bytes through floating point.
constexpr double kCycleRounding = 1e-9;

const char* Lookup(const spa_dict* props, const char* key)
{
    return props != nullptr ? spa_dict_lookup(props, key) : nullptr;
}

bool Same(const char* value, const std::string& expected)
{
    return value != nullptr && expected == value;
}

}  // namespace

struct PipeWireLatencyProbe::State {
    // A playback stream of the server, bound to follow its properties.
    struct Stream {
        State* state = nullptr;
        uint32_t client = SPA_ID_INVALID;  // the server's id of the client that made it
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
        bool named = false;       // its media name is the one watched for
        std::string processId;    // application.process.id among its properties; "" without
        double targetLength = 0;  // the PulseAudio service's target length for it, µs; 0 none
        double request = 0;       // the PulseAudio service's smallest request, µs

        ~Stream()
        {
            if (proxy == nullptr)
                return;
            spa_hook_remove(&listener);
            pw_proxy_destroy(proxy);
        }
    };

    std::string streamName;
    std::string processId;
    double frameBytes = 0;
    double frameRate = 0;
    Listener listener;

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook registryListener{};

    // Touched by the loop's thread in its callbacks, and by the destructor once it has stopped.
    std::map<uint32_t, std::string> clientProcesses;  // client id -> its pipewire.sec.pid
    std::map<uint32_t, std::unique_ptr<Stream>> streams;
    uint32_t ours = SPA_ID_INVALID;  // the one stream watched for; invalid for none or several
    uint32_t profilerId = SPA_ID_INVALID;
    pw_proxy* profiler = nullptr;
    spa_hook profilerListener{};

    static const pw_registry_events kRegistryEvents;
    static const pw_node_events kNodeEvents;
    static const pw_profiler_events kProfilerEvents;

    bool IsOurs(const Stream& stream) const
    {
        if (!stream.named)
            return false;
        if (stream.processId == processId)
            return true;
        auto client = clientProcesses.find(stream.client);
        return client != clientProcesses.end() && client->second == processId;
    }

    // After any change: which stream is ours, and the profiler followed only while one is.
    void Match()
    {
        uint32_t found = SPA_ID_INVALID;
        int count = 0;
        for (const auto& [id, stream] : streams)
            if (IsOurs(*stream)) {
                found = id;
                count++;
            }
        ours = count == 1 ? found : SPA_ID_INVALID;
        const bool wanted = ours != SPA_ID_INVALID && profilerId != SPA_ID_INVALID;
        if (wanted && profiler == nullptr) {
            profiler = static_cast<pw_proxy*>(pw_registry_bind(registry, profilerId,
                PW_TYPE_INTERFACE_Profiler, PW_VERSION_PROFILER, 0));
            if (profiler != nullptr)
                pw_proxy_add_object_listener(profiler, &profilerListener, &kProfilerEvents, this);
        } else if (!wanted && profiler != nullptr) {
            DropProfiler();
        }
    }

    void DropProfiler()
    {
        spa_hook_remove(&profilerListener);
        pw_proxy_destroy(profiler);
        profiler = nullptr;
    }

    static void Global(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
        const spa_dict* props)
    {
        State* state = static_cast<State*>(data);
        if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
            if (const char* pid = Lookup(props, PW_KEY_SEC_PID)) {
                state->clientProcesses[id] = pid;
                state->Match();
            }
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            if (!Same(Lookup(props, PW_KEY_MEDIA_CLASS), kPlaybackStreamClass))
                return;
            auto stream = std::make_unique<Stream>();
            stream->state = state;
            if (const char* client = Lookup(props, PW_KEY_CLIENT_ID))
                stream->client = uint32_t(std::strtoul(client, nullptr, 10));
            stream->proxy = static_cast<pw_proxy*>(pw_registry_bind(state->registry, id,
                PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
            if (stream->proxy == nullptr)
                return;
            pw_proxy_add_object_listener(stream->proxy, &stream->listener, &kNodeEvents,
                stream.get());
            state->streams[id] = std::move(stream);
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Profiler) == 0) {
            state->profilerId = id;
            state->Match();
        }
    }

    static void GlobalRemoved(void* data, uint32_t id)
    {
        State* state = static_cast<State*>(data);
        state->clientProcesses.erase(id);
        state->streams.erase(id);
        if (id == state->profilerId) {
            if (state->profiler != nullptr)
                state->DropProfiler();
            state->profilerId = SPA_ID_INVALID;
        }
        state->Match();
    }

    static void NodeInfo(void* data, const pw_node_info* info)
    {
        Stream* stream = static_cast<Stream*>(data);
        State* state = stream->state;
        if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) == 0)
            return;
        stream->named = Same(Lookup(info->props, PW_KEY_MEDIA_NAME), state->streamName);
        const char* pid = Lookup(info->props, PW_KEY_APP_PROCESS_ID);
        stream->processId = pid != nullptr ? pid : "";
        const double microsPerByte = kMicroseconds / state->frameBytes / state->frameRate;
        auto micros = [&](const char* key) {
            const char* bytes = Lookup(info->props, key);
            return bytes != nullptr ? std::max(0.0, std::strtod(bytes, nullptr)) * microsPerByte
                                    : 0.0;
        };
        stream->targetLength = micros(kServiceTargetLength);
        stream->request = micros(kServiceRequest);
        state->Match();
    }

    // Microseconds of the stream that the PulseAudio service holds when its client has just
    // answered a request, for a graph whose cycle is period µs; 0 for a stream of PipeWire's
    // own. The service takes the stream a cycle at a time and asks for more, in whole cycles
    // and at least its smallest request, up to its target length: right after an answer it
    // holds the target length in whole cycles. A client that writes in periods of its own (as
    // SDL does) may have answered with part of its next period too, by up to a request less a
    // cycle, at a phase that nobody reports; the middle of that range stands for it.
    static double ServiceHolds(const Stream& stream, double period)
    {
        if (stream.targetLength <= 0)
            return 0;
        auto cycles = [period](double length) {
            return std::ceil(length / period - kCycleRounding) * period;
        };
        const double request = std::max(cycles(stream.request), period);
        return cycles(stream.targetLength) - (request - period) / 2;
    }

    // One cycle of one driver's graph, as the profiler describes it: the latency of our stream
    // when the cycle ran it, -1 otherwise.
    bigtime_t Cycle(spa_pod_object* cycle) const
    {
        spa_fraction rate{0, 0};
        int64_t duration = 0;
        int64_t delay = 0;
        bool clock = false;
        bool played = false;
        spa_pod_prop* prop;
        SPA_POD_OBJECT_FOREACH(cycle, prop) {
            spa_pod_parser parser;
            spa_pod_parser_pod(&parser, &prop->value);
            spa_pod_frame frame;
            if (spa_pod_parser_push_struct(&parser, &frame) < 0)
                continue;
            int32_t id = 0;
            if (prop->key == SPA_PROFILER_clock) {
                // flags, id, name, nsec, rate, position, duration, delay, ...
                int32_t flags = 0;
                const char* name = nullptr;
                int64_t nsec = 0;
                int64_t position = 0;
                clock = spa_pod_parser_get_int(&parser, &flags) >= 0
                    && spa_pod_parser_get_int(&parser, &id) >= 0
                    && spa_pod_parser_get_string(&parser, &name) >= 0
                    && spa_pod_parser_get_long(&parser, &nsec) >= 0
                    && spa_pod_parser_get_fraction(&parser, &rate) >= 0
                    && spa_pod_parser_get_long(&parser, &position) >= 0
                    && spa_pod_parser_get_long(&parser, &duration) >= 0
                    && spa_pod_parser_get_long(&parser, &delay) >= 0;
            } else if (prop->key == SPA_PROFILER_followerBlock) {
                if (spa_pod_parser_get_int(&parser, &id) >= 0 && uint32_t(id) == ours)
                    played = true;
            }
        }
        if (!played || !clock || rate.num == 0 || rate.denom == 0 || duration <= 0)
            return -1;
        // The clock's figures count frames of the graph, at rate seconds each. A playback
        // driver's delay (the output's own buffer) is reported negative.
        const double frame = double(rate.num) / double(rate.denom) * kMicroseconds;
        const double period = double(duration) * frame;
        return bigtime_t(period + double(std::llabs(delay)) * frame
            + ServiceHolds(*streams.at(ours), period));
    }

    static void Profile(void* data, const spa_pod* pod)
    {
        State* state = static_cast<State*>(data);
        if (state->ours == SPA_ID_INVALID || !spa_pod_is_struct(pod))
            return;
        // The profiler sends the cycles since its last report; the newest one counts.
        bigtime_t latency = -1;
        const void* body = SPA_POD_BODY_CONST(pod);
        const uint32_t size = SPA_POD_BODY_SIZE(pod);
        for (auto* cycle = static_cast<spa_pod*>(const_cast<void*>(body));
             spa_pod_is_inside(body, size, cycle);
             cycle = static_cast<spa_pod*>(spa_pod_next(cycle))) {
            if (!spa_pod_is_object_type(cycle, SPA_TYPE_OBJECT_Profiler))
                continue;
            const bigtime_t figure = state->Cycle(reinterpret_cast<spa_pod_object*>(cycle));
            if (figure >= 0)
                latency = figure;
        }
        if (latency >= 0)
            state->listener(latency);
    }

    bool Connect()
    {
        // Set up for every probe and never torn down here: SDL's PipeWire driver sets the
        // library up and tears it down itself when SDL's audio ends, after every sound
        // player's probe has gone.
        pw_init(nullptr, nullptr);
        loop = pw_thread_loop_new("LumvoPipeWire", nullptr);
        if (loop == nullptr)
            return false;
        context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
        if (context == nullptr)
            return false;
        // The profiler's messages are read by its module, loaded on the client's side too.
        if (pw_context_load_module(context, PW_EXTENSION_MODULE_PROFILER, nullptr, nullptr)
            == nullptr)
            return false;
        pw_thread_loop_lock(loop);
        if (pw_thread_loop_start(loop) < 0) {
            pw_thread_loop_unlock(loop);
            return false;
        }
        core = pw_context_connect(context, nullptr, 0);
        if (core != nullptr) {
            registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
            if (registry != nullptr)
                pw_proxy_add_object_listener(reinterpret_cast<pw_proxy*>(registry),
                    &registryListener, &kRegistryEvents, this);
        }
        pw_thread_loop_unlock(loop);
        return core != nullptr && registry != nullptr;
    }

    ~State()
    {
        if (loop != nullptr)
            pw_thread_loop_stop(loop);
        // The loop's thread has ended: nothing runs the callbacks any more.
        if (profiler != nullptr)
            DropProfiler();
        streams.clear();
        if (registry != nullptr) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        }
        if (core != nullptr)
            pw_core_disconnect(core);
        if (context != nullptr)
            pw_context_destroy(context);
        if (loop != nullptr)
            pw_thread_loop_destroy(loop);
    }
};

const pw_registry_events PipeWireLatencyProbe::State::kRegistryEvents = {
    PW_VERSION_REGISTRY_EVENTS, PipeWireLatencyProbe::State::Global,
    PipeWireLatencyProbe::State::GlobalRemoved};
const pw_node_events PipeWireLatencyProbe::State::kNodeEvents = {
    PW_VERSION_NODE_EVENTS, PipeWireLatencyProbe::State::NodeInfo, nullptr};
const pw_profiler_events PipeWireLatencyProbe::State::kProfilerEvents = {
    PW_VERSION_PROFILER_EVENTS, PipeWireLatencyProbe::State::Profile};

PipeWireLatencyProbe::PipeWireLatencyProbe(const std::string& streamName, int frameBytes,
    int frameRate, Listener listener)
    :
    fState(new State)
{
    fState->streamName = streamName;
    fState->processId = std::to_string(getpid());
    fState->frameBytes = frameBytes;
    fState->frameRate = frameRate;
    fState->listener = std::move(listener);
    if (frameBytes > 0 && frameRate > 0)
        fState->Connect();
}

PipeWireLatencyProbe::~PipeWireLatencyProbe() = default;

}  // namespace BPrivate
