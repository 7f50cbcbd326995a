// Private to the media kit: how the frames of a file's stream are indexed, chosen by its
// container from one table.
#pragma once

namespace BPrivate {

enum class IndexBuilder {
    // Audio whose container gives the stream's length exactly in samples: the index is that
    // count, made at open.
    kAudioDuration,
    // MOV/MP4 video: from the container's sample tables, or from the demuxer's index of a file
    // without them (fragmented), checked on the first packets (MovIndex.h).
    kMovSamples,
    // One pass over the packets: the start of the file at open, the rest in the background
    // (BackgroundIndex.h). Also where the builders above find the container's index unfit.
    kPacketScan,
};

// The builder for a video or an audio stream of a file whose demuxer is named formatName:
// libavformat's name, a list of the names it goes by separated by commas ("mov,mp4,m4a,...");
// may be null.
IndexBuilder IndexBuilderFor(const char* formatName, bool audio);

}  // namespace BPrivate
