// The MP4/MOV sample table reader on hand-made byte strings: well-formed files of each table
// variant, and truncated and hostile ones, which are refused.
#include <index/MovSampleTables.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using BPrivate::ByteSource;
using BPrivate::MovSampleCursor;
using BPrivate::MovSampleTables;
using BPrivate::MovTableSample;
using BPrivate::ReadMovSampleTables;

namespace {

// Bytes in memory, counting what is read.
class MemoryBytes final : public ByteSource {
public:
    explicit MemoryBytes(std::string bytes) : fBytes(std::move(bytes)) {}

    uint64_t Size() const override { return fBytes.size(); }
    bool Read(uint64_t offset, void* into, size_t size) override
    {
        // The offset is checked first so that the subtraction cannot wrap; a test of offset + size
        // could wrap for a huge offset and let the read through.
        if (offset > fBytes.size() || size > fBytes.size() - offset)
            return false;
        std::memcpy(into, fBytes.data() + offset, size);
        fRead += size;
        return true;
    }
    uint64_t BytesRead() const { return fRead; }

private:
    std::string fBytes;
    uint64_t fRead = 0;
};

std::string U32(uint32_t v)
{
    // Box fields are big-endian: U32(512) gives 00 00 02 00. The braces list four characters, so
    // zero bytes stay in the string instead of ending it.
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string U64(uint64_t v)
{
    return U32(uint32_t(v >> 32)) + U32(uint32_t(v));
}

std::string Box(const char* type, const std::string& payload)
{
    // The size counts the 8 header bytes too, so Box("ftyp", "isom") states 12. The type is
    // appended up to its terminating zero and must have four characters, or everything behind it
    // shifts.
    return U32(uint32_t(8 + payload.size())) + type + payload;
}

// A box whose size is written in the 64-bit field.
std::string LargeBox(const char* type, const std::string& payload)
{
    // A 32-bit size of 1 says that the real size follows the type in 8 bytes, which makes the
    // header 16 bytes long.
    return U32(1) + type + U64(16 + payload.size()) + payload;
}

std::string FullBox(const char* type, uint8_t version, const std::string& payload)
{
    return Box(type, std::string(1, char(version)) + std::string(3, '\0') + payload);
}

// A table: an entry count, then the entries.
std::string Table(const char* type, const std::vector<std::vector<uint32_t>>& entries,
    uint8_t version = 0)
{
    std::string payload = U32(uint32_t(entries.size()));
    for (const auto& entry : entries)
        for (uint32_t field : entry)
            payload += U32(field);
    return FullBox(type, version, payload);
}

std::string Sizes(const std::vector<uint32_t>& sizes)
{
    // The leading 0 is the common size: zero means that each sample has its own entry after the
    // count.
    std::string payload = U32(0) + U32(uint32_t(sizes.size()));
    for (uint32_t size : sizes)
        payload += U32(size);
    return FullBox("stsz", 0, payload);
}

std::string ConstantSize(uint32_t size, uint32_t count)
{
    // A size other than 0 holds for all samples and no entries follow, so even a count of four
    // billion fits into a 20-byte box.
    return FullBox("stsz", 0, U32(size) + U32(count));
}

std::string ChunkOffsets(const std::vector<uint32_t>& offsets)
{
    std::vector<std::vector<uint32_t>> entries;
    for (uint32_t offset : offsets)
        entries.push_back({offset});
    return Table("stco", entries);
}

std::string WideChunkOffsets(const std::vector<uint64_t>& offsets)
{
    std::string payload = U32(uint32_t(offsets.size()));
    for (uint64_t offset : offsets)
        payload += U64(offset);
    return FullBox("co64", 0, payload);
}

std::string TrackHeader(uint32_t id, uint8_t version = 0)
{
    // Version 1 widens the two times in front of the id from 4 to 8 bytes each, which moves the
    // id. A reader that ignored the version would take other bytes for it.
    const std::string times(version == 1 ? 16 : 8, '\0');
    return FullBox("tkhd", version, times + U32(id) + std::string(60, '\0'));
}

std::string MediaHeader(uint32_t timescale, uint8_t version = 0)
{
    const std::string times(version == 1 ? 16 : 8, '\0');
    return FullBox("mdhd", version, times + U32(timescale) + std::string(version == 1 ? 8 : 4, '\0'));
}

std::string Track(uint32_t id, const std::string& stbl, uint32_t timescale = 12800,
    uint8_t version = 0)
{
    // stbl is the content of the sample table box, not the box itself, so a case can leave out or
    // damage single tables while Box() keeps the sizes around them consistent.
    return Box("trak", TrackHeader(id, version)
            + Box("mdia", MediaHeader(timescale, version)
                + Box("hdlr", std::string(24, '\0'))
                + Box("minf", Box("vmhd", std::string(12, '\0')) + Box("stbl", stbl))));
}

// A file: its header, a media box of fill bytes, then the movie box.
std::string File(const std::string& tracks)
{
    // The header takes 20 bytes and the media box 4008, so the movie box starts at byte 4028,
    // behind the media. Chunk offsets need not lie inside the media box: one case expects 2^33 to
    // be accepted.
    return Box("ftyp", "isom" + U32(0) + "isom") + Box("mdat", std::string(4000, '\x55'))
        + Box("moov", Box("mvhd", std::string(100, '\0')) + tracks);
}

// Five samples of 25 fps in 12800 ticks, reordered (I P B B P): sizes 100-500, three in the
// chunk at 48, two in the chunk at 2000.
const std::string kStts = Table("stts", {{5, 512}});
// Runs of a sample count and an offset: the five samples get 1024, 2560, 0, 0 and 1024.
const std::string kCtts = Table("ctts", {{1, 1024}, {1, 2560}, {2, 0}, {1, 1024}});
const std::string kStsz = Sizes({100, 200, 300, 400, 500});
// Each entry names the first chunk of a run, counted from 1, the samples in each of its chunks and
// a description index. Here 3 + 2 samples match the five sizes.
const std::string kStsc = Table("stsc", {{1, 3, 1}, {2, 2, 1}});
const std::string kStco = ChunkOffsets({48, 2000});
// The chunk offsets stand last, so they are also the last bytes of a file built from these tables;
// a truncation case relies on that to cut into the table before them.
const std::string kTables = Box("stsd", std::string(8, '\0')) + kStts + kCtts + kStsz + kStsc
    + kStco;

// Decoding time, composition offset, position and size. Positions add up the sizes within a chunk
// and restart at the next: 48, 48 + 100 = 148, 148 + 200 = 348, then 2000 and 2000 + 400 = 2400.
const std::vector<MovTableSample> kSamples = {
    {0, 1024, 48, 100}, {512, 2560, 148, 200}, {1024, 0, 348, 300}, {1536, 0, 2000, 400},
    {2048, 1024, 2400, 500}};

struct ReadCase {
    const char* name;
    std::string bytes;
    uint32_t trackId;
    bool reads;
    uint32_t timescale;
    std::vector<MovTableSample> samples;
};

std::vector<MovTableSample> Walk(const MovSampleTables& tables)
{
    std::vector<MovTableSample> samples;
    MovSampleCursor cursor(tables);
    MovTableSample sample;
    while (cursor.Next(&sample))
        samples.push_back(sample);
    return samples;
}

bool Same(const std::vector<MovTableSample>& a, const std::vector<MovTableSample>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].decodeTime != b[i].decodeTime || a[i].compositionOffset != b[i].compositionOffset
            || a[i].position != b[i].position || a[i].size != b[i].size)
            return false;
    }
    return true;
}

