// The choice of how a stream's frames are indexed, by container and stream kind, on the names
// libavformat's demuxers go by.
#include <index/IndexBuilders.h>

#include <gtest/gtest.h>

using BPrivate::IndexBuilder;
using BPrivate::IndexBuilderFor;

namespace {

struct BuilderCase {
    const char* formatName;  // as the demuxer names itself
    IndexBuilder video;
    IndexBuilder audio;
};

TEST(IndexBuilderTest, ContainerChoosesTheBuilderOfEachKindOfStream)
{
    const BuilderCase cases[] = {
        {"mov,mp4,m4a,3gp,3g2,mj2", IndexBuilder::kMovSamples, IndexBuilder::kAudioDuration},
        {"mp4", IndexBuilder::kMovSamples, IndexBuilder::kAudioDuration},
        {"wav", IndexBuilder::kPacketScan, IndexBuilder::kAudioDuration},
        {"w64", IndexBuilder::kPacketScan, IndexBuilder::kAudioDuration},
        {"aiff", IndexBuilder::kPacketScan, IndexBuilder::kAudioDuration},
        {"flac", IndexBuilder::kPacketScan, IndexBuilder::kAudioDuration},
        {"matroska,webm", IndexBuilder::kPacketScan, IndexBuilder::kPacketScan},
        {"mpegts", IndexBuilder::kPacketScan, IndexBuilder::kPacketScan},
        {"avi", IndexBuilder::kPacketScan, IndexBuilder::kPacketScan},
        {"h264", IndexBuilder::kPacketScan, IndexBuilder::kPacketScan},
        {"mp3", IndexBuilder::kPacketScan, IndexBuilder::kPacketScan},
        {"ogg", IndexBuilder::kPacketScan, IndexBuilder::kPacketScan},
        // A name is matched whole, not as the start or end of another.
        {"movie,mp4x", IndexBuilder::kPacketScan, IndexBuilder::kPacketScan},
        {"amov,xwav", IndexBuilder::kPacketScan, IndexBuilder::kPacketScan},
        {"", IndexBuilder::kPacketScan, IndexBuilder::kPacketScan},
        {",", IndexBuilder::kPacketScan, IndexBuilder::kPacketScan},
        {nullptr, IndexBuilder::kPacketScan, IndexBuilder::kPacketScan},
    };
    for (const BuilderCase& c : cases) {
        SCOPED_TRACE(c.formatName != nullptr ? c.formatName : "(no name)");
        EXPECT_EQ(IndexBuilderFor(c.formatName, false), c.video);
        EXPECT_EQ(IndexBuilderFor(c.formatName, true), c.audio);
    }
}

}  // namespace
