#include <index/StreamIndex.h>

#include <index/IndexHooks.h>
#include <index/IndexSearch.h>
#include <index/IndexStatistics.h>

extern "C" {
#include <libavutil/crc.h>
}

#include <algorithm>

namespace BPrivate {

namespace {

// Bytes at the start and at the end of a video packet that identify it, with its size.
constexpr size_t kPacketKeyHeadBytes = 512;
constexpr size_t kPacketKeyTailBytes = 64;

}  // namespace

uint64_t PacketKey(const AVPacket* packet)
{
    if (packet->data == nullptr || packet->size <= 0)
        return 0;
    const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE_LE);
    size_t size = size_t(packet->size);
    size_t head = std::min(size, kPacketKeyHeadBytes);
    uint32_t crc = av_crc(table, UINT32_MAX, packet->data, head);
    size_t tail = std::min(size - head, kPacketKeyTailBytes);
    crc = av_crc(table, crc, packet->data + size - tail, tail);
    return uint64_t(crc) << 32 | uint64_t(uint32_t(size));
}

StreamIndex::~StreamIndex()
{
    if (Complete())
        CountIndex(-int64_t(fCountedBytes), audio ? 0 : -fWriterFrames, audio ? -fWriterFrames : 0);
}

int64_t StreamIndex::Estimate() const
{
    // Frames first: the estimate stored before it is at least as large.
    const int64_t frames = Frames();
    if (Complete())
        return Frames();
    return std::max(frames, fEstimate.load(std::memory_order_acquire));
}

int64_t StreamIndex::FramePts(int64_t frame) const
{
    if (numbering == FrameNumbering::kByTime)
        return fFramePts[size_t(frame)];
    return frame * framePeriod;
}

AudioPacketPosition StreamIndex::AudioPacket(size_t packet) const
{
    // The run that holds the packet: the last one starting at or before it.
    const size_t after = EntriesBefore(fAudioRunCount.load(std::memory_order_acquire),
        [this, packet](size_t run) { return fAudioRuns[run].firstPacket <= int64_t(packet); });
    const AudioRun& run = fAudioRuns[after == 0 ? 0 : after - 1];
    const int64_t within = int64_t(packet) - run.firstPacket;
    return {fAudioPts[packet], run.position + within * run.samples, run.skipped, run.samples};
}

bool StreamIndex::StampPacket(AVPacket* packet, int64_t* next) const
{
    if (numbering != FrameNumbering::kByContents)
        return true;
    const uint64_t key = PacketKey(packet);
    const int64_t packets = PacketCount();
    int64_t at = -1;
    if (*next >= 0 && *next < packets && PacketContents(*next) == key) {
        at = *next;
    } else {
        // Packets with the same contents (still pictures): the one nearest where decoding is,
        // the earlier of two as near.
        const int64_t from = std::clamp<int64_t>(*next, 0, packets);
        for (int64_t distance = 0; at < 0 && (from - distance >= 0 || from + distance < packets);
             distance++) {
            const int64_t before = from - distance, after = from + distance;
            if (before >= 0 && before < packets && PacketContents(before) == key)
                at = before;
            else if (after < packets && PacketContents(after) == key)
                at = after;
        }
    }
    if (at < 0)
        return false;
    packet->pts = at;
    packet->dts = AV_NOPTS_VALUE;
    *next = at + 1;
    return true;
}

size_t StreamIndex::Bytes() const
{
    // Each array's own size is in its Bytes().
    return sizeof(*this) - sizeof(fFramePts) - sizeof(fKeys) - sizeof(fPackets)
        - sizeof(fAudioPts) - sizeof(fAudioRuns) + fFramePts.Bytes() + fKeys.Bytes()
        + fPackets.Bytes() + fAudioPts.Bytes() + fAudioRuns.Bytes();
}

bool StreamIndex::WaitUntil(const std::function<bool()>& ready,
    const std::atomic<bool>& cancelled, int64_t wakeAtFrames) const
{
    if (ready() || Complete() || cancelled.load())
        return ready();
    if (onWanted)
        onWanted();
    CountIndexWait();
    const IndexHooks& hooks = CurrentIndexHooks();
    const auto longFrom = std::chrono::steady_clock::now() + kLongIndexWait;
    bool told = false;
    std::unique_lock<std::mutex> lock(fWaitLock);
    auto wakeAt = fWakeAt.insert(wakeAtFrames);
    while (!ready() && !Complete() && !cancelled.load()) {
        if (Frames() >= *wakeAt) {
            // Not the frame count that answers it: look again a few frames later.
            fWakeAt.erase(wakeAt);
            wakeAt = fWakeAt.insert(Frames() + kWakeFrames);
        }
        if (told || !hooks.longWaitBegins) {
            fGrown.wait(lock);
        } else if (fGrown.wait_until(lock, longFrom) == std::cv_status::timeout) {
            // Told without the lock: the hook posts to the interface kit.
            lock.unlock();
            hooks.longWaitBegins();
            told = true;
            lock.lock();
        }
    }
    fWakeAt.erase(wakeAt);
    lock.unlock();
    if (told && hooks.longWaitEnds)
        hooks.longWaitEnds();
    return ready();
}

