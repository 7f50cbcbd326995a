// Video tracks: exact frame numbers in presentation order on every container, seeking by
// frame and time, format negotiation, the end of the track, concurrent callers.
#include "MediaTestSupport.h"

#include <kernel/OS.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace mediatest;

namespace {

// Checks video tracks by the frame numbers drawn into the fixture pictures: ReadNumber() reads one
// frame and gives the number found in it, which is held against the track's own CurrentFrame().
// Each row of the clip table states what a file contains, and the parameterized tests run on every
// row; the single tests after them cover clips with one special property. Seeks take the frame or
// time by pointer and write back where they landed, so the tests keep the wanted value in a
// variable of its own. A read or a drop moves the position on by one, and after the last frame
// ReadNumber() is expected to give -2.
struct VideoClip {
    const char* name;
    Clip clip;
    // Also passed straight to TrackAt(), so it must be the position in the file of a video track.
    int32 track;
    int64 frames;
    uint32 width, height;
    float fps;
    int64 keyInterval;  // keyframes at multiples of this; 0 when the encoder chooses
    bool alpha;
};

const VideoClip kVideoClips[] = {
    {"H264Mp4", Clip::kH264Mp4, 0, 160, 320, 240, 25, 50, false},
    {"H264FragmentedMp4", Clip::kH264FragmentedMp4, 0, 160, 320, 240, 25, 50, false},
    {"H264Mkv", Clip::kH264Mkv, 0, 160, 320, 240, 25, 50, false},
    {"H264Ts", Clip::kH264Ts, 0, 160, 320, 240, 25, 50, false},
    {"Mpeg4Avi", Clip::kMpeg4Avi, 0, 100, 320, 240, 25, 12, false},
    {"MjpegMov", Clip::kMjpegMov, 0, 60, 320, 240, 25, 1, false},
    {"Vp9Webm", Clip::kVp9Webm, 0, 100, 320, 240, 25, 0, false},
    {"Prores4444Mov", Clip::kProres4444Mov, 0, 30, 320, 240, 25, 1, true},
    {"H264Ntsc2997Mp4", Clip::kH264Ntsc2997Mp4, 0, 90, 320, 240, 29.97f, 30, false},
    {"H264Fps120Mkv", Clip::kH264Fps120Mkv, 0, 240, 320, 240, 120, 60, false},
    {"H264AacMp4", Clip::kH264AacMp4, 0, 75, 320, 240, 25, 25, false},
    {"H264PcmMkv", Clip::kH264PcmMkv, 0, 75, 320, 240, 25, 25, false},
    {"TwoByTwoFirstVideo", Clip::kTwoVideoTwoAudioMkv, 0, 50, 320, 240, 25, 25, false},
    {"TwoByTwoSecondVideo", Clip::kTwoVideoTwoAudioMkv, 1, 40, 160, 120, 25, 1, false},
    {"MkvNamedAvi", Clip::kMkvNamedAvi, 0, 160, 320, 240, 25, 50, false},
    {"Vp9OpusWebm", Clip::kVp9OpusWebm, 0, 75, 320, 240, 25, 0, false},
    // Video packets without presentation times.
    {"Mpeg2Ps", Clip::kMpeg2Ps, 0, 151, 320, 240, 29.97f, 15, false},
    {"Mpeg2Vob", Clip::kMpeg2Vob, 0, 151, 320, 240, 29.97f, 15, false},
    {"Mpeg2Raw", Clip::kMpeg2Raw, 0, 151, 320, 240, 29.97f, 15, false},
    {"H264Raw", Clip::kH264Raw, 0, 160, 320, 240, 25, 50, false},
    {"Hevc10Raw", Clip::kHevc10Raw, 0, 100, 320, 240, 25, 25, false},
    {"H264Avi", Clip::kH264Avi, 0, 160, 320, 240, 25, 50, false},
    {"Mpeg4BframesAvi", Clip::kMpeg4BframesAvi, 0, 100, 320, 240, 25, 12, false},
    {"H264SparseTs", Clip::kH264SparseTs, 0, 160, 320, 240, 25, 50, false},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of the bytes of the struct.
void PrintTo(const VideoClip& c, std::ostream* os)
{
    *os << c.name;
}

// ExpectedLanding divides by keyInterval, so a test must check that it is above 0 before calling
// it.
class VideoTrackTest : public testing::TestWithParam<VideoClip> {
protected:
    // Where a seek to target should land, when the keyframes are known: with no flag on the
    // frame itself, with a keyframe flag on a keyframe.
    int64 ExpectedLanding(int64 target, int32 flags) const
    {
        const VideoClip& c = GetParam();
        // Targets outside the track count as its nearest end: with 160 frames, 185 becomes 159 and
        // -7 becomes 0.
        int64 t = std::clamp<int64>(target, 0, c.frames - 1);
        // The last multiple of the interval that is still a frame: 160 frames with a keyframe
        // every 50 give 159 / 50 * 50 = 150.
        int64 lastKey = (c.frames - 1) / c.keyInterval * c.keyInterval;
        // Rounds up to the next keyframe, but not past the last one, so a forward seek near the
        // end lands before its target. With 160 frames and an interval of 50, target 83 gives 132
        // / 50 * 50 = 100, while 159 gives 200, cut to 150.
        if (flags == B_MEDIA_SEEK_CLOSEST_FORWARD)
            return std::min((t + c.keyInterval - 1) / c.keyInterval * c.keyInterval, lastKey);
        if (flags == B_MEDIA_SEEK_CLOSEST_BACKWARD)
            return t / c.keyInterval * c.keyInterval;
        return t;
    }
};

TEST_P(VideoTrackTest, CountsEveryFrameAndDeliversThemInOrder)
{
    const VideoClip& c = GetParam();
    VideoReader reader(c.clip, c.track);
    ASSERT_TRUE(reader.Ok());
    EXPECT_EQ(reader.track->CountFrames(), c.frames);
    EXPECT_EQ(reader.track->CurrentFrame(), 0);
    for (int64 n = 0; n < c.frames; n++) {
        ASSERT_EQ(reader.ReadNumber(), n) << "frame " << n;
        // The position names the next frame to read, so after the last frame it equals the frame
        // count.
        ASSERT_EQ(reader.track->CurrentFrame(), n + 1);
    }
}

TEST_P(VideoTrackTest, ReadAfterTheEndReportsLastBufferAndLeavesTheBuffer)
{
    const VideoClip& c = GetParam();
    VideoReader reader(c.clip, c.track);
    ASSERT_TRUE(reader.Ok());
    int64 frame = c.frames - 1;
    // Starting from the last keyframe saves reading the whole clip; the loop below then reads up
    // to the end from wherever the seek landed.
    ASSERT_EQ(reader.track->SeekToFrame(&frame, B_MEDIA_SEEK_CLOSEST_BACKWARD), B_OK);
    while (reader.track->CurrentFrame() < c.frames)
        ASSERT_GE(reader.ReadNumber(), 0);
    // The fill comes after the last good read, so any byte that differs later was written by a
    // read past the end.
    std::fill(reader.buffer.begin(), reader.buffer.end(), uint8(0x5a));
    // The second pass shows that the end is a lasting state: asking again gives the same error and
    // moves nothing.
    for (int i = 0; i < 2; i++) {
        // Any value but 0 would do: it shows that the failed read wrote the count and did not
        // merely leave it alone.
        int64 count = 7;
        EXPECT_EQ(reader.track->ReadFrames(reader.buffer.data(), &count, NULL),
            B_LAST_BUFFER_ERROR);
        EXPECT_EQ(count, 0);
    }
    EXPECT_TRUE(std::all_of(
        reader.buffer.begin(), reader.buffer.end(), [](uint8 b) { return b == 0x5a; }));
    EXPECT_EQ(reader.track->CurrentFrame(), c.frames);
}

TEST_P(VideoTrackTest, SeekLandsWhereItsFlagSaysAndTheNextReadDeliversIt)
{
    const VideoClip& c = GetParam();
    // This one reader goes through all the flags and targets, so each of its seeks starts from the
    // position and the decoder state the previous one left.
    VideoReader warm(c.clip, c.track);
    ASSERT_TRUE(warm.Ok());
    // For 160 frames these are 83, 0, 1, 80, 53, 159, 185, -7, 2 and 80: jumps both ways, both
    // ends, and one target beyond each end.
    const int64 targets[] = {c.frames / 2 + 3, 0, 1, c.frames / 2, c.frames / 3, c.frames - 1,
        c.frames + 25, -7, 2, c.frames / 2};
    for (int32 flags : {0, int32(B_MEDIA_SEEK_CLOSEST_BACKWARD), int32(B_MEDIA_SEEK_CLOSEST_FORWARD)}) {
        for (int64 target : targets) {
            // On a track that has decoded other frames before, and on a fresh one.
            VideoReader cold(c.clip, c.track);
            ASSERT_TRUE(cold.Ok());
            for (VideoReader* reader : {&warm, &cold}) {
                SCOPED_TRACE(testing::Message() << "target " << target << " flags " << flags
                                                << (reader == &cold ? " cold" : " warm"));
                int64 frame = target;
                ASSERT_EQ(reader->track->SeekToFrame(&frame, flags), B_OK);
                int64 clamped = std::clamp<int64>(target, 0, c.frames - 1);
                // Without a flag the landing is the clamped target on every clip. With a keyframe
                // flag it can be computed only where the interval is known; the other clips are
                // held to bounds.
                if (c.keyInterval > 0 || flags == 0) {
                    EXPECT_EQ(frame, c.keyInterval > 0 ? ExpectedLanding(target, flags) : clamped);
                } else if (flags == B_MEDIA_SEEK_CLOSEST_FORWARD) {
                    // The last keyframe may lie before the target, so the landing cannot be
                    // required to reach it. All that is asked is that a target past frame 0 does
                    // not fall back to frame 0, which relies on the clip having a later keyframe.
                    EXPECT_GE(frame, std::min<int64>(clamped, 1));
                } else {
                    EXPECT_LE(frame, clamped);
                }
                EXPECT_EQ(reader->track->CurrentFrame(), frame);
                EXPECT_EQ(reader->ReadNumber(), frame);
                // A second read shows that decoding goes on in order from the landing. When the
                // landing was the last frame, as for target 85 in a clip of 60 keyframes, the end
                // is expected instead.
                EXPECT_EQ(reader->ReadNumber(), frame + 1 < c.frames ? frame + 1 : -2);
            }
        }
    }
}

// The player's step back from frame k: seek to k-1, again backward if the first seek landed
// elsewhere, drop the frames up to k-2, show k-1.
TEST_P(VideoTrackTest, StepBackShowsThePreviousFrame)
{
    const VideoClip& c = GetParam();
    VideoReader reader(c.clip, c.track);
    ASSERT_TRUE(reader.Ok());
    // Begins past the middle of the second group, so that the steps must cross a keyframe: an
    // interval of 50 gives 50 + 25 + 1 = 76. Clips whose interval is 0 or 1 begin at their middle
    // frame.
    int64 start = std::min<int64>(c.frames - 1, c.keyInterval > 1 ? c.keyInterval + c.keyInterval / 2 + 1 : c.frames / 2);
    int64 frame = start;
    reader.track->SeekToFrame(&frame, B_MEDIA_SEEK_CLOSEST_BACKWARD);
    // Reads through `start` itself, leaving the position at start + 1, as in a player that is
    // showing `start`. The assertion ends the loop if a read fails, since the position might then
    // not advance.
    while (reader.track->CurrentFrame() <= start)
        ASSERT_GE(reader.ReadNumber(), 0);
    // Now showing `start`; step back past the start of its group of pictures.
    int64 stop = std::max<int64>(0, start - std::max<int64>(c.keyInterval, 2) - 2);
    // With an interval of 50 and a start of 76, stop is 76 - 50 - 2 = 24, so the steps run from 76
    // down to 25 and pass the keyframe at 50.
    for (int64 k = start; k > stop; k--) {
        SCOPED_TRACE(testing::Message() << "step back from " << k);
        int64 wanted = k - 1;
        int64 reached = wanted;
        reader.track->SeekToFrame(&reached, 0);
        if (reached != wanted) {
            // The first seek overwrote `reached` with its landing, so the wanted frame has to be
            // put back before asking again.
            reached = wanted;
            reader.track->SeekToFrame(&reached, B_MEDIA_SEEK_CLOSEST_BACKWARD);
            // The drops can only move forward; a landing beyond the wanted frame could not be made
            // good by them.
            ASSERT_LE(reached, wanted);
            for (int64 i = reached; i < wanted; i++)
                ASSERT_EQ(reader.Drop(), B_OK);
        }
        ASSERT_EQ(reader.track->CurrentFrame(), wanted);
        ASSERT_EQ(reader.ReadNumber(), wanted);
        ASSERT_EQ(reader.track->CurrentFrame(), k);
    }
}

TEST_P(VideoTrackTest, DroppedFramesCountAsReadWithoutTouchingTheBuffer)
{
    const VideoClip& c = GetParam();
    VideoReader reader(c.clip, c.track);
    ASSERT_TRUE(reader.Ok());
    ASSERT_EQ(reader.ReadNumber(), 0);
    // A copy of frame 0's pixels, to be compared once the drops are done and before the next shown
    // read overwrites the buffer.
    std::vector<uint8> shown = reader.buffer;
    for (int64 n = 1; n < 6 && n < c.frames; n++) {
        int64 count = 0;
        media_decode_info info;
        // A decode time of 0 is what makes this read a drop: the frame is consumed and counted,
        // but no picture is delivered.
        info.time_to_decode = 0;
        ASSERT_EQ(reader.track->ReadFrames(reader.buffer.data(), &count, NULL, &info), B_OK);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(reader.track->CurrentFrame(), n + 1);
    }
    EXPECT_EQ(reader.buffer, shown);
    // Frames 1 to 5 were dropped, so the next picture must be 6; a drop that skipped too many or
    // too few frames would show here.
    if (c.frames > 6) {
        EXPECT_EQ(reader.ReadNumber(), 6);
    }
}

TEST_P(VideoTrackTest, SeekToTimeWritesBackTheTimeOfTheFrameReached)
{
    const VideoClip& c = GetParam();
    VideoReader reader(c.clip, c.track);
    ASSERT_TRUE(reader.Ok());
    bigtime_t duration = reader.track->Duration();
    // The duration may differ from frames / fps by up to one frame, which is 40000 microseconds at
    // 25 fps.
    EXPECT_NEAR(double(duration), c.frames * 1e6 / c.fps, 1e6 / c.fps);
    const bigtime_t times[] = {0, 1, duration / 2, duration / 3 + 12345, duration - 1,
        duration + 5000000, -40000};
    for (bigtime_t asked : times) {
        SCOPED_TRACE(testing::Message() << "time " << asked);
        bigtime_t time = asked;
        ASSERT_EQ(reader.track->SeekToTime(&time, 0), B_OK);
        // A seek by time lands on a frame that starts at or before the time asked, never after it.
        // Negative times count as 0, so asking for -40000 must give 0.
        EXPECT_LE(time, std::max<bigtime_t>(asked, 0));
        EXPECT_EQ(reader.track->CurrentTime(), time);
        int64 frame = reader.track->CurrentFrame();
        // The frame's own time, within the container's timestamp precision (1 ms).
        EXPECT_NEAR(double(time), frame * 1e6 / c.fps, 1000.0);
        EXPECT_EQ(reader.ReadNumber(), frame);
        // Seeking again to the time written back stands on the frame just shown.
        bigtime_t again = time;
        // The read above moved the position one frame on, so this seek has to come back. It also
        // guards the rounding of frame times: if the time written back were a little before the
        // frame's start, the same request would land one frame earlier.
        ASSERT_EQ(reader.track->SeekToTime(&again, 0), B_OK);
        EXPECT_EQ(again, time);
        EXPECT_EQ(reader.track->CurrentFrame(), frame);
        EXPECT_EQ(reader.ReadNumber(), frame);
    }
}

TEST_P(VideoTrackTest, NegotiatesRgba32OnlyWithAlphaAndRgb32Always)
{
    const VideoClip& c = GetParam();
    auto file = OpenClip(c.clip);
    ASSERT_EQ(file->InitCheck(), B_OK);
    BMediaTrack* track = file->TrackAt(c.track);
    ASSERT_NE(track, nullptr);
    media_format encoded;
    ASSERT_EQ(track->EncodedFormat(&encoded), B_OK);
    EXPECT_EQ(encoded.type, B_MEDIA_ENCODED_VIDEO);
    EXPECT_TRUE(encoded.IsVideo());
    EXPECT_FALSE(encoded.IsAudio());

    // As the player asks: B_RGBA32 first, then B_RGB32 in the same record.
    media_format format;
    format.type = B_MEDIA_RAW_VIDEO;
    format.u.raw_video.display.format = B_RGBA32;
    // The record is both request and answer: the caller sets the type and colour space, and on
    // success finds the size, row length and rate filled in.
    status_t status = track->DecodedFormat(&format);
    if (c.alpha) {
        ASSERT_EQ(status, B_OK);
        EXPECT_EQ(format.ColorSpace(), B_RGBA32);
    } else {
        ASSERT_NE(status, B_OK);
        // Only the colour space is replaced after the refusal, so a refused call must leave the
        // rest of the record fit for a second request.
        format.u.raw_video.display.format = B_RGB32;
        ASSERT_EQ(track->DecodedFormat(&format), B_OK);
        EXPECT_EQ(format.ColorSpace(), B_RGB32);
    }
    EXPECT_EQ(format.type, B_MEDIA_RAW_VIDEO);
    EXPECT_EQ(format.Width(), c.width);
    EXPECT_EQ(format.Height(), c.height);
    // Four bytes a pixel and no padding: a width of 320 gives rows of 1280 bytes. The frame number
    // reader in the concurrent test relies on the same row length.
    EXPECT_EQ(format.u.raw_video.display.bytes_per_row, c.width * 4);
    EXPECT_FLOAT_EQ(format.u.raw_video.field_rate, c.fps);
    EXPECT_EQ(format.u.raw_video.interlace, 1u);
    EXPECT_EQ(format.u.raw_video.pixel_width_aspect, 1);
    EXPECT_EQ(format.u.raw_video.pixel_height_aspect, 1);

    // B_RGB32 is accepted for an alpha source too; other spaces never.
    media_format rgb;
    rgb.type = B_MEDIA_RAW_VIDEO;
    rgb.u.raw_video.display.format = B_RGB32;
    EXPECT_EQ(track->DecodedFormat(&rgb), B_OK);
    media_format other;
    other.type = B_MEDIA_RAW_VIDEO;
    other.u.raw_video.display.format = color_space(0x0005);
    EXPECT_NE(track->DecodedFormat(&other), B_OK);
    EXPECT_EQ(other.type, B_MEDIA_RAW_VIDEO);
    file->ReleaseTrack(track);
}

TEST_P(VideoTrackTest, ConcurrentCallersOnOneTrackKeepItConsistent)
{
    const VideoClip& c = GetParam();
    VideoReader reader(c.clip, c.track);
    ASSERT_TRUE(reader.Ok());
    constexpr int kIterations = 150;
    std::atomic<bool> failed{false};
    std::atomic<bool> seekerDone{false};
    std::thread seeker([&] {
        for (int i = 0; i < kIterations; i++) {
            // Gives frames from -5 to c.frames + 4, so some seeks fall outside the track at both
            // ends. With 160 frames, i = 5 gives 185 % 170 - 5 = 10.
            int64 frame = (i * 37) % (c.frames + 10) - 5;
            reader.track->SeekToFrame(&frame, i % 3);
            // The product is computed as int: the largest, 149 * 1234567 = 183950483, fits, but
            // more than 1740 iterations would overflow it. The + 1 keeps the divisor above 0 and
            // lets the time reach the duration itself.
            bigtime_t time = (i * 1234567) % (reader.track->Duration() + 1);
            reader.track->SeekToTime(&time, 0);
            if (reader.track->CurrentFrame() < 0 || reader.track->CurrentFrame() > c.frames)
                failed = true;
        }
        seekerDone = true;
    });
    // Whatever the seeker does meanwhile, each picture delivered is the frame its header names.
    // A read that fails (at the end) seeks back to the start, so that reads go on whatever
    // position the seeker leaves; they go on until the seeker is done and one has been checked.
    std::vector<uint8> own(reader.buffer.size());
    int checked = 0;
    // If the seeker is done and no picture has been checked yet, reads go on only up to 4 * 150 =
    // 600, so the loop ends even when every read fails; the check on `checked` after the join then
    // reports it.
    for (int i = 0; i < kIterations || !seekerDone || (checked == 0 && i < 4 * kIterations); i++) {
        int64 count = 0;
        media_header header;
        media_decode_info info;
        // Every fourth read is a drop. It leaves an older picture in the buffer, so the comparison
        // below leaves these reads out.
        info.time_to_decode = i % 4 == 0 ? 0 : kDecodeWithoutLimit;
        status_t status = reader.track->ReadFrames(own.data(), &count, &header, &info);
        if (status != B_OK) {
            int64 start = 0;
            reader.track->SeekToFrame(&start, 0);
        } else if (info.time_to_decode != 0) {
            // The picture is compared with the header filled by the same call. CurrentFrame()
            // would not do, because the seeker may have moved the position since the read
            // returned.
            const int shown = lvfixtures::ReadFrameNumber(own.data(), int(c.width), int(c.height),
                int(c.width * 4));
            EXPECT_EQ(count, 1);
            EXPECT_TRUE(header.frame >= 0 && header.frame < c.frames) << header.frame;
            EXPECT_EQ(shown, header.frame) << "read " << i;
            checked++;
        }
    }
    seeker.join();
    EXPECT_FALSE(failed);
    EXPECT_GT(checked, 0);
    // With the seeker gone, one seek and one read must again be exact, which shows that the
    // contention left no lasting damage to the position or the decoder.
    int64 frame = c.frames / 2;
    ASSERT_EQ(reader.track->SeekToFrame(&frame, 0), B_OK);
    EXPECT_EQ(reader.ReadNumber(), frame);
}

// The player's step forward to a frame: seek back to the keyframe at or before it, drop the
// frames up to it, show it. Long steps and far jumps, both ways, from a fresh track.
TEST_P(VideoTrackTest, LongStepsShowTheFrameAskedFor)
{
    const VideoClip& c = GetParam();
    VideoReader reader(c.clip, c.track);
    ASSERT_TRUE(reader.Ok());
    // For 160 frames with an interval of 50: 121, 159, 87, 3, 158, 51, 106, 0 and 52. The
    // remainder keeps the first target inside the shorter clips: 121 % 30 = 1.
    const int64 targets[] = {121 % c.frames, c.frames - 1, c.frames / 2 + 7, 3, c.frames - 2,
        c.keyInterval + 1, c.frames * 2 / 3, 0, c.frames / 3 - 1};
    for (int64 target : targets) {
        SCOPED_TRACE(testing::Message() << "step to " << target);
        int64 frame = target;
        ASSERT_EQ(reader.track->SeekToFrame(&frame, B_MEDIA_SEEK_CLOSEST_BACKWARD), B_OK);
        ASSERT_LE(frame, target);
        // Drops from the keyframe up to the target: 121 is reached from 100 with 21 drops. Nothing
        // is dropped when the seek landed on the target itself.
        for (int64 i = frame; i < target; i++)
            ASSERT_EQ(reader.Drop(), B_OK);
        ASSERT_EQ(reader.track->CurrentFrame(), target);
        EXPECT_EQ(reader.ReadNumber(), target);
        if (target + 1 < c.frames) {
            EXPECT_EQ(reader.ReadNumber(), target + 1);
        }
    }
}

// The name becomes part of the test's name, so the rows need unique names made of letters and
// digits.
std::string ClipName(const testing::TestParamInfo<VideoClip>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Clips, VideoTrackTest, testing::ValuesIn(kVideoClips), ClipName);

TEST(VideoTrack, AlphaIsDeliveredInRgba32)
{
    VideoReader reader(Clip::kProres4444Mov, 0, B_RGBA32);
    ASSERT_TRUE(reader.Ok());
    ASSERT_EQ(reader.format.ColorSpace(), B_RGBA32);
    ASSERT_EQ(reader.ReadNumber(), 0);
    // B_RGBA32 keeps its alpha in the fourth byte of each pixel, hence the start at 3 and the step
    // of 4. The fixture's alpha is expected to be 200 everywhere, give or take 3.
    for (size_t i = 3; i < reader.buffer.size(); i += 4)
        ASSERT_NEAR(reader.buffer[i], 200, 3) << "pixel " << i / 4;
}

TEST(VideoTrack, OpaqueRgb32HasItsFourthByteSet)
{
    VideoReader reader(Clip::kH264Mp4, 0);
    ASSERT_TRUE(reader.Ok());
    ASSERT_EQ(reader.ReadNumber(), 0);
    // Code that takes the fourth byte for alpha would draw the picture transparent if it were left
    // at 0.
    for (size_t i = 3; i < reader.buffer.size(); i += 4)
        ASSERT_EQ(reader.buffer[i], 255);
}

TEST(VideoTrack, StreamWithoutDecoderIsRefused)
{
    auto file = OpenClip(Clip::kUndecodableMkv);
    ASSERT_EQ(file->InitCheck(), B_OK);
    BMediaTrack* track = file->TrackAt(0);
    ASSERT_NE(track, nullptr);
    // The track itself is usable and describes its encoded format; only asking for decoded frames
    // fails. A caller can therefore still show what the stream is.
    EXPECT_EQ(track->InitCheck(), B_OK);
    media_format encoded;
    ASSERT_EQ(track->EncodedFormat(&encoded), B_OK);
    EXPECT_TRUE(encoded.IsVideo());
    EXPECT_EQ(encoded.Width(), 320u);
    for (color_space space : {B_RGBA32, B_RGB32}) {
        media_format format;
        format.type = B_MEDIA_RAW_VIDEO;
        format.u.raw_video.display.format = space;
        EXPECT_EQ(track->DecodedFormat(&format), B_MEDIA_NO_HANDLER);
    }
    int64 count = 3;
    // A single byte is enough only because the read must fail before it writes a picture.
    uint8 byte = 0;
    EXPECT_NE(track->ReadFrames(&byte, &count, NULL), B_OK);
    EXPECT_EQ(count, 0);
}

TEST(VideoTrack, PictureSizeThatNoPacketCouldFillIsRefused)
{
    // The same MPEG-2 program stream, its sequence headers true and claiming 4416 x 12528: no
    // packet of it holds a bit for each of that size's macroblocks. A true MPEG-4 Part 2 stream
    // of flat pictures at a size damaged headers claim, in as few bits as its encoder codes them,
    // is not refused and reads.
    const struct {
        Clip clip;
        bool accepted;
        uint32 height;  // the refused format still names the size claimed (its height: the
                        // claimed aspect stretches the width)
    } cases[] = {
        {Clip::kMpeg2Ps, true, 240},
        {Clip::kMpeg2HugePicturePs, false, 12528},
        {Clip::kMpeg4LargeAvi, true, 4216},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << FixturePath(c.clip));
        auto file = OpenClip(c.clip);
        ASSERT_EQ(file->InitCheck(), B_OK);
        BMediaTrack* track = file->TrackAt(FirstTrackOf(*file, true));
        ASSERT_NE(track, nullptr);
        ASSERT_EQ(track->InitCheck(), B_OK);
        media_format format;
        format.type = B_MEDIA_RAW_VIDEO;
        format.u.raw_video.display.format = B_RGB32;
        EXPECT_EQ(track->DecodedFormat(&format), c.accepted ? B_OK : B_MEDIA_BAD_FORMAT);
        EXPECT_EQ(format.Height(), c.height);
        if (c.accepted) {
            std::vector<uint8> picture(size_t(format.u.raw_video.display.bytes_per_row)
                * format.Height());
            int64 count = 0;
            EXPECT_EQ(track->ReadFrames(picture.data(), &count, NULL), B_OK);
            EXPECT_EQ(count, 1);
        }
        file->ReleaseTrack(track);
    }
}

TEST(VideoTrack, TwoTracksOfOneStreamReadIndependentlyFromTwoThreads)
{
    VideoReader a(Clip::kH264Mkv, 0), b(Clip::kH264Mkv, 0);
    ASSERT_TRUE(a.Ok() && b.Ok());
    int64 frame = 100;
    // Done before the threads start, so the two readers begin 100 frames apart in the same file.
    // The second then reads 100 to 159, the last frame of the clip.
    b.track->SeekToFrame(&frame, 0);
    ASSERT_EQ(frame, 100);
    std::atomic<int> wrongA{0}, wrongB{0};
    std::thread first([&] {
        for (int n = 0; n < 60; n++)
            if (a.ReadNumber() != n)
                wrongA++;
    });
    std::thread second([&] {
        for (int n = 100; n < 160; n++)
            if (b.ReadNumber() != n)
                wrongB++;
    });
    first.join();
    second.join();
    EXPECT_EQ(wrongA, 0);
    EXPECT_EQ(wrongB, 0);
}

TEST(VideoTrack, TruncatedClipReadsWhatIsThereWithoutFailing)
{
    VideoReader reader(Clip::kTruncatedMkv, 0);
    ASSERT_TRUE(reader.Ok());
    int64 count = reader.track->CountFrames();
    EXPECT_GT(count, 0);
    EXPECT_LT(count, 160);
    // Failed reads give negative numbers and are allowed here, as the cut may leave frames that
    // cannot be decoded. What must not happen is that a later frame appears in place of frame n.
    for (int64 n = 0; n < count; n++)
        EXPECT_LE(reader.ReadNumber(), n);
    int64 frame = count - 1;
    reader.track->SeekToFrame(&frame, 0);
    EXPECT_LE(frame, count - 1);
}

TEST(VideoTrack, FramesOfAPictureGroupAreNumberedByPresentationTime)
{
    // Across a group boundary with B-frames, decode order differs from display order.
    VideoReader reader(Clip::kH264Ts, 0);
    ASSERT_TRUE(reader.Ok());
    // Keyframes are at 0 and 50, so a backward seek from 48 goes to 0. The exact seek to 50 that
    // follows enters the second group at its keyframe, and six reads check the display order from
    // there.
    int64 frame = 48;
    reader.track->SeekToFrame(&frame, B_MEDIA_SEEK_CLOSEST_BACKWARD);
    ASSERT_EQ(frame, 0);
    frame = 50;
    reader.track->SeekToFrame(&frame, 0);
    ASSERT_EQ(frame, 50);
    for (int n = 50; n < 56; n++)
        EXPECT_EQ(reader.ReadNumber(), n);
}

// Bytes this process has read so far (rchar: every read call of every thread, whether the page
// cache or the disk served it); -1 when the system does not say.
int64 BytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    int64 value = 0;
    // Each line is a name with its colon and a number, which the two extractions take in pairs. If
    // the file cannot be opened the loop does not run and -1 is returned.
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return -1;
}

