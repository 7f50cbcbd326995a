// References on SDL's audio subsystem, taken and dropped under one lock.
#include <sound/SdlAudioSubsystem.h>

#include <SDL.h>

#include <mutex>

namespace BPrivate {

namespace {

// SDL_InitSubSystem and SDL_QuitSubSystem count references but are not thread-safe.
std::mutex gSubsystemLock;

}  // namespace

SdlAudioSubsystem::SdlAudioSubsystem()
{
    std::lock_guard<std::mutex> lock(gSubsystemLock);
    // The application handles SIGINT and SIGTERM itself; SDL's handlers would turn them into
    // events that nobody reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    fRunning = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

SdlAudioSubsystem::~SdlAudioSubsystem()
{
    if (!fRunning)
        return;
    std::lock_guard<std::mutex> lock(gSubsystemLock);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlAudioSubsystem::Running() const
{
    return fRunning;
}

}  // namespace BPrivate
