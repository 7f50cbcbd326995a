// The mark of a sound device's thread: a flag of the thread's own.
#include <sound/SoundDeviceThread.h>

namespace BPrivate {

namespace {

// Whether this thread runs a device's callback now.
thread_local bool tOnSoundDevice = false;

}  // namespace

SoundDeviceThread::SoundDeviceThread()
    :
    fWas(tOnSoundDevice)
{
    tOnSoundDevice = true;
}

SoundDeviceThread::~SoundDeviceThread()
{
    tOnSoundDevice = fWas;
}

bool SoundDeviceThread::IsCurrent()
{
    return tOnSoundDevice;
}

}  // namespace BPrivate
