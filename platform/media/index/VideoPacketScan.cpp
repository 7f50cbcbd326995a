#include <index/VideoPacketScan.h>

#include <common/TimeUnits.h>
#include <index/StreamPackets.h>

#include <algorithm>

namespace BPrivate {

VideoPacketScan::VideoPacketScan(const Stream& stream, const AVCodecParameters* parameters,
    StreamIndex* index)
    :
    fStream(stream),
    fIndex(index),
    fWindow(std::max<int64_t>(kMaxReorderPictures, stream.videoDelay)),
    fHeaders(parameters)
{
    fIndex->timeBase = stream.timeBase;
    fIndex->frameRate = stream.frameRate;
}

void VideoPacketScan::Add(const AVPacket* packet)
{
    if ((packet->flags & AV_PKT_FLAG_DISCARD) || fFull)
        return;
    VideoPacket p{packet->pts, packet->dts, packet->pos, (packet->flags & AV_PKT_FLAG_KEY) != 0,
        0, AV_PICTURE_TYPE_NONE, 0, false};
    if (ReadsContents()) {
        p.contents = PacketKey(packet);
        fHeaders.Read(packet, &p);
    }
    Add(p, packet->size);
}

bool VideoPacketScan::ReadsContents() const
{
    // Only where they may number the frames.
    if (fDecided)
        return fIndex->numbering == FrameNumbering::kByContents;
    return ShowsBPicturesAtOnce(fStream.codec) || HasPictureOrderCount(fStream.codec);
}

void VideoPacketScan::Add(const VideoPacket& packet, int64_t bytes)
{
    if (fFull)
        return;
    VideoPacket p = packet;
    if (p.pts == AV_NOPTS_VALUE && fStream.videoDelay == 0)
        p.pts = p.dts;
    if (p.key)
        fIndex->NoteKeyPacketBytes(bytes);
    if (fDecided) {
        Take(p);
        return;
    }
    fFirst.push_back(p);
    if (fFirst.size() >= kNumberingPackets)
        Decide();
}

void VideoPacketScan::Decide()
{
    if (fDecided)
        return;
    fDecided = true;
    const bool timed = std::all_of(fFirst.begin(), fFirst.end(),
        [](const VideoPacket& p) { return p.pts != AV_NOPTS_VALUE; });
    const bool headersTell = (ShowsBPicturesAtOnce(fStream.codec)
                                 || HasPictureOrderCount(fStream.codec))
        && std::none_of(fFirst.begin(), fFirst.end(),
            [](const VideoPacket& p) { return p.pictureType == AV_PICTURE_TYPE_NONE; });
    const bool byteSeeks = (fStream.formatFlags & AVFMT_TS_DISCONT)
        && !(fStream.formatFlags & AVFMT_NO_BYTE_SEEK);
    if (timed || fFirst.empty()) {
        fIndex->numbering = FrameNumbering::kByTime;
        fIndex->seekByBytes = byteSeeks;
    } else if (headersTell) {
        fIndex->numbering = FrameNumbering::kByContents;
        // Keyframes without a time are reached by their byte position; so is the start of a
        // stream whose first packets hold no keyframe and no time (a seek by time there reads
        // the whole stream looking for one).
        const auto timed = [](const VideoPacket& p) {
            return p.dts != AV_NOPTS_VALUE || p.pts != AV_NOPTS_VALUE;
        };
        const bool keyTimes = std::any_of(fFirst.begin(), fFirst.end(), timed)
            && std::all_of(fFirst.begin(), fFirst.end(),
                [&timed](const VideoPacket& p) { return !p.key || timed(p); });
        fIndex->seekByBytes = ((fStream.formatFlags & AVFMT_TS_DISCONT) || !keyTimes)
            && !(fStream.formatFlags & AVFMT_NO_BYTE_SEEK);
        // The rate, from the order the first packets are shown in, before any frame has a time.
        std::vector<int64_t> shown;
        PictureOrder first(fStream.codec, fWindow, [&shown](int64_t picture) {
            shown.push_back(picture);
        });
        for (const VideoPacket& p : fFirst)
            first.Add(p);
        MeasureRate(shown);
        fOrder = std::make_unique<PictureOrder>(fStream.codec, fWindow,
            [this](int64_t picture) { Numbered(picture); });
    } else {
        fIndex->numbering = FrameNumbering::kByCount;
        fIndex->seekByBytes = byteSeeks;
    }
    std::vector<VideoPacket> first;
    first.swap(fFirst);
    for (const VideoPacket& p : first)
        Take(p);
}

void VideoPacketScan::MeasureRate(const std::vector<int64_t>& shown)
{
    // The frames that do carry a time give the rate, where their times ascend with their
    // numbers: a rate probing guessed from sparse times can be a fraction of it.
    int64_t first = -1, last = -1;
    bool ascending = true;
    for (size_t r = 0; r < shown.size() && ascending; r++) {
        const int64_t pts = fFirst[size_t(shown[r])].pts;
        if (pts == AV_NOPTS_VALUE)
            continue;
        ascending = last < 0 || pts > fFirst[size_t(shown[size_t(last)])].pts;
        if (first < 0)
            first = int64_t(r);
        last = int64_t(r);
    }
    const AVRational timeBase = fStream.timeBase;
    int64_t ticks = 0, frames = 0, span = 0;
    if (ascending && first >= 0 && last > first
        && !__builtin_sub_overflow(fFirst[size_t(shown[size_t(last)])].pts,
            fFirst[size_t(shown[size_t(first)])].pts, &span)
        && !__builtin_mul_overflow(span, int64_t(timeBase.num), &ticks)
        && !__builtin_mul_overflow(last - first, int64_t(timeBase.den), &frames)) {
        AVRational measured;
        if (av_reduce(&measured.num, &measured.den, frames, ticks, INT32_MAX)
            && measured.num > 0 && measured.den > 0)
            fIndex->frameRate = measured;
    }
    // Evenly spaced at that rate (any rate will do where it is unknown).
    const AVRational rate = fIndex->frameRate.num > 0 ? fIndex->frameRate : AVRational{25, 1};
    fIndex->framePeriod = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), timeBase));
}

