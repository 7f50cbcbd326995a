// Private to the media kit: how a stream's frames are numbered, as the kit's index builders (the
// MOV index from the container's tables, the packet scan from the packets) leave it for the
// tracks to read.
//
// An index may grow while tracks read it: one builder appends to it on its own thread, and any
// number of readers read it on theirs without a lock. It grows at its end only, and nothing in
// it changes once there: a frame is added once its number is final. The builder publishes how
// far the index reaches with release stores (Publish); a reader loads those counts with acquire
// and reads only below them. A reader that needs more waits (WaitUntil) on the index's own
// mutex until the builder has published it or has ended.
#pragma once

#include <common/AppendOnlyArray.h>

// FFmpeg's rational number alone (a struct and inline functions), for the time base and rate:
// what uses the index links no FFmpeg for it.
extern "C" {
#include <libavutil/rational.h>
}

#include <support/SupportDefs.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

namespace BPrivate {

// Largest video picture DecodedFormat accepts: a side of at most 16384 pixels and at most
// 256 MiB in B_RGB32 (8192 x 8192; 8K UHD fits). The caller allocates a buffer of that size for
// the pictures, so a larger size in a damaged header is refused rather than allocated. The
// decoders the kit runs, probing included, refuse pictures of more pixels as well.
constexpr uint32 kMaxPictureSide = 16384;
constexpr uint64_t kMaxPictureBytes = uint64_t(256) << 20;
constexpr int64_t kMaxPicturePixels = int64_t(kMaxPictureBytes / 4);

// Where the samples the decoder outputs for an audio packet lie in the track.
struct AudioPacketPosition {
    int64_t pts;       // the packet's, stream time base
    int64_t position;  // sample frame of the first sample output for the packet
    int64_t skipped;   // leading samples of the packet the decoder drops (priming)
    int64_t samples;   // samples output for the packet
};

// How the frames of a video stream are numbered.
enum class FrameNumbering : uint8_t {
    // By their presentation times (FramePts, ascending). Every decoded picture is identified by
    // its timestamp.
    kByTime,
    // The packets lack presentation times, but the pictures' headers tell the order: each packet
    // read for decoding is recognised by its contents (PacketKey) and stamped with its decoding
    // rank, so that a decoded picture is numbered exactly wherever decoding started. Frame r is
    // presented at r * framePeriod.
    kByContents,
    // Neither: frames are counted in decoding order from the keyframe decoding starts at.
    kByCount,
};

// A frame that decoding can start at.
struct KeyFrameEntry {
    int64_t seekTs;   // stream time base, for av_seek_frame with BACKWARD; AV_NOPTS_VALUE: none
    int64_t bytePos;  // byte position in the file; -1 unknown
    int32_t frame;
    int32_t packet;   // kByContents: its packet's decoding rank; -1 otherwise
};

class StreamIndex {
public:
    // Frames, packets and keyframes are numbered in 31 bits, and held in arrays of at most
    // AppendOnlyArray::kCapacity: an index ends where one is full (after twelve days of frames
    // at 30 a second, eight of AAC packets).
    static constexpr int64_t kMaxEntries = INT32_MAX;
    // Frames published between two looks of a waiting reader whose answer is not a frame number.
    static constexpr int64_t kWakeFrames = 64;

    StreamIndex() = default;
    // A complete index leaves IndexStatistics' count of the indexes of open files.
    ~StreamIndex();
    StreamIndex(const StreamIndex&) = delete;
    StreamIndex& operator=(const StreamIndex&) = delete;

    // Set by the builder before any reader has the index, then never changed: read without a
    // lock.
    status_t status = B_NO_INIT;
    bool audio = false;  // its frames are audio sample frames
    AVRational timeBase = {1, 1};
    // Presentation time of frame 0, stream time base (audio: of sample frame 0).
    int64_t startPts = 0;
    // Video: frames per second as the container states it (by contents: as the packets that
    // carry a time measure it); {0, 1} when unknown.
    AVRational frameRate = {0, 1};
    FrameNumbering numbering = FrameNumbering::kByTime;
    int64_t framePeriod = 0;   // kByContents: stream ticks from one frame to the next
    bool seekByBytes = false;  // video: the container seeks better by byte position
    // Called on a reader's thread when more of the index is wanted: before the reader waits for
    // it, and when the reader's track is put to use (the builder may be holding back until
    // then); may be empty.
    std::function<void()> onWanted;

    // Any thread: how far the index reaches.

    // Video frames, or audio sample frames, whose numbers are final.
    int64_t Frames() const { return fFrames.load(std::memory_order_acquire); }
    // The builder has ended: Frames() is every frame of the stream (or of what could be read).
    bool Complete() const { return fComplete.load(std::memory_order_acquire); }
    // Frames in the stream: Frames() once complete; until then the builder's best estimate,
    // never fewer than Frames().
    int64_t Estimate() const;
    // Video: bytes of the largest keyframe packet read so far (an intra picture, for the codecs
    // PictureSizeFitsData bounds); 0 when unknown or no packet is flagged as a keyframe.
    int64_t LargestKeyPacketBytes() const { return fLargestKeyPacket.load(std::memory_order_relaxed); }

    // Any thread, below the counts loaded above.

