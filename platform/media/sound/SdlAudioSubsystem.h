// Private to the media kit: a reference on SDL's audio subsystem, which SDL counts but does not
// guard: every reference in the process is taken and dropped through this class, under one lock.
#pragma once

namespace BPrivate {

class SdlAudioSubsystem {
public:
    // Takes a reference: starts SDL's audio subsystem unless it runs already.
    SdlAudioSubsystem();
    // Drops the reference, if Running(): the last one ends the subsystem.
    ~SdlAudioSubsystem();
    SdlAudioSubsystem(const SdlAudioSubsystem&) = delete;
    SdlAudioSubsystem& operator=(const SdlAudioSubsystem&) = delete;

    // Whether the subsystem runs: false when SDL could not start it.
    bool Running() const;

private:
    bool fRunning;
};

}  // namespace BPrivate
