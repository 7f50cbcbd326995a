// The sound player on SDL's dummy and disk drivers: hook buffers, the has-data switch, the
// performance clock, the destructor waiting for the hook, and a hook reading an audio track.
#include "MediaTestSupport.h"
#include "ProcessThreads.h"

#include <kernel/OS.h>
#include <media/SoundPlayer.h>

#include <Fixtures.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Upper bound of any wait for the device; reached only when something is broken.
constexpr bigtime_t kDeviceTimeout = 10000000;  // microseconds
// How long a test watches for something that must not happen (a hook call, the clock moving)
// after the player was stopped or deleted: many device periods (46 ms at 44.1 kHz with 2048
// frames), so that a device that went on would call again even on a slow machine.
constexpr bigtime_t kNothingHappensMicroseconds = 1000000;

// Sets an environment variable for the life of the object. SDL reads the driver variables
// when its audio subsystem starts, so no player may exist meanwhile.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : fName(name)
    {
        const char* old = getenv(name);
        fHad = old != nullptr;
        if (fHad)
            fOld = old;
        setenv(name, value, 1);
    }
    ~ScopedEnvironment()
    {
        if (fHad)
            setenv(fName.c_str(), fOld.c_str(), 1);
        else
            unsetenv(fName.c_str());
    }

private:
    std::string fName, fOld;
    bool fHad;
};

// What the hook saw, for the test thread to wait on.
struct HookLog {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<size_t> sizes;
    media_raw_audio_format format{};
    std::atomic<bool> inside{false};
    bigtime_t stall = 0;  // microseconds the hook sleeps
    int16 next = 1;       // ramp written by RampHook

    static void Hook(void* cookie, void* buffer, size_t size, const media_raw_audio_format& format)
    {
        HookLog* log = static_cast<HookLog*>(cookie);
        log->inside = true;
        std::memset(buffer, 0, size);
        if (log->stall > 0)
            snooze(log->stall);
        {
            std::lock_guard<std::mutex> guard(log->lock);
            log->sizes.push_back(size);
            log->format = format;
        }
        log->inside = false;
        log->changed.notify_all();
    }

    static void RampHook(void* cookie, void* buffer, size_t size, const media_raw_audio_format&)
    {
        HookLog* log = static_cast<HookLog*>(cookie);
        int16* samples = static_cast<int16*>(buffer);
        for (size_t i = 0; i < size / sizeof(int16); i++) {
            samples[i] = log->next;
            log->next = int16(log->next == 30000 ? 1 : log->next + 1);
        }
        std::lock_guard<std::mutex> guard(log->lock);
        log->sizes.push_back(size);
        log->changed.notify_all();
    }

    bool WaitForCalls(size_t calls)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::microseconds(kDeviceTimeout),
            [&] { return sizes.size() >= calls; });
    }

    size_t Calls()
    {
        std::lock_guard<std::mutex> guard(lock);
        return sizes.size();
    }
};

// Polls until PerformanceTime reaches `time`; false after kDeviceTimeout.
bool WaitForPerformanceTime(BSoundPlayer& player, bigtime_t time)
{
    bigtime_t deadline = system_time() + kDeviceTimeout;
    while (player.PerformanceTime() < time) {
        if (system_time() > deadline)
            return false;
        snooze(1000);
    }
    return true;
}

struct BufferCase {
    const char* name;
    media_raw_audio_format format;
};

void PrintTo(const BufferCase& c, std::ostream* os)
{
    *os << c.name;
}

const BufferCase kBufferCases[] = {
    {"Stereo44100Float2048", {44100, 2, media_raw_audio_format::B_AUDIO_FLOAT, B_MEDIA_LITTLE_ENDIAN, 2048 * 8}},
    {"Mono44100Short1000", {44100, 1, media_raw_audio_format::B_AUDIO_SHORT, B_MEDIA_LITTLE_ENDIAN, 1000 * 2}},
    {"Stereo48000Float4096", {48000, 2, media_raw_audio_format::B_AUDIO_FLOAT, B_MEDIA_LITTLE_ENDIAN, 4096 * 8}},
    {"Six48000Float333", {48000, 6, media_raw_audio_format::B_AUDIO_FLOAT, B_MEDIA_LITTLE_ENDIAN, 333 * 24}},
};

