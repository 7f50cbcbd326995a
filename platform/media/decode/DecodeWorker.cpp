#include <decode/DecodeWorker.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace BPrivate {

namespace {

// Frames the worker remembers as done in one generation before it forgets them all.
constexpr size_t kMaxDoneFrames = 65536;
// Frames remembered as not decodable.
constexpr size_t kUndeliverableFrames = 65536;
// Pictures' worth of the budget the cache leaves to the decoders' memory beyond what they hold:
// a picture the cache lets go is kept mapped for the next one decoded, not mapped anew.
constexpr size_t kSparePictures = 2;
// A read that decodes for its frame decodes this many frames before it whole, so that the first
// steps back from it find them cached; earlier pictures that no other refers to are not decoded,
// and those others refer to are not kept (the worker decodes the group whole afterwards, when the
// reader pauses or steps). A read while frames are shown in order decodes none of those before
// it: they were consumed unshown, and playback that falls behind would decode them for every
// frame it shows.
constexpr int64_t kWholeFramesBeforeRead = 8;

}  // namespace

DecodeWorker::Shared::Shared(std::unique_ptr<PictureDecoder> readerDecoder, size_t cacheBytes)
    :
    cache(cacheBytes),
    decoders(std::move(readerDecoder)),
    generation(0),
    workerGone(false)
{
    reader.lastActivity = ReadAheadClock::now();
}

DecodeWorker::DecodeWorker(std::unique_ptr<PictureDecoder> readerDecoder,
    DecoderMaker makeDecoder, const FrameIndex& index, std::shared_ptr<PictureMemory> pictures,
    size_t cacheBytes)
    :
    fIndex(index),
    fMakeDecoder(std::move(makeDecoder)),
    fBudget(cacheBytes),
    fPictures(std::move(pictures)),
    fShared(std::move(readerDecoder), cacheBytes),
    fThread(fLock)
{
    fPictures->SetLimit(cacheBytes);
}

DecodeWorker::~DecodeWorker()
{
    {
        std::lock_guard<std::mutex> lock(fLock);
        fShared.decoders.AskWorkerToStop();
    }
    fThread.Stop();
}

void DecodeWorker::Start()
{
    if (fReaderOwn.started)
        return;
    fReaderOwn.started = true;
    if (!fThread.Start("DecodeAhead", [this] { Run(); })) {
        // No thread: the reader decodes everything itself, as it would without a worker.
        std::lock_guard<std::mutex> lock(fLock);
        fShared.workerGone = true;
    }
}

void DecodeWorker::Woken()
{
    fShared.reader.Acted(ReadAheadClock::now());
    if (fReaderOwn.started && !fShared.workerGone)
        fShared.busy.Set(true);
    fThread.Notify();
}

status_t DecodeWorker::UseReaderDecoder(const std::function<status_t(PictureDecoder&)>& use)
{
    PictureDecoder* decoder;
    {
        std::lock_guard<std::mutex> lock(fLock);
        decoder = &fShared.decoders.BeginReaderUse();
    }
    status_t status = use(*decoder);
    std::lock_guard<std::mutex> lock(fLock);
    fShared.decoders.EndReaderUse();
    return status;
}

bool DecodeWorker::Cached(int64_t frame)
{
    std::lock_guard<std::mutex> lock(fLock);
    return fShared.cache.Contains(frame);
}

FramePtr DecodeWorker::Find(int64_t frame)
{
    std::lock_guard<std::mutex> lock(fLock);
    AVFrame* picture = fShared.cache.Find(frame);
    return FramePtr(picture != nullptr ? av_frame_clone(picture) : nullptr);
}

bool DecodeWorker::CopyConverted(int64_t frame, uint8_t* destination)
{
    std::unique_lock<std::mutex> lock(fLock);
    BufferPtr picture = fShared.converted.Find(lock, frame);
    if (!picture) {
        fShared.readerConverts = frame;
        return false;
    }
    const size_t bytes = fShared.converted.PictureBytes();
    lock.unlock();
    std::memcpy(destination, picture->data, bytes);
    CountConvertedCopy();
    return true;
}

status_t DecodeWorker::ConvertForReader(const AVFrame* picture, uint8_t* destination)
{
    int width, height, bytesPerRow;
    {
        std::lock_guard<std::mutex> lock(fLock);
        width = fShared.converted.ShownWidth();
        height = fShared.converted.ShownHeight();
        bytesPerRow = fShared.converted.BytesPerRow();
    }
    CountReaderConversion();
    return fReaderOwn.converter.Convert(picture, destination, width, height, bytesPerRow);
}

