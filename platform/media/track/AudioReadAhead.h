// Private to the media kit: an audio track's buffers decoded ahead of the reader on a thread
// of their own, so that the sound device's thread only copies what is ready.
#pragma once

#include <common/WorkerThread.h>
#include <index/FrameIndex.h>

#include <media/MediaDefs.h>
#include <media/MediaFormats.h>
#include <support/SupportDefs.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

struct AVCodecParameters;

namespace BPrivate {

class AudioTrackBackend;
class StreamDecoder;

class AudioReadAhead {
public:
    // Decodes the stream of decoder (a demuxer and decoder of its own on the track's file) in
    // the negotiated raw audio format `decoded`, on a thread of its own, numbering its samples
    // by the track's index. parameters, the stream's as probed, outlive the read-ahead.
    AudioReadAhead(std::unique_ptr<StreamDecoder> decoder, const AVCodecParameters* parameters,
        const FrameIndex& trackIndex, const media_format& decoded);
    // Ends the thread.
    ~AudioReadAhead();
    AudioReadAhead(const AudioReadAhead&) = delete;
    AudioReadAhead& operator=(const AudioReadAhead&) = delete;

    // B_OK when the own decoder took the format and the thread runs.
    status_t InitCheck() const { return fStatus; }

    // Calls serialised by the track's lock, which guards *position.

    // The buffer at the track's position *position, as ReadFrames delivers it, and the
    // position moved on past it. Waits for the worker, except on a sound device's thread
    // (SoundDeviceThread.h), which gets silence at once when the buffer is not decoded yet (and
    // moves on by a buffer, up to frameCount, so the sound keeps its time).
    status_t Read(std::atomic<int64_t>* position, int64_t frameCount, void* buffer,
        int64* count, media_header* header);
    // Reading goes on from position; what was decoded ahead is dropped.
    void Seek(int64_t position);

private:
    struct Buffer {
        int64_t start;
        status_t status;
        int64 count;
        media_header header;
        std::vector<uint8_t> bytes;
    };

    void Run();  // the worker's thread
    // The worker's thread: decodes the buffer at target into buffer, from where the decoder is
    // when that is target.
    void Decode(int64_t target, Buffer* buffer);
    // With fLock held: the worker decodes from position on; what it decoded is dropped.
    void Retarget(int64_t position);

    // Set by the constructor, then read without a lock.
    status_t fStatus;
    size_t fBufferSize;
    int64_t fBufferFrames;
    size_t fAhead;  // buffers kept decoded ahead

    // Guards fShared and fThread's request to end. Taken by readers (the track's lock held
    // first) and by the worker's thread, never while decoding.
    std::mutex fLock;
    // Readers and the worker's thread; guarded by fLock.
    struct Shared {
        std::deque<Buffer> ready;  // consecutive buffers, oldest first
        int64_t next = 0;          // sample frame the worker decodes next
        bool busy = false;         // the worker decodes the buffer at busyStart
        int64_t busyStart = 0;
        uint64_t generation = 0;   // changes when the worker's target is moved
        bool ended = false;        // the worker reached the end of the track, at endsAt
        int64_t endsAt = 0;        // (the track's count may have been an estimate before)
    } fShared;
    std::condition_variable fDecoded;  // a reader waits for the worker's next buffer

    // The worker's thread's only (made by the constructor, before the thread starts). The
    // index's waits are this read-ahead's own, cancelled when it goes.
    FrameIndex fIndex;
    std::unique_ptr<AudioTrackBackend> fDecoder;
    int64_t fDecoderPosition = 0;  // the sample frame fDecoder reads next

    // The last member: its thread has ended before anything else goes.
    WorkerThread fThread;
};

}  // namespace BPrivate