void StreamIndex::WakeWaiters() const
{
    WakeWaitersFor(0, true);
}

void StreamIndex::WakeWaitersFor(int64_t frames, bool everyone) const
{
    std::lock_guard<std::mutex> lock(fWaitLock);
    if (!fWakeAt.empty() && (everyone || *fWakeAt.begin() <= frames))
        fGrown.notify_all();
}

bool StreamIndex::AppendFrame(int64_t pts)
{
    if (fWriterFrames >= kMaxEntries || !fFramePts.Append(pts))
        return false;
    fWriterFrames++;
    return true;
}

bool StreamIndex::AppendFrames(int64_t count)
{
    if (count < 0 || fWriterFrames > kMaxEntries - count)
        return false;
    fWriterFrames += count;
    return true;
}

bool StreamIndex::AppendKey(const KeyFrameEntry& key)
{
    return fKeys.Size() < size_t(kMaxEntries) && fKeys.Append(key);
}

bool StreamIndex::AppendPacket(uint64_t contents)
{
    Packet* packet = fPackets.Size() < size_t(kMaxEntries) ? fPackets.Append() : nullptr;
    if (packet == nullptr)
        return false;
    packet->contents = contents;
    packet->frame.store(-1, std::memory_order_relaxed);
    return true;
}

void StreamIndex::RankPacket(int64_t packet, int64_t frame)
{
    fPackets.At(size_t(packet)).frame.store(int32_t(frame), std::memory_order_release);
}

bool StreamIndex::AppendAudioPacket(const AudioPacketPosition& packet)
{
    const size_t placed = fAudioPts.Size();
    if (placed >= size_t(kMaxEntries) || packet.samples < 0 || packet.samples > INT32_MAX
        || packet.skipped < 0 || packet.skipped > INT32_MAX)
        return false;
    bool continues = false;
    if (fAudioRuns.Size() > 0) {
        const AudioRun& run = fAudioRuns.At(fAudioRuns.Size() - 1);
        const int64_t within = int64_t(placed) - run.firstPacket;
        continues = run.samples == packet.samples && run.skipped == packet.skipped
            && run.position + within * run.samples == packet.position;
    }
    if (!continues
        && !fAudioRuns.Append({int64_t(placed), packet.position, int32_t(packet.samples),
            int32_t(packet.skipped)}))
        return false;
    return fAudioPts.Append(packet.pts);
}

void StreamIndex::SetAudioFrames(int64_t frames)
{
    fWriterFrames = frames;
}

void StreamIndex::NoteKeyPacketBytes(int64_t bytes)
{
    if (bytes > fLargestKeyPacket.load(std::memory_order_relaxed))
        fLargestKeyPacket.store(bytes, std::memory_order_relaxed);
}

void StreamIndex::SetEstimate(int64_t frames)
{
    fWriterEstimate = frames;
}

void StreamIndex::Publish()
{
    // What a reader loads later is published first: a reader that saw a frame count sees the
    // keyframes, packets and audio runs that came before it.
    const bool newKey = fKeys.Size() != fKeyCount.load(std::memory_order_relaxed);
    fAudioRunCount.store(fAudioRuns.Size(), std::memory_order_release);
    fAudioCount.store(fAudioPts.Size(), std::memory_order_release);
    fPacketCount.store(int64_t(fPackets.Size()), std::memory_order_release);
    fKeyCount.store(fKeys.Size(), std::memory_order_release);
    fEstimate.store(std::max(fWriterEstimate, fWriterFrames), std::memory_order_release);
    fFrames.store(fWriterFrames, std::memory_order_release);
    // The readers whose frame counts are reached look again; at a keyframe (every second or
    // so) every waiting reader does.
    WakeWaitersFor(fWriterFrames, newKey);
}

void StreamIndex::Finish()
{
    if (Complete())
        return;
    fWriterEstimate = fWriterFrames;
    Publish();
    fCountedBytes = Bytes();
    CountIndex(int64_t(fCountedBytes), audio ? 0 : fWriterFrames, audio ? fWriterFrames : 0);
    {
        std::lock_guard<std::mutex> lock(fWaitLock);
        fComplete.store(true, std::memory_order_release);
    }
    WakeWaiters();
}

bool PictureSizeFitsData(const StreamIndex& index, AVCodecID codec, uint32 width, uint32 height)
{
    const bool bounded = codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO
        || codec == AV_CODEC_ID_MPEG4;
    const int64_t largest = index.LargestKeyPacketBytes();
    if (!bounded || largest <= 0)
        return true;
    constexpr uint64_t kMacroblockSide = 16;
    constexpr uint64_t kBitsPerByte = 8;
    const uint64_t macroblocks = (uint64_t(width) + kMacroblockSide - 1) / kMacroblockSide
        * ((uint64_t(height) + kMacroblockSide - 1) / kMacroblockSide);
    return uint64_t(largest) * kBitsPerByte >= macroblocks;
}

}  // namespace BPrivate
