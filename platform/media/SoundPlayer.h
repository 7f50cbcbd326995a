// Sound output: a pull-model player that asks a hook for buffers of raw audio.
#pragma once

#include <media/MediaDefs.h>
#include <media/MediaFormats.h>
#include <support/SupportDefs.h>

namespace BPrivate {
class SoundPlayerBackend;
}

class BSoundPlayer {
public:
    enum sound_player_notification {
        B_STARTED = 1,
        B_STOPPED,
        B_SOUND_DONE,
    };

    // Fills buffer (size bytes, always the format's buffer_size) with audio in format. Runs on
    // the player's own thread, only between Start and Stop and while HasData() is true.
    typedef void (*BufferPlayerFunc)(void* cookie, void* buffer, size_t size,
        const media_raw_audio_format& format);
    // Told B_STARTED after Start and B_STOPPED after Stop, on the calling thread.
    typedef void (*EventNotifierFunc)(void* cookie, sound_player_notification what, ...);

    // Opens an output device for format (float or 16-bit interleaved, little-endian). A
    // buffer_size of 0 is replaced by one of about 20 ms. The device starts paused.
    BSoundPlayer(const media_raw_audio_format* format, const char* name = NULL,
        BufferPlayerFunc playBuffer = NULL, EventNotifierFunc notifier = NULL,
        void* cookie = NULL);
    // Stops and closes the device; returns when the hook is no longer running.
    virtual ~BSoundPlayer();

    // B_OK when the device is open; B_MEDIA_BAD_FORMAT for a format it cannot take,
    // B_ERROR when no device can be opened.
    status_t InitCheck() const;
    media_raw_audio_format Format() const;  // the construction format, buffer_size filled in

    status_t Start();
    // Pauses output. With block, returns when the hook is no longer running. flush drops
    // audio already handed to the device.
    void Stop(bool block = true, bool flush = true);

    // While false the device plays silence and the hook is not called.
    void SetHasData(bool hasData);
    bool HasData();

    // Microseconds since Start of the sample being heard now: corrected for the audio
    // buffered between the hook and the speaker, interpolated between device callbacks,
    // never decreasing. 0 before Start; stands still while stopped.
    bigtime_t PerformanceTime();
    // The PerformanceTime at which the first sample of the hook's first buffer since has-data
    // last went on is heard: that buffer begins the first device period after the switch.
    // Known as soon as SetHasData(true) returns.
    bigtime_t DataStartTime();
    // Microseconds of audio buffered between the hook and the speaker right after a device
    // callback: the period just handed over and what the sound server reports it holds
    // (PulseAudio's own server, PipeWire on either of SDL's drivers for it), otherwise the one
    // device period just handed over.
    bigtime_t Latency();

private:
    BSoundPlayer(const BSoundPlayer&) = delete;
    BSoundPlayer& operator=(const BSoundPlayer&) = delete;

    BPrivate::SoundPlayerBackend* fBackend;
};
