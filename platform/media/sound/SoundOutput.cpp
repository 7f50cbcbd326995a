// What the sound output does once per process: SDL's audio subsystem started and ended once.
#include <sound/SoundOutput.h>

#include <sound/SdlAudioSubsystem.h>

namespace BPrivate {

void PrepareSoundOutput()
{
    SdlAudioSubsystem subsystem;
}

}  // namespace BPrivate
