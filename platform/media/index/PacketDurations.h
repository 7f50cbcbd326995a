// Private to the media kit: how many samples an audio packet holds, read from the packet's
// own bitstream where its container's timestamps are too coarse to tell (Matroska's
// milliseconds, Ogg's page granules). Demuxing only: nothing is decoded.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>

namespace BPrivate {

// Block size of a FLAC frame from its header; 0 when the bytes do not start a frame.
int64_t FlacFrameSamples(const uint8_t* data, int size);

// Samples of an Opus packet at 48 kHz, from its table-of-contents byte (and, for code 3, the
// frame count byte); 0 when malformed.
int64_t OpusPacketSamples(const uint8_t* data, int size);

// Sample frames in an audio packet before trimming, where the packet itself tells exactly: a
// fixed frame size of the codec, a FLAC frame header, an Opus table of contents; 0 when only
// its timestamps can.
int64_t ExactPacketSamples(const AVCodecParameters* parameters, const AVPacket* packet);

}  // namespace BPrivate
