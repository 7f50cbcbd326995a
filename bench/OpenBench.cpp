// Opening long files: what OpenFile asks of the media kit (BMediaFile, TrackAt and EncodedFormat
// for every stream, DecodedFormat and CountFrames for the video and audio tracks) and then the
// first step (an exact seek to frame 4 and the read that shows it), until that frame is ready,
// against mpv's first frame (`mpv --no-config --vo=null --ao=null --frames=1`) and
// `ffprobe -show_streams` on the same file in the same run; the bytes the process read until
// then (/proc/self/io); the background index's throughput once the file is in use, against
// `cat FILE > /dev/null` and `ffprobe -count_packets` (which also reads every packet); the bytes
// the index holds a frame; and a seek to 90 % of the file right after the first step, which the
// index must reach first.
//
// Each figure is taken warm (the file's pages cached: median of three runs) and cold (its pages
// dropped with posix_fadvise before each side's run; libraries and programs stay cached).
//
// usage: lvbench_open CLIP...
#include "BenchSupport.h"

#include <index/IndexStatistics.h>

#include <media/MediaFile.h>
#include <media/MediaTrack.h>
#include <storage/Entry.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace lvbench;

namespace {

constexpr int kWarmRuns = 3;
// The goals: ready within this many times mpv's first frame, with at most this much read before;
// the background index at this share of cat's rate or better.
constexpr double kReadyGoal = 1.5;
constexpr double kReadBeforeReadyGoalBytes = 64e6;
constexpr double kIndexRateGoal = 0.8;
constexpr double kMegabyte = 1e6;

// What the process read so far: through read calls (from the page cache or not), and from storage.
struct ReadBytes {
    int64_t all = 0;
    int64_t storage = 0;
};

ReadBytes ProcessRead()
{
    ReadBytes read;
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            read.all = value;
        else if (key == "read_bytes:")
            read.storage = value;
    }
    return read;
}

int64_t FileBytes(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0 ? int64_t(info.st_size) : 0;
}