// The 16-bit samples SDL's disk driver wrote to path; the file is removed.
std::vector<int16> TakeSamples(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<int16> samples;
    int16 sample;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof(sample)))
        samples.push_back(sample);
    std::remove(path.c_str());
    return samples;
}

class SoundPlayerBufferTest : public testing::TestWithParam<BufferCase> {};

TEST_P(SoundPlayerBufferTest, HookGetsWholeBuffersOfTheConstructionFormat)
{
    const media_raw_audio_format& format = GetParam().format;
    HookLog log;
    BSoundPlayer player(&format, "Audio Player", HookLog::Hook, NULL, &log);
    ASSERT_EQ(player.InitCheck(), B_OK);
    EXPECT_EQ(player.Format().buffer_size, format.buffer_size);
    ASSERT_EQ(player.Start(), B_OK);
    player.SetHasData(true);
    EXPECT_TRUE(player.HasData());
    ASSERT_TRUE(log.WaitForCalls(6));
    player.Stop();
    std::lock_guard<std::mutex> guard(log.lock);
    for (size_t size : log.sizes)
        EXPECT_EQ(size, format.buffer_size);
    EXPECT_EQ(log.format.frame_rate, format.frame_rate);
    EXPECT_EQ(log.format.channel_count, format.channel_count);
    EXPECT_EQ(log.format.format, format.format);
    EXPECT_EQ(log.format.buffer_size, format.buffer_size);
}

INSTANTIATE_TEST_SUITE_P(Formats, SoundPlayerBufferTest, testing::ValuesIn(kBufferCases),
    [](const testing::TestParamInfo<BufferCase>& info) { return std::string(info.param.name); });

const media_raw_audio_format kStereo = {44100, 2, media_raw_audio_format::B_AUDIO_FLOAT,
    B_MEDIA_LITTLE_ENDIAN, 2048 * 8};

TEST(SoundPlayer, HookIsNotCalledWhileHasDataIsOff)
{
    HookLog log;
    BSoundPlayer player(&kStereo, "Audio Player", HookLog::Hook, NULL, &log);
    ASSERT_EQ(player.InitCheck(), B_OK);
    ASSERT_EQ(player.Start(), B_OK);
    player.SetHasData(false);
    EXPECT_FALSE(player.HasData());
    // Several buffers' worth of silence go by.
    ASSERT_TRUE(WaitForPerformanceTime(player, 300000));
    EXPECT_EQ(log.Calls(), 0u);
    player.SetHasData(true);
    ASSERT_TRUE(log.WaitForCalls(2));
    player.SetHasData(false);
    size_t calls = log.Calls();
    bigtime_t now = player.PerformanceTime();
    ASSERT_TRUE(WaitForPerformanceTime(player, now + 300000));
    EXPECT_EQ(log.Calls(), calls);
}

TEST(SoundPlayer, PerformanceTimeAdvancesAtTheRealRateAndNeverBackwards)
{
    HookLog log;
    BSoundPlayer player(&kStereo, "Audio Player", HookLog::Hook, NULL, &log);
    ASSERT_EQ(player.InitCheck(), B_OK);
    EXPECT_EQ(player.PerformanceTime(), 0);
    ASSERT_EQ(player.Start(), B_OK);
    player.SetHasData(true);
    ASSERT_TRUE(WaitForPerformanceTime(player, 200000));
    bigtime_t start = system_time();
    bigtime_t first = player.PerformanceTime();
    bigtime_t last = first;
    constexpr bigtime_t kSpan = 3000000;  // microseconds measured
    while (system_time() - start < kSpan) {
        bigtime_t now = player.PerformanceTime();
        ASSERT_GE(now, last);
        last = now;
        snooze(2000);
    }
    bigtime_t elapsed = system_time() - start;
    bigtime_t advanced = player.PerformanceTime() - first;
    EXPECT_NEAR(double(advanced) / double(elapsed), 1.0, 0.02);
    // The clock lags the hook by no more than the device's buffering.
    EXPECT_GT(player.Latency(), 0);
    player.Stop();
    bigtime_t stopped = player.PerformanceTime();
    snooze(kNothingHappensMicroseconds);
    EXPECT_EQ(player.PerformanceTime(), stopped);
}

