// Video tracks decode pictures as they are meant to be seen: the display matrix turns and
// mirrors them, the sample aspect ratio is stretched out to square pixels, and the decoded
// format gives the shown size while the encoded one keeps the coded size. Frame numbers and
// seeking stay as for any clip. Each block of the fixtures' frame pattern is read where
// ffmpeg's own rendering (autorotate, scale=iw*sar:ih) puts it.
#include "MediaTestSupport.h"

#include <algorithm>
#include <cstring>

using namespace mediatest;

namespace {

constexpr int64 kShownClipFrames = 30;
constexpr int64 kShownClipKeyInterval = 10;

struct ShownClip {
    const char* name;
    Clip clip;
    uint32 codedWidth, codedHeight;
    uint16 pixelWidth, pixelHeight;  // the encoded format's pixel aspect
    uint32 shownWidth, shownHeight;
    int quarterTurns;                // clockwise
    bool mirrored;
    int64 frames;
    int64 keyInterval;
};

const ShownClip kShownClips[] = {
    {"SquarePixels", Clip::kH264Mp4, 320, 240, 1, 1, 320, 240, 0, false, 160, 50},
    {"Turned90", Clip::kTurned90Mp4, 320, 180, 1, 1, 180, 320, 1, false, kShownClipFrames,
        kShownClipKeyInterval},
    {"Turned270", Clip::kTurned270Mp4, 320, 180, 1, 1, 180, 320, 3, false, kShownClipFrames,
        kShownClipKeyInterval},
    {"Turned180", Clip::kTurned180Mp4, 320, 180, 1, 1, 320, 180, 2, false, kShownClipFrames,
        kShownClipKeyInterval},
    {"Turned90Mirrored", Clip::kTurned90MirroredMp4, 320, 180, 1, 1, 180, 320, 1, true,
        kShownClipFrames, kShownClipKeyInterval},
    // 720 * 64 / 45 = 1024
    {"Anamorphic64x45", Clip::kAnamorphic64x45Mkv, 720, 576, 64, 45, 1024, 576, 0, false,
        kShownClipFrames, kShownClipKeyInterval},
    // 720 * 16 / 11 = 1047.3, to the nearest even width
    {"Anamorphic16x11", Clip::kAnamorphic16x11Mp4, 720, 576, 16, 11, 1048, 576, 0, false,
        kShownClipFrames, kShownClipKeyInterval},
    // Narrow pixels make the picture taller, not narrower: 480 * 9 / 8 = 540.
    {"Narrow8x9", Clip::kNarrow8x9Mp4, 720, 480, 8, 9, 720, 540, 0, false, kShownClipFrames,
        kShownClipKeyInterval},
    // An aspect beyond 8:1 is taken for damage and shown square.
    {"AbsurdAspect9x1", Clip::kAbsurdAspectMp4, 320, 240, 9, 1, 320, 240, 0, false,
        kShownClipFrames, kShownClipKeyInterval},
    // Stretched first, then turned.
    {"Turned90Anamorphic64x45", Clip::kTurned90Anamorphic64x45Mp4, 720, 576, 64, 45, 576, 1024,
        1, false, kShownClipFrames, kShownClipKeyInterval},
};

void PrintTo(const ShownClip& c, std::ostream* os)
{
    *os << c.name;
}

class ShownPictureTest : public testing::TestWithParam<ShownClip> {
protected:
    int ReadShownNumber(VideoReader& reader)
    {
        int64 count = 0;
        if (reader.track->ReadFrames(reader.buffer.data(), &count, NULL) != B_OK || count != 1)
            return -2;
        const ShownClip& c = GetParam();
        return lvfixtures::ReadFrameNumber(reader.buffer.data(), int(reader.format.Width()),
            int(reader.format.Height()), int(reader.format.u.raw_video.display.bytes_per_row),
            c.quarterTurns, c.mirrored);
    }
};

TEST_P(ShownPictureTest, DecodedFormatIsTheShownPictureAndEncodedTheCodedOne)
{
    const ShownClip& c = GetParam();
    for (color_space space : {B_RGB32, B_RGBA32}) {
        auto file = OpenClip(c.clip);
        ASSERT_EQ(file->InitCheck(), B_OK);
        BMediaTrack* track = file->TrackAt(0);
        ASSERT_NE(track, nullptr);
        media_format format;
        format.type = B_MEDIA_RAW_VIDEO;
        format.u.raw_video.display.format = space;
        status_t status = track->DecodedFormat(&format);
        // The record comes back completed whether the colour space is taken or not.
        EXPECT_EQ(status == B_OK, space == B_RGB32);
        EXPECT_EQ(format.Width(), c.shownWidth);
        EXPECT_EQ(format.Height(), c.shownHeight);
        EXPECT_EQ(format.u.raw_video.display.bytes_per_row, c.shownWidth * 4);
        EXPECT_EQ(format.u.raw_video.last_active, c.shownHeight - 1);
        EXPECT_EQ(format.u.raw_video.pixel_width_aspect, 1);
        EXPECT_EQ(format.u.raw_video.pixel_height_aspect, 1);
        EXPECT_FLOAT_EQ(format.u.raw_video.field_rate, 25);

        media_format encoded;
        ASSERT_EQ(track->EncodedFormat(&encoded), B_OK);
        const media_raw_video_format& coded = encoded.u.encoded_video.output;
        EXPECT_EQ(encoded.type, B_MEDIA_ENCODED_VIDEO);
        EXPECT_EQ(coded.display.line_width, c.codedWidth);
        EXPECT_EQ(coded.display.line_count, c.codedHeight);
        EXPECT_EQ(coded.pixel_width_aspect, c.pixelWidth);
        EXPECT_EQ(coded.pixel_height_aspect, c.pixelHeight);
        file->ReleaseTrack(track);
    }
}

TEST_P(ShownPictureTest, EveryFrameIsShownInPlaceAndInOrder)
{
    const ShownClip& c = GetParam();
    VideoReader reader(c.clip, 0);
    ASSERT_TRUE(reader.Ok());
    EXPECT_EQ(reader.track->CountFrames(), c.frames);
    for (int64 n = 0; n < c.frames; n++) {
        ASSERT_EQ(ReadShownNumber(reader), n) << "frame " << n;
        ASSERT_EQ(reader.track->CurrentFrame(), n + 1);
    }
}

TEST_P(ShownPictureTest, SeeksLandAsOnAnyClipAndShowTheirFrameInPlace)
{
    const ShownClip& c = GetParam();
    VideoReader reader(c.clip, 0);
    ASSERT_TRUE(reader.Ok());
    const int64 targets[] = {c.frames / 2 + 3, 1, c.frames - 1, c.keyInterval + 1, 0};
    const int32 allFlags[]
        = {0, int32(B_MEDIA_SEEK_CLOSEST_BACKWARD), int32(B_MEDIA_SEEK_CLOSEST_FORWARD)};
    for (int32 flags : allFlags) {
        for (int64 target : targets) {
            SCOPED_TRACE(testing::Message() << "target " << target << " flags " << flags);
            int64 frame = target;
            ASSERT_EQ(reader.track->SeekToFrame(&frame, flags), B_OK);
            const int64 lastKey = (c.frames - 1) / c.keyInterval * c.keyInterval;
            const int64 expected = flags == B_MEDIA_SEEK_CLOSEST_FORWARD
                ? std::min((target + c.keyInterval - 1) / c.keyInterval * c.keyInterval, lastKey)
                : flags == B_MEDIA_SEEK_CLOSEST_BACKWARD ? target / c.keyInterval * c.keyInterval
                                                         : target;
            EXPECT_EQ(frame, expected);
            EXPECT_EQ(ReadShownNumber(reader), frame);
            // A frame consumed unshown and the next one shown, as the player's drop does.
            if (frame + 2 < c.frames) {
                ASSERT_EQ(reader.Drop(), B_OK);
                EXPECT_EQ(ReadShownNumber(reader), frame + 2);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, ShownPictureTest, testing::ValuesIn(kShownClips),
    [](const testing::TestParamInfo<ShownClip>& info) { return std::string(info.param.name); });

// A picture whose lines are not a multiple of 16 pixels, read into a buffer of exactly the
// negotiated size: every pixel is written (B_RGB32's unused byte too, as 255), and nothing past
// the buffer's end. Lines of such widths are where libswscale's converters, which work on whole
// groups of pixels, stop short of the end or write beyond it. The last file's header claims
// pictures of 4609 x 320 and its pictures are 320 x 240 (found by the fuzzer): each is scaled
// to the odd width, by way of the even one next to it.
TEST(PictureBoundsTest, EveryPixelIsWrittenAndNothingPastTheBuffer)
{
    constexpr size_t kGuardBytes = 256;
    constexpr uint8 kGuard = 0xa5;
    constexpr int64 kFramesRead = 3;
    for (const char* path : {FixturePath(Clip::kUpright326x178Mp4),
             FixturePath(Clip::kUpright330x178Mp4),
             LUMVO_FUZZ_REGRESSIONS_DIR "/webm-vp9-pictures-smaller-than-claimed"}) {
        VideoReader reader(path, 0);
        ASSERT_TRUE(reader.Ok());
        const uint32 width = reader.format.Width(), height = reader.format.Height();
        const size_t bytesPerRow = reader.format.u.raw_video.display.bytes_per_row;
        const size_t end = bytesPerRow * height;
        SCOPED_TRACE(testing::Message() << width << "x" << height << ", " << bytesPerRow << " bytes per line");
        ASSERT_NE(width % 16, 0u);
        std::vector<uint8> buffer(end + kGuardBytes);
        for (int64 frame = 0; frame < kFramesRead; frame++) {
            // What a read leaves unwritten keeps the guard's value, whose alpha is not 255.
            std::fill(buffer.begin(), buffer.end(), kGuard);
            int64 count = 0;
            ASSERT_EQ(reader.track->ReadFrames(buffer.data(), &count, NULL), B_OK);
            EXPECT_EQ(std::count(buffer.begin() + ptrdiff_t(end), buffer.end(), kGuard), ptrdiff_t(kGuardBytes))
                << "frame " << frame << " was written past the buffer";
            int unwritten = 0;
            for (uint32 y = 0; y < height; y++) {
                for (uint32 x = 0; x < width; x++)
                    unwritten += buffer[y * bytesPerRow + x * 4 + 3] != 255;
            }
            EXPECT_EQ(unwritten, 0) << "pixels not written in frame " << frame;
        }
    }
}

// A turned or mirrored picture is the upright one with every pixel moved, at a size whose sides
// are not multiples of 4, so that the last lines and columns are moved too.
struct Orientation {
    const char* name;
    Clip clip;
    int quarterTurns;  // clockwise
    bool mirrored;
    Clip upright = Clip::kUpright330x178Mp4;  // the same pictures upright
    int width = 330, height = 178;            // of the upright pictures
};

// The 1080p clips are wide enough to be turned in bands of lines on several threads.
const Orientation kOrientations[] = {
    {"Mirrored", Clip::kMirrored330x178Mp4, 0, true},
    {"Turned90", Clip::kTurned90By330x178Mp4, 1, false},
    {"Turned180", Clip::kTurned180By330x178Mp4, 2, false},
    {"Turned270", Clip::kTurned270By330x178Mp4, 3, false},
    {"Turned90Mirrored", Clip::kTurned90Mirrored330x178Mp4, 1, true},
    {"Turned180Mirrored", Clip::kTurned180Mirrored330x178Mp4, 2, true},
    {"Turned90Hd", Clip::kTurned90Hd1080Mp4, 1, false, Clip::kH264Hd1080Mp4, 1920, 1080},
    {"Turned180MirroredHd", Clip::kTurned180MirroredHd1080Mp4, 2, true, Clip::kH264Hd1080Mp4,
        1920, 1080},
};

class OrientationTest : public testing::TestWithParam<Orientation> {};

TEST_P(OrientationTest, EveryPixelIsTheUprightPicturesMovedWhereTheTurnPutsIt)
{
    constexpr int64 kFramesCompared = 3;
    const Orientation& o = GetParam();
    const int kWidth = o.width, kHeight = o.height;
    VideoReader upright(o.upright, 0);
    VideoReader shown(o.clip, 0);
    ASSERT_TRUE(upright.Ok());
    ASSERT_TRUE(shown.Ok());
    ASSERT_EQ(upright.format.Width(), uint32(kWidth));
    ASSERT_EQ(upright.format.Height(), uint32(kHeight));
    const bool sideways = o.quarterTurns % 2 != 0;
    ASSERT_EQ(shown.format.Width(), uint32(sideways ? kHeight : kWidth));
    ASSERT_EQ(shown.format.Height(), uint32(sideways ? kWidth : kHeight));
    const size_t uprightRow = upright.format.u.raw_video.display.bytes_per_row;
    const size_t shownRow = shown.format.u.raw_video.display.bytes_per_row;
    for (int64 frame = 0; frame < kFramesCompared; frame++) {
        int64 count = 0;
        ASSERT_EQ(upright.track->ReadFrames(upright.buffer.data(), &count, NULL), B_OK);
        ASSERT_EQ(shown.track->ReadFrames(shown.buffer.data(), &count, NULL), B_OK);
        int wrong = 0;
        for (int y = 0; y < kHeight; y++) {
            for (int x = 0; x < kWidth; x++) {
                int shownX = 0, shownY = 0;
                lvfixtures::ShownPosition(x, y, kWidth, kHeight, o.quarterTurns, o.mirrored, &shownX, &shownY);
                const uint8* want = upright.buffer.data() + size_t(y) * uprightRow + size_t(x) * 4;
                const uint8* got = shown.buffer.data() + size_t(shownY) * shownRow + size_t(shownX) * 4;
                if (std::memcmp(want, got, 4) != 0 && wrong++ == 0)
                    ADD_FAILURE() << "frame " << frame << ": upright (" << x << ", " << y
                                  << ") is not at (" << shownX << ", " << shownY << ")";
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels misplaced in frame " << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, OrientationTest, testing::ValuesIn(kOrientations),
    [](const testing::TestParamInfo<Orientation>& info) { return std::string(info.param.name); });

// The largest picture the kit takes holds for the shown size: a clip whose coded size fits
// but whose stretched one does not is refused before anything is decoded for it.
TEST(ShownPictureLimitTest, StretchedBeyondTheLargestPictureIsRefused)
{
    auto file = OpenClip(Clip::kStretchedBeyondLimitMp4);
    ASSERT_EQ(file->InitCheck(), B_OK);
    BMediaTrack* track = file->TrackAt(0);
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->InitCheck(), B_OK);
    media_format encoded;
    ASSERT_EQ(track->EncodedFormat(&encoded), B_OK);
    EXPECT_EQ(encoded.u.encoded_video.output.display.line_width, 2304u);
    EXPECT_EQ(encoded.u.encoded_video.output.pixel_width_aspect, 8);
    for (color_space space : {B_RGBA32, B_RGB32}) {
        media_format format;
        format.type = B_MEDIA_RAW_VIDEO;
        format.u.raw_video.display.format = space;
        EXPECT_NE(track->DecodedFormat(&format), B_OK);
        EXPECT_EQ(format.u.raw_video.display.bytes_per_row, 0u);
    }
    std::vector<uint8> buffer(2304 * 64 * 4);
    int64 count = 0;
    EXPECT_NE(track->ReadFrames(buffer.data(), &count, NULL), B_OK);
    EXPECT_EQ(count, 0);
    file->ReleaseTrack(track);
}

}  // namespace