void DropFromPageCache(const char* path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

void ReadWhole(const char* path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return;
    static char buffer[1 << 20];
    while (read(fd, buffer, sizeof(buffer)) > 0) {
    }
    close(fd);
}

// A file opened as OpenFile opens it, and its first step.
class Opened {
public:
    explicit Opened(const char* path) : fRef(path), fFile(new BMediaFile(&fRef)) {}
    ~Opened() { delete fFile; }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

    // OpenFile's calls; false when there is no video track to show.
    bool Open()
    {
        if (fFile->InitCheck() != B_OK)
            return false;
        for (int32 i = 0; i < fFile->CountTracks(); i++) {
            BMediaTrack* track = fFile->TrackAt(i);
            if (track == nullptr || track->InitCheck() != B_OK)
                continue;
            media_format encoded;
            track->EncodedFormat(&encoded);
            if (fVideo == nullptr && encoded.IsVideo())
                fVideo = track;
            else if (fAudio == nullptr && encoded.IsAudio())
                fAudio = track;
            else
                fFile->ReleaseTrack(track);
        }
        if (fVideo == nullptr)
            return false;
        fFormat.type = B_MEDIA_RAW_VIDEO;
        fFormat.u.raw_video.display.format = B_RGB32;
        if (fVideo->DecodedFormat(&fFormat) != B_OK)
            return false;
        fFrames = fVideo->CountFrames();
        if (fAudio != nullptr) {
            media_format format;
            format.type = B_MEDIA_RAW_AUDIO;
            fAudio->DecodedFormat(&format);
            fAudio->CountFrames();
        }
        fBuffer.resize(size_t(fFormat.u.raw_video.display.bytes_per_row) * fFormat.Height());
        return true;
    }

    // The player's step to frame: an exact seek, and the read that shows it.
    bool ShowFrame(int64 frame)
    {
        int64 reached = frame;
        fVideo->SeekToFrame(&reached, 0);
        int64 count = 0;
        media_header header;
        return fVideo->ReadFrames(fBuffer.data(), &count, &header) == B_OK && header.frame == frame;
    }

    int64 EstimatedFrames() const { return fFrames; }
    int64 Frames() const { return fVideo->CountFrames(); }

private:
    entry_ref fRef;
    BMediaFile* fFile;
    BMediaTrack* fVideo = nullptr;
    BMediaTrack* fAudio = nullptr;
    media_format fFormat;
    int64 fFrames = 0;
    std::vector<uint8> fBuffer;
};

// Waits until no background index is running: the file's index is complete.
void WaitForTheIndex()
{
    while (BPrivate::CurrentIndexStatistics().passes != 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

struct OursRun {
    bool ok = false;
    bool indexedAfterOpen = false;  // the first step came before the index was complete
    double openMs = 0;   // until OpenFile's calls returned
    double readyMs = 0;  // until the first step's frame was read
    ReadBytes readBeforeReady;
    double indexedMs = 0;  // from ready until the index was complete
    int64 estimatedFrames = 0;
    int64 frames = 0;
    int64_t indexBytes = 0;
    int64_t indexedVideoFrames = 0;
};

OursRun RunOurs(const char* path)
{
    OursRun run;
    const ReadBytes before = ProcessRead();
    const int64_t start = NowMicros();
    Opened opened(path);
    if (!opened.Open())
        return run;
    run.openMs = double(NowMicros() - start) / 1000;
    const int64_t readsBefore = BPrivate::CurrentIndexStatistics().readsBeforeComplete;
    run.ok = opened.ShowFrame(4);
    run.indexedAfterOpen = BPrivate::CurrentIndexStatistics().readsBeforeComplete > readsBefore;
    const int64_t ready = NowMicros();
    const ReadBytes after = ProcessRead();
    run.readyMs = double(ready - start) / 1000;
    run.readBeforeReady = {after.all - before.all, after.storage - before.storage};
    run.estimatedFrames = opened.EstimatedFrames();
    WaitForTheIndex();
    run.indexedMs = double(NowMicros() - ready) / 1000;
    run.frames = opened.Frames();
    const BPrivate::IndexStatistics statistics = BPrivate::CurrentIndexStatistics();
    run.indexBytes = statistics.indexBytes;
    run.indexedVideoFrames = statistics.indexedVideoFrames;
    return run;
}

// Right after the first step, a step to nine tenths of the file: answered once the index has
// reached it. Milliseconds from the step until its frame was read (0 when it failed), and when
// the index of the same run reached nine tenths of the rest of the file, taken as nine tenths of
// the time it took to complete from the step on (the rest is read at an even pace).
struct NineTenths {
    double stepMs = 0;
    double indexReachedMs = 0;
};

NineTenths SeekToNineTenths(const char* path, int64* target)
{
    NineTenths run;
    Opened opened(path);
    if (!opened.Open() || !opened.ShowFrame(4))
        return run;
    *target = opened.EstimatedFrames() * 9 / 10;
    const int64_t start = NowMicros();
    std::thread watch([&run, start] {
        WaitForTheIndex();
        run.indexReachedMs = 0.9 * double(NowMicros() - start) / 1000;
    });
    const bool shown = opened.ShowFrame(*target);
    const double ms = double(NowMicros() - start) / 1000;
    watch.join();
    run.stepMs = shown ? ms : 0;
    return run;
}

double ToolMs(const std::vector<std::string>& argv)
{
    ToolRun run = RunTool(argv, Capture::kStdout);
    return run.exitStatus == 0 ? run.wallSeconds * 1000 : 0;
}

std::vector<std::string> Mpv(const char* path)
{
    return {"mpv", "--no-config", "--vo=null", "--ao=null", "--frames=1", path};
}

std::vector<std::string> Probe(const char* path)
{
    return {"ffprobe", "-v", "error", "-show_streams", path};
}

std::vector<std::string> CountPackets(const char* path)
{
    return {"ffprobe", "-v", "error", "-count_packets", "-show_entries", "stream=nb_read_packets",
        path};
}

std::vector<std::string> Cat(const char* path)
{
    return {"sh", "-c", std::string("cat '") + path + "' > /dev/null"};
}

std::string Mb(double bytes)
{
    return Format(bytes / kMegabyte) + " MB";
}

void Goal(const std::string& what, bool met)
{
    Note(std::string(met ? "goal met: " : "GOAL MISSED: ") + what);
}

void Report(const char* path)
{
    std::string name = path;
    name = name.substr(name.find_last_of('/') + 1);
    const double size = double(FileBytes(path));
    Section(name + " (" + FileSize(path) + ")");

    // Warm: the file read once, then each side's runs.
    ReadWhole(path);
    Samples ready, open, indexed, mpv, probe, cat, counting;
    OursRun last;
    for (int run = 0; run < kWarmRuns; run++) {
        last = RunOurs(path);
        if (!last.ok)
            break;
        ready.Add(last.readyMs);
        open.Add(last.openMs);
        indexed.Add(last.indexedMs);
        mpv.Add(ToolMs(Mpv(path)));
        probe.Add(ToolMs(Probe(path)));
        cat.Add(ToolMs(Cat(path)));
    }
    if (!last.ok) {
        Missing("ours (" + name + ")", "the file did not open, or its first step failed");
        return;
    }
    counting.Add(ToolMs(CountPackets(path)));
    Note(std::to_string(last.frames) + " video frames (" + std::to_string(last.estimatedFrames)
        + " estimated when the file opened)");
    Figure("ours: open, warm", open.Median(), "ms", "(median of " + std::to_string(kWarmRuns) + ")");
    Figure("ours: open until the first step's frame, warm", ready.Median(), "ms");
    Figure("mpv: first frame, warm", mpv.Median(), "ms");
    Figure("ffprobe -show_streams, warm", probe.Median(), "ms");
    Ratio("ours ready / mpv first frame, warm", ready.Median(), mpv.Median(), "goal <= 1.5");
    Goal("ready within 1.5 x mpv's first frame, warm", ready.Median() <= kReadyGoal * mpv.Median());
    Figure("read until ready (all read calls)", double(last.readBeforeReady.all) / kMegabyte, "MB",
        "of " + Mb(size));
    Goal("at most 64 MB read before ready, warm", double(last.readBeforeReady.all) <= kReadBeforeReadyGoalBytes);
    // The background index, from the first step on (the start of the file was indexed at open);
    // its rate is the whole file's size over that time.
    const double indexRate = size / (indexed.Median() / 1000);
    const double catRate = size / (cat.Median() / 1000);
    Figure("cat FILE > /dev/null, warm", cat.Median(), "ms", "(" + Format(catRate / kMegabyte) + " MB/s)");
    Figure("ffprobe -count_packets, warm", counting.Median(), "ms");
    if (last.indexedAfterOpen) {
        Figure("index: the rest of the file, warm", indexed.Median(), "ms",
            "(" + Format(indexRate / kMegabyte) + " MB/s; complete "
                + Format((ready.Median() + indexed.Median()) / 1000) + " s after the open)");
        Ratio("index rate / cat rate, warm", indexRate, catRate, "goal >= 0.8");
        Goal("background index at 0.8 x cat or better, warm", indexRate >= kIndexRateGoal * catRate);
        // ffprobe demuxes and parses every packet as the index does: the rate the demuxer allows.
        Ratio("index rate / ffprobe -count_packets, warm", indexRate,
            size / (counting.Median() / 1000), "the same demuxing");
    } else {
        Note("index: complete when the file opened (the container lists every frame)");
    }
    Figure("index: bytes held", double(last.indexBytes) / kMegabyte, "MB",
        "(" + Format(double(last.indexBytes) / double(std::max<int64_t>(1, last.indexedVideoFrames)))
            + " bytes a video frame, video and audio together)");
    Goal("at most 32 bytes a frame", double(last.indexBytes) <= 32.0 * double(last.indexedVideoFrames));

    // Cold: each side after the file's pages were dropped.
    DropFromPageCache(path);
    const OursRun cold = RunOurs(path);
    DropFromPageCache(path);
    const double coldMpv = ToolMs(Mpv(path));
    DropFromPageCache(path);
    const double coldProbe = ToolMs(Probe(path));
    DropFromPageCache(path);
    const double coldCat = ToolMs(Cat(path));
    Figure("ours: open until the first step's frame, cold", cold.readyMs, "ms",
        "(open " + Format(cold.openMs) + " ms)");
    Figure("mpv: first frame, cold", coldMpv, "ms");
    Figure("ffprobe -show_streams, cold", coldProbe, "ms");
    Ratio("ours ready / mpv first frame, cold", cold.readyMs, coldMpv, "goal <= 1.5");
    Goal("ready within 1.5 x mpv's first frame, cold", cold.readyMs <= kReadyGoal * coldMpv);
    Figure("read until ready, cold (all read calls)", double(cold.readBeforeReady.all) / kMegabyte,
        "MB", "(" + Mb(double(cold.readBeforeReady.storage)) + " from storage)");
    Goal("at most 64 MB read before ready, cold",
        double(cold.readBeforeReady.all) <= kReadBeforeReadyGoalBytes);
    const double coldIndexRate = size / (cold.indexedMs / 1000);
    const double coldCatRate = size / (coldCat / 1000);
    Figure("cat FILE > /dev/null, cold", coldCat, "ms",
        "(" + Format(coldCatRate / kMegabyte) + " MB/s)");
    if (cold.indexedAfterOpen) {
        Figure("index: the rest of the file, cold", cold.indexedMs, "ms",
            "(" + Format(coldIndexRate / kMegabyte) + " MB/s)");
        Ratio("index rate / cat rate, cold", coldIndexRate, coldCatRate, "goal >= 0.8");
        Goal("background index at 0.8 x cat or better, cold",
            coldIndexRate >= kIndexRateGoal * coldCatRate);
    }

    // Nine tenths in, right after the first step (warm).
    int64 target = 0;
    const NineTenths nineTenths = SeekToNineTenths(path, &target);
    if (nineTenths.stepMs <= 0) {
        Missing("step to 90 %", "the frame was not shown");
        return;
    }
    Figure("step to 90 % (frame " + std::to_string(target) + ") right after the first",
        nineTenths.stepMs, "ms",
        "(the index reaches it after about " + Format(nineTenths.indexReachedMs) + " ms)");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CLIP...\n", argv[0]);
        return 2;
    }
    Section("Opening long files: ready for the first step, and indexed in the background");
    Note("ready: OpenFile's calls and the first step (an exact seek to frame 4 and its read); "
         "mpv and ffprobe each include their own start");
    for (int i = 1; i < argc; i++)
        Report(argv[i]);
    return 0;
}