TEST(MovSampleTablesTest, ReadsEachTableVariant)
{
    // In the uneven case the run {0, 7} covers no sample, so the times go 0, 512, 1024, 1280,
    // 1536. Where chunks are passed over, chunk 1 holds 2 samples, chunks 2 and 3 none and chunk 4
    // the other 3, so the third sample is at 2000. Version 1 offsets are signed, which turns
    // uint32_t(-1024) back into -1024. A chunk may claim more samples than there are; the walk
    // still ends after five.
    const ReadCase cases[] = {
        {"the tables of one track", File(Track(1, kTables)), 1, true, 12800, kSamples},
        {"the track asked for, among others",
            File(Track(1, kStts + kStsz + kStsc + ChunkOffsets({4000, 4100})) + Track(2, kTables)),
            2, true, 12800, kSamples},
        {"version 1 headers, 64-bit sizes and offsets, negative offsets",
            File(Track(7,
                kStts + Table("ctts", {{1, 0}, {1, 1536}, {2, uint32_t(-1024)}, {1, 0}}, 1)
                    + Sizes({100, 200, 300, 400, 500}) + kStsc
                    + WideChunkOffsets({48, uint64_t(1) << 33}),
                90000, 1)),
            7, true, 90000,
            {{0, 0, 48, 100}, {512, 1536, 148, 200}, {1024, -1024, 348, 300},
                {1536, -1024, uint64_t(1) << 33, 400},
                {2048, 0, (uint64_t(1) << 33) + 400, 500}}},
        {"no composition offsets: presented as decoded",
            File(Track(1, kStts + kStsz + kStsc + kStco)), 1, true, 12800,
            {{0, 0, 48, 100}, {512, 0, 148, 200}, {1024, 0, 348, 300}, {1536, 0, 2000, 400},
                {2048, 0, 2400, 500}}},
        {"a constant size, uneven decoding times, one sample a chunk",
            File(Track(1,
                Table("stts", {{2, 512}, {0, 7}, {3, 256}}) + ConstantSize(10, 5)
                    + Table("stsc", {{1, 1, 1}}) + ChunkOffsets({100, 200, 300, 400, 500}),
                25)),
            1, true, 25,
            {{0, 0, 100, 10}, {512, 0, 200, 10}, {1024, 0, 300, 10}, {1280, 0, 400, 10},
                {1536, 0, 500, 10}}},
        {"chunks without samples are passed over",
            File(Track(1, kStts + kStsz + Table("stsc", {{1, 2, 1}, {2, 0, 1}, {4, 3, 1}})
                    + ChunkOffsets({48, 900, 950, 2000}))),
            1, true, 12800,
            {{0, 0, 48, 100}, {512, 0, 148, 200}, {1024, 0, 2000, 300}, {1536, 0, 2300, 400},
                {2048, 0, 2700, 500}}},
        {"a chunk claiming more samples than the track has",
            File(Track(1, kStts + kStsz + Table("stsc", {{1, 0xffffffff, 1}})
                    + ChunkOffsets({48}))),
            1, true, 12800,
            {{0, 0, 48, 100}, {512, 0, 148, 200}, {1024, 0, 348, 300}, {1536, 0, 648, 400},
                {2048, 0, 1048, 500}}},
        {"a 64-bit size on the movie box",
            Box("ftyp", "isom") + LargeBox("moov", Track(1, kTables)), 1, true, 12800, kSamples},
        {"a movie box that runs to the end of the file (size 0)",
            Box("ftyp", "isom") + U32(0) + "moov" + Track(1, kTables), 1, true, 12800, kSamples},
    };
    for (const ReadCase& c : cases) {
        MemoryBytes bytes(c.bytes);
        MovSampleTables tables;
        ASSERT_EQ(ReadMovSampleTables(bytes, c.trackId, &tables), c.reads) << c.name;
        EXPECT_EQ(tables.timescale, c.timescale) << c.name;
        EXPECT_EQ(tables.sampleCount, c.samples.size()) << c.name;
        EXPECT_TRUE(Same(Walk(tables), c.samples)) << c.name;
    }
}

