// Private to the media kit: how much of FFmpeg's own log reaches standard error.
#pragma once

namespace BPrivate {

// The environment variable that names the level of FFmpeg's log, as ffmpeg's -loglevel takes it
// ("quiet", "panic", "fatal", "error", "warning", "info", "verbose", "debug", "trace", or a
// number); any other value means "info", FFmpeg's own default.
constexpr const char* kFfmpegLogVariable = "LUMVO_FFMPEG_LOG";

// Sets FFmpeg's log level from that variable, read anew on each call: silent while it is unset or
// empty, for FFmpeg's diagnostics of a damaged file mean nothing to the user of a player. Called
// before each file is opened; any thread.
void SetUpFfmpegLog();

}  // namespace BPrivate
