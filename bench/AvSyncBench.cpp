// A/V sync: a clip with one white frame and a 1 kHz click at every whole second is played
// through a real player window (offscreen, 100 %) to SDL's "disk" audio driver, which writes
// what reaches the device to a file. A thread records when the file grows, so the time every
// sample reached the device is known; the paints of the video box tell when each flash was
// drawn. Offset = flash drawn - its click reached the device (positive: the picture is late),
// for every second of the clip; drift = the offset's slope over the playback.
//
// The disk driver plays nothing after a write: a sample is taken to reach the device at the
// write of its buffer plus its place in the buffer at the sample rate, i.e. a device with no
// buffering of its own, which is what BSoundPlayer assumes where no sound server reports a
// latency (the period just handed over plays next). What a listener hears through a real sound
// server is measured by lvbench_heard.
//
// usage: lvbench_avsync CLIP   (the bench/run clip flashes720.mp4)
#include "BenchSupport.h"
#include "ClipBench.h"
#include "KitPlayer.h"
#include "PlayerHarness.h"

#include "media/TrackChoice.h"
#include "window/LvVideoWindow.h"

#include <app/Application.h>
#include <kernel/OS.h>
#include <media/MediaFile.h>
#include <media/MediaTrack.h>
#include <media/SoundPlayer.h>
#include <storage/Entry.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace lvbench;

namespace {

// The clip's sound as the device gets it: the track's own format, float, 2 channels, 48 kHz.
constexpr int kChannels = 2;
constexpr double kSampleRate = 48000;
constexpr int kBytesPerFrame = kChannels * 4;
// A click begins where the sound first exceeds this after at least kQuietSeconds below it.
constexpr float kClickThreshold = 0.3f;
constexpr double kQuietSeconds = 0.5;
// A flash is a paint brighter than this (0..255) after a darker one.
constexpr int kFlashBrightness = 128;
// How often the audio file's size is looked at, microseconds.
constexpr int64_t kPollMicros = 250;
// Short playbacks after the long one, and how long each plays. Each presses Play a quarter of
// the device's period (2048 frames at 48 kHz) later after the open than the one before.
constexpr int kShortRuns = 4;
constexpr int64_t kSettleStepMicros = 2048 * 1000000 / 48000 / 4;
constexpr int64_t kShortPlayMicros = 3500000;

struct Write {
    int64_t micros;     // when the file was seen at this size
    int64_t endFrame;   // sample frames in the file by then
};

// Watches the file the disk driver writes, on its own thread.
class DeviceWatch {
public:
    explicit DeviceWatch(std::string path) : fPath(std::move(path)) {}
    ~DeviceWatch() { Stop(); }