// kH264VfrMp4: frames 0-599 at 25 fps, 600-1199 at 50 fps; a keyframe every 50 frames.
constexpr int64 kUnevenFrames = 1200;

bigtime_t UnevenFrameTime(int64 frame)
{
    // Both parts agree where the rate changes: 600 * 40000 = 24000000 microseconds. Frame 601 is
    // then at 24020000, and the last, 1199, at 35980000.
    return frame < 600 ? frame * 40000 : 24000000 + (frame - 600) * 20000;
}

// An MP4 whose decoding times step unevenly (B-frames, a change of rate) is indexed from its
// sample tables: opening reads a small part of it, not every packet.
TEST(VideoTrack, UnevenMp4OpensWithoutReadingItsPackets)
{
    const char* path = FixturePath(Clip::kH264VfrMp4);
    struct stat info;
    ASSERT_EQ(stat(path, &info), 0);
    // The counter covers the whole process, so only the difference between two readings says
    // anything about this file.
    const int64 before = BytesRead();
    ASSERT_GE(before, 0);
    {
        auto file = OpenClip(Clip::kH264VfrMp4);
        ASSERT_EQ(file->InitCheck(), B_OK);
        BMediaTrack* track = file->TrackAt(0);
        ASSERT_NE(track, nullptr);
        ASSERT_EQ(track->InitCheck(), B_OK);
        // Counted inside the measured span, so a count obtained by reading the packets would show
        // up in the bytes read.
        EXPECT_EQ(track->CountFrames(), kUnevenFrames);
        file->ReleaseTrack(track);
    }
    const int64 read = BytesRead() - before;
    std::printf("opening %s read %lld of its %lld bytes\n", path, (long long)read,
        (long long)info.st_size);
    EXPECT_LT(read, int64(info.st_size) / 10);
}

