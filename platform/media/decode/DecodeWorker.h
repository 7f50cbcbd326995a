// Private to the media kit: a video track's decode worker and what it shares with the track's
// reader (whichever thread holds the track's lock): the frame cache, the pictures converted
// ahead, and two decoders.
//
// The worker runs on a thread of its own with a demuxer and decoder of its own, and keeps in
// the cache the frames the reader is likely to want next, converted to the negotiated format
// for the next few reads (ReadAheadPlan.h says which). It gives way to the reader: a read that
// misses the cache waits for the frame when the worker's decoding in hand outputs it, and
// otherwise for the worker to stop before its next packet, then decodes on its own thread with
// whichever of the two decoders is nearer the frame (DecoderHandOff.h). Playback that has fallen
// behind is the exception: the worker decodes from the next keyframe, where playback catches up,
// and the reader decodes the frames it shows before it beside the worker. A read of the frame the
// worker converts waits for that conversion (ConvertedPictures.h). Frames that decoding did
// not produce are remembered for both, and not decoded for again.
//
// Every seek and negotiation bumps a generation: the worker stops the work it planned for an
// older one before its next packet (a seek's work goes stale at once, so that a drag of the
// slider never waits for pictures nobody will see) and plans again; a picture it has in hand
// is kept only if the new plan wants it (pictures are numbered by their timestamps, so it is
// exactly its frame).
// Deleting the worker stops and joins its thread before anything is released.
#pragma once

#include <decode/ConvertedPictures.h>
#include <decode/DecodeStatistics.h>
#include <decode/DecoderHandOff.h>
#include <common/FfmpegPointers.h>
#include <decode/FrameCache.h>
#include <index/FrameIndex.h>
#include <picture/PictureConverter.h>
#include <decode/PictureDecoder.h>
#include <decode/ReadAheadPlan.h>
#include <common/WorkerThread.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace BPrivate {

class DecodeWorker {
public:
    // Opens the worker's own decoder, on the worker's thread; null when it cannot.
    using DecoderMaker = std::function<std::unique_ptr<PictureDecoder>()>;

    // index outlives the worker. pictures is the memory both decoders decode into; cacheBytes
    // bounds it and the converted pictures together: the cache keeps what the decoders leave
    // of it. Nothing runs until Start.
    DecodeWorker(std::unique_ptr<PictureDecoder> readerDecoder, DecoderMaker makeDecoder,
        const FrameIndex& index, std::shared_ptr<PictureMemory> pictures, size_t cacheBytes);
    ~DecodeWorker();
    DecodeWorker(const DecodeWorker&) = delete;
    DecodeWorker& operator=(const DecodeWorker&) = delete;

    // The reader's side; the caller holds the track's lock.

