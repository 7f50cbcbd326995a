// Audio tracks: the negotiated format, exact sample counts, sample-accurate seeking, the end.
#include "MediaTestSupport.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace mediatest;

namespace {

// Decodes a table of audio clips and checks them against a test tone whose phase gives away the
// position of the samples. A reader opens its clip, negotiates raw audio and sizes its buffer from
// the answer, all on construction, so a test checks Ok() before it reads or seeks. The
// parameterised tests run once for each table row and take the expected rate, channels, frame
// count and tolerance from it. The tests at the end use fixed clips for 16-bit output, a chosen
// buffer size, a read before negotiation and negotiation from a second thread.
struct AudioClip {
    const char* name;
    Clip clip;
    int32 track;
    float rate;
    uint32 channels;
    int64 frames;
    // Largest error, in sample frames, of the tone's phase against the position: 0 for
    // lossless audio; negative when the clip keeps its encoder delay (no gapless
    // information), so that positions are only compared with a sequential read.
    double phaseTolerance;
};

// The track number counts all tracks of the file, so audio behind video starts at 1 or later.
// Frames divided by rate gives the length: 132300 / 44100 is 3 s, 96000 / 48000 is 2 s. The
// Mp3NoHeader row expects 133632 frames, which is 116 whole MP3 frames of 1152 samples, because
// nothing trims it to the 132300 of the Mp3 row.
const AudioClip kAudioClips[] = {
    {"Wav", Clip::kWav, 0, 44100, 2, 132300, 0},
    {"Flac", Clip::kFlac, 0, 48000, 2, 144000, 0},
    {"Mp3", Clip::kMp3, 0, 44100, 2, 132300, 2},
    {"Mp3NoHeader", Clip::kMp3NoHeader, 0, 44100, 2, 133632, -1},
    {"AacInMp4", Clip::kH264AacMp4, 1, 48000, 2, 144000, 2},
    {"PcmInMkv", Clip::kH264PcmMkv, 1, 44100, 2, 132300, 0},
    {"FlacInMkv", Clip::kTwoVideoTwoAudioMkv, 2, 48000, 2, 96000, 0},
    {"MonoPcmInMkv", Clip::kTwoVideoTwoAudioMkv, 3, 44100, 1, 88200, 0},
    {"FlacBesideUndecodableVideo", Clip::kUndecodableMkv, 1, 48000, 2, 96000, 0},
    {"Flac44100InMkv", Clip::kFlacMkv, 0, 44100, 2, 132300, 0},
    {"OpusInWebm", Clip::kVp9OpusWebm, 1, 48000, 2, 144000, 2},
};

// GoogleTest finds this by argument type and prints the clip's name in failures instead of the raw
// bytes of the struct.
void PrintTo(const AudioClip& c, std::ostream* os)
{
    *os << c.name;
}

struct AudioReader {
    // The track pointer below is obtained from this file and is not freed here, so the file has to
    // stay open for as long as the track is used.
    std::unique_ptr<BMediaFile> file;
    BMediaTrack* track = nullptr;
    media_format format;
    std::vector<float> buffer;
    int64 bufferFrames = 0;

    AudioReader(Clip clip, int32 index) : file(OpenClip(clip))
    {
        if (file->InitCheck() != B_OK)
            return;
        track = file->TrackAt(index);
        if (track == nullptr || track->InitCheck() != B_OK)
            return;
        // Only the type is asked for; the negotiation writes the remaining fields back into the
        // same struct, and the tests read them there.
        format.type = B_MEDIA_RAW_AUDIO;
        if (track->DecodedFormat(&format) != B_OK) {
            track = nullptr;
            return;
        }
        // The negotiated size is in bytes. For stereo, 8000 bytes make 2000 floats and then 1000
        // sample frames.
        buffer.resize(format.u.raw_audio.buffer_size / sizeof(float));
        bufferFrames = int64(buffer.size() / format.u.raw_audio.channel_count);
    }

