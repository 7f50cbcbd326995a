#include "DecodeWorker.h"

#include "DecodeStatistics.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>

namespace BPrivate {

namespace {

// A pause this long without a read starts the work around the shown frame.
constexpr std::chrono::milliseconds kIdle(100);
// Frames kept decoded after the last one shown while frames are shown in order.
constexpr int64_t kReadAheadFrames = 32;
// Frames after the shown one decoded after a pause.
constexpr int64_t kAroundAfterFrames = 16;
// Shown frames at most this far apart count as playing forward (playback drops some).
constexpr int64_t kForwardGapFrames = 8;
// Share of the cache the worker plans to fill, so that its own pictures do not push out the
// ones it planned: kPlanShareNumerator / kPlanShareDenominator.
constexpr size_t kPlanShareNumerator = 3;
constexpr size_t kPlanShareDenominator = 4;
// Frames the worker remembers as done in one generation before it forgets them all.
constexpr size_t kMaxDoneFrames = 65536;
// The next frames read are kept converted: as many as fit in kConvertedBytes (but at most a
// 1 / kConvertedBudgetShare of the budget), at most kMaxConvertedFrames.
constexpr size_t kConvertedBytes = size_t(192) << 20;  // 192 MiB
constexpr size_t kConvertedBudgetShare = 4;
constexpr int64_t kMaxConvertedFrames = 8;

std::atomic<int64_t> sReaderPictures(0);
std::atomic<int64_t> sWorkerPictures(0);
std::atomic<int64_t> sReaderConversions(0);
std::atomic<int32_t> sBusyWorkers(0);

bool InPlan(int64_t frame, const std::vector<std::pair<int64_t, int64_t>>& plan)
{
    for (const auto& [first, last] : plan) {
        if (frame >= first && frame <= last)
            return true;
    }
    return false;
}

}  // namespace

DecodeStatistics CurrentDecodeStatistics()
{
    return {sReaderPictures.load(), sWorkerPictures.load(), sReaderConversions.load(),
        sBusyWorkers.load()};
}

DecodeWorker::DecodeWorker(std::unique_ptr<PictureDecoder> readerDecoder,
    DecoderMaker makeDecoder, const FrameIndex& index, size_t cacheBytes)
    :
    fIndex(index),
    fMakeDecoder(std::move(makeDecoder)),
    fCache(cacheBytes),
    fBudget(cacheBytes),
    fShownWidth(0),
    fShownHeight(0),
    fBytesPerRow(0),
    fConvertedBytes(0),
    fFormatGeneration(0),
    fConvertedPool(nullptr),
    fConvertedFrames(0),
    fConverting(-1),
    fReaderDecoder(std::move(readerDecoder)),
    fReaderWaiting(false),
    fReaderDecoding(false),
    fWorkerDecoding(false),
    fStarted(false),
    fStop(false),
    fWorkerGone(false),
    fBusy(false),
    fGeneration(0),
    fPosition(0),
    fLastShown(-1),
    fInOrder(false),
    fStepping(false),
    fMovedSinceShown(false),
    fLastActivity(Clock::now()),
    fAroundDone(false)
{
}

DecodeWorker::~DecodeWorker()
{
    {
        std::lock_guard<std::mutex> lock(fLock);
        fStop = true;
        fWake.notify_all();
    }
    if (fThread.joinable())
        fThread.join();
    std::lock_guard<std::mutex> lock(fLock);
    SetBusy(false);
    fCache.Clear();
    fConverted.clear();
    av_buffer_pool_uninit(&fConvertedPool);
}

void DecodeWorker::Start()
{
    std::lock_guard<std::mutex> lock(fLock);
    if (fStarted)
        return;
    fStarted = true;
    try {
        fThread = std::thread(&DecodeWorker::Run, this);
        pthread_setname_np(fThread.native_handle(), "DecodeAhead");
    } catch (const std::system_error&) {
        // No thread: the reader decodes everything itself, as it would without a worker.
        fWorkerGone = true;
    }
}

void DecodeWorker::SetBusy(bool busy)
{
    if (busy == fBusy)
        return;
    fBusy = busy;
    sBusyWorkers += busy ? 1 : -1;
}

void DecodeWorker::Woken()
{
    fLastActivity = Clock::now();
    fAroundDone = false;
    if (fStarted && !fWorkerGone)
        SetBusy(true);
    fWake.notify_all();
}

status_t DecodeWorker::UseReaderDecoder(const std::function<status_t(PictureDecoder&)>& use)
{
    PictureDecoder* decoder;
    {
        std::lock_guard<std::mutex> lock(fLock);
        fReaderDecoding = true;
        decoder = fReaderDecoder.get();
    }
    status_t status = use(*decoder);
    std::lock_guard<std::mutex> lock(fLock);
    fReaderDecoding = false;
    return status;
}

PictureRef DecodeWorker::Find(int64_t frame)
{
    std::lock_guard<std::mutex> lock(fLock);
    AVFrame* picture = fCache.Find(frame);
    return PictureRef(picture != nullptr ? av_frame_clone(picture) : nullptr);
}

bool DecodeWorker::CopyConverted(int64_t frame, uint8_t* destination)
{
    std::unique_lock<std::mutex> lock(fLock);
    fConversionDone.wait(lock, [this, frame] { return fConverting != frame; });
    auto it = fConverted.find(frame);
    if (it == fConverted.end())
        return false;
    BufferRef picture(av_buffer_ref(it->second.get()));
    if (!picture)
        return false;
    const size_t bytes = fConvertedBytes;
    lock.unlock();
    std::memcpy(destination, picture->data, bytes);
    return true;
}

status_t DecodeWorker::ConvertForReader(const AVFrame* picture, uint8_t* destination)
{
    int width, height, bytesPerRow;
    {
        std::lock_guard<std::mutex> lock(fLock);
        width = fShownWidth;
        height = fShownHeight;
        bytesPerRow = fBytesPerRow;
    }
    sReaderConversions++;
    return fReaderConverter.Convert(picture, destination, width, height, bytesPerRow);
}

status_t DecodeWorker::DecodeForReader(int64_t frame)
{
    std::unique_lock<std::mutex> lock(fLock);
    // The worker stops after the picture it is on.
    fReaderWaiting = true;
    fGaveWay.wait(lock, [this] { return !fWorkerDecoding; });
    status_t status = B_OK;
    if (!fCache.Contains(frame)) {
        if (fWorkerDecoder && fWorkerDecoder->CostTo(frame) < fReaderDecoder->CostTo(frame))
            std::swap(fReaderDecoder, fWorkerDecoder);
        PictureDecoder* decoder = fReaderDecoder.get();
        fReaderDecoding = true;
        lock.unlock();
        status = decoder->DecodeUntil(frame, [this](int64_t number, const AVFrame* picture) {
            std::lock_guard<std::mutex> guard(fLock);
            fCache.Insert(number, picture);
            sReaderPictures++;
            return true;
        });
        lock.lock();
        fReaderDecoding = false;
    }
    fReaderWaiting = false;
    fWake.notify_all();
    return status;
}

bool DecodeWorker::WantsConverted(int64_t frame) const
{
    // After a seek the reader usually consumes frames unshown up to the one it shows (a step
    // goes to the keyframe first): until it shows one, the frames after the last one shown
    // stay wanted, as a step forward shows them.
    const int64_t first = fMovedSinceShown ? fLastShown + 1 : fPosition;
    return frame >= first && frame - first < fConvertedFrames;
}

void DecodeWorker::DropUnwantedConverted()
{
    for (auto it = fConverted.begin(); it != fConverted.end();)
        it = WantsConverted(it->first) ? std::next(it) : fConverted.erase(it);
}

void DecodeWorker::Delivered(int64_t frame, bool shown)
{
    std::lock_guard<std::mutex> lock(fLock);
    fPosition = frame + 1;
    if (shown) {
        fInOrder = fLastShown >= 0 && frame > fLastShown
            && frame - fLastShown <= kForwardGapFrames;
        fStepping = fMovedSinceShown;
        fMovedSinceShown = false;
        fLastShown = frame;
    }
    DropUnwantedConverted();
    Woken();
}

void DecodeWorker::Moved(int64_t position)
{
    std::lock_guard<std::mutex> lock(fLock);
    fGeneration++;
    fPosition = position;
    fMovedSinceShown = true;
    DropUnwantedConverted();
    Woken();
}

void DecodeWorker::Renegotiated(const PictureConverter& presentation, int shownWidth,
    int shownHeight, int bytesPerRow)
{
    std::lock_guard<std::mutex> lock(fLock);
    fGeneration++;
    fFormatGeneration++;
    fPresentation.CopyPresentation(presentation);
    fReaderConverter.CopyPresentation(presentation);
    fShownWidth = shownWidth;
    fShownHeight = shownHeight;
    fBytesPerRow = bytesPerRow;
    fConvertedBytes = size_t(bytesPerRow) * size_t(shownHeight);
    fConverted.clear();
    av_buffer_pool_uninit(&fConvertedPool);
    fConvertedFrames = 0;
    if (fConvertedBytes > 0)
        fConvertedPool = av_buffer_pool_init(fConvertedBytes, nullptr);
    if (fConvertedPool != nullptr) {
        fConvertedFrames = std::min<int64_t>(kMaxConvertedFrames,
            int64_t(std::min(kConvertedBytes, fBudget / kConvertedBudgetShare) / fConvertedBytes));
    }
    fCache.SetCapacity(fBudget - size_t(fConvertedFrames) * fConvertedBytes);
    Woken();
}

std::vector<DecodeWorker::Segment> DecodeWorker::AroundPlan(int64_t frame, int64_t after) const
{
    const int64_t count = fIndex.Count();
    // As many pictures as fit in the planned share of the cache, by the pictures cached.
    int64_t budget = count;
    if (fCache.Count() > 0) {
        size_t average = std::max<size_t>(1, fCache.Bytes() / fCache.Count());
        budget = std::max<int64_t>(1,
            int64_t(fCache.Capacity() / kPlanShareDenominator * kPlanShareNumerator / average));
    }
    size_t keyIndex = fIndex.KeyAtOrBefore(frame);
    int64_t key = fIndex.KeyFrame(keyIndex);
    int64_t last = std::min(count - 1, frame + after);
    std::vector<Segment> plan;
    plan.emplace_back(std::max(key, last - budget + 1), last);
    int64_t left = budget - (last - plan.back().first + 1);
    if (keyIndex > 0 && left > 0 && plan.back().first == key)
        plan.emplace_back(std::max(fIndex.KeyFrame(keyIndex - 1), key - left), key - 1);
    return plan;
}

std::vector<DecodeWorker::Segment> DecodeWorker::Plan(Clock::time_point now,
    Clock::time_point* wakeAt, bool* around) const
{
    *wakeAt = Clock::time_point::max();
    *around = false;
    const int64_t count = fIndex.Count();
    if (count <= 0)
        return {};
    // Stepping, or a pause in playback: the frames around the one on screen.
    const Clock::time_point pauseEnds = fLastActivity + kIdle;
    if (fStepping || now >= pauseEnds) {
        if (fAroundDone)
            return {};
        *around = true;
        return AroundPlan(std::clamp<int64_t>(fPosition - 1, 0, count - 1), kAroundAfterFrames);
    }
    *wakeAt = pauseEnds;
    if (fInOrder && fLastShown >= 0 && fLastShown + 1 < count)
        return {{fLastShown + 1, std::min(count - 1, fLastShown + kReadAheadFrames)}};
    return {};
}

void DecodeWorker::Run()
{
    std::unique_ptr<PictureDecoder> own = fMakeDecoder();
    std::unique_lock<std::mutex> lock(fLock);
    if (!own) {
        fWorkerGone = true;
        SetBusy(false);
        return;
    }
    fWorkerDecoder = std::move(own);
    // Frames produced (or given up) in doneGeneration: not decoded again for it, even when
    // the cache has let them go.
    std::unordered_set<int64_t> done;
    // Frames whose conversion failed in doneGeneration: not tried again for it.
    std::unordered_set<int64_t> unconvertible;
    uint64_t doneGeneration = fGeneration;
    uint64_t presentationGeneration = fFormatGeneration - 1;  // fWorkerConverter's
    while (!fStop) {
        if (fReaderWaiting) {
            fWake.wait(lock);
            continue;
        }
        if (doneGeneration != fGeneration || done.size() >= kMaxDoneFrames) {
            done.clear();
            unconvertible.clear();
            doneGeneration = fGeneration;
        }
        Clock::time_point wakeAt;
        bool around;
        std::vector<Segment> plan = Plan(Clock::now(), &wakeAt, &around);
        // The first frame of the plan not decoded yet, or decoded but wanted converted and not.
        int64_t target = -1;
        bool convert = false;
        for (const auto& [first, last] : plan) {
            for (int64_t frame = first; frame <= last && target < 0; frame++) {
                if (!fCache.Contains(frame)) {
                    if (done.count(frame) == 0)
                        target = frame;
                } else if (WantsConverted(frame) && fConverted.count(frame) == 0
                    && unconvertible.count(frame) == 0) {
                    target = frame;
                    convert = true;
                }
            }
            if (target >= 0)
                break;
        }
        if (convert) {
            SetBusy(true);
            if (presentationGeneration != fFormatGeneration) {
                fWorkerConverter.CopyPresentation(fPresentation);
                presentationGeneration = fFormatGeneration;
            }
            PictureRef source(av_frame_clone(fCache.Find(target)));
            BufferRef converted(av_buffer_pool_get(fConvertedPool));
            const int width = fShownWidth, height = fShownHeight, bytesPerRow = fBytesPerRow;
            fConverting = target;
            lock.unlock();
            status_t status = source && converted
                ? fWorkerConverter.Convert(source.get(), converted->data, width, height,
                    bytesPerRow)
                : B_NO_MEMORY;
            source.reset();
            lock.lock();
            fConverting = -1;
            fConversionDone.notify_all();
            // A negotiation meanwhile wants another format; a seek may have moved the frames
            // wanted on.
            if (status != B_OK)
                unconvertible.insert(target);
            else if (presentationGeneration == fFormatGeneration && WantsConverted(target))
                fConverted[target] = std::move(converted);
            continue;
        }
        if (target < 0) {
            if (around) {
                fAroundDone = true;
                continue;
            }
            SetBusy(wakeAt != Clock::time_point::max());
            if (wakeAt == Clock::time_point::max())
                fWake.wait(lock);
            else
                fWake.wait_until(lock, wakeAt);
            continue;
        }
        SetBusy(true);
        if (!fReaderDecoding && fReaderDecoder->CostTo(target) < fWorkerDecoder->CostTo(target))
            std::swap(fReaderDecoder, fWorkerDecoder);
        PictureDecoder* decoder = fWorkerDecoder.get();
        const uint64_t generation = fGeneration;
        fWorkerDecoding = true;
        lock.unlock();
        status_t status = decoder->DecodeUntil(target,
            [&](int64_t number, const AVFrame* picture) {
                std::lock_guard<std::mutex> guard(fLock);
                if (fStop)
                    return false;
                // A picture is exactly its numbered frame whatever the generation, so the one
                // in hand when the reader moved is kept if the new plan wants it (dropping it
                // would make the decoder go back to its keyframe for it); the worker then
                // plans again for the new generation.
                Clock::time_point unused;
                bool aroundNow;
                if (InPlan(number, Plan(Clock::now(), &unused, &aroundNow))) {
                    fCache.Insert(number, picture);
                    sWorkerPictures++;
                }
                done.insert(number);
                return generation == fGeneration && !fReaderWaiting;
            });
        lock.lock();
        fWorkerDecoding = false;
        fGaveWay.notify_all();
        if (status != B_OK && status != B_INTERRUPTED)
            done.insert(target);
    }
}

}  // namespace BPrivate
