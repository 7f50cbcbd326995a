// Private to the media kit: the index of an audio stream whose container does not give its
// length exactly in samples, built from its packets as the demuxer delivers them (demuxing
// only: nothing is decoded).
#pragma once

#include "StreamIndex.h"

#include <vector>

namespace BPrivate {

// Takes a stream's packets one at a time, in demuxing order, and gives the sample position
// of each packet taken so far. Not thread-safe; one thread feeds it and asks for the index.
class AudioPacketScan {
public:
    // parameters: the stream's, which outlive the scan. startTime: the stream's start in
    // timeBase, AV_NOPTS_VALUE when unknown.
    AudioPacketScan(const AVCodecParameters* parameters, AVRational timeBase, int64_t startTime);

    void Add(const AVPacket* packet);

    // The sample frames of the packets taken and where each packet's lie. Status
    // B_MEDIA_BAD_FORMAT when they hold none.
    StreamIndex Index() const;

private:
    struct Packet {
        int64_t pts;              // or its decoding time; AV_NOPTS_VALUE when it has neither
        int64_t exactSamples;     // ExactPacketSamples; 0 when unknown
        int64_t durationSamples;  // from the packet's duration; 0 when unknown
        int64_t skipStart;        // samples the packet's side data says to skip
        int64_t skipEnd;
        bool discard;             // the decoder drops all of it
    };

    const AVCodecParameters* fParameters;
    AVRational fTimeBase;
    int64_t fStartTime;
    std::vector<Packet> fPackets;
};

}  // namespace BPrivate