TEST(VideoTrack, UnevenMp4DeliversEveryFrameInOrderAtItsOwnTime)
{
    VideoReader reader(Clip::kH264VfrMp4, 0);
    ASSERT_TRUE(reader.Ok());
    ASSERT_EQ(reader.track->CountFrames(), kUnevenFrames);
    EXPECT_GT(reader.track->Duration(), UnevenFrameTime(kUnevenFrames - 1));
    for (int64 n = 0; n < kUnevenFrames; n++) {
        // Asked before the read, since the current time belongs to the next frame to be read and
        // moves on with it.
        ASSERT_EQ(reader.track->CurrentTime(), UnevenFrameTime(n)) << "frame " << n;
        ASSERT_EQ(reader.ReadNumber(), n) << "frame " << n;
    }
    EXPECT_EQ(reader.ReadNumber(), -2);
}

TEST(VideoTrack, UnevenMp4SeeksLandExactly)
{
    VideoReader reader(Clip::kH264VfrMp4, 0);
    ASSERT_TRUE(reader.Ok());
    const struct {
        int64 target;
        int32 flags;
        int64 landing;
    } frames[] = {
        {1199, 0, 1199}, {0, 0, 0}, {599, 0, 599}, {600, 0, 600}, {601, 0, 601}, {649, 0, 649},
        {1199, B_MEDIA_SEEK_CLOSEST_BACKWARD, 1150}, {601, B_MEDIA_SEEK_CLOSEST_BACKWARD, 600},
        {650, 0, 650}, {137, B_MEDIA_SEEK_CLOSEST_BACKWARD, 100}, {1, B_MEDIA_SEEK_CLOSEST_FORWARD, 50},
        {599, B_MEDIA_SEEK_CLOSEST_FORWARD, 600}, {1151, B_MEDIA_SEEK_CLOSEST_FORWARD, 1150},
        {660, B_MEDIA_SEEK_CLOSEST_BACKWARD, 650},
    };
    // The reads start at the landing and go on to the target, or to one frame past the landing if
    // that is further. The backward seek from 1199 thus reads 1150 to 1199. The forward seek from
    // 1151 finds no later keyframe, lands on 1150 and reads 1150 and 1151.
    for (const auto& c : frames) {
        SCOPED_TRACE(testing::Message() << "frame " << c.target << " flags " << c.flags);
        int64 frame = c.target;
        ASSERT_EQ(reader.track->SeekToFrame(&frame, c.flags), B_OK);
        EXPECT_EQ(frame, c.landing);
        // From the landing on, and on to the frame asked for, as a step does.
        for (int64 n = frame; n <= std::max(c.target, frame + 1) && n < kUnevenFrames; n++)
            ASSERT_EQ(reader.ReadNumber(), n);
    }
    // By time, on the frame shown then: the last that starts at or before it.
    auto shownAt = [](bigtime_t time) {
        // Works out the answer by walking the frame times, independently of the track's own
        // search. Time 23990000 gives 599, because frame 600 starts only at 24000000; 50000000 is
        // past the end and stays at 1199.
        int64 frame = 0;
        while (frame + 1 < kUnevenFrames && UnevenFrameTime(frame + 1) <= time)
            frame++;
        return frame;
    };
    const bigtime_t asked[] = {25000000, 23990000, 24000000, 50000000, 4000000, 24019999,
        UnevenFrameTime(600) - 1, UnevenFrameTime(601) + 1};
    for (bigtime_t at : asked) {
        const struct {
            bigtime_t asked;
            int64 landing;
        } c{at, shownAt(at)};
        SCOPED_TRACE(testing::Message() << "time " << c.asked);
        bigtime_t time = c.asked;
        ASSERT_EQ(reader.track->SeekToTime(&time, 0), B_OK);
        // The time written back is the start of the frame reached, not the time asked for:
        // 24019999 comes back as 24000000, the start of frame 600.
        EXPECT_EQ(time, UnevenFrameTime(c.landing));
        EXPECT_EQ(reader.track->CurrentFrame(), c.landing);
        EXPECT_EQ(reader.ReadNumber(), c.landing);
        EXPECT_EQ(reader.ReadNumber(), c.landing + 1 < kUnevenFrames ? c.landing + 1 : -2);
    }
}

}  // namespace
