// Private to the media kit: the binary search every lookup in an index makes, over entries that
// ascend (frames by time, keyframes by frame, placed audio packets by time or position), read
// through the index's accessors.
#pragma once

namespace BPrivate {

// How many of the entries 0 .. count - 1 come before what is looked for: the first entry for
// which before(entry) is false, or count when it holds for every one. before must hold for a
// leading run of the entries and for none after it, as a test against entries that ascend does
// ("the entry's time is < t" gives the first at or after t, "<= t" the first after t). This is
// std::ranges::partition_point over std::views::iota(0, count), which the fuzz build's clang
// does not compile with libstdc++'s ranges.
template <typename Entry, typename Before>
Entry EntriesBefore(Entry count, Before before)
{
    Entry low = 0, high = count;
    while (low < high) {
        const Entry middle = low + (high - low) / 2;
        if (before(middle))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

}  // namespace BPrivate
