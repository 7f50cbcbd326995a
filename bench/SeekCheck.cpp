// Frame-accuracy check for any clip: reads every video frame in order and hashes each picture,
// then positions the track a few hundred times at random (seeks with no flag by frame and by
// time, and steps of random size both ways as the player's window makes them, in random order)
// and compares each picture read with the one read in order at that frame. Prints every
// mismatch with its frame numbers; exits 1 when there is any, 2 when the clip cannot be read.
// On damaged data a seek may land on the nearest frame that decodes; where the frame asked for
// showed that frame's picture when read in order too, that is counted apart, not a mismatch.
//
// usage: lvbench_seekcheck CLIP [POSITIONINGS [SEED]]
//   POSITIONINGS: how many random positionings (300 by default); SEED: of the random order (1).
#include <media/MediaFile.h>
#include <media/MediaTrack.h>
#include <storage/Entry.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kDefaultPositionings = 300;
// Steps go at most this many frames either way, as a reviewer types them.
constexpr int64 kLongestStep = 300;
// Mismatches printed one by one; the rest are only counted.
constexpr int kMismatchesShown = 40;

// 64-bit hash of a picture's bytes: words mixed by multiplication, enough to tell pictures
// apart (not cryptographic).
uint64_t HashPicture(const uint8_t* bytes, size_t size)
{
    uint64_t hash = 0x9e3779b97f4a7c15ull ^ size;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        hash = (hash ^ word) * 0xff51afd7ed558ccdull;
        hash ^= hash >> 29;
    }
    for (; i < size; i++)
        hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash;
}

class Checker {
public:
    Checker(BMediaTrack* track, size_t pictureBytes)
        :
        fTrack(track),
        fPicture(pictureBytes)
    {
    }

    // Reads every frame in order: its picture's hash and its presentation time. False when
    // no frame could be read.
    bool ReadInOrder()
    {
        int64 frame = 0;
        fTrack->SeekToFrame(&frame, 0);
        for (;;) {
            int64 count = 0;
            media_header header;
            status_t status = fTrack->ReadFrames(fPicture.data(), &count, &header);
            if (status != B_OK || count != 1)
                break;
            fHashes.push_back(HashPicture(fPicture.data(), fPicture.size()));
            fTimes.push_back(header.start_time);
        }
        return !fHashes.empty();
    }

    int64 Frames() const { return int64(fHashes.size()); }
    bigtime_t TimeOf(int64 frame) const { return fTimes[size_t(frame)]; }

    // The frame shown at time: the last whose time is at or before it, the first for earlier
    // times.
    int64 FrameShownAt(bigtime_t time) const
    {
        auto it = std::upper_bound(fTimes.begin(), fTimes.end(), time);
        return it == fTimes.begin() ? 0 : int64(it - fTimes.begin()) - 1;
    }

    // Seeks to frame with no flag: the next read must deliver that frame.
    void SeekToFrame(int64 frame)
    {
        int64 reached = frame;
        fTrack->SeekToFrame(&reached, 0);
        std::string what = "seek to frame " + std::to_string(frame);
        int64 expected = std::clamp<int64>(frame, 0, Frames() - 1);
        if (reached != expected && !StandsIn(reached, expected))
            Mismatch(what, expected, "landed on frame " + std::to_string(reached));
        else
            expected = reached;
        ReadAndCompare(what, expected);
    }

    // Seeks to time with no flag: the track lands on the frame shown then, writes its time
    // back, and the next read delivers it.
    void SeekToTime(bigtime_t time)
    {
        bigtime_t reached = time;
        fTrack->SeekToTime(&reached, 0);
        std::string what = "seek to time " + std::to_string(time) + " us";
        int64 expected = FrameShownAt(time);
        const int64 landed = FrameShownAt(reached);
        if (reached != TimeOf(expected) && !(reached == TimeOf(landed) && StandsIn(landed, expected))) {
            Mismatch(what, expected,
                "wrote back " + std::to_string(reached) + " us, frame "
                    + std::to_string(landed) + "'s time");
        } else {
            expected = landed;
        }
        ReadAndCompare(what, expected);
    }

    // A step of delta from the frame on display, as the player's window makes it: a seek with
    // no flag to the frame wanted; where that lands elsewhere, a seek to the keyframe before
    // it and frames consumed unshown up to it.
    void Step(int64 delta)
    {
        const int64 frame = std::max<int64>(0, fTrack->CurrentFrame() + delta - 1);
        std::string what = "step of " + std::to_string(delta) + " to frame "
            + std::to_string(frame);
        const int64 expected = frame;
        int64 reached = frame;
        fTrack->SeekToFrame(&reached, 0);
        if (reached != frame) {
            reached = frame;
            fTrack->SeekToFrame(&reached, B_MEDIA_SEEK_CLOSEST_BACKWARD);
            if (reached > frame) {
                Mismatch(what, expected, "keyframe seek landed after it, on " + std::to_string(reached));
                return;
            }
            media_decode_info drop;
            drop.time_to_decode = 0;
            for (int64 skipped = reached; skipped < frame; skipped++) {
                int64 count = 0;
                fTrack->ReadFrames(fPicture.data(), &count, nullptr, &drop);
            }
        }
        ReadAndCompare(what, expected);
    }

    int Mismatches() const { return fMismatches; }
    int Substitutes() const { return fSubstitutes; }

private:
    // Whether a seek for wanted may land on landed instead: read in order, wanted showed
    // landed's picture (damaged data the decoder did not produce a picture for), so the track
    // landed on the nearest frame that decodes and said so. Counted, not a mismatch.
    bool StandsIn(int64 landed, int64 wanted)
    {
        if (landed < 0 || landed >= Frames() || fHashes[size_t(landed)] != fHashes[size_t(wanted)])
            return false;
        fSubstitutes++;
        return true;
    }