TEST(MovSampleTablesTest, RefusesTruncatedAndHostileFiles)
{
    // Shortening this string leaves the sizes written in its boxes as they were, so the enclosing
    // boxes claim bytes that the file no longer has.
    const std::string good = File(Track(1, kTables));
    // The tables must agree on the number of samples. With five sizes, decoding times for 4 or for
    // 5 + 1 = 6 samples are refused, and so are composition offsets for 4 or 6. Two chunks of 2
    // samples hold only 4, which is too few. Chunk runs must start at chunk 1 and ascend, so 1, 3,
    // 2 fails.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"nothing", ""},
        {"no movie box", Box("ftyp", "isom") + Box("mdat", std::string(100, '\0'))},
        {"cut inside the tables", good.substr(0, good.size() - kStco.size() - 10)},
        {"cut inside a box header", good.substr(0, good.size() - 3)},
        {"another track only", File(Track(2, kTables))},
        {"a fragmented file: no samples in the tables",
            File(Track(1, Table("stts", {}) + Sizes({}) + Table("stsc", {}) + ChunkOffsets({})))},
        {"a box smaller than its header",
            Box("ftyp", "isom") + U32(4) + "moov" + Track(1, kTables)},
        {"a 64-bit size smaller than its header",
            Box("ftyp", "isom") + U32(1) + "moov" + U64(12) + Track(1, kTables)},
        {"a track larger than the movie box",
            Box("moov", U32(uint32_t(Track(1, kTables).size() + 1)) + Track(1, kTables).substr(4))},
        {"a timescale of 0", File(Track(1, kTables, 0))},
        {"a media header of an unknown version",
            File(Box("trak", TrackHeader(1)
                + Box("mdia", FullBox("mdhd", 2, std::string(24, '\0'))
                    + Box("minf", Box("stbl", kTables)))))},
        {"no sample-to-chunk table", File(Track(1, kStts + kCtts + kStsz + kStco))},
        {"no chunk offsets", File(Track(1, kStts + kCtts + kStsz + kStsc))},
        {"no decoding times", File(Track(1, kCtts + kStsz + kStsc + kStco))},
        {"decoding times for fewer samples",
            File(Track(1, Table("stts", {{4, 512}}) + kStsz + kStsc + kStco))},
        {"decoding times for more samples",
            File(Track(1, Table("stts", {{5, 512}, {1, 512}}) + kStsz + kStsc + kStco))},
        {"decoding times claiming four billion samples",
            File(Track(1, Table("stts", {{0xffffffff, 512}}) + kStsz + kStsc + kStco))},
        {"an entry count beyond the box",
            File(Track(1, FullBox("stts", 0, U32(0x10000000) + U32(5) + U32(512)) + kStsz + kStsc
                + kStco))},
        {"offsets for more samples",
            File(Track(1, kStts + Table("ctts", {{6, 0}}) + kStsz + kStsc + kStco))},
        {"offsets for fewer samples",
            File(Track(1, kStts + Table("ctts", {{4, 0}}) + kStsz + kStsc + kStco))},
        {"offsets of an unknown version",
            File(Track(1, kStts + Table("ctts", {{5, 0}}, 2) + kStsz + kStsc + kStco))},
        {"a size table claiming four billion entries",
            File(Track(1, kStts + FullBox("stsz", 0, U32(0) + U32(0xffffffff) + U32(100)) + kStsc
                + kStco))},
        {"a table smaller than its own header",
            File(Track(1, U32(4) + "stts" + U32(0) + U32(1) + U32(5) + U32(512) + kStsz + kStsc
                + kStco))},
        {"a size table shorter than its count",
            File(Track(1, kStts + FullBox("stsz", 0, U32(0) + U32(5) + U32(100)) + kStsc + kStco))},
        {"four billion samples of one byte in a small file",
            File(Track(1, Table("stts", {{0xffffffff, 1}}) + ConstantSize(1, 0xffffffff)
                + Table("stsc", {{1, 0xffffffff, 1}}) + ChunkOffsets({48})))},
        {"chunks that hold fewer samples than the track",
            File(Track(1, kStts + kStsz + Table("stsc", {{1, 2, 1}}) + kStco))},
        {"chunk runs that do not start at the first chunk",
            File(Track(1, kStts + kStsz + Table("stsc", {{2, 5, 1}}) + kStco))},
        {"chunk runs out of order",
            File(Track(1, kStts + kStsz + Table("stsc", {{1, 3, 1}, {3, 1, 1}, {2, 2, 1}})
                + ChunkOffsets({48, 2000, 3000})))},
        {"no chunks", File(Track(1, kStts + kStsz + kStsc + ChunkOffsets({})))},
    };
    for (const auto& c : cases) {
        MemoryBytes bytes(c.bytes);
        MovSampleTables tables;
        EXPECT_FALSE(ReadMovSampleTables(bytes, 1, &tables)) << c.name;
        // A refusal must also leave a count of 0, so that a caller who misses the result finds no
        // samples to walk.
        EXPECT_EQ(tables.sampleCount, 0u) << c.name;
        // What was read is what is there: no count claimed in the file is read beyond it.
        EXPECT_LE(bytes.BytesRead(), 8 * c.bytes.size() + 64) << c.name;
    }
}

TEST(MovSampleTablesTest, CursorStopsWhereAPositionWouldOverflow)
{
    // The first sample starts at UINT64_MAX - 450 and takes 100 bytes, the second 200, which leads
    // to UINT64_MAX - 150; the third, of 300 bytes, would pass the end by 150.
    MemoryBytes bytes(File(Track(1, kStts + kStsz + Table("stsc", {{1, 5, 1}})
        + WideChunkOffsets({UINT64_MAX - 450}))));
    MovSampleTables tables;
    // Reading succeeds, since the tables agree with each other; it is the cursor that has to
    // notice the overflow.
    ASSERT_TRUE(ReadMovSampleTables(bytes, 1, &tables));
    // The first two samples end below 2^64; the third would not.
    const std::vector<MovTableSample> samples = Walk(tables);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[1].position, UINT64_MAX - 350);
}

}  // namespace
