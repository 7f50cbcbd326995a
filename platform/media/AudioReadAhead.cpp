// Audio decoded ahead: a worker thread keeps the next buffers of an audio track decoded on its
// own demuxer and decoder; readers take them in order.
#include "AudioReadAhead.h"

#include "FfmpegTrack.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace BPrivate {

namespace {

// How much audio the worker keeps decoded ahead of the reader.
constexpr int64_t kReadAheadMicroseconds = 500000;

// One flag per thread, so marking the device's thread leaves other readers of the same track
// waiting for the worker as usual.
thread_local bool tOnSoundDevice = false;

}  // namespace

// Remembers the earlier mark, so with nested objects the inner one's end leaves the thread marked
// until the outer one ends.
SoundDeviceThread::SoundDeviceThread()
    :
    fWas(tOnSoundDevice)
{
    tOnSoundDevice = true;
}

SoundDeviceThread::~SoundDeviceThread()
{
    tOnSoundDevice = fWas;
}

bool SoundDeviceThread::IsCurrent()
{
    return tOnSoundDevice;
}

AudioReadAhead::AudioReadAhead(std::mutex& trackLock, MediaFileBackend* file, int stream,
    const media_format& decoded)
    :
    fTrackLock(trackLock),
    fDecoder(new MediaTrackBackend(file, stream, false)),
    fStatus(B_NO_INIT),
    fBufferSize(decoded.u.raw_audio.buffer_size),
    fBufferFrames(0),
    fAhead(0),
    fNext(0),
    fBusy(false),
    fBusyStart(0),
    fGeneration(0),
    fEnded(false),
    fQuit(false)
{
    const media_raw_audio_format& raw = decoded.u.raw_audio;
    const size_t frameBytes
        = size_t(raw.format & media_raw_audio_format::B_AUDIO_SIZE_MASK) * raw.channel_count;
    // Returning early leaves fStatus at B_NO_INIT with no worker started. The checks also keep the
    // divisions by frameBytes and fBufferFrames from meeting zero.
    if (frameBytes == 0 || fBufferSize < frameBytes || raw.frame_rate <= 0)
        return;
    fBufferFrames = int64_t(fBufferSize / frameBytes);
    media_format format = decoded;
    if (fDecoder->InitCheck() != B_OK || fDecoder->DecodedFormat(&format) != B_OK
        || format.u.raw_audio.buffer_size != fBufferSize)
        return;
    const int64_t ahead = int64_t(double(raw.frame_rate) * kReadAheadMicroseconds / kMicroseconds);
    // Rounded up, and at least two buffers: at 48000 Hz, 24000 frames ahead in buffers of 1024
    // frames give (24000 + 1023) / 1024 = 24.
    fAhead = size_t(std::max<int64_t>(2, (ahead + fBufferFrames - 1) / fBufferFrames));
    fStatus = B_OK;
    // Started last, since Run reads the fields set above.
    fWorker = std::thread([this] { Run(); });
}

AudioReadAhead::~AudioReadAhead()
{
    {
        // Set under the lock, so the worker cannot miss it between testing fQuit and waiting. The
        // lock is released before the join because Run needs it to finish.
        std::lock_guard<std::mutex> lock(fTrackLock);
        fQuit = true;
    }
    fChanged.notify_all();
    if (fWorker.joinable())
        fWorker.join();
}

void AudioReadAhead::Run()
{
    pthread_setname_np(pthread_self(), "AudioReadAhead");  // as the system's tools show it
    std::unique_lock<std::mutex> lock(fTrackLock);
    while (!fQuit) {
        if (fEnded || fReady.size() >= fAhead) {
            fChanged.wait(lock);
            continue;
        }
        const int64_t target = fNext;
        const uint64_t generation = fGeneration;
        fBusy = true;
        fBusyStart = target;
        // Provisional, assuming a full buffer, so that Read can tell during the decoding that the
        // following buffer is on its way; the real count corrects it below.
        fNext = target + fBufferFrames;
        lock.unlock();

        Buffer buffer{target, B_OK, 0, media_header(), std::vector<uint8_t>(fBufferSize)};
        // Consecutive buffers need no seek; only a moved target does.
        if (fDecoder->CurrentFrame() != target) {
            int64 frame = target;
            fDecoder->SeekToFrame(&frame, 0);
        }
        buffer.status = fDecoder->ReadFrames(buffer.bytes.data(), &buffer.count, &buffer.header,
            nullptr);

        lock.lock();
        fBusy = false;
        // A Retarget during the decoding changed the generation: the result is dropped and the
        // fNext it set stays.
        if (generation == fGeneration) {
            if (buffer.status == B_LAST_BUFFER_ERROR) {
                fEnded = true;  // readers there are answered without the worker
            } else {
                // Moves on by at least one frame, so a failed read without frames does not queue
                // two buffers with the same start.
                fNext = target + std::max<int64>(buffer.count, 1);
                fReady.push_back(std::move(buffer));
            }
        }
        fChanged.notify_all();
    }
}

// Call with the track lock held. The new generation disowns a decode in progress, and clearing
// fEnded lets a worker resting at the end go on.
void AudioReadAhead::Retarget(int64_t position)
{
    fReady.clear();
    fNext = position;
    fEnded = false;
    fGeneration++;
    fChanged.notify_all();
}

void AudioReadAhead::Seek(int64_t position)
{
    // Work already under way for this position is kept, so seeking to where the reader stands
    // costs no decoding.
    const bool kept = fReady.empty() ? (fBusy && fBusyStart == position) || (!fBusy && fNext == position)
                                     : fReady.front().start == position;
    if (!kept)
        Retarget(position);
}

status_t AudioReadAhead::Read(std::unique_lock<std::mutex>& lock, std::atomic<int64_t>* position,
    int64_t frameCount, void* buffer, int64* count, media_header* header)
{
    *count = 0;
    const bool device = SoundDeviceThread::IsCurrent();
    for (;;) {
        // Read anew on each round, as the wait below releases the lock and the position may move
        // meanwhile.
        const int64_t at = *position;
        if (at >= frameCount) {
            std::memset(buffer, 0, fBufferSize);
            return B_LAST_BUFFER_ERROR;
        }
        while (!fReady.empty() && fReady.front().start < at)
            fReady.pop_front();  // passed over while nothing was ready
        if (!fReady.empty() && fReady.front().start == at) {
            Buffer& ready = fReady.front();
            std::memcpy(buffer, ready.bytes.data(), fBufferSize);
            *count = ready.count;
            if (header != nullptr)
                *header = ready.header;
            const status_t status = ready.status;
            *position = at + ready.count;
            fReady.pop_front();
            fChanged.notify_all();
            return status;
        }
        // With the worker busy at 0 and fNext at 1024, a reader at 0 or 1024 leaves it alone,
        // while one at 2048 retargets it. Retargeting for a buffer that is coming would throw its
        // decoding away.
        const bool coming = (fBusy && fBusyStart == at)
            || (fReady.empty() && !fBusy && !fEnded && fNext == at)
            || (fReady.empty() && fBusy && fNext == at);
        if (!coming)
            Retarget(at);
        // Near the end the step is shortened: at 9216 of 10000 frames, with buffers of 1024, the
        // position moves by 784.
        if (device) {
            // Not decoded in time: silence in its place, and the sound keeps its time.
            std::memset(buffer, 0, fBufferSize);
            *position = at + std::min(fBufferFrames, frameCount - at);
            return B_OK;
        }
        fChanged.wait(lock);
    }
}

}  // namespace BPrivate