TEST(SoundPlayer, DeletingWaitsForTheHook)
{
    HookLog log;
    log.stall = 20000;
    auto player = std::make_unique<BSoundPlayer>(&kStereo, "Audio Player", HookLog::Hook,
        nullptr, &log);
    ASSERT_EQ(player->InitCheck(), B_OK);
    player->SetHasData(true);
    ASSERT_EQ(player->Start(), B_OK);
    ASSERT_TRUE(log.WaitForCalls(2));
    while (!log.inside)
        snooze(500);
    player.reset();
    EXPECT_FALSE(log.inside);
    size_t calls = log.Calls();
    snooze(kNothingHappensMicroseconds);
    EXPECT_EQ(log.Calls(), calls);
}

TEST(SoundPlayer, StopWaitsForTheHookAndStartResumes)
{
    HookLog log;
    log.stall = 10000;
    BSoundPlayer player(&kStereo, "Audio Player", HookLog::Hook, NULL, &log);
    ASSERT_EQ(player.InitCheck(), B_OK);
    player.SetHasData(true);
    ASSERT_EQ(player.Start(), B_OK);
    ASSERT_TRUE(log.WaitForCalls(2));
    player.Stop(true);
    EXPECT_FALSE(log.inside);
    size_t calls = log.Calls();
    snooze(kNothingHappensMicroseconds);
    EXPECT_EQ(log.Calls(), calls);
    ASSERT_EQ(player.Start(), B_OK);
    EXPECT_TRUE(log.WaitForCalls(calls + 2));
}

TEST(SoundPlayer, UnknownFormatsAreRefused)
{
    media_raw_audio_format format = kStereo;
    format.format = media_raw_audio_format::B_AUDIO_DOUBLE;
    BSoundPlayer doubles(&format);
    EXPECT_NE(doubles.InitCheck(), B_OK);
    format = kStereo;
    format.channel_count = 0;
    BSoundPlayer silent(&format);
    EXPECT_NE(silent.InitCheck(), B_OK);
    BSoundPlayer none(nullptr);
    EXPECT_NE(none.InitCheck(), B_OK);
    EXPECT_EQ(none.Start(), none.InitCheck());
    none.SetHasData(true);
    EXPECT_EQ(none.PerformanceTime(), 0);
}

TEST(SoundPlayer, ZeroBufferSizeGetsAFilledInOne)
{
    media_raw_audio_format format = kStereo;
    format.buffer_size = 0;
    BSoundPlayer player(&format);
    ASSERT_EQ(player.InitCheck(), B_OK);
    size_t size = player.Format().buffer_size;
    EXPECT_GT(size, 0u);
    EXPECT_EQ(size % 8, 0u);
}

TEST(SoundPlayer, NoDeviceMeansInitCheckFails)
{
    ScopedEnvironment driver("SDL_AUDIODRIVER", "no-such-audio-driver");
    HookLog log;
    BSoundPlayer player(&kStereo, "Audio Player", HookLog::Hook, NULL, &log);
    EXPECT_NE(player.InitCheck(), B_OK);
    EXPECT_NE(player.Start(), B_OK);
    player.Stop();
}