status_t DecodeWorker::DecodeForReader(int64_t frame)
{
    std::unique_lock<std::mutex> lock(fLock);
    // A read while playing that waits long for its frame is no pause (after a seek, a pause
    // lets the worker decode around the frame meanwhile, as before).
    ReaderModel& reader = fShared.reader;
    reader.reading = reader.inOrder && !reader.movedSinceShown;
    const status_t status = DecodeForReader(lock, frame);
    reader.reading = false;
    reader.Acted(ReadAheadClock::now());
    return status;
}

status_t DecodeWorker::DecodeForReader(std::unique_lock<std::mutex>& lock, int64_t frame)
{
    // A frame the worker's decoding in hand outputs comes sooner from it than from stopping it:
    // its frame threads would drain, and the reader's decoder start where it last stood.
    while (!fShared.cache.Contains(frame) && frame >= fShared.workerDecodes.first
        && frame <= fShared.workerDecodes.last)
        fWorkerProgress.wait(lock);
    if (fShared.cache.Contains(frame))
        return B_OK;
    // The worker stops after the picture it is on, unless the reader decodes beside it.
    const bool beside = DecodesBesideWorker(frame);
    if (!beside)
        fShared.decoders.WaitForWorkerToGiveWay(lock);
    status_t status = B_OK;
    if (!fShared.cache.Contains(frame)) {
        PictureDecoder& decoder = beside ? fShared.decoders.BeginReaderDecodeBeside(frame)
                                         : fShared.decoders.BeginReaderDecode(frame);
        const ReaderModel& reader = fShared.reader;
        const bool playing = reader.inOrder && !reader.stepping && !reader.movedSinceShown;
        // A read of a frame whose next frame is cached steps back into pictures the reader has
        // been past: the group is decoded whole, so that the steps after it find every picture
        // cached rather than decoding from the keyframe again for each picture skipped.
        const bool backInto = fShared.cache.Contains(frame + 1);
        const int64_t everyFrom = playing ? frame : backInto ? 0 : frame - kWholeFramesBeforeRead;
        // Away from the frames shown in order (a seek), the pictures decoded only as references
        // on the way are not kept: their memory goes back to the decoders' pictures as soon as the
        // decoder lets go of them, and the next ones are decoded into it again rather than into
        // fresh pages, each of which the system faults in and clears for the decoder's threads.
        const int64_t keptFrom = playing ? 0 : everyFrom;
        lock.unlock();
        const int64_t packets = decoder.PacketsSent();
        status = decoder.DecodeUntil(frame,
            [this, keptFrom](int64_t number, const AVFrame* picture) {
                const bool kept = number >= keptFrom;
                std::lock_guard<std::mutex> guard(fLock);
                if (kept)
                    Cache(number, picture, PlanNow());
                CountReaderPicture(kept);
                return true;
            },
            everyFrom);
        CountReaderPackets(decoder.PacketsSent() - packets);
        lock.lock();
        fShared.decoders.EndReaderUse();
        if (!fShared.cache.Contains(frame))
            NoteUndeliverable(frame);
    }
    fShared.decoders.ReaderDone();
    fThread.Notify();
    return status;
}

bool DecodeWorker::DecodesBesideWorker(int64_t frame) const
{
    if (!fShared.reader.behind || !fReaderOwn.started || fShared.workerGone)
        return false;
    // The worker's decoding in hand still in frame's group is better stopped: its decoder may
    // be the nearer one.
    const size_t group = fIndex.KeyAtOrBefore(frame);
    const FrameRun& decoding = fShared.workerDecodes;
    if (decoding.last >= 0 && fIndex.KeyAtOrBefore(decoding.first) <= group)
        return false;
    const ReadAheadPlan plan = PlanNow();
    return !plan.runs.empty() && fIndex.KeyAtOrBefore(plan.runs.front().first) > group;
}

bool DecodeWorker::Undeliverable(int64_t frame)
{
    std::lock_guard<std::mutex> lock(fLock);
    return fShared.undeliverable.count(frame) != 0;
}

void DecodeWorker::NoteUndeliverable(int64_t frame)
{
    std::unordered_set<int64_t>& frames = fShared.undeliverable;
    if (frames.size() >= kUndeliverableFrames)
        frames.clear();
    frames.insert(frame);
}

