// Private to the media kit: the mark of a sound device's thread. The sound player's callback
// (SdlSoundPlayer.cpp) sets it around its hook, which reads the audio tracks, and promises that
// such reads never wait for decoding: an audio track's read-ahead asks IsCurrent() and answers
// with silence where it would otherwise wait.
#pragma once

namespace BPrivate {

// Marks the calling thread as a sound device's for the life of the object.
class SoundDeviceThread {
public:
    SoundDeviceThread();
    ~SoundDeviceThread();
    SoundDeviceThread(const SoundDeviceThread&) = delete;
    SoundDeviceThread& operator=(const SoundDeviceThread&) = delete;

    // Whether the calling thread runs a sound device's callback now.
    static bool IsCurrent();

private:
    bool fWas;
};

}  // namespace BPrivate