TEST(SoundPlayer, SamplesReachTheDeviceInOrder)
{
    std::string output = std::string(lvfixtures::FixtureDirectory()) + "/disk-audio."
        + std::to_string(getpid()) + ".raw";
    std::remove(output.c_str());
    HookLog log;
    {
        ScopedEnvironment driver("SDL_AUDIODRIVER", "disk");
        ScopedEnvironment file("SDL_DISKAUDIOFILE", output.c_str());
        ScopedEnvironment delay("SDL_DISKAUDIODELAY", "0");
        media_raw_audio_format format = {44100, 1, media_raw_audio_format::B_AUDIO_SHORT,
            B_MEDIA_LITTLE_ENDIAN, 1000 * 2};
        BSoundPlayer player(&format, "Audio Player", HookLog::RampHook, NULL, &log);
        ASSERT_EQ(player.InitCheck(), B_OK);
        player.SetHasData(true);
        ASSERT_EQ(player.Start(), B_OK);
        ASSERT_TRUE(log.WaitForCalls(20));
    }
    const std::vector<int16> samples = TakeSamples(output);
    // SDL writes silence while the device is paused, before Start. Then comes the hook's
    // ramp, unbroken: 1, 2, 3, ... as handed over.
    size_t first = 0;
    while (first < samples.size() && samples[first] == 0)
        first++;
    ASSERT_GE(samples.size(), first + 19 * 1000);
    ASSERT_EQ(samples[first], 1);
    for (size_t i = first + 1; i < first + 19 * 1000; i++)
        ASSERT_EQ(samples[i], samples[i - 1] == 30000 ? 1 : samples[i - 1] + 1) << "sample " << i;
}

// Nanoseconds a thread of this process has run on a processor; -1 when unknown.
int64 ThreadRunNanoseconds(pid_t thread)
{
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/schedstat");
    int64 nanoseconds = -1;
    in >> nanoseconds;
    return nanoseconds;
}

// A hook that reads the next buffer of an audio track, as the player's does.
struct TrackHook {
    BMediaTrack* track = nullptr;
    std::atomic<pid_t> thread{0};
    std::atomic<int> calls{0};

    static void Hook(void* cookie, void* buffer, size_t, const media_raw_audio_format&)
    {
        TrackHook* self = static_cast<TrackHook*>(cookie);
        self->thread = gettid();
        int64 count = 0;
        self->track->ReadFrames(buffer, &count, NULL);
        self->calls++;
    }

    bool WaitForCalls(int count)
    {
        const bigtime_t deadline = system_time() + kDeviceTimeout;
        while (calls < count) {
            if (system_time() > deadline)
                return false;
            snooze(500);
        }
        return true;
    }
};

// Seeks of the track while the hook plays it (each step and seek of the player moves the audio
// track, and decoding starts again from before the new place): the decoding is done by the
// kit's read-ahead thread, the device's thread only copies.
TEST(SoundPlayer, HookReadingAnAudioTrackLeavesTheDecodingToTheKitsReadAheadThread)
{
    constexpr int kSeeks = 40;
    std::unique_ptr<BMediaFile> file = mediatest::OpenClip(lvfixtures::Clip::kVp9OpusWebm);
    ASSERT_EQ(file->InitCheck(), B_OK);
    BMediaTrack* track = file->TrackAt(mediatest::FirstTrackOf(*file, false));
    ASSERT_NE(track, nullptr);
    media_format format;
    format.type = B_MEDIA_RAW_AUDIO;
    ASSERT_EQ(track->DecodedFormat(&format), B_OK);
    const media_raw_audio_format raw = format.u.raw_audio;
    TrackHook hook;
    hook.track = track;
    {
        BSoundPlayer player(&raw, "Audio Player", TrackHook::Hook, NULL, &hook);
        ASSERT_EQ(player.InitCheck(), B_OK);
        ASSERT_EQ(player.Start(), B_OK);
        player.SetHasData(true);
        ASSERT_TRUE(hook.WaitForCalls(2));
        const int64 frames = track->CountFrames();
        for (int i = 0; i < kSeeks; i++) {
            int64 frame = (int64(i) * 7919 * 1000) % frames;
            ASSERT_EQ(track->SeekToFrame(&frame), B_OK);
            // The device reads once after each seek.
            ASSERT_TRUE(hook.WaitForCalls(hook.calls + 1));
        }
        player.SetHasData(false);
        player.Stop();
        const std::vector<pid_t> decoders = lvfixtures::ThreadsNamed("AudioReadAhead");
        ASSERT_EQ(decoders.size(), 1u) << "the kit decodes audio on a thread of its own";
        const int64 decoding = ThreadRunNanoseconds(decoders.front());
        const int64 device = ThreadRunNanoseconds(hook.thread);
        ASSERT_GE(device, 0);
        // Copying a buffer takes microseconds; decoding it and the pre-roll before each seek's
        // place takes far longer.
        EXPECT_LT(device * 4, decoding) << "the device's thread ran " << device / 1000
                                        << " us, the read-ahead thread " << decoding / 1000 << " us";
    }
    file->ReleaseTrack(track);
}

