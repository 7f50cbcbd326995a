// Helpers of the tests of the kit's index units: stream indexes made from plain values, and
// what an index holds read back into plain values, for comparing with a table's.
#pragma once

#include <index/StreamIndex.h>

extern "C" {
#include <libavutil/avutil.h>
}

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

namespace indextest {

using BPrivate::AudioPacketPosition;
using BPrivate::FrameNumbering;
using BPrivate::KeyFrameEntry;
using BPrivate::StreamIndex;

// The picture type a table's letter stands for: I, P or B; anything else for none known.
inline int PictureType(char c)
{
    switch (c) {
        case 'I':
            return AV_PICTURE_TYPE_I;
        case 'P':
            return AV_PICTURE_TYPE_P;
        case 'B':
            return AV_PICTURE_TYPE_B;
        default:
            return AV_PICTURE_TYPE_NONE;
    }
}

// A complete video index of frames presented at framePts (ascending, 12800 ticks a second),
// decoding starting at keyFrames; without times (counted frames), frameCount frames instead.
inline std::shared_ptr<StreamIndex> VideoIndex(const std::vector<int64_t>& framePts,
    AVRational frameRate, const std::vector<int64_t>& keyFrames = {0}, int64_t frameCount = 100,
    bool complete = true)
{
    auto index = std::make_shared<StreamIndex>();
    index->status = B_OK;
    index->timeBase = {1, 12800};
    index->frameRate = frameRate;
    index->numbering = framePts.empty() ? FrameNumbering::kByCount : FrameNumbering::kByTime;
    index->startPts = framePts.empty() ? 0 : framePts.front();
    for (int64_t pts : framePts) {
        EXPECT_TRUE(index->AppendFrame(pts));
    }
    if (framePts.empty()) {
        EXPECT_TRUE(index->AppendFrames(frameCount));
    }
    for (int64_t key : keyFrames) {
        EXPECT_TRUE(index->AppendKey({0, -1, int32_t(key), -1}));
    }
    if (complete)
        index->Finish();
    else
        index->Publish();
    return index;
}

// A complete audio index of frameCount sample frames, its packets placed as given.
inline std::shared_ptr<StreamIndex> AudioIndex(int64_t frameCount, AVRational timeBase,
    const std::vector<AudioPacketPosition>& packets = {})
{
    auto index = std::make_shared<StreamIndex>();
    index->status = B_OK;
    index->audio = true;
    index->timeBase = timeBase;
    for (const AudioPacketPosition& p : packets) {
        EXPECT_TRUE(index->AppendAudioPacket(p));
    }
    index->SetAudioFrames(frameCount);
    index->Finish();
    return index;
}

inline std::vector<int64_t> FramePtsOf(const StreamIndex& index)
{
    std::vector<int64_t> pts;
    for (int64_t frame = 0; frame < index.Frames(); frame++)
        pts.push_back(index.FramePts(frame));
    return pts;
}

// One field of every keyframe.
template <typename Field>
std::vector<int64_t> KeysOf(const StreamIndex& index, Field field)
{
    std::vector<int64_t> values;
    for (size_t key = 0; key < index.KeyCount(); key++)
        values.push_back(int64_t(index.Key(key).*field));
    return values;
}

inline std::vector<int64_t> KeyFramesOf(const StreamIndex& index)
{
    return KeysOf(index, &KeyFrameEntry::frame);
}

inline std::vector<int64_t> KeySeekTsOf(const StreamIndex& index)
{
    return KeysOf(index, &KeyFrameEntry::seekTs);
}

inline std::vector<int64_t> KeyBytePosOf(const StreamIndex& index)
{
    return KeysOf(index, &KeyFrameEntry::bytePos);
}

inline std::vector<int64_t> KeyPacketsOf(const StreamIndex& index)
{
    return KeysOf(index, &KeyFrameEntry::packet);
}

// kByContents: each packet's frame (decoding order).
inline std::vector<int64_t> PacketFramesOf(const StreamIndex& index)
{
    std::vector<int64_t> frames;
    for (int64_t packet = 0; packet < index.PacketCount(); packet++)
        frames.push_back(index.PacketFrame(packet));
    return frames;
}

inline std::vector<uint64_t> PacketContentsOf(const StreamIndex& index)
{
    std::vector<uint64_t> contents;
    for (int64_t packet = 0; packet < index.PacketCount(); packet++)
        contents.push_back(index.PacketContents(packet));
    return contents;
}

inline std::vector<AudioPacketPosition> AudioPacketsOf(const StreamIndex& index)
{
    std::vector<AudioPacketPosition> packets;
    for (size_t packet = 0; packet < index.AudioPacketCount(); packet++)
        packets.push_back(index.AudioPacket(packet));
    return packets;
}

}  // namespace indextest

namespace BPrivate {

// For comparing and printing expected positions.
inline bool operator==(const AudioPacketPosition& a, const AudioPacketPosition& b)
{
    return a.pts == b.pts && a.position == b.position && a.skipped == b.skipped
        && a.samples == b.samples;
}

inline void PrintTo(const AudioPacketPosition& p, std::ostream* os)
{
    *os << "{pts " << p.pts << ", position " << p.position << ", skipped " << p.skipped
        << ", samples " << p.samples << "}";
}

}  // namespace BPrivate
