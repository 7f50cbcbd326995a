#include <index/BackgroundIndex.h>

#include <index/AudioPacketScan.h>
#include <index/IndexHooks.h>
#include <index/IndexStatistics.h>
#include <index/VideoPacketScan.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace BPrivate {

namespace {

// Packets between two updates of the indexes' estimates.
constexpr int64_t kEstimatePackets = 1024;
// How far ahead of the demuxer the disk is asked for the file's pages, and in what steps.
constexpr int64_t kReadAheadBytes = 128 << 20;
constexpr int64_t kReadAheadStepBytes = 8 << 20;

}  // namespace

struct BackgroundIndex::Scan {
    Stream stream;
    std::unique_ptr<VideoPacketScan> video;  // one of the two
    std::unique_ptr<AudioPacketScan> audio;
    bool active = true;  // still takes packets

    bool Full() const { return video ? video->Full() : audio->Full(); }
    // Frames given so far, whether their numbers are final or not.
    int64_t FramesGiven() const
    {
        return stream.index->AppendedFrames() + (video ? video->Waiting() : 0);
    }
    void Finish()
    {
        if (video)
            video->Finish();
        else
            audio->Finish();
        active = false;
    }
};

BackgroundIndex::BackgroundIndex(InputPtr context, const std::string& path, int64_t fileBytes,
    std::vector<Stream> streams)
    :
    fContext(std::move(context)),
    fFileBytes(fileBytes),
    fReadAheadFile(open(path.c_str(), O_RDONLY | O_CLOEXEC)),
    fScanOfStream(fContext->nb_streams, nullptr),
    fOpener(std::this_thread::get_id()),
    fThread(fLock)
{
    for (Stream& stream : streams) {
        if (stream.stream < 0 || stream.stream >= int(fScanOfStream.size()))
            continue;
        auto scan = std::make_unique<Scan>();
        const AVCodecParameters* par = stream.parameters;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            scan->video = std::make_unique<VideoPacketScan>(
                VideoPacketScan::Stream{stream.timeBase, par->codec_id, par->video_delay,
                    stream.frameRate, fContext->iformat->flags},
                par, stream.index.get());
        } else {
            stream.index->audio = true;
            scan->audio = std::make_unique<AudioPacketScan>(par, stream.timeBase,
                stream.startTime, stream.index.get());
        }
        // A track in use, or a reader that waits, wants the rest indexed. The indexes' tracks are
        // gone before this pass is.
        stream.index->onWanted = [this] { Go(); };
        scan->stream = std::move(stream);
        fScanOfStream[size_t(scan->stream.stream)] = scan.get();
        fScans.push_back(std::move(scan));
    }
    for (unsigned i = 0; i < fContext->nb_streams; i++)
        fContext->streams[i]->discard = fScanOfStream[i] ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const IndexHooks& hooks = CurrentIndexHooks();
    if (hooks.notifierForThisThread)
        fNotifyComplete = hooks.notifierForThisThread();
}

BackgroundIndex::~BackgroundIndex()
{
    StopAwaitingIdle(this);
    fStopping = true;
    fThread.Stop();
    // Whatever waits for more gets what there is.
    for (const std::unique_ptr<Scan>& scan : fScans) {
        if (scan->active)
            scan->stream.index->Finish();
    }
    if (fReadAheadFile >= 0)
        close(fReadAheadFile);
}

bool BackgroundIndex::Start()
{
    AwaitIdle(this, fOpener, [this] { Go(); });
    if (!fThread.Start("MediaIndex", [this] { Run(); })) {
        StopAwaitingIdle(this);
        return false;
    }
    std::unique_lock<std::mutex> lock(fLock);
    fStartDone.wait(lock, [this] { return fShared.startIndexed; });
    return true;
}

void BackgroundIndex::Go()
{
    std::lock_guard<std::mutex> lock(fLock);
    if (fShared.go)
        return;
    fShared.go = true;
    fThread.Notify();
}

bool BackgroundIndex::AnyActive() const
{
    return std::any_of(fScans.begin(), fScans.end(),
        [](const std::unique_ptr<Scan>& scan) { return scan->active; });
}

bool BackgroundIndex::ReadOne(AVPacket* packet)
{
    int result;
    do {
        result = av_read_frame(fContext.get(), packet);
    } while (result == AVERROR(EAGAIN) && !fStopping);
    if (result < 0)
        return false;
    const int s = packet->stream_index;
    Scan* scan = s >= 0 && s < int(fScanOfStream.size()) ? fScanOfStream[size_t(s)] : nullptr;
    if (scan != nullptr && scan->active) {
        if (scan->video)
            scan->video->Add(packet);
        else
            scan->audio->Add(packet);
        // An index that takes no more frames ends where it is.
        if (scan->Full())
            scan->Finish();
    }
    av_packet_unref(packet);
    return AnyActive();
}

