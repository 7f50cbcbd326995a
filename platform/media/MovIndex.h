// Private to the media kit: the video index of a MOV/MP4 stream from the container's own
// index of samples, without reading the stream's packets.
#pragma once

#include "StreamIndex.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace BPrivate {

// The index predicted from the demuxer's sample index (every sample's decoding time, flags,
// position and size). frameRate: the container's ({0, 1} unknown). False when the sample
// index does not tell the presentation times: decoding times that step unevenly in a stream
// that reorders its pictures.
bool PredictMovIndex(AVStream* stream, AVRational frameRate, StreamIndex* index);

// Reads the first packets of context (a few dozen of the stream, a few hundred at most in
// all) and checks that each packet of the stream is presented at a time index has for a
// frame. The context's read position is left where the check stopped.
bool FirstPacketsAgree(AVFormatContext* context, int stream, const StreamIndex& index);

}  // namespace BPrivate
