// The frame cache and its budget as plain units: pictures in and out by frame number, the least
// recently used of those not wanted let go first, bounded in bytes; the budget from LUMVO_CACHE_MB or the machine's
// memory.
#include <common/FfmpegPointers.h>
#include <decode/FrameCache.h>
#include <decode/FrameCacheBudget.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace BPrivate;

namespace {

// A picture whose buffers hold exactly bytes (what the cache counts).
FramePtr MakePicture(size_t bytes)
{
    FramePtr picture(av_frame_alloc());
    // FFmpeg reports a failed allocation as null. The null picture goes back to the test, whose
    // ASSERT_TRUE stops it before anything is dereferenced.
    if (!picture)
        return picture;
    // The frame owns this buffer through buf[0], so freeing the frame drops the reference with it.
    // The bytes are left uninitialised, and a test that looks at them writes them first.
    picture->buf[0] = av_buffer_alloc(bytes);
    if (picture->buf[0] == nullptr)
        return FramePtr();
    // av_buffer_alloc fills in no frame fields, so they are set by hand to describe one row of
    // 8-bit grey: 100 bytes make a 100 x 1 picture with a line size of 100.
    picture->data[0] = picture->buf[0]->data;
    picture->format = AV_PIX_FMT_GRAY8;
    picture->width = int(bytes);
    picture->height = 1;
    picture->linesize[0] = int(bytes);
    return picture;
}

// One step of a case's script. The kind decides which of the other fields the test reads, and the
// rows give 0 for those it ignores, as in {kCapacity, 0, 200}.
struct Op {
    enum Kind {
        kInsert,    // frame's picture of bytes
        kFind,      // frame (a use)
        kContains,  // frame (not a use)
        kCapacity,  // bytes
        kClear,
    } kind;
    int64_t frame;
    // The size of the picture for kInsert, the new limit for kCapacity.
    size_t bytes;
};

struct CacheCase {
    const char* name;
    size_t capacity;
    std::vector<Op> ops;
    std::set<int64_t> kept;  // frames cached at the end
    // May exceed the capacity, because the newest picture stays even when it alone is too large:
    // 500 bytes remain under a limit of 100.
    size_t bytes;            // their bytes
    std::set<int64_t> wanted = {};  // frames the owner wants kept before others
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CacheCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const CacheCase& c, std::ostream* os)
{
    *os << c.name;
}

// Pictures go from the least recently used end until the rest fit. In AFindIsAUse the find turns
// the order 1, 2, 3 into 2, 3, 1, so inserting 4 (400 bytes against 300) drops 2. In
// ShrinkingLetsTheUnwantedGoFirst the limit falls to 200 with 1 and 2 wanted: 3 goes first, 4
// stays as the newest, and so the older wanted picture, 1, has to go as well, leaving 2 and 4.
const CacheCase kCacheCases[] = {
    {"KeepsWhatFits", 300, {{Op::kInsert, 1, 100}, {Op::kInsert, 2, 100}, {Op::kInsert, 3, 100}},
        {1, 2, 3}, 300},
    {"LetsTheLeastRecentlyInsertedGo", 300,
        {{Op::kInsert, 1, 100}, {Op::kInsert, 2, 100}, {Op::kInsert, 3, 100},
            {Op::kInsert, 4, 100}},
        {2, 3, 4}, 300},
    {"AFindIsAUse", 300,
        {{Op::kInsert, 1, 100}, {Op::kInsert, 2, 100}, {Op::kInsert, 3, 100}, {Op::kFind, 1, 0},
            {Op::kInsert, 4, 100}},
        {1, 3, 4}, 300},
    {"AFindOfAFrameNotCachedChangesNothing", 300,
        {{Op::kInsert, 1, 100}, {Op::kInsert, 2, 100}, {Op::kFind, 7, 0}, {Op::kInsert, 3, 100},
            {Op::kInsert, 4, 100}},
        {2, 3, 4}, 300},
    {"AskingWhetherCachedIsNotAUse", 300,
        {{Op::kInsert, 1, 100}, {Op::kInsert, 2, 100}, {Op::kInsert, 3, 100},
            {Op::kContains, 1, 0}, {Op::kInsert, 4, 100}},
        {2, 3, 4}, 300},
    {"ACachedFrameKeepsItsPictureAndPlace", 300,
        {{Op::kInsert, 1, 100}, {Op::kInsert, 2, 100}, {Op::kInsert, 3, 100},
            {Op::kInsert, 1, 250}, {Op::kInsert, 4, 100}},
        {2, 3, 4}, 300},
    {"ALargePictureLetsSeveralGo", 300,
        {{Op::kInsert, 1, 100}, {Op::kInsert, 2, 100}, {Op::kInsert, 3, 100},
            {Op::kInsert, 4, 250}},
        {4}, 250},
    {"TheNewestStaysWhenItAloneIsTooLarge", 100, {{Op::kInsert, 1, 50}, {Op::kInsert, 2, 500}},
        {2}, 500},
    {"NoCapacityKeepsTheNewest", 0, {{Op::kInsert, 1, 50}, {Op::kInsert, 2, 50}}, {2}, 50},
    {"ShrinkingLetsTheLeastRecentlyUsedGo", 1000,
        {{Op::kInsert, 1, 100}, {Op::kInsert, 2, 100}, {Op::kInsert, 3, 100},
            {Op::kInsert, 4, 100}, {Op::kFind, 2, 0}, {Op::kCapacity, 0, 200}},
        {2, 4}, 200},
    {"GrowingKeepsEverything", 200,
        {{Op::kInsert, 1, 100}, {Op::kInsert, 2, 100}, {Op::kCapacity, 0, 1000},
            {Op::kInsert, 3, 100}},
        {1, 2, 3}, 300},
    {"ClearLetsEverythingGo", 1000,
        {{Op::kInsert, 1, 100}, {Op::kInsert, 2, 100}, {Op::kClear, 0, 0}, {Op::kInsert, 3, 100}},
        {3}, 100},
    {"AWantedPictureStaysWhileOthersGo", 300,
        {{Op::kInsert, 1, 100}, {Op::kInsert, 2, 100}, {Op::kInsert, 3, 100},
            {Op::kInsert, 4, 100}},
        {1, 3, 4}, 300, {1}},
    {"WantedPicturesGoLastWhenNothingElseFits", 200,
        {{Op::kInsert, 1, 100}, {Op::kInsert, 2, 100}, {Op::kInsert, 3, 100}}, {2, 3}, 200,
        {1, 2, 3}},
    {"ShrinkingLetsTheUnwantedGoFirst", 1000,
        {{Op::kInsert, 1, 100}, {Op::kInsert, 2, 100}, {Op::kInsert, 3, 100},
            {Op::kInsert, 4, 100}, {Op::kCapacity, 0, 200}},
        {2, 4}, 200, {1, 2}},
    {"TheNewestStaysUnwanted", 100, {{Op::kInsert, 1, 100}, {Op::kInsert, 2, 100}}, {2}, 100, {1}},
    {"NegativeAndLargeFrameNumbers", 1000,
        {{Op::kInsert, -1, 100}, {Op::kInsert, INT64_MAX, 100}}, {-1, INT64_MAX}, 200},
};

class FrameCacheTest : public testing::TestWithParam<CacheCase> {};

TEST_P(FrameCacheTest, KeepsTheMostRecentlyUsedPicturesThatFit)
{
    const CacheCase& c = GetParam();
    FrameCache cache(c.capacity);
    // A case without wanted frames passes a default-constructed Wanted, not a predicate that
    // refuses every frame. The lambda refers to the test parameter, which outlives the cache.
    const FrameCache::Wanted wanted = c.wanted.empty()
        ? FrameCache::Wanted()
        : FrameCache::Wanted([&c](int64_t frame) { return c.wanted.count(frame) != 0; });
    // Every frame ever inserted, whether or not it is still cached; these are the numbers asked
    // about at the end.
    std::set<int64_t> seen;
    for (const Op& op : c.ops) {
        switch (op.kind) {
            case Op::kInsert: {
                // The picture is released at the end of this block, so whatever the cache still
                // holds afterwards rests on its own reference.
                FramePtr picture = MakePicture(op.bytes);
                ASSERT_TRUE(picture);
                cache.Insert(op.frame, picture.get(), wanted);
                seen.insert(op.frame);
                break;
            }
            case Op::kFind:
                cache.Find(op.frame);
                break;
            case Op::kContains:
                cache.Contains(op.frame);
                break;
            case Op::kCapacity:
                cache.SetCapacity(op.bytes, wanted);
                break;
            case Op::kClear:
                cache.Clear();
                break;
        }
    }
    std::set<int64_t> kept;
    for (int64_t frame : seen) {
        // Contains is not a use, so the check leaves the order of use as the script left it.
        if (cache.Contains(frame))
            kept.insert(frame);
    }
    EXPECT_EQ(kept, c.kept);
    // The set above covers inserted numbers only; an equal count shows that the cache holds
    // nothing under another number.
    EXPECT_EQ(cache.Count(), c.kept.size());
    EXPECT_EQ(cache.Bytes(), c.bytes);
}

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, FrameCacheTest, testing::ValuesIn(kCacheCases),
    [](const testing::TestParamInfo<CacheCase>& info) { return info.param.name; });