void DecodeWorker::Delivered(int64_t frame, bool shown)
{
    std::lock_guard<std::mutex> lock(fLock);
    fShared.readerConverts = -1;
    fShared.reader.Delivered(frame, shown, ReadAheadClock::now());
    fShared.converted.DropUnwanted(fShared.reader);
    Woken();
}

void DecodeWorker::Moved(int64_t position)
{
    std::lock_guard<std::mutex> lock(fLock);
    fShared.generation++;
    fShared.readerConverts = -1;
    // What the worker decodes now was planned for the old position: it stops at once.
    fShared.decoders.AskWorkerToStop();
    fShared.reader.Moved(position, ReadAheadClock::now());
    fShared.converted.DropUnwanted(fShared.reader);
    Woken();
}

void DecodeWorker::Renegotiated(const PictureConverter& presentation, int shownWidth,
    int shownHeight, int bytesPerRow)
{
    std::lock_guard<std::mutex> lock(fLock);
    fShared.generation++;
    fReaderOwn.converter.CopyPresentation(presentation);
    const size_t convertedBytes = fShared.converted.Renegotiate(presentation, shownWidth,
        shownHeight, bytesPerRow, fBudget);
    fPictures->SetLimit(fBudget - convertedBytes);
    Woken();
}

void DecodeWorker::Cache(int64_t frame, const AVFrame* picture, const ReadAheadPlan& plan)
{
    // The decoders' pictures that the cache does not hold (in the decoders' hands, their
    // references, a reader's), and room for a few spares, come out of the budget first.
    FrameCache& cache = fShared.cache;
    const size_t outside = fPictures->InUse() - std::min(fPictures->InUse(), cache.Bytes());
    const size_t spares = cache.Count() > 0 ? kSparePictures * (cache.Bytes() / cache.Count()) : 0;
    const size_t limit = fPictures->Limit();
    size_t capacity = limit - std::min(limit, outside + spares);
    if (plan.keptPictures != SIZE_MAX && cache.Count() > 0)
        capacity = std::min(capacity, plan.keptPictures * (cache.Bytes() / cache.Count()));
    // The frames the plan wants stay while others can go.
    const FrameCache::Wanted wanted = [&plan](int64_t number) { return plan.Wants(number); };
    cache.SetCapacity(capacity, wanted);
    cache.Insert(frame, picture, wanted);
}

ReadAheadPlan DecodeWorker::PlanNow() const
{
    const FrameCache& cache = fShared.cache;
    return PlanReadAhead(fShared.reader, fIndex.Stream(),
        {cache.Count(), cache.Bytes(), cache.Capacity()}, ReadAheadClock::now());
}

void DecodeWorker::Run()
{
    std::unique_ptr<PictureDecoder> own = fMakeDecoder();
    std::unique_lock<std::mutex> lock(fLock);
    if (!own) {
        fShared.workerGone = true;
        fShared.busy.Set(false);
        return;
    }
    fShared.decoders.WorkerOpened(std::move(own));
    WorkerOwn& mine = fWorkerOwn;
    mine.doneGeneration = fShared.generation;
    mine.presentationGeneration = fShared.converted.FormatGeneration() - 1;
    while (!fThread.StopRequested()) {
        if (fShared.decoders.ReaderWaiting()) {
            fThread.Wait(lock);
            continue;
        }
        if (mine.doneGeneration != fShared.generation || mine.done.size() >= kMaxDoneFrames) {
            mine.done.clear();
            mine.unconvertible.clear();
            mine.doneGeneration = fShared.generation;
        }
        const ReadAheadPlan plan = PlanNow();
        const ReadAheadStep step = NextReadAheadStep(plan,
            [this](int64_t frame) { return fShared.cache.Contains(frame); },
            [this, &mine](int64_t frame) {
                return mine.done.count(frame) != 0 || fShared.undeliverable.count(frame) != 0;
            },
            [this, &mine](int64_t frame) {
                return fShared.reader.WantsConverted(frame, fShared.converted.Frames())
                    && !fShared.converted.Has(frame) && frame != fShared.readerConverts
                    && mine.unconvertible.count(frame) == 0;
            });
        switch (step.kind) {
            case ReadAheadStep::kConvert:
                ConvertAhead(lock, step.frame);
                break;
            case ReadAheadStep::kDecode:
                DecodeAhead(lock, step.frame);
                break;
            case ReadAheadStep::kAroundDone:
                fShared.reader.aroundDone = true;
                break;
            case ReadAheadStep::kWait:
                fShared.busy.Set(plan.changesAt != ReadAheadClock::time_point::max());
                if (plan.changesAt == ReadAheadClock::time_point::max())
                    fThread.Wait(lock);
                else
                    fThread.WaitUntil(lock, plan.changesAt);
                break;
        }
    }
}

