// The binary search of the kit's index lookups, by a table: entries that ascend, what is looked
// for, and how many entries come before it.
#include <index/IndexSearch.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

using BPrivate::EntriesBefore;

namespace {

struct SearchCase {
    const char* name;
    std::vector<int64_t> entries;  // ascending
    int64_t value;
    bool orEqual;            // entries at value come before it too ("<=", else "<")
    int64_t expectedBefore;  // entries before value
};

TEST(IndexSearchTest, CountsTheEntriesBeforeWhatIsLookedFor)
{
    const SearchCase cases[] = {
        {"no entries", {}, 5, false, 0},
        {"one entry, after", {7}, 5, false, 0},
        {"one entry, before", {3}, 5, false, 1},
        {"one entry, equal, strictly before", {5}, 5, false, 0},
        {"one entry, equal, at or before", {5}, 5, true, 1},
        {"before the first", {10, 20, 30, 40}, 5, false, 0},
        {"after the last", {10, 20, 30, 40}, 45, false, 4},
        {"between two", {10, 20, 30, 40}, 25, false, 2},
        {"on the first, strictly before", {10, 20, 30, 40}, 10, false, 0},
        {"on the first, at or before", {10, 20, 30, 40}, 10, true, 1},
        {"on the last, strictly before", {10, 20, 30, 40}, 40, false, 3},
        {"on the last, at or before", {10, 20, 30, 40}, 40, true, 4},
        {"on a middle one, odd count", {10, 20, 30, 40, 50}, 30, false, 2},
        {"on a middle one, odd count, at or before", {10, 20, 30, 40, 50}, 30, true, 3},
        {"on a run of equal entries, strictly before", {1, 4, 4, 4, 9}, 4, false, 1},
        {"on a run of equal entries, at or before", {1, 4, 4, 4, 9}, 4, true, 4},
        {"negative times", {-300, -200, -100, 0, 100}, -150, false, 2},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = [&c](auto entry) {
            const int64_t value = c.entries[size_t(entry)];
            return c.orEqual ? value <= c.value : value < c.value;
        };
        // Frames are numbered in int64_t, keyframes and audio packets in size_t.
        EXPECT_EQ(EntriesBefore(int64_t(c.entries.size()), before), c.expectedBefore);
        EXPECT_EQ(EntriesBefore(c.entries.size(), before), size_t(c.expectedBefore));
    }
}

}  // namespace
