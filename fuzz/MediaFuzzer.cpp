// libFuzzer target: one hostile file through the media kit, driven the way the player drives it
// when a user opens the file, steps, seeks and plays: open, choose the first video and the first
// audio track, negotiate both formats, read, seek to frames and times at both ends and in the
// middle, read again, release, close.
//
// Bounds per input: at most kFramesPerRead frames or buffers after each position, so no input
// decodes more than a few dozen pictures, and a budget of converted pixels. An input that still
// runs for a second or longer is a finding: the target aborts after it (libFuzzer's -timeout
// alone notices only some of them, in whole seconds). -rss_limit_mb and -malloc_limit_mb bound
// memory.
#include <kernel/OS.h>
#include <media/MediaFile.h>
#include <media/MediaTrack.h>
#include <storage/Entry.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Frames (video) or buffers (audio) read after opening and after each seek.
constexpr int kFramesPerRead = 2;
// Audio buffers read in a row after opening, as the sound thread reads them while the file
// plays: about a second at 48 kHz.
constexpr int kPlayedBuffers = 24;
// Pixels decoded or converted per input: each converted read and each video seek (which decodes
// the picture it lands on) spends a picture's. Beyond it video frames are read unshown, which
// still moves the position, and seeks are left out: the largest picture the kit accepts
// (8192 x 8192) is decoded or converted twice, the test clips' hundreds of times.
constexpr int64 kPixelsPerInput = int64(2) * 8192 * 8192;
int64 gPixelsLeft = 0;

// Where this process writes each input; the kit opens files by path only.
std::string gPath;
// LUMVO_FUZZ_TRACE=1: each call and its result on stderr, for looking into a finding.
bool gTrace = false;
bigtime_t gStart = 0;  // when the current input began
// LUMVO_FUZZ_MAX_MS: milliseconds an input may take (1000 unless set).
bigtime_t gMaxTime = 1000000;
// LUMVO_FUZZ_TIMES=1: each input's time on standard output ("lumvo-fuzz: N ms"), for timing a
// corpus. libFuzzer's own figure includes the second run it makes to look for leaks.
bool gTimes = false;

status_t Traced(status_t status, const char* call, int64 value = 0)
{
    if (gTrace)
        std::fprintf(stderr, "  %8.1f ms  %s(%lld) -> %d\n",
            double(system_time() - gStart) / 1000, call, (long long)value, int(status));
    return status;
}

// The kit's promises that hold for any file, however damaged; a broken one is a finding.
void Require(bool holds, const char* promise, int64 value = 0)
{
    if (holds)
        return;
    for (FILE* stream : {stdout, stderr}) {
        std::fprintf(stream, "==lumvo-fuzz== ERROR: broken promise: %s (%lld)\n", promise,
            (long long)value);
        std::fflush(stream);
    }
    std::abort();
}

