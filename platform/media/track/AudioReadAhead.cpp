// Audio decoded ahead: a worker thread keeps the next buffers of an audio track decoded on its
// own demuxer and decoder; readers take them in order.
#include <track/AudioReadAhead.h>

#include <track/AudioTrackBackend.h>
#include <sound/SoundDeviceThread.h>
#include <common/TimeUnits.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace BPrivate {

namespace {

// How much audio the worker keeps decoded ahead of the reader.
constexpr int64_t kReadAheadMicroseconds = 500000;

}  // namespace

AudioReadAhead::AudioReadAhead(std::unique_ptr<StreamDecoder> decoder,
    const AVCodecParameters* parameters, const FrameIndex& trackIndex, const media_format& decoded)
    :
    fStatus(B_NO_INIT),
    fBufferSize(decoded.u.raw_audio.buffer_size),
    fBufferFrames(0),
    fAhead(0),
    fIndex(trackIndex.SharedStream(), true, parameters->sample_rate),
    fThread(fLock)
{
    // Every early return leaves fStatus at B_NO_INIT and the thread unstarted.
    if (decoder->InitCheck() != B_OK)
        return;
    fDecoder = std::make_unique<AudioTrackBackend>(std::move(decoder), parameters, fIndex);
    const media_raw_audio_format& raw = decoded.u.raw_audio;
    const size_t frameBytes
        = size_t(raw.format & media_raw_audio_format::B_AUDIO_SIZE_MASK) * raw.channel_count;
    if (frameBytes == 0 || fBufferSize < frameBytes || raw.frame_rate <= 0)
        return;
    fBufferFrames = int64_t(fBufferSize / frameBytes);
    media_format format = decoded;
    // Read copies fBufferSize bytes out of each buffer, so the decoder must settle on exactly that
    // size. Negotiate rounds down to whole sample frames, so a size that is not a multiple of
    // frameBytes fails here.
    if (fDecoder->Negotiate(&format) != B_OK || format.u.raw_audio.buffer_size != fBufferSize)
        return;
    const int64_t ahead = int64_t(double(raw.frame_rate) * kReadAheadMicroseconds / kMicroseconds);
    // Rounded up to whole buffers, and at least two: at 48000 Hz, 24000 frames in buffers of 2048
    // give 12.
    fAhead = size_t(std::max<int64_t>(2, (ahead + fBufferFrames - 1) / fBufferFrames));
    // No thread: the track decodes its reads itself, as it does without a read-ahead.
    fStatus = fThread.Start("AudioReadAhead", [this] { Run(); }) ? B_OK : B_NO_MEMORY;
}

AudioReadAhead::~AudioReadAhead()
{
    // A worker that waits for the file's index gives up.
    fIndex.CancelWaits();
    fThread.Stop();
}

void AudioReadAhead::Run()
{
    std::unique_lock<std::mutex> lock(fLock);
    while (!fThread.StopRequested()) {
        // Sleeps until Read takes a buffer or Retarget moves the target.
        if (fShared.ended || fShared.ready.size() >= fAhead) {
            fThread.Wait(lock);
            continue;
        }
        const int64_t target = fShared.next;
        const uint64_t generation = fShared.generation;
        fShared.busy = true;
        fShared.busyStart = target;
        // Moved on before unlocking, as if the buffer will be full, so that Read knows the one
        // after it is coming too: with target 4096 and 2048 frames, a reader at 6144 does not
        // retarget.
        fShared.next = target + fBufferFrames;
        lock.unlock();

        Buffer buffer{target, B_OK, 0, media_header(), std::vector<uint8_t>(fBufferSize)};
        Decode(target, &buffer);

        lock.lock();
        fShared.busy = false;
        // A changed generation means that Retarget ran during the decoding: the result is dropped,
        // and next already holds the new position.
        if (generation == fShared.generation) {
            if (buffer.status == B_LAST_BUFFER_ERROR) {
                // Readers there are answered without the worker.
                fShared.ended = true;
                fShared.endsAt = target;
            } else {
                // Corrects the assumed length, since the last buffer may be short; the minimum of
                // 1 keeps a buffer without frames from holding the worker in one place.
                fShared.next = target + std::max<int64>(buffer.count, 1);
                fShared.ready.push_back(std::move(buffer));
            }
        }
        // Sent for a dropped buffer too: a reader waiting for it must look again and retarget.
        fDecoded.notify_all();
    }
}