    bool Ok() const { return track != nullptr; }
    int Channels() const { return int(format.u.raw_audio.channel_count); }

    // The count comes back in sample frames, not in floats. The buffer must hold the full
    // negotiated size even near the end, because a short read is padded with silence.
    status_t Read(int64* count) { return track->ReadFrames(buffer.data(), count, NULL); }

    // Every sample of the track, read from the current position to the end.
    std::vector<float> ReadAll()
    {
        std::vector<float> all;
        int64 count = 0;
        // Only the frames counted are appended, so the padding of a short last buffer stays out.
        // Any status other than B_OK ends the loop, which is why the caller compares the total
        // with the expected count.
        while (Read(&count) == B_OK)
            all.insert(all.end(), buffer.begin(), buffer.begin() + count * Channels());
        return all;
    }
};

class AudioTrackTest : public testing::TestWithParam<AudioClip> {
protected:
    // Checks that `samples`, read at sample frame `position`, carry the tone there.
    void ExpectToneAt(const float* samples, int64 frames, int channels, int64 position)
    {
        const AudioClip& c = GetParam();
        // A read shorter than one tone period is passed over without a check, as can happen after
        // a seek close to the end.
        if (c.phaseTolerance < 0 || frames < lvfixtures::kTonePeriod1)
            return;
        // Lossless clips with two or more channels must match the exact position within the tone's
        // cycle. Lossless mono goes by phase instead, within a quarter of a sample frame.
        if (c.phaseTolerance == 0 && channels >= 2) {
            EXPECT_EQ(lvfixtures::ReadSamplePosition(samples, frames, channels),
                position % lvfixtures::kToneCycle);
        } else {
            double offset = lvfixtures::TonePhaseOffset(samples, frames, channels, position);
            EXPECT_NEAR(offset, 0.0, c.phaseTolerance == 0 ? 0.25 : c.phaseTolerance);
        }
    }
};

TEST_P(AudioTrackTest, DecodesToInterleavedFloatAtTheSourceRate)
{
    const AudioClip& c = GetParam();
    AudioReader reader(c.clip, c.track);
    ASSERT_TRUE(reader.Ok());
    const media_multi_audio_format& a = reader.format.u.raw_audio;
    EXPECT_EQ(reader.format.type, B_MEDIA_RAW_AUDIO);
    EXPECT_TRUE(reader.format.IsAudio());
    EXPECT_EQ(a.frame_rate, c.rate);
    EXPECT_EQ(a.channel_count, c.channels);
    EXPECT_EQ(a.format, uint32(media_raw_audio_format::B_AUDIO_FLOAT));
    EXPECT_EQ(a.byte_order, uint32(B_MEDIA_LITTLE_ENDIAN));
    EXPECT_GT(a.buffer_size, 0u);
    // A buffer holds whole sample frames, so no frame is split between two reads.
    EXPECT_EQ(a.buffer_size % (sizeof(float) * c.channels), 0u);
    EXPECT_EQ(reader.track->CountFrames(), c.frames);
    // Durations are in microseconds: 132300 frames at 44100 give 3000000. The tolerance of 1
    // leaves room for rounding.
    EXPECT_NEAR(double(reader.track->Duration()), c.frames * 1e6 / c.rate, 1);
}

TEST_P(AudioTrackTest, ReadsWholeBuffersUntilTheEndThenSilence)
{
    const AudioClip& c = GetParam();
    AudioReader reader(c.clip, c.track);
    ASSERT_TRUE(reader.Ok());
    int64 position = 0;
    int64 count = 0;
    while (position < c.frames) {
        SCOPED_TRACE(testing::Message() << "at " << position);
        ASSERT_EQ(reader.Read(&count), B_OK);
        // Only the last read may be short; a short count anywhere earlier fails here.
        ASSERT_EQ(count, std::min(reader.bufferFrames, c.frames - position));
        ExpectToneAt(reader.buffer.data(), count, reader.Channels(), position);
        // A short last buffer is padded with silence.
        for (size_t i = size_t(count) * c.channels; i < reader.buffer.size(); i++)
            ASSERT_EQ(reader.buffer[i], 0.0f);
        position += count;
        ASSERT_EQ(reader.track->CurrentFrame(), position);
        // The time of a frame is rounded up. At 44100, frame 1 lies at 22.67 and reports 23, which
        // converts back to frame 1 when rounded down; 22 would lead back to frame 0.
        EXPECT_EQ(reader.track->CurrentTime(), (position * 1000000 + int64(c.rate) - 1) / int64(c.rate));
    }
    // Filled with a value that is not silence, so the zeros found below must have been written by
    // the read that reports the end.
    std::fill(reader.buffer.begin(), reader.buffer.end(), 0.25f);
    EXPECT_EQ(reader.Read(&count), B_LAST_BUFFER_ERROR);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(std::all_of(reader.buffer.begin(), reader.buffer.end(), [](float v) { return v == 0; }));
    EXPECT_GE(reader.track->CurrentTime(), reader.track->Duration());
}

TEST_P(AudioTrackTest, SeekToFrameIsSampleAccurate)
{
    const AudioClip& c = GetParam();
    AudioReader sequential(c.clip, c.track);
    ASSERT_TRUE(sequential.Ok());
    std::vector<float> all = sequential.ReadAll();
    ASSERT_EQ(int64(all.size()), c.frames * c.channels);

    AudioReader reader(c.clip, c.track);
    ASSERT_TRUE(reader.Ok());
    // The order jumps both forward and backward, and includes targets past the end and before the
    // start.
    const int64 targets[] = {c.frames / 2, 0, 1, 777, int64(c.rate) + 3, c.frames - 100,
        c.frames / 3, c.frames + 500, -3, 5000};
    for (int32 flags : {0, int32(B_MEDIA_SEEK_CLOSEST_FORWARD), int32(B_MEDIA_SEEK_CLOSEST_BACKWARD)}) {
        for (int64 target : targets) {
            SCOPED_TRACE(testing::Message() << "target " << target << " flags " << flags);
            int64 frame = target;
            ASSERT_EQ(reader.track->SeekToFrame(&frame, flags), B_OK);
            // Targets out of range are clamped, not refused: -3 lands on 0, and 500 past the end
            // lands on the last frame, leaving one frame to read. The seek flags make no
            // difference to the frame reached.
            int64 expected = std::clamp<int64>(target, 0, c.frames - 1);
            ASSERT_EQ(frame, expected);
            ASSERT_EQ(reader.track->CurrentFrame(), expected);
            int64 count = 0;
            ASSERT_EQ(reader.Read(&count), B_OK);
            ASSERT_EQ(count, std::min(reader.bufferFrames, c.frames - expected));
            ExpectToneAt(reader.buffer.data(), count, reader.Channels(), expected);
            // The same samples as reading from the start.
            double worst = 0;
            for (int64 i = 0; i < count * c.channels; i++)
                worst = std::max(worst, double(std::fabs(reader.buffer[size_t(i)] - all[size_t(expected * c.channels + i)])));
            // Lossless audio must repeat bit for bit after a seek; the other clips may differ by
            // up to 0.05. For the clip with a negative tolerance this comparison is the only check
            // on the samples.
            EXPECT_LE(worst, c.phaseTolerance == 0 ? 0.0 : 0.05);
            EXPECT_EQ(reader.track->CurrentFrame(), expected + count);
        }
    }
}

TEST_P(AudioTrackTest, SeekToTimeWritesBackTheTimeOfTheSampleReached)
{
    const AudioClip& c = GetParam();
    AudioReader reader(c.clip, c.track);
    ASSERT_TRUE(reader.Ok());
    const bigtime_t times[] = {0, 1, 500000, 1234567, reader.track->Duration() - 1, 60000000, -5};
    for (bigtime_t asked : times) {
        SCOPED_TRACE(testing::Message() << "time " << asked);
        bigtime_t time = asked;
        ASSERT_EQ(reader.track->SeekToTime(&time, 0), B_OK);
        int64 frame = reader.track->CurrentFrame();
        // Time converts to a frame by rounding down, then clamping: 1234567 at 48000 gives
        // 59259.2, so frame 59259, while 60000000 lies past the end of each clip and gives the
        // last frame.
        EXPECT_EQ(frame, std::clamp<int64>(std::max<bigtime_t>(asked, 0) * int64(c.rate) / 1000000, 0, c.frames - 1));
        EXPECT_LE(time, std::max<bigtime_t>(asked, 0));
        EXPECT_EQ(reader.track->CurrentTime(), time);
        // The time written back leads to the same sample again.
        bigtime_t again = time;
        reader.track->SeekToTime(&again, 0);
        EXPECT_EQ(again, time);
        EXPECT_EQ(reader.track->CurrentFrame(), frame);
        int64 count = 0;
        ASSERT_EQ(reader.Read(&count), B_OK);
        ExpectToneAt(reader.buffer.data(), count, reader.Channels(), frame);
    }
}

TEST_P(AudioTrackTest, RefusesFormatsItCannotDeliver)
{
    const AudioClip& c = GetParam();
    auto file = OpenClip(c.clip);
    BMediaTrack* track = file->TrackAt(c.track);
    ASSERT_NE(track, nullptr);
    media_format encoded;
    ASSERT_EQ(track->EncodedFormat(&encoded), B_OK);
    EXPECT_EQ(encoded.type, B_MEDIA_ENCODED_AUDIO);
    EXPECT_EQ(encoded.u.encoded_audio.output.frame_rate, c.rate);

    media_format otherRate;
    otherRate.type = B_MEDIA_RAW_AUDIO;
    // Half the source rate stands for a request that would need resampling, which the track has to
    // turn down.
    otherRate.u.raw_audio.frame_rate = c.rate / 2;
    EXPECT_NE(track->DecodedFormat(&otherRate), B_OK);
    EXPECT_EQ(otherRate.u.raw_audio.frame_rate, c.rate);  // the offer comes back

    media_format video;
    video.type = B_MEDIA_RAW_VIDEO;
    EXPECT_NE(track->DecodedFormat(&video), B_OK);

    media_format doubles;
    doubles.type = B_MEDIA_RAW_AUDIO;
    doubles.u.raw_audio.format = media_raw_audio_format::B_AUDIO_DOUBLE;
    EXPECT_NE(track->DecodedFormat(&doubles), B_OK);
}

// The clip name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Clips, AudioTrackTest, testing::ValuesIn(kAudioClips),
    [](const testing::TestParamInfo<AudioClip>& info) { return std::string(info.param.name); });