    void Start()
    {
        fRunning = true;
        fThread = std::thread([this] {
            int64_t last = -1;
            while (fRunning) {
                struct stat info;
                if (stat(fPath.c_str(), &info) == 0 && info.st_size != last) {
                    std::lock_guard<std::mutex> lock(fLock);
                    // A new device starts the file again.
                    if (info.st_size < last)
                        fWrites.clear();
                    last = info.st_size;
                    fWrites.push_back({NowMicros(), int64_t(info.st_size) / kBytesPerFrame});
                }
                usleep(kPollMicros);
            }
        });
    }
    void Stop()
    {
        fRunning = false;
        if (fThread.joinable())
            fThread.join();
    }
    std::vector<Write> Writes()
    {
        std::lock_guard<std::mutex> lock(fLock);
        return fWrites;
    }

private:
    std::string fPath;
    std::atomic<bool> fRunning{false};
    std::thread fThread;
    std::mutex fLock;
    std::vector<Write> fWrites;
};

std::vector<float> ReadSamples(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

// Sample frames where clicks begin.
std::vector<int64_t> ClickOnsets(const std::vector<float>& samples, double rate)
{
    std::vector<int64_t> onsets;
    const int64_t quiet = int64_t(kQuietSeconds * rate);
    int64_t lastLoud = -quiet - 1;
    const int64_t frames = int64_t(samples.size()) / kChannels;
    for (int64_t frame = 0; frame < frames; frame++) {
        if (std::fabs(samples[size_t(frame * kChannels)]) <= kClickThreshold)
            continue;
        if (frame - lastLoud > quiet)
            onsets.push_back(frame);
        lastLoud = frame;
    }
    return onsets;
}

// When a sample frame reached the device: its buffer's write plus its place in the buffer.
double ArrivalMicros(const std::vector<Write>& writes, int64_t frame, double rate)
{
    for (size_t i = 1; i < writes.size(); i++)
        if (writes[i].endFrame > frame) {
            const int64_t bufferStart = writes[i - 1].endFrame;
            return double(writes[i].micros) + double(frame - bufferStart) * 1e6 / rate;
        }
    return NAN;
}

// One playback from a fresh open: what the device got and what the window painted.
struct Playback {
    bool ok = false;
    std::vector<Write> writes;
    std::vector<PaintRecord> paints;
    std::vector<int64_t> clicks;   // sample frames of the device file where clicks begin
    std::vector<int64_t> flashes;  // paint times of flash onsets
};

// Opens the clip (a new sound player, so the disk driver starts a new file), waits settle, plays
// for playMicros or, with 0, until playback ends by itself.
Playback PlayOnce(PlayerHarness& harness, const char* clip, const std::string& audioPath,
    int width, int height, int64_t settleMicros, int64_t playMicros, double seconds)
{
    Playback run;
    DeviceWatch watch(audioPath);
    watch.Start();
    if (!harness.Open(clip) || !harness.SnapTo100(width, height))
        return run;
    const int64_t settled = NowMicros() + settleMicros;
    harness.WaitUntil([&] { return NowMicros() > settled; }, 10000);
    harness.ClearPaints();
    harness.Post(kMsgPlayStop);
    const int64_t start = NowMicros();
    run.ok = harness.WaitUntil([&] { return harness.PlayLabel() == "Stop"; }, 10000);
    if (playMicros > 0) {
        harness.WaitUntil([&] { return NowMicros() - start > playMicros; }, kEndSlackMs);
        harness.Post(kMsgPlayStop);
    }
    run.ok = run.ok && harness.WaitUntil([&] { return harness.PlayLabel() == "Play"; },
        int(seconds * 1000) + kEndSlackMs);
    harness.WaitForIdle();
    watch.Stop();
    run.writes = watch.Writes();
    run.paints = harness.Paints();
    run.clicks = ClickOnsets(ReadSamples(audioPath), kSampleRate);
    bool bright = false;
    for (const PaintRecord& paint : run.paints) {
        const bool now = paint.brightness > kFlashBrightness;
        if (now && !bright)
            run.flashes.push_back(paint.micros);
        bright = now;
    }
    return run;
}

// Offsets in milliseconds (flash drawn - click reached the device) and when each flash was
// drawn (seconds from the first); false when flashes and clicks do not pair one to one.
bool Offsets(const Playback& run, std::vector<double>* when, std::vector<double>* offsets)
{
    // A short playback may stop between a flash and its click reaching the device.
    size_t pairs = std::min(run.flashes.size(), run.clicks.size());
    if (pairs < 2 || std::max(run.flashes.size(), run.clicks.size()) > pairs + 1)
        return false;
    for (size_t k = 0; k < pairs; k++) {
        const double arrival = ArrivalMicros(run.writes, run.clicks[k], kSampleRate);
        if (std::isnan(arrival))
            continue;
        when->push_back(double(run.flashes[k] - run.flashes[0]) / 1e6);
        offsets->push_back((double(run.flashes[k]) - arrival) / 1000);
    }
    return offsets->size() >= 2;
}

// The audio hook's time per call, as the window's hook reads: one ReadFrames of the audio
// track into the device's buffer, on the sound device's thread, while another thread steps
// and seeks the clip as a reviewer does (each step and seek moves the audio track too).
struct HookTimes {
    BMediaTrack* track = nullptr;
    std::vector<double> micros = std::vector<double>(size_t(1) << 16);
    std::atomic<size_t> calls{0};

    static void Hook(void* cookie, void* buffer, size_t, const media_raw_audio_format&)
    {
        HookTimes* self = static_cast<HookTimes*>(cookie);
        const bigtime_t start = system_time();
        int64 count = 0;
        self->track->ReadFrames(buffer, &count, nullptr);
        const size_t call = self->calls.load();
        if (call < self->micros.size())
            self->micros[call] = double(system_time() - start);
        self->calls.store(call + 1);
    }
};

// Stepping and seeking while the hook plays: a step every kStepEveryMicros, a seek to a random
// place every kSeeksEvery steps, for kHookSeconds.
constexpr int64_t kStepEveryMicros = 40000;
constexpr int kSeeksEvery = 25;
constexpr int kHookSeconds = 15;

void MeasureHook(const char* clip)
{
    Section("Audio hook: time per call on the sound device's thread while stepping and seeking");
    entry_ref ref(clip);
    BMediaFile file(&ref);
    BMediaTrack* video = nullptr;
    BMediaTrack* audio = nullptr;
    if (file.InitCheck() == B_OK)
        ChooseTracks(&file, &video, &audio);
    media_format format;
    format.type = B_MEDIA_RAW_AUDIO;
    if (audio == nullptr || audio->DecodedFormat(&format) != B_OK) {
        Missing("hook", "the clip has no audio track that decodes");
        return;
    }
    HookTimes times;
    times.track = audio;
    const media_raw_audio_format raw = format.u.raw_audio;
    BSoundPlayer sound(&raw, "Audio Player", HookTimes::Hook, nullptr, &times);
    if (sound.InitCheck() != B_OK || sound.Start() != B_OK) {
        Missing("hook", "no sound device");
        return;
    }
    sound.SetHasData(true);
    // Each step and seek moves the audio track to the time of the frame shown, as the window's do.
    const bigtime_t duration = std::max<bigtime_t>(audio->Duration(), 1);
    const bigtime_t frameMicros = video != nullptr && video->CountFrames() > 0
        ? std::max<bigtime_t>(video->Duration() / video->CountFrames(), 1)
        : 40000;
    const int64_t end = NowMicros() + int64_t(kHookSeconds) * 1000000;
    uint32_t random = 12345;
    bigtime_t position = 0;
    for (int step = 0; NowMicros() < end; step++) {
        if (step % kSeeksEvery == kSeeksEvery - 1) {
            random = random * 1103515245u + 12345u;
            position = bigtime_t(random % uint64_t(duration));
        } else {
            position = (position + frameMicros) % duration;
        }
        bigtime_t time = position;
        audio->SeekToTime(&time, 0);
        usleep(kStepEveryMicros);
    }
    sound.SetHasData(false);
    sound.Stop();
    Samples samples;
    const size_t calls = std::min(times.calls.load(), times.micros.size());
    for (size_t i = 0; i < calls; i++)
        samples.Add(times.micros[i] / 1000);
    const double frameBytes = double(raw.format & media_raw_audio_format::B_AUDIO_SIZE_MASK) * raw.channel_count;
    const double halfPeriod = double(raw.buffer_size) / frameBytes / raw.frame_rate * 1000 / 2;
    Note(std::to_string(calls) + " hook calls in " + std::to_string(kHookSeconds)
        + " s, a step every " + std::to_string(kStepEveryMicros / 1000) + " ms and a seek every "
        + std::to_string(kSeeksEvery) + " steps; half a device period is " + Format(halfPeriod) + " ms");
    Figure("hook time per call, median", samples.Median(), "ms");
    Figure("hook time per call, p99", samples.Percentile(99), "ms", "(aim <= 2)");
    Figure("hook time per call, max", samples.Max(), "ms",
        "(" + Format(samples.Max() / halfPeriod) + " x half a period; aim < 1)");
    if (video != nullptr)
        file.ReleaseTrack(video);
    file.ReleaseTrack(audio);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CLIP\n", argv[0]);
        return 2;
    }
    const char* clip = argv[1];
    char directory[] = "/tmp/lvbench-avsync-XXXXXX";
    if (mkdtemp(directory) == nullptr)
        return 1;
    const std::string audioPath = std::string(directory) + "/device.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", audioPath.c_str(), 1);
    BApplication* app = MakeApplication("application/x-vnd.Lumvo-bench-avsync");

