// BSoundPlayer on an SDL 2 audio device. Only SDL's audio subsystem is initialised.
#include <media/SoundPlayer.h>

#include <sound/PipeWireLatency.h>
#include <sound/PulseLatency.h>
#include <sound/SdlAudioSubsystem.h>
#include <sound/ServerLatency.h>
#include <sound/SoundClock.h>
#include <sound/SoundDeviceThread.h>
#include <common/TimeUnits.h>

#include <kernel/OS.h>

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace BPrivate {

namespace {

// Buffer length chosen when the format leaves buffer_size 0.
constexpr bigtime_t kDefaultBufferMicroseconds = 20000;
// Channels SDL 2 plays (7.1 at most).
constexpr uint32 kMaxChannels = 8;
// Sample frames in one device period at most, within the 16 bits SDL counts them in.
constexpr size_t kMaxPeriodFrames = 32768;

}  // namespace

class SoundPlayerBackend {
public:
    SoundPlayerBackend(const media_raw_audio_format* format, const char* name,
        BSoundPlayer::BufferPlayerFunc hook, BSoundPlayer::EventNotifierFunc notifier,
        void* cookie);
    ~SoundPlayerBackend();

    // Set by the constructor, then never changed: read without a lock.
    status_t fStatus;
    media_raw_audio_format fFormat;
    BSoundPlayer::BufferPlayerFunc fHook;
    BSoundPlayer::EventNotifierFunc fNotifier;
    void* fCookie;
    std::optional<SdlAudioSubsystem> fSubsystem;
    SDL_AudioDeviceID fDevice;
    size_t fFrameBytes;
    bigtime_t fPeriod;  // microseconds of audio in one device period; 0 without a device
    // Ask the server how long it holds the stream: PulseAudio's introspection on SDL's
    // pulseaudio driver, PipeWire's profiler on both drivers (the pulseaudio driver may talk
    // to PipeWire's PulseAudio service); null where they do not apply. Made by the
    // constructor, ended first by the destructor.
    std::unique_ptr<PulseLatencyProbe> fProbe;
    std::unique_ptr<PipeWireLatencyProbe> fPipeWireProbe;

    // What the device plays. The device's thread in Fill, with the device locked by SDL; any
    // other thread locks the device first (SDL_LockAudioDevice), which also waits for a running
    // callback.
    struct Playing {
        bool running = false;  // between Start and Stop
        bool hasData = false;
        std::vector<uint8_t> hookBuffer;  // one buffer of buffer_size bytes from the hook
        size_t hookOffset = 0;            // bytes of hookBuffer already handed to the device
        size_t hookFill = 0;              // valid bytes in hookBuffer
    } fPlaying;

    // Guards fClock and fServerLatency: taken by the device's thread, the probes' threads and
    // any caller of the player.
    std::mutex fClockLock;
    std::optional<SoundClock> fClock;  // made once the device is open
    ServerLatency fServerLatency;

    static void Callback(void* userdata, Uint8* stream, int length);
    void Fill(uint8_t* stream, size_t length);
    void PulseAudioFigure(bigtime_t latency);
    void PipeWireFigure(bigtime_t latency);
    bigtime_t LatencyMicroseconds();
    bigtime_t LatencyLocked() const;
    bigtime_t ClockNow();
};

SoundPlayerBackend::SoundPlayerBackend(const media_raw_audio_format* format, const char* name,
    BSoundPlayer::BufferPlayerFunc hook, BSoundPlayer::EventNotifierFunc notifier, void* cookie)
    :
    fStatus(B_NO_INIT),
    fFormat{},
    fHook(hook),
    fNotifier(notifier),
    fCookie(cookie),
    fDevice(0),
    fFrameBytes(0),
    fPeriod(0)
{
    if (format == nullptr || format->frame_rate < 1 || format->channel_count == 0
        || format->channel_count > kMaxChannels) {
        fStatus = B_MEDIA_BAD_FORMAT;
        return;
    }
    fFormat = *format;
    bool little = fFormat.byte_order != B_MEDIA_BIG_ENDIAN;
    SDL_AudioFormat sdlFormat;
    if (fFormat.format == media_raw_audio_format::B_AUDIO_FLOAT)
        sdlFormat = little ? AUDIO_F32LSB : AUDIO_F32MSB;
    else if (fFormat.format == media_raw_audio_format::B_AUDIO_SHORT)
        sdlFormat = little ? AUDIO_S16LSB : AUDIO_S16MSB;
    else {
        fStatus = B_MEDIA_BAD_FORMAT;
        return;
    }
    if (fFormat.byte_order == 0)
        fFormat.byte_order = B_MEDIA_LITTLE_ENDIAN;
    fFrameBytes = (fFormat.format & media_raw_audio_format::B_AUDIO_SIZE_MASK)
        * size_t(fFormat.channel_count);
    if (fFormat.buffer_size < fFrameBytes) {
        size_t frames
            = size_t(double(fFormat.frame_rate) * kDefaultBufferMicroseconds / kMicroseconds);
        fFormat.buffer_size = std::max<size_t>(frames, 1) * fFrameBytes;
    }
    fFormat.buffer_size = fFormat.buffer_size / fFrameBytes * fFrameBytes;
    fPlaying.hookBuffer.resize(fFormat.buffer_size);

    fSubsystem.emplace();
    if (!fSubsystem->Running()) {
        fSubsystem.reset();
        fStatus = B_ERROR;
        return;
    }
    if (name != nullptr && *name != '\0')
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, name);

    SDL_AudioSpec desired{};
    desired.freq = int(fFormat.frame_rate);
    desired.format = sdlFormat;
    desired.channels = Uint8(fFormat.channel_count);
    // One device period per hook buffer where SDL allows it.
    desired.samples = Uint16(std::min(fFormat.buffer_size / fFrameBytes, kMaxPeriodFrames));
    desired.callback = Callback;
    desired.userdata = this;
    SDL_AudioSpec obtained{};
    // No allowed changes: SDL converts to the device's own format itself.
    fDevice = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, 0);
    if (fDevice == 0) {
        fStatus = B_ERROR;
        return;
    }
    if (obtained.freq > 0)
        fPeriod = bigtime_t(obtained.samples) * kMicroseconds / obtained.freq;
    // The device starts paused: no callback runs before Start.
    fClock.emplace(fFormat.frame_rate, fPeriod);
    fStatus = B_OK;
    // SDL names the server's stream after the hint set above.
    const char* driver = SDL_GetCurrentAudioDriver();
    const bool pulse = driver != nullptr && std::strcmp(driver, "pulseaudio") == 0;
    const bool pipewire = driver != nullptr && std::strcmp(driver, "pipewire") == 0;
    if (pulse || pipewire) {
        const char* hint = SDL_GetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME);
        const std::string stream = hint != nullptr ? hint : "";
        if (pulse)
            fProbe.reset(new PulseLatencyProbe(stream,
                [this](bigtime_t latency) { PulseAudioFigure(latency); }));
        const int frameBytes = SDL_AUDIO_BITSIZE(obtained.format) / 8 * obtained.channels;
        fPipeWireProbe.reset(new PipeWireLatencyProbe(stream, frameBytes, obtained.freq,
            [this](bigtime_t latency) { PipeWireFigure(latency); }));
    }
}

