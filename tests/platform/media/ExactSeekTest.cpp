// Seeks with no flag land exactly: by time on the frame shown at that time, on every container
// and on a clip whose frame rate changes, with the next read delivering that very picture; a newer
// seek supersedes an older one whose frame was never read.
#include "MediaTestSupport.h"

#include <algorithm>

using namespace mediatest;

namespace {

struct SeekClip {
    const char* name;
    Clip clip;
    int64 keyInterval;  // frames between keyframes
};

const SeekClip kSeekClips[] = {
    {"H264Mp4", Clip::kH264Mp4, 50},
    {"H264Mkv", Clip::kH264Mkv, 50},
    {"H264Ts", Clip::kH264Ts, 50},
    {"VariableRateMkv", Clip::kH264VfrPcmMkv, 0},
    {"Mpeg2Ps", Clip::kMpeg2Ps, 15},
    {"H264Raw", Clip::kH264Raw, 50},
    {"Mpeg4BframesAvi", Clip::kMpeg4BframesAvi, 12},
    {"Vp9Webm", Clip::kVp9Webm, 0},
};

void PrintTo(const SeekClip& c, std::ostream* os)
{
    *os << c.name;
}

class ExactSeek : public testing::TestWithParam<SeekClip> {
protected:
    void SetUp() override
    {
        VideoReader reader(GetParam().clip, FirstVideoTrack());
        ASSERT_TRUE(reader.Ok());
        // Every frame's time, in order, without its picture.
        for (;;) {
            int64 count = 0;
            media_header header;
            media_decode_info unshown;
            unshown.time_to_decode = 0;
            if (reader.track->ReadFrames(reader.buffer.data(), &count, &header, &unshown) != B_OK)
                break;
            times.push_back(header.start_time);
        }
        ASSERT_EQ(int64(times.size()), reader.track->CountFrames());
        ASSERT_GT(times.size(), 20u);
    }

    int32 FirstVideoTrack()
    {
        auto file = OpenClip(GetParam().clip);
        return FirstTrackOf(*file, true);
    }

    // The frame shown at time: the last that starts at or before it, the first for earlier
    // times.
    int64 ShownAt(bigtime_t time) const
    {
        auto it = std::upper_bound(times.begin(), times.end(), time);
        return it == times.begin() ? 0 : int64(it - times.begin()) - 1;
    }

    int64 Frames() const { return int64(times.size()); }

    std::vector<bigtime_t> times;
};

TEST_P(ExactSeek, ByTimeLandsOnTheFrameShownAtThatTime)
{
    const int64 frames = Frames();
    const int64 middle = frames / 2;
    const int64 key = GetParam().keyInterval > 0 ? GetParam().keyInterval : frames / 3;
    struct Target {
        const char* what;
        bigtime_t time;
    };
    const Target targets[] = {
        {"the start of a frame", times[size_t(middle)]},
        {"the middle of a frame", (times[size_t(middle)] + times[size_t(middle + 1)]) / 2},
        {"just before the next frame", times[size_t(middle + 1)] - 1},
        {"before the first frame", -40000},
        {"the first frame", 0},
        {"past the end", times.back() + 5000000},
        {"the last frame", times.back()},
        {"a keyframe", times[size_t(key)]},
        {"just after a keyframe", times[size_t(key)] + 1},
        {"just before a keyframe", times[size_t(key)] - 1},
        {"a frame late in its group", times[size_t(std::min(frames - 1, key + key - 2))]},
    };
    VideoReader warm(GetParam().clip, FirstVideoTrack());
    ASSERT_TRUE(warm.Ok());
    for (const Target& target : targets) {
        // On a track that has decoded other frames before, and on a fresh one.
        VideoReader cold(GetParam().clip, FirstVideoTrack());
        ASSERT_TRUE(cold.Ok());
        for (VideoReader* reader : {&warm, &cold}) {
            SCOPED_TRACE(testing::Message() << target.what << " (" << target.time << " us)"
                                            << (reader == &cold ? ", fresh track" : ""));
            const int64 expected = ShownAt(target.time);
            bigtime_t time = target.time;
            ASSERT_EQ(reader->track->SeekToTime(&time, 0), B_OK);
            EXPECT_EQ(time, times[size_t(expected)]);
            EXPECT_EQ(reader->track->CurrentFrame(), expected);
            EXPECT_EQ(reader->ReadNumber(), expected);
            // Seeking again to the time written back stands on the frame just shown.
            bigtime_t again = time;
            ASSERT_EQ(reader->track->SeekToTime(&again, 0), B_OK);
            EXPECT_EQ(again, time);
            EXPECT_EQ(reader->track->CurrentFrame(), expected);
            EXPECT_EQ(reader->ReadNumber(), expected);
        }
    }
}

TEST_P(ExactSeek, ANewerSeekSupersedesOneWhoseFrameWasNeverRead)
{
    const int64 frames = Frames();
    VideoReader reader(GetParam().clip, FirstVideoTrack());
    ASSERT_TRUE(reader.Ok());
    // A burst of seeks as a drag makes them, each frame far from the one before; only the
    // last is read.
    int64 frame = 0;
    for (int64 target : {frames - 2, frames / 4, frames / 2 + 1, frames / 3 + 5}) {
        frame = target;
        ASSERT_EQ(reader.track->SeekToFrame(&frame, 0), B_OK);
        bigtime_t time = times[size_t(frames - 1 - target)];
        ASSERT_EQ(reader.track->SeekToTime(&time, 0), B_OK);
    }
    const int64 expected = frames - 1 - (frames / 3 + 5);
    EXPECT_EQ(reader.track->CurrentFrame(), expected);
    EXPECT_EQ(reader.ReadNumber(), expected);
    EXPECT_EQ(reader.ReadNumber(), expected + 1);
}

INSTANTIATE_TEST_SUITE_P(Clips, ExactSeek, testing::ValuesIn(kSeekClips),
    [](const auto& info) { return std::string(info.param.name); });

// A seek into a damaged stretch lands on a frame that decodes, and the picture delivered is
// never one of another number.
TEST(ExactSeekOnDamage, LandsOnAFrameThatDecodesAndShowsNoOtherNumber)
{
    for (Clip clip : {Clip::kDamagedTs, Clip::kDamagedMkv, Clip::kDamagedMp4}) {
        auto file = OpenClip(clip);
        VideoReader reader(clip, FirstTrackOf(*file, true));
        ASSERT_TRUE(reader.Ok());
        const int64 frames = reader.track->CountFrames();
        ASSERT_GT(frames, 0);
        const bigtime_t duration = reader.track->Duration();
        for (int step = 0; step <= 20; step++) {
            SCOPED_TRACE(testing::Message() << "clip " << int(clip) << ", at " << step << "/20");
            bigtime_t time = duration * step / 20;
            reader.track->SeekToTime(&time, 0);
            const int64 landed = reader.track->CurrentFrame();
            EXPECT_EQ(time, reader.track->CurrentTime());
            const int number = reader.ReadNumber();
            // Unreadable (concealed) or the frame the seek landed on.
            if (number >= 0) {
                EXPECT_EQ(number, landed);
            }
        }
    }
}

}  // namespace