void AudioReadAhead::Decode(int64_t target, Buffer* buffer)
{
    // Positioned as a track's seek does: within the track, and only the position moves.
    const int64_t count = fIndex.Count();
    // For consecutive buffers the previous read has left the position at target already, and
    // decoding simply goes on.
    if (fDecoderPosition != target && count > 0)
        fDecoderPosition = std::clamp<int64_t>(target, 0, count - 1);
    int64_t frames = 0;
    buffer->status = fDecoder->Read(&fDecoderPosition, buffer->bytes.data(), &frames,
        &buffer->header);
    buffer->count = frames;
}

void AudioReadAhead::Retarget(int64_t position)
{
    fShared.ready.clear();
    fShared.next = position;
    // A known end survives only a move to it or past it: with endsAt 100000, position 40000 sets
    // the worker decoding again.
    fShared.ended = fShared.ended && position >= fShared.endsAt;
    fShared.generation++;
    fThread.Notify();
}

void AudioReadAhead::Seek(int64_t position)
{
    std::lock_guard<std::mutex> lock(fLock);
    const Shared& s = fShared;
    // Nothing is dropped when the next buffer in order, ready or under way, already starts at
    // position.
    const bool kept = s.ready.empty()
        ? (s.busy && s.busyStart == position) || (!s.busy && s.next == position)
        : s.ready.front().start == position;
    if (!kept)
        Retarget(position);
}

status_t AudioReadAhead::Read(std::atomic<int64_t>* position, int64_t frameCount, void* buffer,
    int64* count, media_header* header)
{
    *count = 0;
    const int64_t at = *position;
    if (at >= frameCount) {
        std::memset(buffer, 0, fBufferSize);
        return B_LAST_BUFFER_ERROR;
    }
    const bool device = SoundDeviceThread::IsCurrent();
    std::unique_lock<std::mutex> lock(fLock);
    std::deque<Buffer>& ready = fShared.ready;
    for (;;) {
        while (!ready.empty() && ready.front().start < at)
            ready.pop_front();  // passed over while nothing was ready
        if (!ready.empty() && ready.front().start == at) {
            // Moved out under the lock but copied after its release, so that the worker can refill
            // the queue meanwhile.
            Buffer taken = std::move(ready.front());
            ready.pop_front();
            fThread.Notify();
            lock.unlock();
            std::memcpy(buffer, taken.bytes.data(), fBufferSize);
            *count = taken.count;
            if (header != nullptr)
                *header = taken.header;
            *position = at + taken.count;
            return taken.status;
        }
        const Shared& s = fShared;
        // The worker's end can lie before frameCount when that was an estimate.
        if (s.ended && at >= s.endsAt) {
            lock.unlock();
            std::memset(buffer, 0, fBufferSize);
            return B_LAST_BUFFER_ERROR;
        }
        // The buffer is being decoded, is next for an idle worker, or follows the one being
        // decoded. In the last two cases the queue must be empty, as next lies behind all that is
        // ready.
        const bool coming = (s.busy && s.busyStart == at)
            || (ready.empty() && !s.busy && !s.ended && s.next == at)
            || (ready.empty() && s.busy && s.next == at);
        if (!coming)
            Retarget(at);
        if (device) {
            // Not decoded in time: silence in its place, and the sound keeps its time.
            lock.unlock();
            std::memset(buffer, 0, fBufferSize);
            *position = at + std::min(fBufferFrames, frameCount - at);
            // The count stays 0 and the header untouched, though the position moved: at 99000 of
            // 100000 frames, by 1000.
            return B_OK;
        }
        fDecoded.wait(lock);
    }
}

}  // namespace BPrivate