TEST(AudioTrack, SixteenBitSamplesFollowTheFloatOnes)
{
    AudioReader floats(Clip::kWav, 0);
    ASSERT_TRUE(floats.Ok());
    auto file = OpenClip(Clip::kWav);
    BMediaTrack* track = file->TrackAt(0);
    media_format format;
    format.type = B_MEDIA_RAW_AUDIO;
    format.u.raw_audio.format = media_raw_audio_format::B_AUDIO_SHORT;
    ASSERT_EQ(track->DecodedFormat(&format), B_OK);
    ASSERT_EQ(format.u.raw_audio.format, uint32(media_raw_audio_format::B_AUDIO_SHORT));
    std::vector<int16> shorts(format.u.raw_audio.buffer_size / sizeof(int16));
    int64 frame = 10000;
    floats.track->SeekToFrame(&frame);
    // The first seek wrote the frame it reached into the variable, so both tracks are sent to the
    // same place.
    track->SeekToFrame(&frame);
    int64 a = 0, b = 0;
    ASSERT_EQ(floats.Read(&a), B_OK);
    ASSERT_EQ(track->ReadFrames(shorts.data(), &b, NULL), B_OK);
    ASSERT_EQ(a, b);
    // Two samples per frame, as the clip is stereo. The tolerance of 1/16384 is two steps of a
    // 16-bit sample.
    for (int64 i = 0; i < b * 2; i++)
        ASSERT_NEAR(shorts[size_t(i)] / 32768.0, floats.buffer[size_t(i)], 1.0 / 16384);
}