    Section("A/V sync: flash drawn vs click reaching the audio device (SDL disk driver)");
    ClipProbe probe;
    if (!probe.Open(clip)) {
        Missing("avsync", "the clip does not open");
        return 1;
    }
    const int64 frames = probe.Frames();
    const double seconds = double(frames) / probe.FrameRate();
    Note(std::string(clip) + ": " + std::to_string(probe.Width()) + "x"
        + std::to_string(probe.Height()) + ", " + Format(seconds)
        + " s, a white frame and a 20 ms click at every whole second; Play 1 s after the open");

    std::vector<Playback> shortRuns;
    Playback whole;
    {
        PlayerHarness harness;
        if (harness.Create() && harness.CanReadPaints()) {
            whole = PlayOnce(harness, clip, audioPath, probe.Width(), probe.Height(),
                kSettleMicros, 0, seconds);
            for (int i = 0; i < kShortRuns && whole.ok; i++)
                shortRuns.push_back(PlayOnce(harness, clip, audioPath, probe.Width(),
                    probe.Height(), kSettleMicros + i * kSettleStepMicros, kShortPlayMicros,
                    seconds));
        }
    }
    MeasureHook(clip);
    unlink(audioPath.c_str());
    rmdir(directory);
    if (!whole.ok) {
        Missing("avsync", "the clip did not play to its end in the window");
        return 1;
    }