    // kByTime: presentation time of frame; the others: frame * framePeriod.
    int64_t FramePts(int64_t frame) const;
    size_t KeyCount() const { return fKeyCount.load(std::memory_order_acquire); }
    const KeyFrameEntry& Key(size_t key) const { return fKeys[key]; }
    // Video: index into the keyframes of the last keyframe at or before frame; the first when
    // there is none.
    size_t KeyAtOrBefore(int64_t frame) const;
    // kByContents: packets read so far (decoding order), their contents, and the frame each
    // became (-1 while its number is not final).
    int64_t PacketCount() const { return fPacketCount.load(std::memory_order_acquire); }
    uint64_t PacketContents(int64_t packet) const { return fPackets[size_t(packet)].contents; }
    int64_t PacketFrame(int64_t packet) const
    {
        return fPackets[size_t(packet)].frame.load(std::memory_order_acquire);
    }
    // Audio: the packets placed (ascending times) and where their samples lie. Empty when
    // packet times are exact in samples (the position then follows from the time alone).
    size_t AudioPacketCount() const { return fAudioCount.load(std::memory_order_acquire); }
    AudioPacketPosition AudioPacket(size_t packet) const;

    // Bytes the index holds; the builder's, or anyone's once it is complete.
    size_t Bytes() const;

    // Waits until ready() holds, the index is complete or cancelled is set, and gives ready().
    // ready() is looked at again once Frames() reaches wakeAtFrames, and then every
    // kWakeFrames more frames and at every keyframe published: a wait for a frame number says
    // when it is answered, one for a time or a keyframe is woken now and then, not for every
    // frame published. A wait that lasts kLongIndexWait is told to the interface kit
    // (IndexHooks.h) until it ends.
    bool WaitUntil(const std::function<bool()>& ready, const std::atomic<bool>& cancelled,
        int64_t wakeAtFrames) const;
    // Wakes every waiting reader to look at its cancellation again.
    void WakeWaiters() const;

    // The builder's side, on one thread. Nothing is readable before Publish.

    [[nodiscard]] bool AppendFrame(int64_t pts);       // kByTime: the next frame
    [[nodiscard]] bool AppendFrames(int64_t count);    // the others: count more frames
    [[nodiscard]] bool AppendKey(const KeyFrameEntry& key);
    // kByContents: the next packet, whose frame is not known yet; RankPacket gives it.
    [[nodiscard]] bool AppendPacket(uint64_t contents);
    void RankPacket(int64_t packet, int64_t frame);
    // Audio: the next packet placed (times ascending), and the sample frames that the packets
    // given so far hold.
    [[nodiscard]] bool AppendAudioPacket(const AudioPacketPosition& packet);
    void SetAudioFrames(int64_t frames);
    void NoteKeyPacketBytes(int64_t bytes);
    // The frames the stream is expected to hold in all.
    void SetEstimate(int64_t frames);
    // Makes everything appended readable and wakes the readers that wait.
    void Publish();
    // Publishes, and marks the index complete (once).
    void Finish();

    // The builder's count of frames (what it appended, published or not).
    int64_t AppendedFrames() const { return fWriterFrames; }

private:
    // kByContents: a packet, and the frame it became. The frame is stored (with release) when
    // its number is final, after the packet was published: a reader loads it with acquire.
    struct Packet {
        uint64_t contents;
        std::atomic<int32_t> frame;
    };
    // A run of audio packets placed one after the other with the same length and skip.
    struct AudioRun {
        int64_t firstPacket;  // index of its first packet among the placed ones
        int64_t position;     // sample frame of that packet's first output sample
        int32_t samples;      // samples output for each packet
        int32_t skipped;      // leading samples each packet drops
    };

    AppendOnlyArray<int64_t> fFramePts;       // kByTime
    AppendOnlyArray<KeyFrameEntry, 8> fKeys;  // a keyframe every second or so
    AppendOnlyArray<Packet> fPackets;           // kByContents
    AppendOnlyArray<int64_t> fAudioPts;
    AppendOnlyArray<AudioRun, 6> fAudioRuns;  // a few runs in all

    // The builder's own.
    int64_t fWriterFrames = 0;
    int64_t fWriterEstimate = 0;

    // Published by the builder (release), read by any thread (acquire).
    std::atomic<int64_t> fFrames{0};
    std::atomic<size_t> fKeyCount{0};
    std::atomic<int64_t> fPacketCount{0};
    std::atomic<size_t> fAudioCount{0};
    std::atomic<size_t> fAudioRunCount{0};
    std::atomic<int64_t> fEstimate{0};
    std::atomic<int64_t> fLargestKeyPacket{0};
    std::atomic<bool> fComplete{false};
    size_t fCountedBytes = 0;  // what Finish added to IndexStatistics

    // Wakes the readers that wait for frames published by now (all of them with everyone).
    void WakeWaitersFor(int64_t frames, bool everyone) const;

    // Readers that wait, and the builder that wakes them.
    mutable std::mutex fWaitLock;
    mutable std::condition_variable fGrown;
    // Guarded by fWaitLock: the frame counts at which the waiting readers look again.
    mutable std::multiset<int64_t> fWakeAt;
};

}  // namespace BPrivate
