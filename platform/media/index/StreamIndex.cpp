/*
 * Holds the growing frame index of one stream, filled by one builder thread and read by others
 * without a lock. The builder's Append calls change only its own counters and the ends of the
 * arrays; Publish then stores the counts that let readers in, and Finish publishes the last of
 * them and marks the index complete. Readers look up times, keyframes and audio positions below
 * those counts, or sleep in WaitUntil until a Publish reaches the frame count they left in
 * fWakeAt.
 */
#include <index/StreamIndex.h>

#include <index/IndexHooks.h>
#include <index/IndexSearch.h>
#include <index/IndexStatistics.h>

#include <algorithm>

namespace BPrivate {

StreamIndex::~StreamIndex()
{
    // Only Finish adds to the statistics, so an index that never completed has nothing to take
    // back.
    if (Complete())
        CountIndex(-int64_t(fCountedBytes), audio ? 0 : -fWriterFrames, audio ? -fWriterFrames : 0);
}

int64_t StreamIndex::Estimate() const
{
    // Frames first: the estimate stored before it is at least as large.
    const int64_t frames = Frames();
    // Loaded again because the count above may predate the builder's last Publish; completion is
    // stored after that count, so this one is final.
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

size_t StreamIndex::KeyAtOrBefore(int64_t frame) const
{
    const size_t after = EntriesBefore(KeyCount(),
        [this, frame](size_t key) { return fKeys[key].frame <= frame; });
    // With keyframes at frames 0, 30 and 60, frame 45 has two at or before it, which gives index
    // 1. An index without keyframes gives 0 as well, so KeyCount() has to be checked before Key().
    return after == 0 ? 0 : after - 1;
}

AudioPacketPosition StreamIndex::AudioPacket(size_t packet) const
{
    // The run that holds the packet: the last one starting at or before it.
    const size_t after = EntriesBefore(fAudioRunCount.load(std::memory_order_acquire),
        [this, packet](size_t run) { return fAudioRuns[run].firstPacket <= int64_t(packet); });
    const AudioRun& run = fAudioRuns[after == 0 ? 0 : after - 1];
    const int64_t within = int64_t(packet) - run.firstPacket;
    // In a run from packet 10 at position 10240 with 1024 samples each, packet 12 is 2 within and
    // lies at 12288.
    return {fAudioPts[packet], run.position + within * run.samples, run.skipped, run.samples};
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
    // Called before fWaitLock is taken, so the callback may itself wake waiters.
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
            // A mark left at or below the frame count would make every later Publish wake all
            // readers. A mark of 100 seen at 130 frames moves to 194.
            wakeAt = fWakeAt.insert(Frames() + kWakeFrames);
        }
        if (told || !hooks.longWaitBegins) {
            fGrown.wait(lock);
        } else if (fGrown.wait_until(lock, longFrom) == std::cv_status::timeout) {
            // Told without the lock: the hook posts to the interface kit.
            lock.unlock();
            hooks.longWaitBegins();
            told = true;
            // The loop tests its condition again under the lock, so growth published during the
            // hook is not slept through.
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
    // The smallest mark decides for all: readers woken before their own mark test their condition
    // and sleep again.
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
    // Compared by subtraction, since adding count first could overflow.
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
    // Relaxed is enough here: readers reach the packet only through the packet count, which
    // Publish stores with release.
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
    // A run keeps both values in 32 bits.
    if (placed >= size_t(kMaxEntries) || packet.samples < 0 || packet.samples > INT32_MAX
        || packet.skipped < 0 || packet.skipped > INT32_MAX)
        return false;
    bool continues = false;
    if (fAudioRuns.Size() > 0) {
        const AudioRun& run = fAudioRuns.At(fAudioRuns.Size() - 1);
        const int64_t within = int64_t(placed) - run.firstPacket;
        // After three packets of 1024 samples from position 0, the fourth continues the run only
        // at 3072; a gap or overlap starts a new one.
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
    // A separate load and store suffice because only the builder writes this value.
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
    // An estimate of 900 with 1000 frames appended is published as 1000.
    fEstimate.store(std::max(fWriterEstimate, fWriterFrames), std::memory_order_release);
    fFrames.store(fWriterFrames, std::memory_order_release);
    // The readers whose frame counts are reached look again; at a keyframe (every second or
    // so) every waiting reader does.
    WakeWaitersFor(fWriterFrames, newKey);
}

void StreamIndex::Finish()
{
    // A second call would count the index twice in the statistics.
    if (Complete())
        return;
    fWriterEstimate = fWriterFrames;
    Publish();
    // Kept so that the destructor subtracts exactly what is added here.
    fCountedBytes = Bytes();
    CountIndex(int64_t(fCountedBytes), audio ? 0 : fWriterFrames, audio ? fWriterFrames : 0);
    {
        std::lock_guard<std::mutex> lock(fWaitLock);
        fComplete.store(true, std::memory_order_release);
    }
    WakeWaiters();
}

}  // namespace BPrivate
