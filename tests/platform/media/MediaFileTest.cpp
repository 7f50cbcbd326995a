// Opening files: what InitCheck reports for good and bad files, and the tracks a file hands
// out.
#include "MediaTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace mediatest;

namespace {

// Copies a fixture so that a test can lock or delete it without touching the shared one. The
// process id in the name keeps test processes running side by side apart; the caller removes the
// copy. Both streams close on return, so the bytes are flushed before the path is used.
std::string TemporaryCopy(Clip clip, const char* name)
{
    std::string path = std::string(lvfixtures::FixtureDirectory()) + "/" + name + "."
        + std::to_string(getpid());
    std::ifstream in(FixturePath(clip), std::ios::binary);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return path;
}

struct OpenCase {
    const char* name;
    Clip clip;
    bool opens;
};

// Opening takes a readable container, not a track that can be decoded, so the subtitle and
// undecodable clips open. The contents decide, not the extension, as the Matroska file named AVI
// shows. A cut Matroska file still opens, while the cut MP4 is refused for want of its moov atom.
const OpenCase kOpenCases[] = {
    {"H264Mp4", Clip::kH264Mp4, true},
    {"H264Mkv", Clip::kH264Mkv, true},
    {"H264Ts", Clip::kH264Ts, true},
    {"Mpeg4Avi", Clip::kMpeg4Avi, true},
    {"Vp9Webm", Clip::kVp9Webm, true},
    {"Wav", Clip::kWav, true},
    {"Mp3NoHeader", Clip::kMp3NoHeader, true},
    {"SubtitleOnly", Clip::kSubtitleOnlyMkv, true},
    {"Undecodable", Clip::kUndecodableMkv, true},
    {"TruncatedMkv", Clip::kTruncatedMkv, true},
    {"MkvNamedAvi", Clip::kMkvNamedAvi, true},
    {"ZeroBytes", Clip::kZeroBytes, false},
    {"TruncatedMp4", Clip::kTruncatedMp4, false},
    {"RandomBytes", Clip::kRandomBytes, false},
};

// GoogleTest finds this by argument type and prints the name in a failure, where it would
// otherwise dump the struct's bytes.
void PrintTo(const OpenCase& c, std::ostream* os)
{
    *os << c.name;
}

class OpenTest : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenTest, InitCheckTellsWhetherTheFileCanBeRead)
{
    const OpenCase& c = GetParam();
    auto file = OpenClip(c.clip);
    if (c.opens) {
        EXPECT_EQ(file->InitCheck(), B_OK);
        EXPECT_GT(file->CountTracks(), 0);
    } else {
        EXPECT_NE(file->InitCheck(), B_OK);
        // A refused file still answers calls: it has no tracks, and asking for one gives null.
        EXPECT_EQ(file->CountTracks(), 0);
        EXPECT_EQ(file->TrackAt(0), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, OpenTest, testing::ValuesIn(kOpenCases),
    [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

// What FFmpeg writes to standard error while a file that it finds damaged is opened, with the
// log variable set to value (NULL: unset).
std::string FfmpegSaysOpening(Clip clip, const char* value)
{
    if (value != nullptr)
        setenv("LUMVO_FFMPEG_LOG", value, 1);
    else
        unsetenv("LUMVO_FFMPEG_LOG");
    std::fflush(stderr);
    // The descriptor itself is redirected, since FFmpeg writes from inside this process; the
    // duplicate is what lets standard error be put back.
    const int saved = dup(STDERR_FILENO);
    std::FILE* said = std::tmpfile();
    dup2(fileno(said), STDERR_FILENO);
    OpenClip(clip).reset();
    // Flushed while the descriptor still points at the temporary file, or buffered text would land
    // on the real standard error.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // The redirected descriptor shares its file offset with said, which therefore stands at the
    // end of the text.
    std::rewind(said);
    std::string text;
    for (int c; (c = std::fgetc(said)) != EOF;)
        text += char(c);
    std::fclose(said);
    unsetenv("LUMVO_FFMPEG_LOG");
    return text;
}

TEST(MediaFile, FfmpegLogIsSilentUnlessItsVariableAsksForIt)
{
    struct LogCase {
        const char* value;
        bool heard;
    };
    // The message looked for is logged at FFmpeg's error level, number 16, so quiet and fatal hide
    // it while error and warning let it through. An empty value counts as unset; a word that is no
    // level, such as loud, still turns the log on. The cases share one process, so the variable
    // has to be read again at each opening.
    const LogCase cases[] = {{nullptr, false}, {"", false}, {"quiet", false}, {"fatal", false},
                             {"error", true}, {"warning", true}, {"16", true}, {"loud", true}};
    for (const LogCase& c : cases) {
        const std::string said = FfmpegSaysOpening(Clip::kTruncatedMp4, c.value);
        const std::string name = c.value != nullptr ? c.value : "(unset)";
        if (c.heard)
            EXPECT_NE(said.find("moov atom not found"), std::string::npos) << name << ": " << said;
        else
            EXPECT_EQ(said, "") << name;
    }
}

TEST(MediaFile, DirectoryIsRefused)
{
    entry_ref ref(lvfixtures::FixtureDirectory());
    BMediaFile file(&ref);
    EXPECT_NE(file.InitCheck(), B_OK);
    EXPECT_EQ(file.TrackAt(0), nullptr);
}

TEST(MediaFile, MissingFileIsRefused)
{
    // A missing name, and a name under a file as if it were a folder (ENOTDIR).
    const std::string paths[] = {
        std::string(lvfixtures::FixtureDirectory()) + "/no-such-clip.mp4",
        std::string(FixturePath(Clip::kH264Mkv)) + "/clip.mp4",
    };
    // The system tells the two failures apart (ENOENT and ENOTDIR); both must come out as
    // B_ENTRY_NOT_FOUND.
    for (const std::string& path : paths) {
        entry_ref ref(path.c_str());
        BMediaFile file(&ref);
        EXPECT_EQ(file.InitCheck(), B_ENTRY_NOT_FOUND) << path;
    }
}

TEST(MediaFile, NullOrEmptyReferenceIsRefused)
{
    BMediaFile none(nullptr);
    EXPECT_NE(none.InitCheck(), B_OK);
    entry_ref empty;
    BMediaFile blank(&empty);
    EXPECT_NE(blank.InitCheck(), B_OK);
}

TEST(MediaFile, UnreadableFileIsRefused)
{
    std::string path = TemporaryCopy(Clip::kH264Mkv, "unreadable.mkv");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // Permission bits do not stop a user such as root, for whom the file would open. Removing the
    // copy depends on the folder's permissions, so mode 0 does not hinder it.
    if (access(path.c_str(), R_OK) == 0) {
        std::remove(path.c_str());
        GTEST_SKIP() << "this user reads files without read permission";
    }
    entry_ref ref(path.c_str());
    BMediaFile file(&ref);
    EXPECT_EQ(file.InitCheck(), B_PERMISSION_DENIED);
    std::remove(path.c_str());
}

TEST(MediaFile, FileThatVanishesBeforeItsTracksAreMadeGivesUnusableTracks)
{
    std::string path = TemporaryCopy(Clip::kH264Mkv, "vanishing.mkv");
    entry_ref ref(path.c_str());
    BMediaFile file(&ref);
    ASSERT_EQ(file.InitCheck(), B_OK);
    // The name goes after a successful InitCheck but before a track exists. Descriptors already
    // open on a removed file stay usable, so the errors expected below rest on the track opening
    // the path for itself.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    BMediaTrack* track = file.TrackAt(0);
    // The track carries the failure, not a null pointer, so callers have to ask its InitCheck as
    // well.
    ASSERT_NE(track, nullptr);
    EXPECT_NE(track->InitCheck(), B_OK);
    media_format format;
    format.type = B_MEDIA_RAW_VIDEO;
    format.u.raw_video.display.format = B_RGB32;
    EXPECT_NE(track->DecodedFormat(&format), B_OK);
    int64 frame = 10;
    EXPECT_NE(track->SeekToFrame(&frame), B_OK);
}

TEST(MediaFile, TrackAtMakesANewTrackEachCallAndRefusesBadIndexes)
{
    auto file = OpenClip(Clip::kTwoVideoTwoAudioMkv);
    ASSERT_EQ(file->InitCheck(), B_OK);
    ASSERT_EQ(file->CountTracks(), 4);
    EXPECT_EQ(file->TrackAt(-1), nullptr);
    EXPECT_EQ(file->TrackAt(4), nullptr);
    BMediaTrack* first = file->TrackAt(2);
    BMediaTrack* second = file->TrackAt(2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(file->ReleaseTrack(first), B_OK);
    // After the first release the same pointer is as unknown to the file as null is.
    EXPECT_EQ(file->ReleaseTrack(first), B_BAD_VALUE);
    EXPECT_EQ(file->ReleaseTrack(nullptr), B_BAD_VALUE);
    // The rest is released by CloseFile; the file still makes tracks afterwards.
    EXPECT_EQ(file->CloseFile(), B_OK);
    EXPECT_EQ(file->ReleaseTrack(second), B_BAD_VALUE);
    BMediaTrack* again = file->TrackAt(0);
    EXPECT_NE(again, nullptr);
    // The destructor releases `again`.
}

struct TrackKind {
    int32 index;
    media_type type;
};

TEST(MediaFile, TracksAreTheStreamsInOrderWithTheirKinds)
{
    auto file = OpenClip(Clip::kTwoVideoTwoAudioMkv);
    ASSERT_EQ(file->InitCheck(), B_OK);
    const TrackKind kinds[] = {{0, B_MEDIA_ENCODED_VIDEO}, {1, B_MEDIA_ENCODED_VIDEO},
        {2, B_MEDIA_ENCODED_AUDIO}, {3, B_MEDIA_ENCODED_AUDIO}};
    for (const TrackKind& kind : kinds) {
        BMediaTrack* track = file->TrackAt(kind.index);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->InitCheck(), B_OK);
        media_format format;
        ASSERT_EQ(track->EncodedFormat(&format), B_OK);
        EXPECT_EQ(format.type, kind.type) << "track " << kind.index;
        file->ReleaseTrack(track);
    }
}

TEST(MediaFile, StreamThatIsNeitherAudioNorVideoIsAnUnknownTrack)
{
    auto file = OpenClip(Clip::kSubtitleOnlyMkv);
    ASSERT_EQ(file->InitCheck(), B_OK);
    ASSERT_EQ(file->CountTracks(), 1);
    BMediaTrack* track = file->TrackAt(0);
    ASSERT_NE(track, nullptr);
    media_format format;
    ASSERT_EQ(track->EncodedFormat(&format), B_OK);
    EXPECT_FALSE(format.IsAudio());
    EXPECT_FALSE(format.IsVideo());
    media_format raw;
    raw.type = B_MEDIA_RAW_VIDEO;
    EXPECT_NE(track->DecodedFormat(&raw), B_OK);
    int64 count = 1;
    // An int64 serves as the buffer because the read must be refused before it writes; a frame
    // written here would overrun its eight bytes.
    EXPECT_NE(track->ReadFrames(&count, &count, NULL), B_OK);
}

TEST(MediaFormat, FreshRecordIsAllZeroAndAccessorsFollowTheType)
{
    media_format format;
    const uint8* bytes = reinterpret_cast<const uint8*>(&format);
    // The object is checked byte by byte, so padding and unused parts of the union must be zero
    // too, not just the named fields.
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(format), [](uint8 b) { return b == 0; }));
    EXPECT_FALSE(format.IsAudio());
    EXPECT_FALSE(format.IsVideo());
    format.type = B_MEDIA_RAW_VIDEO;
    format.u.raw_video.display.line_width = 640;
    format.u.raw_video.display.line_count = 480;
    format.u.raw_video.display.format = B_RGB32;
    EXPECT_TRUE(format.IsVideo());
    EXPECT_EQ(format.Width(), 640u);
    EXPECT_EQ(format.Height(), 480u);
    EXPECT_EQ(format.ColorSpace(), B_RGB32);
    // The video fields stay filled in and just the type changes: Width must go by the type and
    // give 0, not the 640 left behind.
    format.type = B_MEDIA_ENCODED_AUDIO;
    EXPECT_TRUE(format.IsAudio());
    EXPECT_EQ(format.Width(), 0u);
    media_decode_info info;
    // VideoReader::Drop sets this to 0 to consume a frame unshown, so a fresh record must hold
    // something else.
    EXPECT_NE(info.time_to_decode, 0);
}

}  // namespace

namespace {

// Holds no expected result, unlike OpenCase: a damaged file may open or be refused, and the test
// accepts both.
struct DamagedCase {
    const char* name;
    Clip clip;
};

void PrintTo(const DamagedCase& c, std::ostream* os)
{
    *os << c.name;
}

const DamagedCase kDamagedCases[] = {
    {"Ts", Clip::kDamagedTs},
    {"Mkv", Clip::kDamagedMkv},
    {"Mp4", Clip::kDamagedMp4},
    {"Mp3", Clip::kDamagedMp3},
    {"TruncatedMkv", Clip::kTruncatedMkv},
};

class DamagedTest : public testing::TestWithParam<DamagedCase> {};

// Damaged data decodes as far as it can: every call returns, counts stay within the track,
// nothing is written past the negotiated buffer.
TEST_P(DamagedTest, EveryTrackCanBeReadAndSoughtToTheEnd)
{
    auto file = OpenClip(GetParam().clip);
    if (file->InitCheck() != B_OK)
        return;  // refusing the file is a fine answer too
    // Room past the negotiated size, filled with 0xa5; a changed byte there at the end means that
    // a read wrote too far.
    constexpr size_t kGuardBytes = 64;
    for (int32 index = 0; index < file->CountTracks(); index++) {
        SCOPED_TRACE(testing::Message() << "track " << index);
        BMediaTrack* track = file->TrackAt(index);
        ASSERT_NE(track, nullptr);
        if (track->InitCheck() != B_OK)
            continue;
        media_format encoded;
        track->EncodedFormat(&encoded);
        media_format format;
        if (encoded.IsVideo()) {
            format.type = B_MEDIA_RAW_VIDEO;
            format.u.raw_video.display.format = B_RGB32;
        } else {
            // Tracks that are neither video nor audio come this way too, and are skipped when
            // DecodedFormat refuses them.
            format.type = B_MEDIA_RAW_AUDIO;
        }
        if (track->DecodedFormat(&format) != B_OK)
            continue;
        size_t size = encoded.IsVideo()
            ? size_t(format.u.raw_video.display.bytes_per_row) * format.Height()
            : format.u.raw_audio.buffer_size;
        std::vector<uint8> buffer(size + kGuardBytes, 0xa5);
        int64 frames = track->CountFrames();
        int64 count = 0, reads = 0;
        // The bound on reads stops the loop if a track goes on delivering past its own count,
        // which would otherwise hang the test.
        while (track->ReadFrames(buffer.data(), &count, NULL) == B_OK && reads <= frames) {
            ASSERT_GE(count, 1);
            reads++;
        }
        EXPECT_LE(track->CurrentFrame(), frames);
        for (int i = 0; i < 12; i++) {
            // Twelve positions from before the start to near the end: with 110 frames they are -2,
            // 8, 18 and so on to 108.
            int64 frame = frames * i / 11 - 2;
            // The flags go through 0, 1 and 2 in turn. The status is ignored, as a seek in damaged
            // data may fail, but the frame written back must lie in the track.
            track->SeekToFrame(&frame, i % 3);
            EXPECT_GE(frame, 0);
            // An empty track has no valid frame; the limit of 1 makes 0 the one answer accepted
            // there.
            EXPECT_LT(frame, std::max<int64>(frames, 1));
            track->ReadFrames(buffer.data(), &count, NULL);
            bigtime_t time = track->Duration() * i / 11;
            track->SeekToTime(&time);
            track->ReadFrames(buffer.data(), &count, NULL);
        }
        EXPECT_TRUE(std::all_of(buffer.end() - kGuardBytes, buffer.end(),
            [](uint8 b) { return b == 0xa5; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, DamagedTest, testing::ValuesIn(kDamagedCases),
    [](const testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

}  // namespace