TEST(AudioTrack, CallerChosenBufferSizeIsKept)
{
    auto file = OpenClip(Clip::kFlac);
    BMediaTrack* track = file->TrackAt(0);
    media_format format;
    format.type = B_MEDIA_RAW_AUDIO;
    // 1000 frames of two float channels, 8000 bytes; the read below must then deliver exactly 1000
    // frames.
    format.u.raw_audio.buffer_size = 1000 * 2 * sizeof(float);
    ASSERT_EQ(track->DecodedFormat(&format), B_OK);
    EXPECT_EQ(format.u.raw_audio.buffer_size, 1000 * 2 * sizeof(float));
    std::vector<float> buffer(2000);
    int64 count = 0;
    ASSERT_EQ(track->ReadFrames(buffer.data(), &count, NULL), B_OK);
    EXPECT_EQ(count, 1000);
    EXPECT_EQ(lvfixtures::ReadSamplePosition(buffer.data(), count, 2), 0);
}

TEST(AudioTrack, ReadBeforeNegotiationIsRefused)
{
    auto file = OpenClip(Clip::kWav);
    BMediaTrack* track = file->TrackAt(0);
    float buffer[16];
    // Starts at a value other than zero, to show that the refused read sets the count itself.
    int64 count = 5;
    EXPECT_EQ(track->ReadFrames(buffer, &count, NULL), B_NO_INIT);
    EXPECT_EQ(count, 0);
}

