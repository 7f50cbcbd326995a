// Private to the media kit: process-wide counters of what the kit did, which its tests and
// benchmarks read (the decode and index statistics). Free of FFmpeg, for the benchmarks to
// include.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace BPrivate {

// One counter for each enumerator of Counter before Counter::kCount, each from 0. Any thread
// adds to any counter and reads it; each counter is one atomic, so a reader that reads several
// may see some of them before and some after another thread's counting.
template <typename Counter>
class StatisticsCounters {
public:
    void Add(Counter counter, int64_t change = 1) { fValues[size_t(counter)] += change; }
    int64_t operator[](Counter counter) const { return fValues[size_t(counter)].load(); }

private:
    std::array<std::atomic<int64_t>, size_t(Counter::kCount)> fValues{};
};

}  // namespace BPrivate
