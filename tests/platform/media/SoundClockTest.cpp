// The sound player's clock, run as the plain value it is: device callbacks and the times they
// ended go in, the heard time comes out. No device, no threads, no clock: times are made up,
// in microseconds from an arbitrary origin.
#include <sound/SoundClock.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace BPrivate;

namespace {

// 48 kHz audio handed over in device periods of 960 frames: 20 ms each.
constexpr double kFrameRate = 48000;
constexpr int64_t kPeriodFrames = 960;
constexpr bigtime_t kPeriod = 20000;
// When the made-up device runs; callbacks end kPeriod apart from here.
constexpr bigtime_t kOrigin = 3600000000;

// One thing that happens to the clock, as the player makes it happen.
struct Step {
    enum Kind {
        kStart,
        kCallback,       // a callback hands kPeriodFrames over and ends at at
        kHeard,          // Heard(at, latency) is expected
        kStop,           // the player's Stop at at: StopAt(Heard(at, latency)), as expected
        kDataStarts,
        kDataStartTime,  // DataStartTime() is expected
    } kind;
    bigtime_t at = 0;  // after kOrigin
    bigtime_t latency = 0;
    bigtime_t expected = 0;
};

// Builds the steps of a case.
struct Script {
    std::vector<Step> steps;

    Script& Start()
    {
        steps.push_back({Step::kStart});
        return *this;
    }
    Script& Callback(bigtime_t at)
    {
        steps.push_back({Step::kCallback, at});
        return *this;
    }
    // count callbacks on time from the one that ends at first on.
    Script& Steady(bigtime_t first, int count)
    {
        for (int i = 0; i < count; i++)
            Callback(first + i * kPeriod);
        return *this;
    }
    Script& Heard(bigtime_t at, bigtime_t latency, bigtime_t expected)
    {
        steps.push_back({Step::kHeard, at, latency, expected});
        return *this;
    }
    Script& Stop(bigtime_t at, bigtime_t latency, bigtime_t expected)
    {
        steps.push_back({Step::kStop, at, latency, expected});
        return *this;
    }
    Script& DataStarts()
    {
        steps.push_back({Step::kDataStarts});
        return *this;
    }
    Script& DataStartTime(bigtime_t expected)
    {
        steps.push_back({Step::kDataStartTime, 0, 0, expected});
        return *this;
    }
};

struct ClockCase {
    const char* name;
    Script script;
};

void PrintTo(const ClockCase& c, std::ostream* os)
{
    *os << c.name;
}

// With the latency one period (the player's figure without a sound server), what is heard on
// time is the time since the first callback ended.
const ClockCase kClockCases[] = {
    {"NothingBeforeStart", Script().Heard(0, 0, 0).Heard(5 * kPeriod, kPeriod, 0)},
    {"NothingBeforeTheFirstCallback", Script().Start().Heard(10000, kPeriod, 0)},
    // Until there is a line: the last callback's audio, advanced by the time since for at most
    // a period.
    {"FirstCallbacksAdvanceByTheTimeSince",
        Script()
            .Start()
            .Callback(0)
            .Heard(0, kPeriod, 0)
            .Heard(5000, kPeriod, 5000)
            .Heard(kPeriod, kPeriod, kPeriod)
            .Heard(35000, kPeriod, kPeriod)
            .Callback(2 * kPeriod)
            .Heard(2 * kPeriod + 5000, kPeriod, 25000)},
    {"SteadyCallbacksFollowTheLine",
        Script()
            .Start()
            .Steady(0, 8)
            .Heard(7 * kPeriod, kPeriod, 7 * kPeriod)
            .Heard(7 * kPeriod + 5000, kPeriod, 7 * kPeriod + 5000)
            .Heard(7 * kPeriod + 15000, kPeriod, 7 * kPeriod + 15000)},
    // The device misses twelve callbacks: the clock stands a period and a quarter past the end
    // of the audio handed over (less the latency), and so again once the late callback has come
    // (the line through it runs further); once that callback has left the fit, the clock is on
    // the line of the callbacks since.
    {"LateCallback",
        Script()
            .Start()
            .Steady(0, 8)
            .Heard(8 * kPeriod + 5000, kPeriod, 8 * kPeriod + 5000)
            .Heard(8 * kPeriod + 10000, kPeriod, 8 * kPeriod + 5000)
            .Heard(20 * kPeriod, kPeriod, 8 * kPeriod + 5000)
            .Callback(20 * kPeriod)
            .Heard(20 * kPeriod, kPeriod, 9 * kPeriod + kPeriod / 4)
            .Steady(21 * kPeriod, int(kFitCallbacks))
            .Heard(52 * kPeriod + 5000, kPeriod, 40 * kPeriod + 5000)},
    // Stopped, the clock stands where Stop found it, also through a callback that came before
    // the device paused; Start begins again from 0.
    {"RestartAfterStop",
        Script()
            .Start()
            .Steady(0, 8)
            .Stop(7 * kPeriod + 5000, kPeriod, 7 * kPeriod + 5000)
            .Callback(8 * kPeriod)
            .Heard(9 * kPeriod, kPeriod, 7 * kPeriod + 5000)
            .Start()
            .Heard(20 * kPeriod, kPeriod, 0)
            .Callback(20 * kPeriod)
            .Heard(20 * kPeriod + 5000, kPeriod, 5000)
            .Steady(21 * kPeriod, 7)
            .Heard(27 * kPeriod + 5000, kPeriod, 7 * kPeriod + 5000)},
    // A latency that grows holds the clock until the line has made up for it; one that
    // shrinks moves it on at once.
    {"LatencyRises",
        Script()
            .Start()
            .Steady(0, 8)
            .Heard(7 * kPeriod, kPeriod, 7 * kPeriod)
            .Heard(7 * kPeriod + 1000, kPeriod + 5000, 7 * kPeriod)
            .Heard(7 * kPeriod + 5000, kPeriod + 5000, 7 * kPeriod)
            .Heard(7 * kPeriod + 6000, kPeriod + 5000, 7 * kPeriod + 1000)},
    {"LatencyFalls",
        Script()
            .Start()
            .Steady(0, 8)
            .Heard(7 * kPeriod, kPeriod, 7 * kPeriod)
            .Heard(7 * kPeriod + 1000, kPeriod - 5000, 7 * kPeriod + 6000)},
    // The hook's audio begins with the frame handed over next; Start forgets it.
    {"DataStart",
        Script()
            .Start()
            .DataStartTime(0)
            .Steady(0, 3)
            .DataStarts()
            .Callback(3 * kPeriod)
            .DataStartTime(3 * kPeriod)
            .Start()
            .DataStartTime(0)},
};

class SoundClockCases : public testing::TestWithParam<ClockCase> {};

TEST_P(SoundClockCases, HeardAsExpected)
{
    SoundClock clock(kFrameRate, kPeriod);
    const std::vector<Step>& steps = GetParam().script.steps;
    for (size_t i = 0; i < steps.size(); i++) {
        const Step& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (step.kind) {
            case Step::kStart:
                clock.Start();
                break;
            case Step::kCallback:
                clock.Handed(kPeriodFrames, kOrigin + step.at);
                break;
            case Step::kHeard:
                EXPECT_EQ(clock.Heard(kOrigin + step.at, step.latency), step.expected);
                break;
            case Step::kStop: {
                const bigtime_t heard = clock.Heard(kOrigin + step.at, step.latency);
                EXPECT_EQ(heard, step.expected);
                clock.StopAt(heard);
                break;
            }
            case Step::kDataStarts:
                clock.DataStarts();
                break;
            case Step::kDataStartTime:
                EXPECT_EQ(clock.DataStartTime(), step.expected);
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SoundClockCases, testing::ValuesIn(kClockCases),
    [](const testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

// Callbacks that end off the period's beat by a repeating pattern of offsets, as a sound
// server that asks in uneven steps makes them: the clock stays within tolerance of the line
// through the middle of the pattern, and never goes backwards.
struct JitterCase {
    const char* name;
    std::vector<bigtime_t> offsets;  // of the callbacks from their beat, in turn
    bigtime_t tolerance;
};

void PrintTo(const JitterCase& c, std::ostream* os)
{
    *os << c.name;
}

const JitterCase kJitterCases[] = {
    {"OnTheBeat", {0}, 0},
    {"FourMillisecondsEitherWay", {-4000, 4000}, 1000},
    {"EveryOtherEightLate", {0, 8000}, 1000},
    {"InPairs", {0, -15000}, 2000},
    {"Uneven", {0, 3000, -2000, 5000, -6000, 1000, -1000}, 1000},
};

class SoundClockJitter : public testing::TestWithParam<JitterCase> {};

TEST_P(SoundClockJitter, FollowsTheLineForward)
{
    const std::vector<bigtime_t>& offsets = GetParam().offsets;
    double middle = 0;
    for (bigtime_t offset : offsets)
        middle += double(offset);
    middle /= double(offsets.size());

    constexpr int kCallbacks = 100;
    constexpr bigtime_t kQueryStep = 1000;
    SoundClock clock(kFrameRate, kPeriod);
    clock.Start();
    int handed = 0;
    bigtime_t last = 0;
    for (bigtime_t at = -kPeriod; at < kCallbacks * kPeriod; at += kQueryStep) {
        while (handed < kCallbacks
            && handed * kPeriod + offsets[size_t(handed) % offsets.size()] <= at) {
            clock.Handed(kPeriodFrames,
                kOrigin + handed * kPeriod + offsets[size_t(handed) % offsets.size()]);
            handed++;
        }
        const bigtime_t heard = clock.Heard(kOrigin + at, kPeriod);
        ASSERT_GE(heard, last) << "at " << at;
        last = heard;
        // Once the fit holds a full window of callbacks.
        if (handed > int(kFitCallbacks) && handed < kCallbacks) {
            EXPECT_NEAR(double(heard), double(at) - middle, double(GetParam().tolerance))
                << "at " << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SoundClockJitter, testing::ValuesIn(kJitterCases),
    [](const testing::TestParamInfo<JitterCase>& info) { return std::string(info.param.name); });

// A sound server's figure is of this playback's audio only between Start and Stop, after a
// callback; it is taken with what that callback handed over.
TEST(SoundClock, RunningOnlyAfterACallbackSinceStart)
{
    SoundClock clock(kFrameRate, kPeriod);
    EXPECT_FALSE(clock.Running());
    clock.Start();
    EXPECT_FALSE(clock.Running());
    clock.Handed(kPeriodFrames / 2, kOrigin);
    EXPECT_TRUE(clock.Running());
    EXPECT_EQ(clock.LastHanded(), kPeriod / 2);
    clock.Handed(kPeriodFrames, kOrigin + kPeriod / 2);
    EXPECT_EQ(clock.LastHanded(), kPeriod);
    clock.StopAt(clock.Heard(kOrigin + kPeriod, kPeriod));
    EXPECT_FALSE(clock.Running());
    clock.Start();
    EXPECT_FALSE(clock.Running());
    EXPECT_EQ(clock.LastHanded(), 0);
}

}  // namespace
