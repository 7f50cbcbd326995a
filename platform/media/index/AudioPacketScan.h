// Private to the media kit: the index of an audio stream whose container does not give its
// length exactly in samples, built from its packets as the demuxer delivers them (demuxing
// only: nothing is decoded), while tracks read it.
#pragma once

#include <index/StreamIndex.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <optional>

namespace BPrivate {

// Takes a stream's packets one at a time, in demuxing order, and publishes in its index where
// each packet's samples lie, one packet late (a packet's length may be the time to the next).
// A packet without a time, or whose time is not after the last one placed (a damaged stream),
// counts its samples but is not placed. Not thread-safe: one thread feeds it.
class AudioPacketScan {
public:
    // parameters: the stream's, which outlive the scan. startTime: the stream's start in
    // timeBase, AV_NOPTS_VALUE when unknown. index: empty, built by this scan alone until
    // Finish.
    AudioPacketScan(const AVCodecParameters* parameters, AVRational timeBase, int64_t startTime,
        StreamIndex* index);

    void Add(const AVPacket* packet);
    // The index is about to be shared: its start time is what it is now (the first placed
    // packet's, where the stream states none), even if the first packets placed come later.
    void FixStart() { fStartFixed = true; }
    // No packet follows: the last one is placed, and the index is complete.
    void Finish();
    // The index took no more packets (it is full, or memory ran short).
    bool Full() const { return fFull; }

private:
    struct Packet {
        int64_t pts;              // or its decoding time; AV_NOPTS_VALUE when it has neither
        int64_t exactSamples;     // ExactPacketSamples; 0 when unknown
        int64_t durationSamples;  // from the packet's duration; 0 when unknown
        int64_t skipStart;        // samples the packet's side data says to skip
        int64_t skipEnd;
        bool discard;             // the decoder drops all of it
    };

    // Places packet, next (the one after it) known or not.
    void Place(const Packet& packet, const Packet* next);

    const AVCodecParameters* fParameters;
    AVRational fTimeBase;
    int64_t fStartTime;
    StreamIndex* const fIndex;
    std::optional<Packet> fHeld;  // the last packet given, placed when the next one comes
    bool fFirst = true;           // no packet placed or counted yet
    int64_t fPosition = 0;        // sample frames the decoder will have output so far
    bool fPlaced = false;         // a packet was placed
    int64_t fLastPts = 0;         // the last placed packet's time
    bool fFull = false;
    bool fStartFixed = false;
};

}  // namespace BPrivate
