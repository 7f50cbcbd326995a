// Private to the media kit: the unit of its times.
#pragma once

#include <cstdint>

namespace BPrivate {

// Microseconds in a second: every time the kit gives or takes is in microseconds.
constexpr int64_t kMicroseconds = 1000000;

}  // namespace BPrivate
