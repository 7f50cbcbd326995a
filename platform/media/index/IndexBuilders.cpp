#include <index/IndexBuilders.h>

#include <cstddef>
#include <string_view>

namespace BPrivate {

namespace {

// Containers whose own index serves a kind of stream; the others' streams are indexed by one
// packet pass.
struct ContainerBuilders {
    const char* name;  // one of the names of libavformat's demuxer
    IndexBuilder video;
    IndexBuilder audio;
};

constexpr ContainerBuilders kContainerBuilders[] = {
    // The sample tables list every sample.
    {"mov", IndexBuilder::kMovSamples, IndexBuilder::kAudioDuration},
    {"mp4", IndexBuilder::kMovSamples, IndexBuilder::kAudioDuration},
    // The stream's duration is exact in samples.
    {"wav", IndexBuilder::kPacketScan, IndexBuilder::kAudioDuration},
    {"w64", IndexBuilder::kPacketScan, IndexBuilder::kAudioDuration},
    {"aiff", IndexBuilder::kPacketScan, IndexBuilder::kAudioDuration},
    {"flac", IndexBuilder::kPacketScan, IndexBuilder::kAudioDuration},
};

// Whether name is one of the comma-separated names of names.
bool NamesInclude(std::string_view names, std::string_view name)
{
    for (;;) {
        const size_t comma = names.find(',');
        if (names.substr(0, comma) == name)
            return true;
        if (comma == std::string_view::npos)
            return false;
        names.remove_prefix(comma + 1);
    }
}

}  // namespace

IndexBuilder IndexBuilderFor(const char* formatName, bool audio)
{
    if (formatName == nullptr)
        return IndexBuilder::kPacketScan;
    for (const ContainerBuilders& container : kContainerBuilders) {
        if (NamesInclude(formatName, container.name))
            return audio ? container.audio : container.video;
    }
    return IndexBuilder::kPacketScan;
}

}  // namespace BPrivate
