// Private to the media kit: how a stream's frames are numbered, as the kit's index builders
// (the MOV index, the packet scan, numbering by contents) leave it for the tracks to read.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <support/SupportDefs.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace BPrivate {

// Largest video picture DecodedFormat accepts: a side of at most 16384 pixels and at most
// 256 MiB in B_RGB32 (8192 x 8192; 8K UHD fits). The caller allocates a buffer of that size for
// the pictures, so a larger size in a damaged header is refused rather than allocated. The
// decoders the kit runs, probing included, refuse pictures of more pixels as well.
constexpr uint32 kMaxPictureSide = 16384;
constexpr uint64_t kMaxPictureBytes = uint64_t(256) << 20;
constexpr int64_t kMaxPicturePixels = int64_t(kMaxPictureBytes / 4);

// Where the samples the decoder outputs for an audio packet lie in the track.
struct AudioPacketPosition {
    int64_t pts;       // the packet's, stream time base
    int64_t position;  // sample frame of the first sample output for the packet
    int64_t skipped;   // leading samples of the packet the decoder drops (priming)
    int64_t samples;   // samples output for the packet
};

// How a stream's frames are numbered: built once per file and shared by its tracks, which
// read it on any thread without a lock (it is never changed once built).
struct StreamIndex {
    status_t status = B_NO_INIT;
    AVRational timeBase = {1, 1};
    // Presentation time of frame 0, stream time base (audio: of sample frame 0).
    int64_t startPts = 0;
    // Video frames or audio sample frames in the track.
    int64_t frameCount = 0;
    // Video: frames per second as the container states it; {0, 1} when unknown.
    AVRational frameRate = {0, 1};

    // Video: bytes of the stream's largest keyframe packet (an intra picture, for the codecs
    // PictureSizeFitsData bounds); 0 when unknown or no packet is flagged as a keyframe.
    int64_t largestKeyPacketBytes = 0;

    // Video: presentation time of every frame in presentation order (ascending, stream time
    // base). Empty when the stream has no usable timestamps; frames are then counted from the
    // keyframe the decoder started at.
    std::vector<int64_t> framePts;
    // Video: frame numbers of the frames decoding can start at, ascending, beginning with 0.
    std::vector<int64_t> keyFrames;
    // Video, one per keyFrames entry: where to seek to reach it.
    std::vector<int64_t> keySeekTs;   // stream time base, for av_seek_frame with BACKWARD
    std::vector<int64_t> keyBytePos;  // byte position, -1 unknown
    bool seekByBytes = false;         // the container seeks better by byte position

    // Audio: position of each packet, ascending pts. Empty when packet times are exact in
    // samples (the sample position then follows from the time alone).
    std::vector<AudioPacketPosition> audioPackets;

    // Video whose packets do not all carry a presentation time (program streams, raw streams,
    // AVI, sparsely stamped MPEG-TS): the index orders the frames by the pictures' own headers
    // and gives them evenly spaced times in framePts. Each packet read for decoding is
    // recognised by its contents (PacketKey) and stamped with its frame's time, so that every
    // decoded picture is numbered exactly wherever decoding started. Empty otherwise.
    std::vector<uint64_t> packetKeys;  // decoding order
    std::vector<int64_t> packetPts;    // decoding order: the time in framePts of its frame
    std::vector<std::pair<uint64_t, int64_t>> packetsByKey;  // (key, decoding rank), sorted
    std::vector<int64_t> keyPackets;   // one per keyFrames entry: its packet's decoding rank

    // Video: stamps packet with its frame's presentation time (and no decoding time) when the
    // index numbers packets by their contents; *next is the decoding rank expected next and
    // is updated. False for a packet the index does not know (the partial packet a seek may
    // land in), which is not to be decoded. True, and packet untouched, when the index does
    // not number packets by their contents.
    bool StampPacket(AVPacket* packet, int64_t* next) const;
};

// Identifies a packet by its size and a CRC of its first and last bytes: what the demuxer
// delivers again for the same picture after a seek, cheap for large pictures. 0 for a packet
// without data.
uint64_t PacketKey(const AVPacket* packet);

// False when no intra picture of a video stream could fill a picture of width x height: MPEG-1,
// MPEG-2 and MPEG-4 Part 2 code each macroblock of an intra picture in several bits (codes of
// whole bits, no macroblock skipped), so a stream none of whose keyframe packets holds one bit
// per macroblock claims a size it does not have (a damaged sequence or object layer header).
// True where the codec gives no such bound or the keyframe packets are not known.
bool PictureSizeFitsData(const StreamIndex& index, AVCodecID codec, uint32 width, uint32 height);

}  // namespace BPrivate