void VideoPacketScan::Take(const VideoPacket& packet)
{
    switch (fIndex->numbering) {
        case FrameNumbering::kByTime:
            TakeTimed(packet);
            break;
        case FrameNumbering::kByContents:
            if (fFull || !fIndex->AppendPacket(packet.contents)) {
                fFull = true;
                return;
            }
            fUnnumbered.push_back({packet, false});
            fOrder->Add(packet);
            break;
        case FrameNumbering::kByCount: {
            const int64_t frame = fIndex->AppendedFrames();
            if (!fIndex->AppendFrames(1)) {
                fFull = true;
                return;
            }
            if (packet.key || frame == 0)
                AddKey(packet, frame, -1);
            break;
        }
    }
    fIndex->Publish();
}

void VideoPacketScan::TakeTimed(const VideoPacket& packet)
{
    if (packet.pts == AV_NOPTS_VALUE)
        return;
    // Too late: frames presented after it have their numbers (or the same picture again).
    if (fIndex->AppendedFrames() > 0 && packet.pts <= fLastPts)
        return;
    auto at = std::lower_bound(fPending.begin(), fPending.end(), packet.pts,
        [](const VideoPacket& p, int64_t pts) { return p.pts < pts; });
    if (at != fPending.end() && at->pts == packet.pts) {
        // Pictures are told apart by their timestamps once decoded, so pictures that share one
        // (a damaged stream repeats them) count as one frame, a keyframe if any of them is: a
        // frame that no decoded picture can be taken for would be decoded for again on every
        // read, and never delivered.
        if (packet.key && !at->key)
            *at = packet;
        return;
    }
    fPending.insert(at, packet);
    // No codec shows a picture after more than fWindow pictures decoded after it.
    while (int64_t(fPending.size()) > fWindow && !fFull) {
        PublishTimed(fPending.front());
        fPending.erase(fPending.begin());
    }
}

void VideoPacketScan::PublishTimed(const VideoPacket& packet)
{
    const int64_t frame = fIndex->AppendedFrames();
    if (!fIndex->AppendFrame(packet.pts)) {
        fFull = true;
        return;
    }
    if (frame == 0)
        fIndex->startPts = packet.pts;
    fLastPts = packet.pts;
    if (packet.key || frame == 0)
        AddKey(packet, frame, -1);
}

void VideoPacketScan::Numbered(int64_t packet)
{
    Given& given = fUnnumbered[size_t(packet - fFirstUnnumbered)];
    const VideoPacket& p = given.packet;
    const int64_t frame = fIndex->AppendedFrames();
    if (!fIndex->AppendFrames(1)) {
        fFull = true;
        return;
    }
    // Where frame 0 is no keyframe, decoding from the start of the file reaches it.
    if (frame == 0 && !p.key) {
        const VideoPacket& start = fUnnumbered.front().packet;
        const int64_t ts = start.dts != AV_NOPTS_VALUE ? start.dts : start.pts;
        if (!fIndex->AppendKey({ts != AV_NOPTS_VALUE ? ts : 0, 0, 0, int32_t(fFirstUnnumbered)}))
            fFull = true;
    }
    if (p.key)
        AddKey(p, frame, packet);
    fIndex->RankPacket(packet, frame);
    // The packets up to the first whose frame is not final are forgotten.
    given.numbered = true;
    while (!fUnnumbered.empty() && fUnnumbered.front().numbered) {
        fUnnumbered.pop_front();
        fFirstUnnumbered++;
    }
}

void VideoPacketScan::AddKey(const VideoPacket& packet, int64_t frame, int64_t rank)
{
    // Seek by presentation time where frames are numbered by it, else by decoding time (by
    // contents: by presentation time where the packet has no decoding time).
    int64_t ts = packet.dts;
    if (fIndex->numbering == FrameNumbering::kByTime
        || (fIndex->numbering == FrameNumbering::kByContents && ts == AV_NOPTS_VALUE))
        ts = packet.pts;
    if (!fIndex->AppendKey({ts != AV_NOPTS_VALUE ? ts : 0, packet.pos, int32_t(frame),
            int32_t(rank)}))
        fFull = true;
}

void VideoPacketScan::Finish()
{
    Decide();
    for (const VideoPacket& p : fPending) {
        if (fFull)
            break;
        PublishTimed(p);
    }
    fPending.clear();
    if (fOrder)
        fOrder->Finish();
    fIndex->Finish();
}

int64_t VideoPacketScan::Waiting() const
{
    if (!fDecided)
        return int64_t(fFirst.size());
    if (fOrder)
        return fOrder->Waiting();
    return int64_t(fPending.size());
}

}  // namespace BPrivate
