// Private to the media kit: the probed file, and how its streams' frames are numbered. Only
// the kit's .cpp files include this header.
#pragma once

#include "FfmpegPointers.h"
#include "StreamIndex.h"

#include <support/SupportDefs.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace BPrivate {

// Bounds on the work of opening a hostile file.
constexpr int64_t kProbeSizeBytes = 5 * 1000 * 1000;
constexpr int64_t kAnalyzeDurationMicroseconds = 5 * 1000 * 1000;

// Opens path with bounded probing work and only the file protocol (format NULL: probe).
int OpenInput(AVFormatContext** context, const std::string& path, const AVInputFormat* format);
// avformat_find_stream_info, its decoders held to kMaxPicturePixels.
int FindStreamInfo(AVFormatContext* context);

// The probed file. Tracks open their own demuxer on the same path.
class MediaFileBackend {
public:
    explicit MediaFileBackend(const char* path);

    status_t InitCheck() const { return fStatus; }
    int32 CountStreams() const;
    const std::string& Path() const { return fPath; }
    const AVInputFormat* InputFormat() const;
    const AVStream* Stream(int index) const;
    // The frame index of a stream, built on first use: from the container's own index where
    // it lists every frame (MOV/MP4's sample tables; audio containers whose length is exact
    // in samples), otherwise by one packet pass that serves every stream that needs one.
    std::shared_ptr<const StreamIndex> IndexFor(int stream);

private:
    void BuildFromContainerIndex(int stream);
    void BuildByScanning();

    status_t fStatus;
    std::string fPath;
    InputPtr fContext;
    bool fContextRead;  // packets were read from fContext since probing
    // Null until built; immutable once built, as tracks on other threads read them.
    std::vector<std::shared_ptr<const StreamIndex>> fIndexes;
};

}  // namespace BPrivate