SoundPlayerBackend::~SoundPlayerBackend()
{
    fProbe.reset();
    fPipeWireProbe.reset();
    if (fDevice != 0) {
        // Returns once the device's thread has ended: the hook is no longer running.
        SDL_CloseAudioDevice(fDevice);
        fDevice = 0;
    }
    fSubsystem.reset();
}

void SoundPlayerBackend::Callback(void* userdata, Uint8* stream, int length)
{
    static_cast<SoundPlayerBackend*>(userdata)->Fill(stream, size_t(std::max(length, 0)));
}

// On the device's thread, with the device locked by SDL. The device's thread never waits for
// decoding: while the hook runs, the thread is marked as a sound device's (SoundDeviceThread),
// and an audio track read on it copies what the track's read-ahead has decoded, or gives
// silence where it has not.
void SoundPlayerBackend::Fill(uint8_t* stream, size_t length)
{
    size_t done = 0;
    if (fPlaying.hasData && fHook != nullptr) {
        SoundDeviceThread deviceThread;
        while (done < length) {
            if (fPlaying.hookOffset == fPlaying.hookFill) {
                // The hook always gets a whole buffer of buffer_size bytes.
                std::memset(fPlaying.hookBuffer.data(), 0, fPlaying.hookBuffer.size());
                fHook(fCookie, fPlaying.hookBuffer.data(), fPlaying.hookBuffer.size(), fFormat);
                fPlaying.hookOffset = 0;
                fPlaying.hookFill = fPlaying.hookBuffer.size();
            }
            size_t n = std::min(length - done, fPlaying.hookFill - fPlaying.hookOffset);
            std::memcpy(stream + done, fPlaying.hookBuffer.data() + fPlaying.hookOffset, n);
            fPlaying.hookOffset += n;
            done += n;
        }
    }
    if (done < length)
        std::memset(stream + done, 0, length - done);  // signed samples: 0 is silence

    const bigtime_t now = system_time();
    std::lock_guard<std::mutex> lock(fClockLock);
    fClock->Handed(int64_t(length / fFrameBytes), now);
}

