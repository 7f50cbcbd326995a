// Private to the media kit: an audio track's buffers decoded ahead of the reader on a thread
// of their own, so that the sound device's thread only copies what is ready.
#pragma once

#include <media/MediaDefs.h>
#include <media/MediaFormats.h>
#include <support/SupportDefs.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace BPrivate {

class MediaFileBackend;
class MediaTrackBackend;

// Marks the calling thread as a sound device's for the life of the object (the sound player's
// callback around its hook): audio reads there never wait for decoding.
class SoundDeviceThread {
public:
    SoundDeviceThread();
    ~SoundDeviceThread();
    static bool IsCurrent();

private:
    bool fWas;
};

class AudioReadAhead {
public:
    // Decodes stream `stream` of file in the negotiated raw audio format `decoded`, on a
    // demuxer and decoder of its own. The state below is guarded by trackLock, the lock of the
    // track that reads through this object; decoding happens without it.
    AudioReadAhead(std::mutex& trackLock, MediaFileBackend* file, int stream,
        const media_format& decoded);
    // Ends the worker; call without trackLock held.
    ~AudioReadAhead();

    // B_OK when the own decoder took the format and the worker runs.
    status_t InitCheck() const { return fStatus; }

    // With trackLock held (lock): the buffer at the track's position *position (guarded by
    // trackLock), as ReadFrames delivers it, and the position moved on past it. Waits for the
    // worker, except on a sound device's thread, which gets silence at once when the buffer is
    // not decoded yet (and moves on by a buffer, up to frameCount, so the sound keeps its time).
    status_t Read(std::unique_lock<std::mutex>& lock, std::atomic<int64_t>* position, int64_t frameCount,
        void* buffer, int64* count, media_header* header);
    // With trackLock held: reading goes on from position; what was decoded ahead is dropped.
    void Seek(int64_t position);

private:
    AudioReadAhead(const AudioReadAhead&) = delete;
    AudioReadAhead& operator=(const AudioReadAhead&) = delete;

    struct Buffer {
        int64_t start;
        status_t status;
        int64 count;
        media_header header;
        std::vector<uint8_t> bytes;
    };

    void Run();
    void Retarget(int64_t position);

    std::mutex& fTrackLock;
    std::unique_ptr<MediaTrackBackend> fDecoder;  // used by the worker only
    status_t fStatus;
    size_t fBufferSize;
    int64_t fBufferFrames;
    size_t fAhead;  // buffers kept decoded ahead

    // Guarded by fTrackLock.
    std::condition_variable fChanged;
    std::deque<Buffer> fReady;  // consecutive buffers, oldest first
    int64_t fNext;              // sample frame the worker decodes next
    bool fBusy;                 // the worker decodes the buffer at fBusyStart
    int64_t fBusyStart;
    uint64_t fGeneration;       // changes when the worker's target is moved
    bool fEnded;                // the worker reached the end of the track
    bool fQuit;
    std::thread fWorker;
};

}  // namespace BPrivate
