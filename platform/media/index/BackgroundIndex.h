// Private to the media kit: the packet pass that indexes the streams of a file whose container
// does not list every frame (MPEG-TS and PS, Matroska, AVI, raw streams). It reads the file once,
// in order, on a thread of its own: the start of the file while its opener waits, then, once the
// file is in use, the rest while tracks read what is indexed already, with a second thread that
// asks the disk for the pages ahead of it.
#pragma once

#include <common/FfmpegPointers.h>
#include <index/StreamIndex.h>
#include <common/WorkerThread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace BPrivate {

class AudioPacketScan;
class VideoPacketScan;

// The start of a file indexed before it is ready: its first kStartBytes (a file no larger is
// indexed whole when it opens), and on until every stream has a frame; a stream without a frame
// in kStartMostBytes has none to index.
constexpr int64_t kStartBytes = 16 * 1000 * 1000;
constexpr int64_t kStartMostBytes = 32 * 1000 * 1000;

class BackgroundIndex {
public:
    // A stream to index.
    struct Stream {
        int stream;                           // its number in the demuxer
        std::shared_ptr<StreamIndex> index;   // empty; built by this pass alone
        const AVCodecParameters* parameters;  // as probed; outlives the pass
        AVRational timeBase;
        int64_t startTime;   // timeBase; AV_NOPTS_VALUE unknown
        AVRational frameRate;  // video, as the container states it; {0, 1} unknown
        // Frames (audio: sample frames) the container claims the stream holds; -1 unknown.
        int64_t claimedFrames;
    };

    // context: the demuxer to read, with its packets from the start (as probing left it), of
    // the file at path, fileBytes long. Made on the thread that opens the file.
    BackgroundIndex(InputPtr context, const std::string& path, int64_t fileBytes,
        std::vector<Stream> streams);
    // Ends the pass at once: nothing is read after it returns, and the indexes that were not
    // complete are marked complete as far as they got.
    ~BackgroundIndex();
    BackgroundIndex(const BackgroundIndex&) = delete;
    BackgroundIndex& operator=(const BackgroundIndex&) = delete;

    // Starts the pass and waits until the start of the file is indexed: every index has its
    // status, and the ones that are not complete go on growing. False when no thread could be
    // made (the indexes are left without a status).
    [[nodiscard]] bool Start();
    // The file is in use: the rest is indexed (once the start is). Any thread.
    void Go();

private:
    struct Scan;

    void Run();  // the pass's thread
    // Reads the next packet into packet and hands it to its stream's scan; false at the end of
    // what can be read.
    bool ReadOne(AVPacket* packet);
    bool StartIndexed();
    // The read-ahead's thread, from byte from on: asks the disk for what the demuxer reads next,
    // kReadAheadBytes ahead of it, so that reading overlaps parsing and the pass goes at the
    // slower of the disk's and the demuxer's speed, not at both in turn. A thread of its own,
    // because asking waits while the reads are handed to the disk.
    void RunReadAhead(int64_t from);
    // The pass's thread: the demuxer has read the file up to position.
    void Demuxed(int64_t position);
    void EndStart();
    void UpdateEstimates();
    void FinishAll();
    bool AnyActive() const;

    // Set by the constructor, then the pass's thread's own.
    InputPtr fContext;
    const int64_t fFileBytes;
    int fReadAheadFile;  // the file, for asking its pages ahead; -1 when it cannot be
    int64_t fDemuxedStep = -1;  // the pass's own: the read-ahead step Demuxed last reported
    std::vector<std::unique_ptr<Scan>> fScans;
    std::vector<Scan*> fScanOfStream;  // by the demuxer's stream number; null: not indexed
    const std::thread::id fOpener;  // opened the file; its first ThreadIsIdle calls Go
    std::function<void()> fNotifyComplete;  // may be empty

    // Set by the destructor: the pass ends after the packet in hand.
    std::atomic<bool> fStopping{false};
    // Guards fShared and fThread's request to end.
    std::mutex fLock;
    struct Shared {
        bool startIndexed = false;  // the opener may go on
        bool go = false;            // the rest may be indexed
    } fShared;
    std::condition_variable fStartDone;
    // Guards fDemuxedTo and fReadAhead's request to end.
    std::mutex fReadAheadLock;
    int64_t fDemuxedTo = 0;  // how far the demuxer has read
    // Started and stopped by the pass's thread, around the rest of the file.
    WorkerThread fReadAhead{fReadAheadLock};
    // The last member: its thread has ended before anything else goes.
    WorkerThread fThread;
};

}  // namespace BPrivate