    void ReadAndCompare(const std::string& what, int64 expected)
    {
        const int64 before = fTrack->CurrentFrame();
        int64 count = 0;
        media_header header;
        status_t status = fTrack->ReadFrames(fPicture.data(), &count, &header);
        if (status != B_OK || count != 1) {
            Mismatch(what, expected, "read failed: " + std::string(strerror(-status)));
            return;
        }
        if (before != expected || header.frame != expected) {
            Mismatch(what, expected,
                "delivered frame " + std::to_string(header.frame) + " (current frame was "
                    + std::to_string(before) + ")");
            return;
        }
        if (HashPicture(fPicture.data(), fPicture.size()) != fHashes[size_t(expected)]) {
            const uint64_t hash = HashPicture(fPicture.data(), fPicture.size());
            auto same = std::find(fHashes.begin(), fHashes.end(), hash);
            Mismatch(what, expected,
                same == fHashes.end() ? std::string("picture differs from the one read in order")
                                      : "picture is the one read in order as frame "
                        + std::to_string(same - fHashes.begin()));
        }
    }

    void Mismatch(const std::string& what, int64 expected, const std::string& detail)
    {
        if (fMismatches++ < kMismatchesShown)
            std::printf("MISMATCH %s: frame %" PRId64 " wanted, %s\n", what.c_str(), expected,
                detail.c_str());
    }

    BMediaTrack* fTrack;
    std::vector<uint8_t> fPicture;
    std::vector<uint64_t> fHashes;  // by frame, as read in order
    std::vector<bigtime_t> fTimes;  // presentation time of each frame, microseconds
    int fMismatches = 0;
    int fSubstitutes = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s CLIP [POSITIONINGS [SEED]]\n", argv[0]);
        return 2;
    }
    const int positionings = argc > 2 ? std::atoi(argv[2]) : kDefaultPositionings;
    const unsigned seed = argc > 3 ? unsigned(std::strtoul(argv[3], nullptr, 10)) : 1;

    entry_ref ref(argv[1]);
    BMediaFile file(&ref);
    if (file.InitCheck() != B_OK) {
        std::fprintf(stderr, "%s: cannot open %s\n", argv[0], argv[1]);
        return 2;
    }
    BMediaTrack* video = nullptr;
    for (int32 i = 0; i < file.CountTracks() && video == nullptr; i++) {
        BMediaTrack* track = file.TrackAt(i);
        media_format encoded;
        if (track != nullptr && track->InitCheck() == B_OK
            && track->EncodedFormat(&encoded) == B_OK && encoded.IsVideo())
            video = track;
        else if (track != nullptr)
            file.ReleaseTrack(track);
    }
    media_format format;
    format.type = B_MEDIA_RAW_VIDEO;
    format.u.raw_video.display.format = B_RGB32;
    if (video == nullptr || video->DecodedFormat(&format) != B_OK) {
        std::fprintf(stderr, "%s: %s has no video track that decodes\n", argv[0], argv[1]);
        return 2;
    }
    Checker checker(video,
        size_t(format.u.raw_video.display.bytes_per_row) * format.u.raw_video.display.line_count);
    if (!checker.ReadInOrder()) {
        std::fprintf(stderr, "%s: no frame of %s could be read\n", argv[0], argv[1]);
        return 2;
    }
    const int64 frames = checker.Frames();
    std::printf("%s: %" PRId64 " frames read in order (track counts %" PRId64 ")\n", argv[1],
        frames, video->CountFrames());
    int mismatches = 0;
    if (frames != video->CountFrames()) {
        std::printf("MISMATCH frame count: %" PRId64 " read, %" PRId64 " counted\n", frames,
            video->CountFrames());
        mismatches++;
    }

    std::mt19937_64 random(seed);
    const bigtime_t end = checker.TimeOf(frames - 1);
    int64 steps = 0, frameSeeks = 0, timeSeeks = 0;
    for (int i = 0; i < positionings; i++) {
        switch (random() % 3) {
            case 0:
                checker.SeekToFrame(int64(random() % uint64_t(frames)));
                frameSeeks++;
                break;
            case 1: {
                // Any time in the clip: a frame's own, or between two.
                bigtime_t time = bigtime_t(random() % uint64_t(end + 1));
                if (random() % 4 == 0)
                    time = checker.TimeOf(int64(random() % uint64_t(frames)));
                checker.SeekToTime(time);
                timeSeeks++;
                break;
            }
            default: {
                // Within the clip: a step past its end shows nothing, by the window's rule.
                int64 delta = int64(random() % (2 * kLongestStep + 1)) - kLongestStep;
                delta = std::min(delta, frames - video->CurrentFrame());
                checker.Step(delta);
                steps++;
                break;
            }
        }
    }
    mismatches += checker.Mismatches();
    std::printf("%d positionings (%" PRId64 " seeks by frame, %" PRId64 " by time, %" PRId64
                " steps), seed %u: %d mismatches\n",
        positionings, frameSeeks, timeSeeks, steps, seed, mismatches);
    if (checker.Substitutes() > 0)
        std::printf("%d seeks landed on the nearest frame that decodes (read in order, the frame "
                    "asked for showed its picture)\n", checker.Substitutes());
    file.ReleaseTrack(video);
    return mismatches == 0 ? 0 : 1;
}