bool BackgroundIndex::StartIndexed()
{
    const int64_t read = avio_tell(fContext->pb);
    if (read < kStartBytes)
        return false;
    if (read >= kStartMostBytes)
        return true;
    // Numbered by now however few their packets, so that their frames count.
    for (const std::unique_ptr<Scan>& scan : fScans) {
        if (scan->video)
            scan->video->Decide();
    }
    return std::none_of(fScans.begin(), fScans.end(), [](const std::unique_ptr<Scan>& scan) {
        return scan->active && scan->stream.index->AppendedFrames() == 0;
    });
}

void BackgroundIndex::EndStart()
{
    for (const std::unique_ptr<Scan>& scan : fScans) {
        if (scan->video)
            scan->video->Decide();
        else
            scan->audio->FixStart();
        StreamIndex& index = *scan->stream.index;
        const bool framed = index.AppendedFrames() > 0
            && (scan->video || scan->stream.parameters->sample_rate > 0);
        index.status = framed ? B_OK : B_MEDIA_BAD_FORMAT;
        // A stream without frames by now has none to give.
        if (!framed && scan->active) {
            index.Finish();
            scan->active = false;
        }
    }
    UpdateEstimates();
    {
        std::lock_guard<std::mutex> lock(fLock);
        fShared.startIndexed = true;
    }
    fStartDone.notify_all();
}

void BackgroundIndex::RunReadAhead(int64_t from)
{
    int64_t asked = from;
    std::unique_lock<std::mutex> lock(fReadAheadLock);
    while (!fReadAhead.StopRequested() && asked < fFileBytes) {
        if (asked >= fDemuxedTo + kReadAheadBytes) {
            fReadAhead.Wait(lock);
            continue;
        }
        lock.unlock();
        // Only a hint: the pages come whether it is taken or not.
        (void)posix_fadvise(fReadAheadFile, asked, kReadAheadStepBytes, POSIX_FADV_WILLNEED);
        asked += kReadAheadStepBytes;
        lock.lock();
    }
}

void BackgroundIndex::Demuxed(int64_t position)
{
    const int64_t step = position / kReadAheadStepBytes;
    if (step == fDemuxedStep)
        return;
    fDemuxedStep = step;
    {
        std::lock_guard<std::mutex> lock(fReadAheadLock);
        fDemuxedTo = position;
    }
    fReadAhead.Notify();
}

void BackgroundIndex::UpdateEstimates()
{
    const int64_t read = std::max<int64_t>(1, avio_tell(fContext->pb));
    for (const std::unique_ptr<Scan>& scan : fScans) {
        if (!scan->active)
            continue;
        // The frames so far, in proportion to the file read; the container's claim where it
        // agrees with that within a factor of two (a claim far off costs nothing).
        const int64_t given = scan->FramesGiven();
        const int64_t extrapolated = read >= fFileBytes ? given
                                                        : av_rescale(given, fFileBytes, read);
        const int64_t claimed = scan->stream.claimedFrames;
        const bool plausible = claimed > 0 && claimed / 2 <= extrapolated
            && extrapolated / 2 <= claimed;
        scan->stream.index->SetEstimate(std::max(given, plausible ? claimed : extrapolated));
        scan->stream.index->Publish();
    }
}

void BackgroundIndex::FinishAll()
{
    for (const std::unique_ptr<Scan>& scan : fScans) {
        if (scan->active)
            scan->Finish();
    }
}

void BackgroundIndex::Run()
{
    CountPass(1);
    PacketPtr packet(av_packet_alloc());
    bool more = packet != nullptr;
    while (more && !fStopping && !StartIndexed())
        more = ReadOne(packet.get());
    if (!more && !fStopping)
        FinishAll();
    EndStart();
    bool go = false;
    if (more) {
        std::unique_lock<std::mutex> lock(fLock);
        while (!fShared.go && !fThread.StopRequested())
            fThread.Wait(lock);
        go = fShared.go && !fThread.StopRequested();
    }
    if (go) {
        const int64_t from = avio_tell(fContext->pb);
        {
            std::lock_guard<std::mutex> lock(fReadAheadLock);
            fDemuxedTo = from;
        }
        // Without its thread the pass reads as the demuxer asks, with the system's own
        // read-ahead.
        const bool readingAhead = fReadAheadFile >= 0
            && fReadAhead.Start("IndexReadAhead", [this, from] { RunReadAhead(from); });
        int64_t read = 0;
        while (!fStopping && (more = ReadOne(packet.get()))) {
            if (readingAhead)
                Demuxed(avio_tell(fContext->pb));
            if (++read % kEstimatePackets == 0)
                UpdateEstimates();
        }
        fReadAhead.Stop();
        if (!fStopping) {
            FinishAll();
            if (fNotifyComplete)
                fNotifyComplete();
        }
    }
    CountPass(-1);
}

}  // namespace BPrivate