// On the probe's thread. The server's figure is the latency of the newest sample it has. The
// server refills the stream in steps of a request: between two the figure falls as the server
// plays, and at a refill it rises by the request. A callback comes with the refill that
// completes SDL's period, which may also take the start of the next period; where the period
// begins within that refill the server cannot tell. So the latency right after a callback is
// the server's level at a refill less up to one request, plus what SDL holds: the mean of the
// figures at uneven times (half a request under the refill level) plus the period SDL holds is
// within half a request of it whatever the phase of the periods against the refills.
//
// SDL's PulseAudio driver keeps each period it is handed and writes it to the server in pieces
// as the server asks for them, the last right before the next callback: right after a callback
// nearly all of the period is still SDL's, on top of what the server holds.
void SoundPlayerBackend::PulseAudioFigure(bigtime_t latency)
{
    std::lock_guard<std::mutex> lock(fClockLock);
    if (!fClock->Running())
        return;
    fServerLatency.PulseAudioFigure(latency + fClock->LastHanded());
}

// On the PipeWire probe's thread. Right after a callback the period just handed over is still
// ahead of what the server holds, on either of SDL's drivers: SDL's PulseAudio driver writes
// it to PipeWire's PulseAudio service as the service asks (what the service holds for the
// stream is part of the figure, within half a request), and SDL's PipeWire driver hands it to
// the graph a cycle at a time.
void SoundPlayerBackend::PipeWireFigure(bigtime_t latency)
{
    std::lock_guard<std::mutex> lock(fClockLock);
    if (!fClock->Running())
        return;
    fServerLatency.PipeWireFigure(latency + fClock->LastHanded());
}

// Audio between the hook and the speaker right after a callback: what the sound server holds
// where it says so (with what SDL holds for it); otherwise the period just handed over, which
// the device plays next (SDL writes it out after the callback and waits for the device to take
// the next one).
bigtime_t SoundPlayerBackend::LatencyLocked() const
{
    const bigtime_t server = fServerLatency.Microseconds();
    return server >= 0 ? server : fPeriod;
}

bigtime_t SoundPlayerBackend::LatencyMicroseconds()
{
    std::lock_guard<std::mutex> lock(fClockLock);
    return LatencyLocked();
}

bigtime_t SoundPlayerBackend::ClockNow()
{
    std::lock_guard<std::mutex> lock(fClockLock);
    return fClock->Heard(system_time(), LatencyLocked());
}

}  // namespace BPrivate

using BPrivate::SoundPlayerBackend;