    // Device period: the median step between writes.
    Samples period;
    for (size_t i = 1; i < whole.writes.size(); i++)
        if (whole.writes[i].endFrame > whole.writes[i - 1].endFrame)
            period.Add(double(whole.writes[i].endFrame - whole.writes[i - 1].endFrame) * 1000
                / kSampleRate);
    Note("device buffer " + Format(period.Median()) + " ms; " + std::to_string(whole.flashes.size())
        + " flashes drawn, " + std::to_string(whole.clicks.size()) + " clicks reached the device");

    std::vector<double> when, offsets;
    if (!Offsets(whole, &when, &offsets)) {
        Missing("offset", "flashes and clicks do not pair up one to one");
        return 1;
    }
    // The first flash is the first frame of the playback; its lateness is reported apart.
    Samples steady, spread;
    for (size_t k = 1; k < offsets.size(); k++)
        steady.Add(offsets[k]);
    for (double offset : steady.Values())
        spread.Add(std::fabs(offset - steady.Median()));
    Figure("offset, median (flash - click)", steady.Median(), "ms",
        "(min " + Format(steady.Min()) + ", max " + Format(steady.Max()) + ", n="
            + std::to_string(steady.Count()) + "; aim within +-20)");
    Figure("spread around the median, p90", spread.Percentile(90), "ms");
    Figure("offset of the first frame of the playback", offsets.front(), "ms");
    const std::vector<double> steadyWhen(when.begin() + 1, when.end());
    const double drift = Slope(steadyWhen, steady.Values()) * 60;
    Figure("drift over the playback", drift, "ms/min",
        "(" + Format(drift * when.back() / 60) + " ms over " + Format(when.back()) + " s; aim 0)");

    std::string runs;
    Samples medians;
    for (const Playback& run : shortRuns) {
        std::vector<double> w, o;
        if (!run.ok || !Offsets(run, &w, &o))
            continue;
        Samples s;
        for (size_t k = 1; k < o.size(); k++)
            s.Add(o[k]);
        medians.Add(s.Median());
        runs += (runs.empty() ? "" : ", ") + Format(s.Median());
    }
    if (!medians.Empty()) {
        Figure("offset of " + std::to_string(medians.Count()) + " more playbacks, min to max",
            medians.Max() - medians.Min(), "ms", "(their medians " + runs
                + " ms; each Play a quarter period later)");
    }
    Note("no reference tool is timed here: mpv's null and file audio outputs have no device clock"
         " to compare against");
    delete app;
    return 0;
}
