// Long files whose containers do not list every frame (MPEG-TS, Matroska, a program stream),
// indexed in the background after they open: the first frame shown comes before the index is
// complete (counted by the kit's index statistics, not timed), a seek past the indexed part waits
// for it and lands exactly, the final count is exact, a close ends the index and its threads, and
// a file cut short, damaged or claiming an absurd length costs no more than its real data.
#include "MediaTestSupport.h"
#include "ProcessThreads.h"

#include <index/IndexStatistics.h>

#include <string>

using namespace mediatest;
using lvfixtures::kLongCopies;
using lvfixtures::kLongFrames;
using lvfixtures::kLongSegmentFrames;

namespace {

// What the indexes of a file's two tracks hold however few their frames: their tables and first
// leaves.
constexpr int64_t kTablesBytes = 64 * 1024;

BPrivate::IndexStatistics Statistics()
{
    return BPrivate::CurrentIndexStatistics();
}

// The number frame n of a long clip shows: each copy of the segment starts at 0 again.
int Shown(int64 frame)
{
    return int(frame % kLongSegmentFrames);
}

// Shows frame as the player's step does: to the keyframe at or before it, the frames before it
// consumed unshown, then it read. Gives the number the picture shows, and the frame the read
// delivered in *delivered.
int Show(VideoReader& reader, int64 frame, int64* delivered)
{
    int64 reached = frame;
    if (reader.track->SeekToFrame(&reached, B_MEDIA_SEEK_CLOSEST_BACKWARD) != B_OK)
        return -3;
    for (int64 i = reached; i < frame; i++) {
        if (reader.Drop() != B_OK)
            return -3;
    }
    int64 count = 0;
    media_header header;
    if (reader.track->ReadFrames(reader.buffer.data(), &count, &header) != B_OK)
        return -2;
    *delivered = header.frame;
    return lvfixtures::ReadFrameNumber(reader.buffer.data(), int(reader.format.Width()),
        int(reader.format.Height()), int(reader.format.u.raw_video.display.bytes_per_row));
}

// Moves to the last frame, which waits until the index is complete: the count is exact then.
int64 SeekToTheEnd(VideoReader& reader)
{
    int64 frame = INT64_MAX / 2;
    reader.track->SeekToFrame(&frame, B_MEDIA_SEEK_CLOSEST_BACKWARD);
    return reader.track->CountFrames();
}

struct LongClip {
    const char* name;
    Clip clip;
};

void PrintTo(const LongClip& c, std::ostream* os)
{
    *os << c.name;
}

const LongClip kLongClips[] = {
    {"Ts", Clip::kLongH264AacTs},
    {"Mkv", Clip::kLongH264AacMkv},
    // Numbered by the pictures' headers: packets are recognised by their contents.
    {"Ps", Clip::kLongMpeg2Ps},
};

class LongFileTest : public testing::TestWithParam<LongClip> {};

TEST_P(LongFileTest, FirstStepShowsItsFrameBeforeTheIndexIsComplete)
{
    VideoReader reader(GetParam().clip, 0);
    ASSERT_TRUE(reader.Ok());
    // Until then the count is an estimate of the container's claim or the bytes read.
    EXPECT_GT(reader.track->CountFrames(), 0);
    // A step of 5 from the start, as the player makes it: to the keyframe before frame 4, the
    // frames up to it consumed unshown, then frame 4 read; nothing is indexed on before it is
    // shown.
    int64 reached = 4;
    ASSERT_EQ(reader.track->SeekToFrame(&reached, B_MEDIA_SEEK_CLOSEST_BACKWARD), B_OK);
    for (int64 frame = reached; frame < 4; frame++)
        ASSERT_EQ(reader.Drop(), B_OK);
    const int64_t before = Statistics().readsBeforeComplete;
    EXPECT_EQ(reader.ReadNumber(), Shown(4));
    EXPECT_EQ(Statistics().readsBeforeComplete, before + 1);
    EXPECT_EQ(SeekToTheEnd(reader), kLongFrames);
}

TEST_P(LongFileTest, SeekPastTheIndexedPartWaitsAndLandsExactly)
{
    VideoReader reader(GetParam().clip, 0);
    ASSERT_TRUE(reader.Ok());
    // Nine tenths in: past what was indexed when the file opened (the first 16 MB of about
    // 25), which is all there is until a frame is shown or a read waits.
    const int64 target = kLongFrames * 9 / 10;
    const int64_t waits = Statistics().waits;
    int64 delivered = -1;
    EXPECT_EQ(Show(reader, target, &delivered), Shown(target));
    EXPECT_EQ(delivered, target);
    EXPECT_GT(Statistics().waits, waits);
    // Frames after it follow in order, across copies of the segment.
    for (int64 frame = target + 1; frame < target + kLongSegmentFrames; frame++)
        ASSERT_EQ(reader.ReadNumber(), Shown(frame)) << "frame " << frame;

    // By time, halfway into a frame near the end (frames are 40 ms apart): the seek lands at or
    // before it (on its keyframe at the most, 24 frames before) and writes its time back.
    const bigtime_t at = bigtime_t(kLongFrames - 30) * 40000 + 20000;
    bigtime_t time = at;
    ASSERT_EQ(reader.track->SeekToTime(&time, 0), B_OK);
    const int64 reached = reader.track->CurrentFrame();
    EXPECT_EQ(time, reached * 40000);
    EXPECT_LE(time, at);
    EXPECT_GT(time + 24 * 40000, at);
    int64 count = 0;
    media_header header;
    ASSERT_EQ(reader.track->ReadFrames(reader.buffer.data(), &count, &header), B_OK);
    EXPECT_EQ(header.frame, reached);
}

TEST_P(LongFileTest, FinalCountsAreExact)
{
    std::unique_ptr<BMediaFile> file = OpenClip(GetParam().clip);
    ASSERT_EQ(file->InitCheck(), B_OK);
    const int32 videoIndex = FirstTrackOf(*file, true);
    const int32 audioIndex = FirstTrackOf(*file, false);
    BMediaTrack* video = file->TrackAt(videoIndex);
    BMediaTrack* audio = file->TrackAt(audioIndex);
    ASSERT_TRUE(video != nullptr && audio != nullptr);
    media_format videoFormat;
    videoFormat.type = B_MEDIA_RAW_VIDEO;
    videoFormat.u.raw_video.display.format = B_RGB32;
    ASSERT_EQ(video->DecodedFormat(&videoFormat), B_OK);
    media_format audioFormat;
    audioFormat.type = B_MEDIA_RAW_AUDIO;
    ASSERT_EQ(audio->DecodedFormat(&audioFormat), B_OK);
    // The last frame: a seek there waits for the index to reach the end of the file, which one
    // pass indexes for both tracks.
    int64 frame = INT64_MAX / 2;
    ASSERT_EQ(video->SeekToFrame(&frame, B_MEDIA_SEEK_CLOSEST_BACKWARD), B_OK);
    EXPECT_EQ(video->CountFrames(), kLongFrames);
    EXPECT_EQ(video->Duration(), bigtime_t(kLongFrames) * 40000);
    // A read past the end of the sound waits for its index to be complete too.
    std::vector<uint8> buffer(audioFormat.u.raw_audio.buffer_size);
    int64 count = 0;
    int64 end = audio->CountFrames() - 1;
    ASSERT_EQ(audio->SeekToFrame(&end, B_MEDIA_SEEK_CLOSEST_BACKWARD), B_OK);
    audio->ReadFrames(buffer.data(), &count, nullptr);
    // Every copy holds 3.84 s of sound; a container may add the encoder's priming or padding.
    const int64 samples = audio->CountFrames();
    EXPECT_GE(samples, int64(kLongCopies) * 184320 - 2048);
    EXPECT_LE(samples, int64(kLongCopies) * 184320 + 2048);
    // The sound at the end is there, where it should be.
    int64 last = samples - 1;
    ASSERT_EQ(audio->SeekToFrame(&last, B_MEDIA_SEEK_CLOSEST_BACKWARD), B_OK);
    EXPECT_EQ(last, samples - 1);
    EXPECT_EQ(audio->ReadFrames(buffer.data(), &count, nullptr), B_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(audio->ReadFrames(buffer.data(), &count, nullptr), B_LAST_BUFFER_ERROR);
    // Both tracks' indexes: less than 32 bytes a frame over what their tables cost at the least.
    const BPrivate::IndexStatistics statistics = Statistics();
    EXPECT_EQ(statistics.indexedVideoFrames, kLongFrames);
    EXPECT_LT(statistics.indexBytes, kTablesBytes + 32 * kLongFrames);
    file->ReleaseTrack(video);
    file->ReleaseTrack(audio);
}

INSTANTIATE_TEST_SUITE_P(Clips, LongFileTest, testing::ValuesIn(kLongClips),
    [](const testing::TestParamInfo<LongClip>& info) { return info.param.name; });

TEST(LongFile, CloseEndsTheIndexAndItsThreadsAtOnce)
{
    // Closed while the index waits for the file to be in use, and closed while it reads on.
    for (bool shown : {false, true}) {
        {
            VideoReader reader(Clip::kLongH264AacTs, 0);
            ASSERT_TRUE(reader.Ok());
            // Its start indexed, the pass waits for the file to be in use.
            EXPECT_EQ(lvfixtures::ThreadCount("MediaIndex"), 1) << "shown " << shown;
            if (shown) {
                EXPECT_EQ(reader.ReadNumber(), 0);
            }
        }
        EXPECT_EQ(lvfixtures::ThreadCount("MediaIndex"), 0) << "shown " << shown;
        EXPECT_EQ(lvfixtures::ThreadCount("IndexReadAhead"), 0) << "shown " << shown;
        EXPECT_EQ(lvfixtures::ThreadCount("DecodeAhead"), 0) << "shown " << shown;
        EXPECT_EQ(Statistics().passes, 0) << "shown " << shown;
    }
}

TEST(LongFile, FileCutShortEndsItsIndexAtItsLastFrame)
{
    VideoReader reader(Clip::kLongTsCutShort, 0);
    ASSERT_TRUE(reader.Ok());
    const int64 frames = SeekToTheEnd(reader);
    // The first 80 % of the file's frames, give or take what the cut packet held.
    EXPECT_GT(frames, kLongFrames * 3 / 4);
    EXPECT_LT(frames, kLongFrames * 17 / 20);
    // Every frame up to the last whole one shows its own number; reading goes on to the end.
    int64 delivered = -1;
    EXPECT_EQ(Show(reader, frames - 2, &delivered), Shown(frames - 2));
    EXPECT_EQ(delivered, frames - 2);
    EXPECT_NE(reader.ReadNumber(), -2);
    int64 count = 7;
    EXPECT_EQ(reader.track->ReadFrames(reader.buffer.data(), &count, nullptr), B_LAST_BUFFER_ERROR);
    EXPECT_EQ(count, 0);
}

TEST(LongFile, FileDamagedInTheMiddleKeepsEveryNumberItGives)
{
    VideoReader reader(Clip::kLongMkvDamagedMiddle, 0);
    ASSERT_TRUE(reader.Ok());
    const int64 frames = SeekToTheEnd(reader);
    EXPECT_GT(frames, 0);
    EXPECT_LE(frames, kLongFrames);
    // Before the damage, at 60 % of the bytes, every frame is where it was.
    int64 delivered = -1;
    EXPECT_EQ(Show(reader, kLongFrames / 2, &delivered), Shown(kLongFrames / 2));
    EXPECT_EQ(delivered, kLongFrames / 2);
    // Past it the frames that are there are numbered on; a seek lands on the frame asked for.
    const int64 late = frames - 10;
    EXPECT_GE(Show(reader, late, &delivered), -1);
    EXPECT_EQ(delivered, late);
}

TEST(LongFile, ClaimedLengthCostsNoMoreThanTheRealData)
{
    const struct {
        const char* name;
        Clip clip;
        int64 estimateAtLeast;
        int64 estimateAtMost;
    } cases[] = {
        // A claim within a factor of two of what the bytes read say is the estimate.
        {"half as long again", Clip::kLongMkvClaimsMore, kLongFrames * 3 / 2 - 2,
            kLongFrames * 3 / 2 + 2},
        // One far off is not: the bytes read say more.
        {"decades", Clip::kLongMkvClaimsDecades, kLongFrames / 2, 2 * kLongFrames},
    };
    for (const auto& c : cases) {
        VideoReader reader(c.clip, 0);
        ASSERT_TRUE(reader.Ok()) << c.name;
        EXPECT_GE(reader.track->CountFrames(), c.estimateAtLeast) << c.name;
        EXPECT_LE(reader.track->CountFrames(), c.estimateAtMost) << c.name;
        EXPECT_EQ(SeekToTheEnd(reader), kLongFrames) << c.name;
        EXPECT_EQ(reader.track->Duration(), bigtime_t(kLongFrames) * 40000) << c.name;
        EXPECT_LT(Statistics().indexBytes, kTablesBytes + 32 * kLongFrames) << c.name;
    }
}

}  // namespace
