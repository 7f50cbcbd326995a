// Private to the media kit: a video track's decode worker and what it shares with the track's
// reader (whichever thread holds the track's lock): the frame cache and two decoders.
//
// The worker runs on a thread of its own with a demuxer and decoder of its own, and keeps in
// the cache the frames the reader is likely to want next: the frames after the last one shown
// while frames are shown in order (playback); the group of pictures of the shown frame and the
// one before it, and the frames just after it, once playback paused for kIdle and while the
// reader steps (each frame shown after a seek), so that steps in either direction and walks
// backward across keyframes find their frames decoded. The next few frames the reader reads
// are also converted to the negotiated format, so that such a read is a copy. It works picture
// by picture and gives way to the reader: a read that misses the cache waits for the worker to
// finish at most the picture it is on, then decodes on its own thread with whichever of the
// two decoders is nearer the frame (they swap); a read of the frame the worker converts waits
// for that conversion.
//
// Every seek and negotiation bumps a generation: the worker stops the work it planned for an
// older one after the picture in hand and plans again; that picture is kept only if the new
// plan wants it (pictures are numbered by their timestamps, so it is exactly its frame).
// Deleting the worker stops and joins its thread before anything is released.
#pragma once

#include "FrameCache.h"
#include "FrameIndex.h"
#include "PictureConverter.h"
#include "PictureDecoder.h"

extern "C" {
#include <libavutil/buffer.h>
}

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace BPrivate {

struct PictureFree {
    void operator()(AVFrame* picture) const { av_frame_free(&picture); }
};
// A reference of its own to a decoded picture.
using PictureRef = std::unique_ptr<AVFrame, PictureFree>;

struct BufferUnref {
    void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
// A reference of its own to a converted picture's bytes.
using BufferRef = std::unique_ptr<AVBufferRef, BufferUnref>;

class DecodeWorker {
public:
    // Opens the worker's own decoder, on the worker's thread; null when it cannot.
    using DecoderMaker = std::function<std::unique_ptr<PictureDecoder>()>;

    // index outlives the worker. cacheBytes bounds the decoded and the converted pictures
    // together. Nothing runs until Start.
    DecodeWorker(std::unique_ptr<PictureDecoder> readerDecoder, DecoderMaker makeDecoder,
        const FrameIndex& index, size_t cacheBytes);
    ~DecodeWorker();
    DecodeWorker(const DecodeWorker&) = delete;
    DecodeWorker& operator=(const DecodeWorker&) = delete;

    // The reader's side; the caller holds the track's lock.

    // Starts the thread (once; after a successful negotiation).
    void Start();
    // Runs use with the reader's decoder, which the worker does not swap meanwhile.
    status_t UseReaderDecoder(const std::function<status_t(PictureDecoder&)>& use);
    // A reference to the cached picture of frame; null when it is not cached.
    PictureRef Find(int64_t frame);
    // Copies frame's picture, converted to the negotiated format, to destination when the
    // worker converted it (waiting when it converts it now); false when it did not.
    bool CopyConverted(int64_t frame, uint8_t* destination);
    // Converts picture to the negotiated format into destination on the caller's thread.
    [[nodiscard]] status_t ConvertForReader(const AVFrame* picture, uint8_t* destination);
    // Decodes until frame is cached (unless decoding does not produce it), on the caller's
    // thread, after the worker has given way.
    [[nodiscard]] status_t DecodeForReader(int64_t frame);
    // A read consumed frame; shown: it was delivered as a picture (not dropped).
    void Delivered(int64_t frame, bool shown);
    // The track's position moved to position (a seek): a new generation.
    void Moved(int64_t position);
    // The track was negotiated: pictures are shown as presentation shows them, shownWidth x
    // shownHeight with bytesPerRow per line. A new generation.
    void Renegotiated(const PictureConverter& presentation, int shownWidth, int shownHeight,
        int bytesPerRow);

private:
    using Clock = std::chrono::steady_clock;
    using Segment = std::pair<int64_t, int64_t>;  // frames first..last, inclusive

    void Run();  // the worker's thread
    // The frames the worker should have cached now, most wanted first; *wakeAt is when the
    // plan changes without a read (the pause that starts work around the shown frame), or
    // Clock::time_point::max().
    // *around: the plan is the one after a pause, which is done once complete.
    std::vector<Segment> Plan(Clock::time_point now, Clock::time_point* wakeAt,
        bool* around) const;
    // The pictures the plan keeps around frame (shown), after frames after it.
    std::vector<Segment> AroundPlan(int64_t frame, int64_t after) const;
    void SetBusy(bool busy);
    void Woken();  // the reader changed what the worker should do
    // Whether frame is one of the next ones read, which are kept converted.
    bool WantsConverted(int64_t frame) const;
    // Lets go of the converted pictures of frames no longer wanted.
    void DropUnwantedConverted();

    const FrameIndex& fIndex;
    DecoderMaker fMakeDecoder;
    std::thread fThread;  // the reader's side only

    // Guards everything below. Taken by the reader (any thread holding the track's lock) and
    // by the worker's thread, never for longer than a cache operation or a decoder swap.
    std::mutex fLock;
    std::condition_variable fWake;     // the worker waits for work or for the reader to end
    std::condition_variable fGaveWay;  // the reader waits for the worker to stop decoding
    FrameCache fCache;
    const size_t fBudget;  // bytes of fCache and fConverted together
    // The negotiated format: shown size, bytes per line and per picture; 0 before it.
    int fShownWidth;
    int fShownHeight;
    int fBytesPerRow;
    size_t fConvertedBytes;
    uint64_t fFormatGeneration;  // bumped by every negotiation
    PictureConverter fPresentation;  // how pictures are shown (its presentation only)
    // Pictures converted to the negotiated format, by frame: at most fConvertedFrames, for the
    // frames from fPosition on (from fLastShown + 1 on after a seek, until a frame is shown),
    // in buffers from fConvertedPool.
    std::map<int64_t, BufferRef> fConverted;
    AVBufferPool* fConvertedPool;
    int64_t fConvertedFrames;
    int64_t fConverting;  // the frame the worker converts, fLock released; -1 for none
    std::condition_variable fConversionDone;  // the reader waits for fConverting to change
    // Each side decodes with the decoder it holds; they swap only while neither decodes.
    std::unique_ptr<PictureDecoder> fReaderDecoder;
    std::unique_ptr<PictureDecoder> fWorkerDecoder;  // null until the worker opened it
    bool fReaderWaiting;  // the reader wants the worker to stop decoding
    bool fReaderDecoding;  // the reader is using fReaderDecoder
    bool fWorkerDecoding;  // the worker is decoding with fWorkerDecoder, fLock released
    bool fStarted;
    bool fStop;
    bool fWorkerGone;  // the worker's thread ended (its decoder did not open)
    bool fBusy;        // counted in the statistics' busyWorkers
    uint64_t fGeneration;
    // What the reader did last: the frame it delivers next, the last frame shown, how it got
    // there, and when it last read or sought.
    int64_t fPosition;
    int64_t fLastShown;  // -1 before the first
    bool fInOrder;       // shown frames follow each other (playback)
    bool fStepping;      // the last frame shown came after a seek (a step)
    bool fMovedSinceShown;
    Clock::time_point fLastActivity;
    bool fAroundDone;  // the plan around the shown frame after a pause is complete

    // Not guarded: each is used by one side only.
    PictureConverter fReaderConverter;  // the reader's
    PictureConverter fWorkerConverter;  // the worker thread's
};

}  // namespace BPrivate
