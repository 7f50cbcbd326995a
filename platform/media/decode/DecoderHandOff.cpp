/*
 * Hands two decoders between a reader and a worker by swapping the pointers that own them, so a
 * reference already given out still names the same decoder. Three plain flags, changed under the
 * caller's lock, record who decodes or waits; EndWorkerDecode wakes a waiting reader.
 */
#include <decode/DecoderHandOff.h>

#include <utility>

namespace BPrivate {

DecoderHandOff::DecoderHandOff(std::unique_ptr<PictureDecoder> readerDecoder)
    :
    fReaderDecoder(std::move(readerDecoder)),
    fReaderWaiting(false),
    fReaderDecoding(false),
    fWorkerDecoding(false),
    fWorkerToStop(false)
{
}

PictureDecoder& DecoderHandOff::BeginReaderUse()
{
    fReaderDecoding = true;
    return *fReaderDecoder;
}

void DecoderHandOff::WaitForWorkerToGiveWay(std::unique_lock<std::mutex>& lock)
{
    // Stays set after the wait returns, so the worker cannot begin again before the reader has
    // taken its decoder.
    fReaderWaiting = true;
    fWorkerToStop = true;
    fGaveWay.wait(lock, [this] { return !fWorkerDecoding; });
}

PictureDecoder& DecoderHandOff::BeginReaderDecode(int64_t frame)
{
    if (fWorkerDecoder && fWorkerDecoder->CostTo(frame) < fReaderDecoder->CostTo(frame))
        std::swap(fReaderDecoder, fWorkerDecoder);
    return BeginReaderUse();
}

PictureDecoder& DecoderHandOff::BeginReaderDecodeBeside(int64_t frame)
{
    return fWorkerDecoding ? BeginReaderUse() : BeginReaderDecode(frame);
}

void DecoderHandOff::WorkerOpened(std::unique_ptr<PictureDecoder> decoder)
{
    fWorkerDecoder = std::move(decoder);
}

PictureDecoder& DecoderHandOff::BeginWorkerDecode(int64_t frame, int64_t readerNext)
{
    // The reader's decoder is not looked at while the reader decodes with it.
    if (!fReaderDecoding) {
        // With a reader frame to come, the summed costs decide: if kept is 5 + 2 = 7 and swapped 3
        // + 10 = 13, nothing is swapped, though the reader's decoder is nearer frame.
        int64_t kept = fWorkerDecoder->CostTo(frame), swapped = fReaderDecoder->CostTo(frame);
        if (readerNext >= 0) {
            kept += fReaderDecoder->CostTo(readerNext);
            swapped += fWorkerDecoder->CostTo(readerNext);
        }
        if (swapped < kept)
            std::swap(fReaderDecoder, fWorkerDecoder);
    }
    fWorkerDecoding = true;
    fWorkerToStop = false;
    return *fWorkerDecoder;
}

void DecoderHandOff::EndWorkerDecode()
{
    fWorkerDecoding = false;
    fGaveWay.notify_all();
}

}  // namespace BPrivate