// One thread seeks and reads while another negotiates the track again and again (each
// negotiation replaces the track's read-ahead): every read delivers the buffer at the position
// sought, whole.
TEST(AudioTrack, NegotiatingWhileAnotherThreadReadsKeepsEveryReadWhole)
{
    constexpr int kReads = 200;
    AudioReader reader(Clip::kWav, 0);
    ASSERT_TRUE(reader.Ok());
    const int64 frames = reader.track->CountFrames();
    std::atomic<bool> reading(true);
    std::atomic<int> negotiations(0);
    std::thread negotiator([&] {
        // The thread negotiates with its own copy, since the call writes to the format while the
        // main thread uses the reader's.
        media_format format = reader.format;
        while (reading) {
            if (reader.track->DecodedFormat(&format) == B_OK)
                negotiations++;
        }
    });
    // The reads begin once the negotiations have.
    while (negotiations == 0)
        std::this_thread::yield();
    for (int i = 0; i < kReads; i++) {
        // The stride scatters the positions over the clip, and the modulo keeps a full buffer's
        // length before the end, so each read must return a whole buffer.
        int64 frame = (int64(i) * 7919) % (frames - reader.bufferFrames);
        ASSERT_EQ(reader.track->SeekToFrame(&frame), B_OK);
        int64 count = 0;
        media_header header;
        ASSERT_EQ(reader.track->ReadFrames(reader.buffer.data(), &count, &header), B_OK)
            << "read " << i;
        ASSERT_EQ(count, reader.bufferFrames) << "read " << i;
        // The header must name the frame sought, and the samples are then checked against that
        // same frame.
        ASSERT_EQ(header.frame, frame) << "read " << i;
        ASSERT_EQ(lvfixtures::ReadSamplePosition(reader.buffer.data(), count, reader.Channels()),
            frame % lvfixtures::kToneCycle)
            << "read " << i << " at frame " << frame;
    }
    // Cleared before the join, because the negotiating loop ends only when it sees this flag.
    reading = false;
    negotiator.join();
}

}  // namespace