// The cache holds a reference of its own to the picture inserted, not a copy: it stays valid
// after the inserter let go of it, and a frame inserted again keeps the first picture.
TEST(FrameCache, HoldsAReferenceOfItsOwnToThePictureInserted)
{
    // Room for far more than the two pictures of 100 bytes, so neither can be dropped for lack of
    // space.
    FrameCache cache(1000);
    FramePtr first = MakePicture(100);
    ASSERT_TRUE(first);
    // The address tells a shared buffer from a copy, which would have the same contents elsewhere.
    const uint8_t* bytes = first->data[0];
    first->data[0][0] = 42;
    cache.Insert(5, first.get());
    first.reset();
    // Made while the cache still holds the first buffer, so the two addresses must differ and a
    // replaced picture would show in the comparison below.
    FramePtr second = MakePicture(100);
    ASSERT_TRUE(second);
    cache.Insert(5, second.get());
    const AVFrame* found = cache.Find(5);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->data[0], bytes);
    EXPECT_EQ(found->data[0][0], 42);
    EXPECT_EQ(cache.Find(6), nullptr);
}

// Restores an environment variable when it goes.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value)
        :
        fName(name)
    {
        // The old value is copied before the variable changes, because setenv and unsetenv may
        // invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name))
            fOld = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (fOld)
            setenv(fName, fOld->c_str(), 1);
        else
            unsetenv(fName);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char* fName;
    // Empty when the variable was unset, which differs from a variable set to an empty string: the
    // first is unset again, the second is set to "".
    std::optional<std::string> fOld;
};

