// Private to the media kit: the probed file, and how its streams' frames are numbered. Only
// the kit's .cpp files include this header.
#pragma once

#include <common/FfmpegPointers.h>
#include <index/StreamIndex.h>

#include <support/SupportDefs.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace BPrivate {

class BackgroundIndex;

// Bounds on the work of opening a hostile file.
constexpr int64_t kProbeSizeBytes = 5 * 1000 * 1000;
constexpr int64_t kAnalyzeDurationMicroseconds = 5 * 1000 * 1000;

// Opens path with bounded probing work and only the file protocol (format NULL: probe).
int OpenInput(AVFormatContext** context, const std::string& path, const AVInputFormat* format);
// avformat_find_stream_info, its decoders held to kMaxPicturePixels.
int FindStreamInfo(AVFormatContext* context);

// A stream as probing found it, kept apart from the demuxer (which a background pass may be
// reading).
struct ProbedStream {
    CodecParametersPtr parameters;
    AVRational timeBase;
    int64_t startTime;  // timeBase; AV_NOPTS_VALUE unknown
    int64_t duration;   // timeBase; AV_NOPTS_VALUE unknown
    AVRational sampleAspectRatio;
    AVRational frameRate;  // as the container states it; {0, 1} unknown
};

// The probed file. Tracks open their own demuxer on the same path. Not thread-safe: the file's
// calls are made from one thread at a time (tracks may be used from any thread).
class MediaFileBackend {
public:
    explicit MediaFileBackend(const char* path);
    // Ends the background index of the file, if one runs; the tracks are gone by then.
    ~MediaFileBackend();

    status_t InitCheck() const { return fStatus; }
    int32 CountStreams() const;
    const std::string& Path() const { return fPath; }
    const AVInputFormat* InputFormat() const { return fFormat; }
    const ProbedStream* Stream(int index) const;
    // The frame index of a stream, built on first use: from the container's own index where
    // it lists every frame (MOV/MP4's sample tables; audio containers whose length is exact
    // in samples), otherwise by one packet pass that serves every stream that needs one. That
    // pass indexes the start of the file before this returns, and the rest in the background
    // once the file is in use (a frame of a track shown, a read or seek that waits for the
    // index, or the looper that opened the file idle).
    std::shared_ptr<const StreamIndex> IndexFor(int stream);

private:
    // The builders of IndexBuilders.h that read the container's index; fIndexes[stream] stays
    // null where it does not serve.
    void BuildFromAudioDuration(int stream);
    void BuildFromMovSamples(int stream);
    void BuildByScanning();
    void FailUnindexed();

    status_t fStatus;
    std::string fPath;
    int64_t fFileBytes;
    InputPtr fContext;  // null once a background pass reads it
    const AVInputFormat* fFormat;
    bool fContextRead;  // packets were read from fContext since probing
    std::vector<ProbedStream> fStreams;
    // Null until built. Once made, an index is shared with the tracks, which read it on any
    // thread while its builder (a background pass) may still add to it.
    std::vector<std::shared_ptr<const StreamIndex>> fIndexes;
    std::unique_ptr<BackgroundIndex> fBackground;
};

}  // namespace BPrivate