bool WriteInput(const uint8_t* data, size_t size)
{
    int fd = open(gPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    size_t written = 0;
    while (written < size) {
        ssize_t n = write(fd, data + written, size - written);
        if (n <= 0)
            break;
        written += size_t(n);
    }
    close(fd);
    return written == size;
}

// A caller's buffer of exactly the negotiated size, so that any write past it is a finding.
struct Buffer {
    Buffer(size_t size, int64 pixels) : bytes(size), pixels(pixels) {}
    void* Data() { return bytes.empty() ? nullptr : bytes.data(); }
    std::vector<uint8_t> bytes;
    int64 pixels;  // of one video picture; 0 for audio
};

// Spends one of buffer's pictures from what is left to the input; false when that is not
// enough. Audio spends nothing.
bool SpendPicture(const Buffer& buffer)
{
    if (gPixelsLeft < buffer.pixels)
        return false;
    gPixelsLeft -= buffer.pixels;
    return true;
}

void ReadSome(BMediaTrack* track, Buffer& buffer, bool unshown, int reads = kFramesPerRead)
{
    for (int i = 0; i < reads; i++) {
        if (!unshown)
            unshown = !SpendPicture(buffer);
        int64 count = -1;
        media_header header;
        status_t status;
        const int64 before = track->CurrentFrame();
        if (unshown) {
            media_decode_info info;
            info.time_to_decode = 0;
            status = Traced(track->ReadFrames(buffer.Data(), &count, &header, &info),
                "ReadFrames unshown", before);
        } else {
            status = Traced(track->ReadFrames(buffer.Data(), &count, &header), "ReadFrames",
                before);
        }
        if (status != B_OK) {
            Require(count == 0, "a failed read delivers no frames", count);
            break;
        }
        // A read delivers the frame the position stood on and moves past what it delivered.
        Require(count >= 1 && (buffer.pixels == 0 || count == 1), "a read delivers a frame", count);
        Require(header.frame == before, "the read delivers the current frame", header.frame);
        Require(track->CurrentFrame() == before + count, "the read moves past it",
            track->CurrentFrame());
        Require(header.start_time >= 0, "a frame's time is not negative", header.start_time);
        Require(header.size_used <= buffer.bytes.size(), "the read fits the buffer",
            int64(header.size_used));
    }
    track->CurrentFrame();
    track->CurrentTime();
}

// a + b, held at the int64 limits: counts and durations of a hostile file may be near them.
int64 Plus(int64 a, int64 b)
{
    int64 sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

// Seeks by frame with each flag and by time, to the start, the middle, the end and past both
// ends, reading after each; then the player's own step: backward seek and unshown reads.
void SeekAndRead(BMediaTrack* track, Buffer& buffer)
{
    const int64 count = track->CountFrames();
    const bigtime_t duration = track->Duration();
    Require(count > 0, "a usable track has frames", count);
    Require(duration >= 0, "the duration is not negative", duration);
    const int64 frames[] = {0, count / 2, Plus(count, -1), count, Plus(count, 7), -3};
    const int32 flags[] = {0, B_MEDIA_SEEK_CLOSEST_FORWARD, B_MEDIA_SEEK_CLOSEST_BACKWARD};
    for (int64 target : frames) {
        for (int32 flag : flags) {
            int64 reached = target;
            if (!SpendPicture(buffer))
                return;
            if (Traced(track->SeekToFrame(&reached, flag), "SeekToFrame", target) == B_OK) {
                // Seeks land inside the track, where the position then stands.
                Require(reached >= 0 && reached < count, "a seek lands on a frame", reached);
                Require(track->CurrentFrame() == reached, "the position is where it landed",
                    track->CurrentFrame());
                ReadSome(track, buffer, false);
            }
        }
    }
    const bigtime_t times[] = {0, duration / 2, duration, Plus(duration, 1000000), -1000000};
    for (bigtime_t target : times) {
        for (int32 flag : flags) {
            bigtime_t reached = target;
            if (!SpendPicture(buffer))
                return;
            if (Traced(track->SeekToTime(&reached, flag), "SeekToTime", target) == B_OK) {
                Require(reached >= 0 && reached <= duration, "a seek lands inside the track",
                    reached);
                ReadSome(track, buffer, flag == B_MEDIA_SEEK_CLOSEST_FORWARD);
            }
        }
    }
    // A step to a frame between keyframes, as the window makes it.
    int64 reached = count > 2 ? count / 3 + 1 : 0;
    const int64 wanted = reached;
    if (SpendPicture(buffer) && track->SeekToFrame(&reached, B_MEDIA_SEEK_CLOSEST_BACKWARD) == B_OK
        && reached <= wanted) {
        for (int64 drop = reached; drop < wanted && drop < reached + kFramesPerRead; drop++)
            ReadSome(track, buffer, true);
        ReadSome(track, buffer, false);
    }
}

void DriveVideo(BMediaFile& file, BMediaTrack*& track)
{
    media_format format;
    format.type = B_MEDIA_RAW_VIDEO;
    format.u.raw_video.display.format = B_RGBA32;
    if (Traced(track->DecodedFormat(&format), "DecodedFormat B_RGBA32") != B_OK) {
        format = media_format();
        format.type = B_MEDIA_RAW_VIDEO;
        format.u.raw_video.display.format = B_RGB32;
        if (Traced(track->DecodedFormat(&format), "DecodedFormat B_RGB32") != B_OK) {
            file.ReleaseTrack(track);
            track = nullptr;
            return;
        }
    }
    if (gTrace)
        std::fprintf(stderr, "  video %ux%u, %u bytes a row, %lld frames\n", format.Width(),
            format.Height(), format.u.raw_video.display.bytes_per_row,
            (long long)track->CountFrames());
    Buffer buffer(size_t(format.u.raw_video.display.bytes_per_row) * format.Height(),
        int64(format.Width()) * format.Height());
    ReadSome(track, buffer, false);
    ReadSome(track, buffer, true);
    ReadSome(track, buffer, false);
    SeekAndRead(track, buffer);
}

void DriveAudio(BMediaFile& file, BMediaTrack*& track)
{
    media_format format;
    format.type = B_MEDIA_RAW_AUDIO;
    if (Traced(track->DecodedFormat(&format), "DecodedFormat raw audio") != B_OK) {
        file.ReleaseTrack(track);
        track = nullptr;
        return;
    }
    Buffer buffer(format.u.raw_audio.buffer_size, 0);
    ReadSome(track, buffer, false, kPlayedBuffers);
    SeekAndRead(track, buffer);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* directory = std::getenv("TMPDIR");
    std::string pattern = std::string(directory != nullptr && *directory ? directory : "/tmp")
        + "/lumvo-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        std::perror("lumvo fuzz: temporary file");
        std::abort();
    }
    close(fd);
    gPath = name.data();
    // The kit's frame cache takes an eighth of the machine's memory unless told otherwise (3 GB
    // on 24 GB), beyond the 2 GiB of resident memory a fuzz run allows: the target gives it the
    // kit's smallest budget, as on a machine of 4 GB, which also bounds the decoders' threads
    // for large pictures as there. A budget set in the environment stays.
    setenv("LUMVO_CACHE_MB", "512", 0);
    const char* maxMs = std::getenv("LUMVO_FUZZ_MAX_MS");
    if (maxMs != nullptr && std::atoll(maxMs) > 0)
        gMaxTime = bigtime_t(std::atoll(maxMs)) * 1000;
    const char* times = std::getenv("LUMVO_FUZZ_TIMES");
    gTimes = times != nullptr && *times != '\0' && *times != '0';
    const char* trace = std::getenv("LUMVO_FUZZ_TRACE");
    gTrace = trace != nullptr && *trace != '\0' && *trace != '0';
    std::atexit([] { unlink(gPath.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    gStart = system_time();
    gPixelsLeft = kPixelsPerInput;
    if (!WriteInput(data, size))
        return 0;
    entry_ref ref(gPath.c_str());
    BMediaFile file(&ref);
    if (Traced(file.InitCheck(), "BMediaFile InitCheck", int64(size)) == B_OK) {
        BMediaTrack* video = nullptr;
        BMediaTrack* audio = nullptr;
        for (int32 index = 0; index < file.CountTracks(); index++) {
            BMediaTrack* track = file.TrackAt(index);
            if (track == nullptr)
                continue;
            // A track that fails its check stays out until CloseFile, as in the player.
            if (Traced(track->InitCheck(), "BMediaTrack InitCheck", index) != B_OK)
                continue;
            media_format format;
            track->EncodedFormat(&format);
            if (video == nullptr && format.IsVideo())
                video = track;
            else if (audio == nullptr && format.IsAudio())
                audio = track;
            else
                file.ReleaseTrack(track);
        }
        if (video != nullptr)
            DriveVideo(file, video);
        if (audio != nullptr)
            DriveAudio(file, audio);
        if (video != nullptr)
            file.ReleaseTrack(video);
        if (audio != nullptr)
            file.ReleaseTrack(audio);
        file.CloseFile();
    }
    const bigtime_t elapsed = system_time() - gStart;
    if (gTimes) {
        std::printf("lumvo-fuzz: %lld ms\n", (long long)(elapsed / 1000));
        std::fflush(stdout);  // libFuzzer ends the process without flushing
    }
    if (elapsed >= gMaxTime) {
        // On standard output as well: runs with -close_fd_mask=2 discard the target's stderr.
        for (FILE* stream : {stdout, stderr}) {
            std::fprintf(stream, "==lumvo-fuzz== ERROR: the input took %lld ms (at most %lld)\n",
                (long long)(elapsed / 1000), (long long)(gMaxTime / 1000));
            std::fflush(stream);
        }
        std::abort();
    }
    return 0;
}
