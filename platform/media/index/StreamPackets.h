// Private to the media kit: the stream index and FFmpeg's packets: what identifies a packet,
// the decoding rank a packet read for decoding is stamped with, and the bound the keyframe
// packets read set on a picture's size.
#pragma once

#include <index/StreamIndex.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>

namespace BPrivate {

// Identifies a packet by its size and a CRC of its first and last bytes: what the demuxer
// delivers again for the same picture after a seek, cheap for large pictures. 0 for a packet
// without data.
uint64_t PacketKey(const AVPacket* packet);

// False when no intra picture of a video stream could fill a picture of width x height: MPEG-1,
// MPEG-2 and MPEG-4 Part 2 code each macroblock of an intra picture in several bits (codes of
// whole bits, no macroblock skipped), so a stream none of whose keyframe packets holds that many
// bits per macroblock (19 for MPEG-1 and MPEG-2, six for MPEG-4 Part 2) claims a size it does
// not have (a damaged sequence or object layer header). True where the codec gives no such
// bound or the keyframe packets are not known.
bool PictureSizeFitsData(const StreamIndex& index, AVCodecID codec, uint32 width, uint32 height);
// Whether bytes could hold an intra picture of width x height at the bits a macroblock that
// PictureSizeFitsData asks; true for the codecs it gives no bound.
bool IntraPictureFits(AVCodecID codec, uint64_t bytes, uint64_t width, uint64_t height);

// Video: stamps packet with its decoding rank as its presentation time (and no decoding time)
// when index numbers packets by their contents; *next is the decoding rank expected next and is
// updated. False for a packet the index does not know (the partial packet a seek may land in,
// or one the builder has not read yet), which is not to be decoded. True, and packet untouched,
// for the other numberings. Any thread, as the index's readers.
bool StampPacket(const StreamIndex& index, AVPacket* packet, int64_t* next);

}  // namespace BPrivate