// Where the hook's audio begins in the device's stream, for has-data switched on at several
// moments within a device period: the ramp of the second switch-on starts in the device's
// output exactly as many sample frames after the first as DataStartTime says.
class SoundPlayerDataStartTest : public testing::TestWithParam<double> {};

TEST_P(SoundPlayerDataStartTest, DataStartTimeIsWhereTheHooksAudioBeginsInTheOutput)
{
    constexpr int kRate = 44100;
    constexpr int kBufferFrames = 1000;
    std::string output = std::string(lvfixtures::FixtureDirectory()) + "/disk-start."
        + std::to_string(getpid()) + ".raw";
    std::remove(output.c_str());
    HookLog log;
    bigtime_t firstStart = 0, secondStart = 0;
    {
        ScopedEnvironment driver("SDL_AUDIODRIVER", "disk");
        ScopedEnvironment file("SDL_DISKAUDIOFILE", output.c_str());
        media_raw_audio_format format = {float(kRate), 1, media_raw_audio_format::B_AUDIO_SHORT,
            B_MEDIA_LITTLE_ENDIAN, kBufferFrames * 2};
        BSoundPlayer player(&format, "Audio Player", HookLog::RampHook, NULL, &log);
        ASSERT_EQ(player.InitCheck(), B_OK);
        ASSERT_EQ(player.Start(), B_OK);
        ASSERT_TRUE(WaitForPerformanceTime(player, 100000));
        player.SetHasData(true);
        firstStart = player.DataStartTime();
        ASSERT_TRUE(log.WaitForCalls(3));
        player.SetHasData(false);
        // Silence between the two, then the switch at this case's place within a period.
        ASSERT_TRUE(WaitForPerformanceTime(player, player.PerformanceTime() + 200000));
        snooze(bigtime_t(GetParam() * kBufferFrames * 1000000 / kRate));
        player.SetHasData(true);
        secondStart = player.DataStartTime();
        ASSERT_TRUE(log.WaitForCalls(6));
    }
    const std::vector<int16> samples = TakeSamples(output);
    size_t first = 0;
    while (first < samples.size() && samples[first] == 0)
        first++;
    size_t gap = first;
    while (gap < samples.size() && samples[gap] != 0)
        gap++;
    size_t second = gap;
    while (second < samples.size() && samples[second] == 0)
        second++;
    ASSERT_LT(second, samples.size()) << "the second switch-on reached no output";
    EXPECT_GT(firstStart, 0);
    const int64 expected = (int64(secondStart - firstStart) * kRate + 500000) / 1000000;
    EXPECT_EQ(int64(second - first), expected);
}

INSTANTIATE_TEST_SUITE_P(PhasesOfAPeriod, SoundPlayerDataStartTest, testing::Values(0.0, 0.25, 0.5, 0.75));

}  // namespace