BSoundPlayer::BSoundPlayer(const media_raw_audio_format* format, const char* name,
    BufferPlayerFunc playBuffer, EventNotifierFunc notifier, void* cookie)
    :
    fBackend(new SoundPlayerBackend(format, name, playBuffer, notifier, cookie))
{
}

BSoundPlayer::~BSoundPlayer()
{
    Stop(true, true);
    delete fBackend;
}

status_t BSoundPlayer::InitCheck() const
{
    return fBackend->fStatus;
}

media_raw_audio_format BSoundPlayer::Format() const
{
    return fBackend->fFormat;
}

status_t BSoundPlayer::Start()
{
    if (fBackend->fStatus != B_OK)
        return fBackend->fStatus;
    SDL_LockAudioDevice(fBackend->fDevice);
    bool wasRunning = fBackend->fPlaying.running;
    fBackend->fPlaying.running = true;
    SDL_UnlockAudioDevice(fBackend->fDevice);
    if (wasRunning)
        return B_OK;
    {
        std::lock_guard<std::mutex> lock(fBackend->fClockLock);
        fBackend->fClock->Start();
    }
    SDL_PauseAudioDevice(fBackend->fDevice, 0);
    if (fBackend->fNotifier != nullptr)
        fBackend->fNotifier(fBackend->fCookie, B_STARTED, this);
    return B_OK;
}

void BSoundPlayer::Stop(bool block, bool flush)
{
    (void)block;  // pausing always waits for a running callback to return
    if (fBackend->fStatus != B_OK)
        return;
    SDL_LockAudioDevice(fBackend->fDevice);
    bool wasRunning = fBackend->fPlaying.running;
    fBackend->fPlaying.running = false;
    if (flush)
        fBackend->fPlaying.hookOffset = fBackend->fPlaying.hookFill = 0;
    SDL_UnlockAudioDevice(fBackend->fDevice);
    if (!wasRunning)
        return;
    bigtime_t now = fBackend->ClockNow();
    SDL_PauseAudioDevice(fBackend->fDevice, 1);
    {
        std::lock_guard<std::mutex> lock(fBackend->fClockLock);
        fBackend->fClock->StopAt(now);
    }
    if (fBackend->fNotifier != nullptr)
        fBackend->fNotifier(fBackend->fCookie, B_STOPPED, this);
}

void BSoundPlayer::SetHasData(bool hasData)
{
    if (fBackend->fStatus != B_OK) {
        fBackend->fPlaying.hasData = hasData;
        return;
    }
    SDL_LockAudioDevice(fBackend->fDevice);
    if (hasData && !fBackend->fPlaying.hasData) {
        // No callback runs now, and the next one hands the hook's first buffer over first.
        std::lock_guard<std::mutex> lock(fBackend->fClockLock);
        fBackend->fClock->DataStarts();
    }
    fBackend->fPlaying.hasData = hasData;
    if (!hasData) {
        // Stale audio is not played later.
        fBackend->fPlaying.hookOffset = fBackend->fPlaying.hookFill = 0;
    }
    SDL_UnlockAudioDevice(fBackend->fDevice);
}

bool BSoundPlayer::HasData()
{
    if (fBackend->fStatus != B_OK)
        return fBackend->fPlaying.hasData;
    SDL_LockAudioDevice(fBackend->fDevice);
    bool hasData = fBackend->fPlaying.hasData;
    SDL_UnlockAudioDevice(fBackend->fDevice);
    return hasData;
}

bigtime_t BSoundPlayer::PerformanceTime()
{
    if (fBackend->fStatus != B_OK)
        return 0;
    return fBackend->ClockNow();
}

bigtime_t BSoundPlayer::DataStartTime()
{
    if (fBackend->fStatus != B_OK)
        return 0;
    std::lock_guard<std::mutex> lock(fBackend->fClockLock);
    return fBackend->fClock->DataStartTime();
}

bigtime_t BSoundPlayer::Latency()
{
    return fBackend->LatencyMicroseconds();
}
