#include <decode/PictureDecoder.h>

#include <common/FfmpegError.h>
#include <index/StreamPackets.h>

#include <algorithm>

namespace BPrivate {

namespace {

// A read that needs a frame at most this many frames past the decoder's position decodes
// forward instead of seeking, even across a keyframe.
constexpr int64_t kForwardDecodeFrames = 2;
// What a seek costs, counted in frames decoded, when choosing between two decoders.
constexpr int64_t kRepositionCostFrames = 4;
// Packets a decoder may take without giving a picture beyond two a frame still to come (a
// stream may code a picture in two fields): up to 16 pictures held back for reordering (H.264,
// HEVC) and a margin. A decoder with frame threads holds one more a thread. Decoding that goes
// further without a picture is in damaged data, where the frame asked for will not come out:
// it gives up there rather than decode the rest of the stream for nothing.
constexpr int64_t kPacketsInFlight = 32;

}  // namespace

PictureDecoder::PictureDecoder(std::unique_ptr<StreamDecoder> decoder,
    const AVCodecParameters* parameters, const FrameIndex& index)
    :
    fDecoder(std::move(decoder)),
    fParameters(parameters),
    fIndex(index),
    fFrame(av_frame_alloc()),
    fPositioned(false),
    fOutputsSinceReposition(0),
    fRepositionKey(0),
    fSkippedBefore(0),
    fNext(0),
    fNextPacket(0)
{
    // Streams whose packets lack timestamps get them from the index.
    fDecoder->SetPacketFilter(
        [this](AVPacket* packet) { return StampPacket(fIndex.Stream(), packet, &fNextPacket); });
}

status_t PictureDecoder::OpenCodec(int threads)
{
    if (!fFrame)
        return B_NO_MEMORY;
    return fDecoder->OpenCodec(fParameters, threads);
}

bool PictureDecoder::OnTheWayTo(int64_t frame) const
{
    size_t key = fIndex.KeyAtOrBefore(frame);
    return fPositioned && !fDecoder->Ended() && fNext <= frame && frame >= fSkippedBefore
        && (fNext >= fIndex.KeyFrame(key) || frame - fNext <= kForwardDecodeFrames);
}

int64_t PictureDecoder::CostTo(int64_t frame) const
{
    if (OnTheWayTo(frame))
        return frame - fNext;
    return frame - fIndex.KeyFrame(fIndex.KeyAtOrBefore(frame)) + kRepositionCostFrames;
}

int64_t PictureDecoder::FirstOutputTo(int64_t frame) const
{
    return OnTheWayTo(frame) ? fNext : fIndex.KeyFrame(fIndex.KeyAtOrBefore(frame));
}

status_t PictureDecoder::Reposition(size_t key)
{
    const KeyFrameEntry& entry = fIndex.Key(key);
    fDecoder->Flush();
    int result = -1;
    if (fIndex.Stream().seekByBytes && entry.bytePos >= 0)
        result = fDecoder->SeekToByte(entry.bytePos);
    if (result < 0)
        result = fDecoder->SeekToTimestamp(entry.seekTs, AVSEEK_FLAG_BACKWARD);
    if (result < 0 && key != 0)
        return Reposition(0);
    if (result < 0)
        result = fDecoder->SeekToByte(0);
    fRepositionKey = entry.frame;
    fSkippedBefore = 0;
    fNext = fRepositionKey;
    fNextPacket = entry.packet >= 0 ? entry.packet : 0;
    fPositioned = result >= 0;
    fDecoder->SkipToKeyframe();
    fOutputsSinceReposition = 0;
    return StatusFromAv(result);
}

status_t PictureDecoder::DecodeUntil(int64_t frame, const Keep& keep, int64_t everyFrom,
    const std::atomic<bool>* stop)
{
    // Packets carry their frame's time where frames are numbered by it (the index stamps the
    // others with their decoding rank).
    const bool skips = everyFrom > 0 && everyFrom <= frame && frame < fIndex.Known()
        && fIndex.Stream().numbering == FrameNumbering::kByTime;
    fDecoder->SetInterrupt(stop);
    const status_t status = Decode(frame, keep, skips ? everyFrom : 0);
    fDecoder->SetInterrupt(nullptr);
    fDecoder->SkipUnreferencedBefore(AV_NOPTS_VALUE);
    fDecoder->LimitPacketsWithoutOutput(INT64_MAX);
    return status;
}

status_t PictureDecoder::Decode(int64_t frame, const Keep& keep, int64_t everyFrom)
{
    size_t key = fIndex.KeyAtOrBefore(frame);
    if (!OnTheWayTo(frame)) {
        status_t status = Reposition(key);
        if (status != B_OK)
            return status;
    }
    fDecoder->SkipUnreferencedBefore(
        everyFrom > 0 ? fIndex.Stream().FramePts(everyFrom) : AV_NOPTS_VALUE);
    fSkippedBefore = std::max(fSkippedBefore, everyFrom);
    const int64_t threads = std::max(1, Codec()->thread_count);
    int attempts = 0;
    for (;;) {
        fDecoder->LimitPacketsWithoutOutput(
            2 * std::max<int64_t>(0, frame - fNext + 1) + kPacketsInFlight + threads);
        status_t status = fDecoder->Receive(fFrame.get());
        if (status != B_OK)
            return status;
        int64_t ts = fFrame->pts != AV_NOPTS_VALUE ? fFrame->pts : fFrame->best_effort_timestamp;
        int64_t number = fIndex.IdentifyPicture(ts, fNext);
        if (number == FrameIndex::kBeyondIndexed || number == FrameIndex::kWaitCancelled) {
            // Past the indexed part, the frame asked for was not there (or the track is going
            // away): this picture is lost to the next decode, which repositions.
            av_frame_unref(fFrame.get());
            fPositioned = false;
            return number == FrameIndex::kWaitCancelled ? B_INTERRUPTED : B_MEDIA_BAD_FORMAT;
        }
        // Pictures before the keyframe decoding started at (leading pictures of an open
        // group) may lack their references: never keep them.
        if (number < fRepositionKey || number >= fIndex.Count()) {
            av_frame_unref(fFrame.get());
            continue;
        }
        fOutputsSinceReposition++;
        fNext = number + 1;
        bool more = keep(number, fFrame.get());
        av_frame_unref(fFrame.get());
        if (number == frame)
            return B_OK;
        if (!more)
            return B_INTERRUPTED;
        if (number > frame) {
            // The seek landed after the frame: start at an earlier keyframe.
            if (fOutputsSinceReposition == 1 && key > 0 && attempts < kRepositionAttempts) {
                attempts++;
                key--;
                status = Reposition(key);
                if (status != B_OK)
                    return status;
                fSkippedBefore = everyFrom;
                continue;
            }
            return B_MEDIA_BAD_FORMAT;
        }
    }
}

}  // namespace BPrivate
