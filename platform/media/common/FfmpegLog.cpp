/*
 * Turns the text of an environment variable into an FFmpeg log level, trying the names first and
 * then a decimal number, and applies it to the whole process.
 */
#include <common/FfmpegLog.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdlib>
#include <cstring>

namespace BPrivate {

namespace {

struct NamedLevel {
    const char* name;
    int level;
};

constexpr NamedLevel kLevels[] = {
    {"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC}, {"fatal", AV_LOG_FATAL},
    {"error", AV_LOG_ERROR},     {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
    {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG}, {"trace", AV_LOG_TRACE},
};

int LevelNamed(const char* value)
{
    if (value == nullptr || *value == '\0')
        return AV_LOG_QUIET;
    for (const NamedLevel& named : kLevels)
        if (std::strcmp(value, named.name) == 0)
            return named.level;
    // end stops at the first character strtol cannot use, so "24x" is refused as a whole; an
    // overflowing number comes back as the limit of long and fails the range test.
    char* end = nullptr;
    const long number = std::strtol(value, &end, 10);
    if (*end == '\0' && number >= AV_LOG_QUIET && number <= AV_LOG_TRACE)
        return int(number);
    return AV_LOG_INFO;
}

}  // namespace

void SetUpFfmpegLog() { av_log_set_level(LevelNamed(std::getenv(kFfmpegLogVariable))); }

}  // namespace BPrivate