void DecodeWorker::ConvertAhead(std::unique_lock<std::mutex>& lock, int64_t frame)
{
    WorkerOwn& mine = fWorkerOwn;
    ConvertedPictures& converted = fShared.converted;
    fShared.busy.Set(true);
    if (mine.presentationGeneration != converted.FormatGeneration()) {
        mine.converter.CopyPresentation(converted.Presentation());
        mine.presentationGeneration = converted.FormatGeneration();
    }
    FramePtr source(av_frame_clone(fShared.cache.Find(frame)));
    BufferPtr picture = converted.NewBuffer();
    const int width = converted.ShownWidth(), height = converted.ShownHeight();
    const int bytesPerRow = converted.BytesPerRow();
    converted.BeginConverting(frame);
    lock.unlock();
    const status_t status = source && picture
        ? mine.converter.Convert(source.get(), picture->data, width, height, bytesPerRow)
        : B_NO_MEMORY;
    source.reset();
    CountWorkerConversion();
    lock.lock();
    converted.EndConverting();
    // A negotiation meanwhile wants another format; a seek may have moved the frames wanted on.
    // A picture still wanted is kept even when the reader now reads in order: its read copies it
    // instead of converting it again.
    if (status != B_OK)
        mine.unconvertible.insert(frame);
    else if (mine.presentationGeneration == converted.FormatGeneration()
        && fShared.reader.WantsConverted(frame, converted.Frames()))
        converted.Keep(frame, std::move(picture));
}

void DecodeWorker::DecodeAhead(std::unique_lock<std::mutex>& lock, int64_t frame)
{
    WorkerOwn& mine = fWorkerOwn;
    fShared.busy.Set(true);
    // Playback behind decodes the frames it shows before frame itself: the decoder nearer them
    // stays the reader's.
    const ReaderModel& reader = fShared.reader;
    const bool readerBeside = reader.behind && fIndex.KeyAtOrBefore(frame)
        > fIndex.KeyAtOrBefore(reader.position);
    PictureDecoder& decoder = fShared.decoders.BeginWorkerDecode(frame,
        readerBeside ? reader.position : -1);
    const uint64_t generation = fShared.generation;
    // Frames the reader consumed unshown while playing are not decoded when no other picture
    // refers to them; around a shown frame every one is (a step back shows them).
    const int64_t everyFrom = PlanNow().around ? 0 : fShared.reader.position;
    fShared.workerDecodes = {std::max(everyFrom, decoder.FirstOutputTo(frame)), frame};
    bool targetOut = false;
    lock.unlock();
    const status_t status = decoder.DecodeUntil(frame,
        [&](int64_t number, const AVFrame* picture) {
            std::lock_guard<std::mutex> guard(fLock);
            if (fThread.StopRequested())
                return false;
            // A picture is exactly its numbered frame whatever the generation, so the one in
            // hand when the reader moved is kept if the new plan wants it (dropping it would
            // make the decoder go back to its keyframe for it); the worker then plans again
            // for the new generation.
            const ReadAheadPlan plan = PlanNow();
            const bool kept = plan.Wants(number);
            if (kept) {
                Cache(number, picture, plan);
                fWorkerProgress.notify_all();
            }
            CountWorkerPicture(kept);
            // A picture the plan did not want is decoded again should a later plan want it:
            // a pause's plan, say, lets go of the frames a playback goes on with.
            if (kept)
                mine.done.insert(number);
            targetOut = targetOut || number == frame;
            return generation == fShared.generation && !fShared.decoders.ReaderWaiting();
        }, everyFrom, &fShared.decoders.WorkerToStop());
    lock.lock();
    fShared.workerDecodes = {0, -1};
    fWorkerProgress.notify_all();
    fShared.decoders.EndWorkerDecode();
    if (status != B_OK && status != B_INTERRUPTED) {
        if (!targetOut && mine.done.count(frame) == 0)
            NoteUndeliverable(frame);
        mine.done.insert(frame);
    }
}

}  // namespace BPrivate