    // Starts the thread (once; after a successful negotiation).
    void Start();
    // Runs use with the reader's decoder, which the worker does not swap meanwhile.
    status_t UseReaderDecoder(const std::function<status_t(PictureDecoder&)>& use);
    // Whether frame's picture is cached.
    bool Cached(int64_t frame);
    // A reference of its own to the cached picture of frame; null when it is not cached.
    FramePtr Find(int64_t frame);
    // Copies frame's picture, converted to the negotiated format, to destination when the
    // worker converted it (waiting when it converts it now); false when it did not, and then the
    // worker leaves frame to the reader to convert until it is delivered.
    bool CopyConverted(int64_t frame, uint8_t* destination);
    // Converts picture to the negotiated format into destination on the caller's thread.
    [[nodiscard]] status_t ConvertForReader(const AVFrame* picture, uint8_t* destination);
    // Decodes until frame is cached (unless decoding does not produce it), on the caller's
    // thread, after the worker has given way.
    [[nodiscard]] status_t DecodeForReader(int64_t frame);
    // Whether decoding for frame, by the reader or the worker, did not produce it.
    bool Undeliverable(int64_t frame);
    // A read consumed frame; shown: it was delivered as a picture (not dropped).
    void Delivered(int64_t frame, bool shown);
    // The track's position moved to position (a seek): a new generation.
    void Moved(int64_t position);
    // The track was negotiated: pictures are shown as presentation shows them, shownWidth x
    // shownHeight with bytesPerRow per line. A new generation.
    void Renegotiated(const PictureConverter& presentation, int shownWidth, int shownHeight,
        int bytesPerRow);

private:
    void Run();  // the worker's thread
    // With fLock held: the plan for the reader's latest moves, at now.
    ReadAheadPlan PlanNow() const;
    // With fLock held: keeps picture as frame's in the cache, within what the budget leaves it,
    // letting go of frames plan does not want first.
    void Cache(int64_t frame, const AVFrame* picture, const ReadAheadPlan& plan);
    // With fLock held: the reader changed what the worker should do.
    void Woken();
    // DecodeForReader with fLock held by lock.
    [[nodiscard]] status_t DecodeForReader(std::unique_lock<std::mutex>& lock, int64_t frame);
    // With fLock held: decoding for frame did not produce it.
    void NoteUndeliverable(int64_t frame);
    // With fLock held: whether the reader decodes for frame beside the worker rather than
    // stopping it: playback has fallen behind, and the worker decodes a later group for it.
    bool DecodesBesideWorker(int64_t frame) const;
    // The worker's thread, with fLock held by lock (released while it works): converts frame's
    // cached picture ahead, or decodes until frame is cached.
    void ConvertAhead(std::unique_lock<std::mutex>& lock, int64_t frame);
    void DecodeAhead(std::unique_lock<std::mutex>& lock, int64_t frame);

    // Set by the constructor, then never changed: read without a lock.
    const FrameIndex& fIndex;
    const DecoderMaker fMakeDecoder;
    const size_t fBudget;  // bytes of the decoded and the converted pictures together
    const std::shared_ptr<PictureMemory> fPictures;  // thread-safe itself

    // Guards fShared and fThread's request to end. Taken by the reader (any thread holding the
    // track's lock) and by the worker's thread, never for longer than a cache operation or a
    // decoder swap.
    std::mutex fLock;
    // The reader and the worker's thread; guarded by fLock.
    struct Shared {
        Shared(std::unique_ptr<PictureDecoder> readerDecoder, size_t cacheBytes);

        FrameCache cache;
        ConvertedPictures converted;
        DecoderHandOff decoders;
        ReaderModel reader;   // what the reader did lately
        int64_t readerConverts = -1;  // the frame the reader converts itself; -1 for none
        // The frames the worker's decoding in hand outputs, first to last; last -1 while it
        // does not decode.
        FrameRun workerDecodes{0, -1};
        // Frames that decoding did not produce (damaged data, pictures before the first
        // keyframe): decoding is repeatable, so neither the reader nor the worker decodes for
        // one again, in any generation. Forgotten all at once when it reaches
        // kUndeliverableFrames.
        std::unordered_set<int64_t> undeliverable;
        uint64_t generation;  // bumped by every seek and negotiation
        bool workerGone;      // the worker's thread ended (its decoder did not open) or never ran
        BusyWorkerMark busy;  // counted in the statistics' busyWorkers
    } fShared;

    // The reader's only (any thread holding the track's lock).
    struct ReaderOwn {
        PictureConverter converter;  // takes the presentation at each negotiation
        bool started = false;
    } fReaderOwn;

    // The worker's thread's only.
    struct WorkerOwn {
        PictureConverter converter;
        // The negotiation (FormatGeneration) whose presentation converter has.
        uint64_t presentationGeneration = 0;
        // Frames produced and cached (or given up) in doneGeneration: not decoded again for it,
        // even when the cache has let them go.
        std::unordered_set<int64_t> done;
        // Frames whose conversion failed in doneGeneration: not tried again for it.
        std::unordered_set<int64_t> unconvertible;
        uint64_t doneGeneration = 0;
    } fWorkerOwn;

    // Signalled, with fLock, when the worker cached a picture or ended a decoding.
    std::condition_variable fWorkerProgress;
    // The last member: its thread has ended before anything else goes.
    WorkerThread fThread;
};

}  // namespace BPrivate
