// Private to the media kit: the video index of a MOV/MP4 stream from the container's own
// index of samples, without reading the stream's packets.
#pragma once

#include <index/MovSampleTables.h>
#include <index/StreamIndex.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <vector>

namespace BPrivate {

// A sample of the demuxer's index of a stream, decoding order, with its presentation time.
struct MovSample {
    int64_t dts;   // stream time base, as the demuxer gives it
    int64_t pts;   // stream time base
    int64_t pos;   // byte position in the file
    int64_t size;  // bytes
    bool key;      // decoding can start here (a sync sample)
    bool discard;  // before the edit list's start: decoded for the frames after it, not shown
};

// The demuxer's samples of stream (every one it lists, with its decoding time, position and
// size), with presentation times from the composition offsets of tables, its track's. False
// when the tables do not describe those samples: another time base, other positions or sizes,
// or decoding times that differ from the demuxer's by more than one constant (edits that
// move parts of the track apart). The times are the demuxer's up to one constant, which
// AlignOnFirstPackets finds.
bool SamplesFromTables(AVStream* stream, const MovSampleTables& tables,
    std::vector<MovSample>* samples);

// Reads the first packets of context (a few dozen of the stream, a few hundred at most in
// all). The first of the stream gives the constant by which the demuxer's presentation times
// differ from those of samples (its own shift of negative composition offsets), which is then
// added to every sample's; each packet read must be the sample of its rank, at its time. The
// context's read position is left where the check stopped.
bool AlignOnFirstPackets(AVFormatContext* context, int stream, std::vector<MovSample>* samples);

// The index of samples (decoding order, presentation times aligned), written complete into
// index (a new one): the frames are the samples not discarded, in presentation order, and
// decoding can start at the frames of sync samples and at frame 0. frameRate: the container's
// ({0, 1} unknown). False, index untouched, when there is no frame or two share a presentation
// time.
bool IndexFromSamples(const std::vector<MovSample>& samples, AVRational timeBase,
    AVRational frameRate, StreamIndex* index);

// Files without sample tables to read (a fragmented file lists its samples in its
// fragments): the index predicted from the demuxer's index alone (every sample's decoding
// time, flags, position and size), written complete into index (a new one). False, index
// untouched, when that does not tell the presentation times: decoding times that step unevenly
// in a stream that reorders its pictures.
bool PredictMovIndex(AVStream* stream, AVRational frameRate, StreamIndex* index);

// Checks PredictMovIndex's index on the first packets of context (as many as
// AlignOnFirstPackets reads): each packet of the stream is presented at a time the index has
// for a frame. The context's read position is left where the check stopped.
bool FirstPacketsAgree(AVFormatContext* context, int stream, const StreamIndex& index);

}  // namespace BPrivate