// A size_t, so that products such as 1024 * kMebibyte are not computed in int.
constexpr size_t kMebibyte = size_t(1) << 20;

struct BudgetCase {
    const char* name;
    const char* value;  // LUMVO_CACHE_MB; null: unset
    size_t bytes;       // 0: the machine's default
};

void PrintTo(const BudgetCase& c, std::ostream* os)
{
    *os << c.name;
}

// The largest value accepted is 1048576, since 2^20 MiB is 2^40 bytes; one more falls back to the
// default, as do zero, negative numbers, fractions, trailing text and numbers too long to hold.
const BudgetCase kBudgetCases[] = {
    {"Unset", nullptr, 0},
    {"Empty", "", 0},
    {"OneMebibyte", "1", kMebibyte},
    {"AGibibyte", "1024", 1024 * kMebibyte},
    {"ATebibyte", "1048576", size_t(1) << 40},
    {"MoreThanATebibyte", "1048577", 0},
    {"Zero", "0", 0},
    {"Negative", "-64", 0},
    {"NotANumber", "lots", 0},
    {"TrailingText", "64MB", 0},
    {"Fraction", "1.5", 0},
    {"TooLargeForTheNumber", "99999999999999999999999", 0},
};

class FrameCacheBudgetTest : public testing::TestWithParam<BudgetCase> {};

TEST_P(FrameCacheBudgetTest, TakesAPositiveWholeNumberOfMebibytesOrTheDefault)
{
    const BudgetCase& c = GetParam();
    size_t machine;
    {
        // The inner block limits the unset variable to this one measurement. The default is taken
        // first because it is the expected answer for every value that is refused.
        ScopedEnvironment unset("LUMVO_CACHE_MB", nullptr);
        machine = FrameCacheBudget();
    }
    // An eighth of the machine's memory, within 512 MiB and 4 GiB.
    EXPECT_GE(machine, size_t(512) * kMebibyte);
    EXPECT_LE(machine, size_t(4) << 30);
    ScopedEnvironment set("LUMVO_CACHE_MB", c.value);
    // The second call in the same process has to read the variable afresh; a budget remembered
    // from the first would fail the cases with a size of their own.
    EXPECT_EQ(FrameCacheBudget(), c.bytes != 0 ? c.bytes : machine);
}

INSTANTIATE_TEST_SUITE_P(Values, FrameCacheBudgetTest, testing::ValuesIn(kBudgetCases),
    [](const testing::TestParamInfo<BudgetCase>& info) { return info.param.name; });

}  // namespace
