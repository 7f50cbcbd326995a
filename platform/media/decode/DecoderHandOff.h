// Private to the media kit: a video track's two decoders, one the reader's and one its decode
// worker's, handed between them so that each decodes with the one nearer its frame. Each side
// decodes with the decoder it holds, the lock released; they swap only while neither decodes.
// The worker gives way to the reader: it stops after the picture in hand when the reader asks,
// and goes on beside it when the reader decodes without asking.
// Not thread-safe: the decode worker's lock guards it; the wait takes that lock.
#pragma once

#include <decode/PictureDecoder.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace BPrivate {

class DecoderHandOff {
public:
    explicit DecoderHandOff(std::unique_ptr<PictureDecoder> readerDecoder);
    DecoderHandOff(const DecoderHandOff&) = delete;
    DecoderHandOff& operator=(const DecoderHandOff&) = delete;

    // The reader's side.

    // The reader's decoder, which is not swapped until EndReaderUse.
    PictureDecoder& BeginReaderUse();
    void EndReaderUse() { fReaderDecoding = false; }
    // With the lock held by lock: asks the worker to stop decoding after the picture in hand,
    // and waits until it has. The worker starts no decoding until ReaderDone.
    void WaitForWorkerToGiveWay(std::unique_lock<std::mutex>& lock);
    // After WaitForWorkerToGiveWay: of the two decoders, the one nearer frame becomes the
    // reader's, which it uses until EndReaderUse.
    PictureDecoder& BeginReaderDecode(int64_t frame);
    // Without waiting for the worker, which goes on decoding with its own decoder: the nearer
    // of the two to frame becomes the reader's when the worker does not decode now, and its own
    // stays the reader's otherwise; the reader uses it until EndReaderUse.
    PictureDecoder& BeginReaderDecodeBeside(int64_t frame);
    // The worker may decode again (the caller wakes it).
    void ReaderDone() { fReaderWaiting = false; }

    // With the lock held: the worker's decoding stops before its next packet, its picture in
    // hand or not (a seek made its work stale, or the worker ends).
    void AskWorkerToStop() { fWorkerToStop = true; }

    // The worker's side.

    // The worker's own decoder, opened on its thread; until then the worker has none.
    void WorkerOpened(std::unique_ptr<PictureDecoder> decoder);
    // The reader asked the worker to give way: it is not to decode until woken.
    bool ReaderWaiting() const { return fReaderWaiting; }
    // Of the two decoders, the one nearer frame becomes the worker's (unless the reader uses
    // its own), which it decodes with until EndWorkerDecode. With readerNext, the frame the
    // reader decodes for next beside the worker (-1: none), the two are shared out so that both
    // are as near their frames as can be.
    PictureDecoder& BeginWorkerDecode(int64_t frame, int64_t readerNext = -1);
    // The worker stopped decoding: a reader waiting for it to give way goes on.
    void EndWorkerDecode();
    // Read by the worker's decoding without the lock, before each packet: true when it is to
    // stop (the reader waits for it, a seek made its work stale, or it ends).
    const std::atomic<bool>& WorkerToStop() const { return fWorkerToStop; }

private:
    std::unique_ptr<PictureDecoder> fReaderDecoder;
    std::unique_ptr<PictureDecoder> fWorkerDecoder;  // null until the worker opened it
    bool fReaderWaiting;   // the reader wants the worker to stop decoding
    bool fReaderDecoding;  // the reader is using fReaderDecoder
    bool fWorkerDecoding;  // the worker is decoding with fWorkerDecoder, the lock released
    std::condition_variable fGaveWay;  // the reader waits for fWorkerDecoding to end
    // Set with the lock held; cleared when the worker begins a decode, the lock held; read by
    // the worker's decoding without it.
    std::atomic<bool> fWorkerToStop;
};

}  // namespace BPrivate
