// Private to the media kit: the sample tables of a track of an MP4/MOV file, read from the
// file's own boxes for what libavformat does not expose (each sample's composition offset).
// The file is hostile input: every size and count is checked against the bytes that hold it,
// so tables that claim absurd numbers cost no more than the bytes they really have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace BPrivate {

// Where the box reader gets its bytes.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Bytes in the source; 0 when it cannot be read.
    virtual uint64_t Size() const = 0;
    // Reads size bytes at offset into `into`; false when they are not all there.
    virtual bool Read(uint64_t offset, void* into, size_t size) = 0;
};

// A file, read through a buffer so that box headers and table entries cost few reads.
class FileBytes final : public ByteSource {
public:
    explicit FileBytes(const std::string& path);
    ~FileBytes() override;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    uint64_t Size() const override { return fSize; }
    bool Read(uint64_t offset, void* into, size_t size) override;

private:
    int fFile;
    uint64_t fSize;
    std::vector<uint8_t> fBuffer;  // bytes from fBufferStart on
    uint64_t fBufferStart;
};

// A track's sample tables, as the file holds them: runs, not one entry a sample, so that
// their size is the size of the boxes read. Times are in the track's own ticks.
struct MovSampleTables {
    uint32_t timescale = 0;    // ticks a second (mdhd)
    uint64_t sampleCount = 0;  // samples of the track (stsz)

    struct DecodeRun {         // stts: count samples, each lasting delta ticks
        uint32_t count;
        uint32_t delta;
    };
    struct OffsetRun {         // ctts: count samples, each presented offset ticks after it is
        uint32_t count;        // decoded (signed, as writers use it in both versions)
        int32_t offset;
    };
    struct ChunkRun {          // stsc: chunks from firstChunk (1-based) on hold samplesPerChunk
        uint32_t firstChunk;
        uint32_t samplesPerChunk;
    };
    std::vector<DecodeRun> decodeRuns;
    std::vector<OffsetRun> offsetRuns;  // empty: every offset is 0
    uint32_t constantSize = 0;          // stsz: every sample's size, or 0 and then sizes
    std::vector<uint32_t> sizes;
    std::vector<ChunkRun> chunkRuns;
    std::vector<uint64_t> chunkOffsets;  // stco or co64: byte position of each chunk
};

// Reads the sample tables of the track with this ID (tkhd) from the file's movie box. False
// when there is no such track, a table is missing or malformed, or the tables disagree on
// the number of samples (a fragmented file, whose samples are listed in its fragments, has
// none here). Reads only box headers and the boxes it needs.
bool ReadMovSampleTables(ByteSource& source, uint32_t trackId, MovSampleTables* tables);

// One sample of the tables.
struct MovTableSample {
    int64_t decodeTime;         // ticks from the first sample's decoding
    int32_t compositionOffset;  // ticks from its decoding to its presentation
    uint64_t position;          // byte position in the file
    uint32_t size;              // bytes
};

// Walks the samples of tables (which outlive it) in decoding order, one at a time.
class MovSampleCursor {
public:
    explicit MovSampleCursor(const MovSampleTables& tables);

    // The next sample; false after the last, or where a time or position would overflow.
    bool Next(MovTableSample* sample);

private:
    const MovSampleTables& fTables;
    uint64_t fNext = 0;           // samples given so far
    size_t fDecodeRun = 0;
    uint32_t fDecodeLeft = 0;     // samples left in fDecodeRun
    int64_t fDecodeTime = 0;      // of the next sample
    size_t fOffsetRun = 0;
    uint32_t fOffsetLeft = 0;
    size_t fChunkRun = 0;
    uint64_t fChunk = 0;          // 1-based chunk of the next sample; 0 before the first
    uint64_t fChunkLeft = 0;      // samples left in fChunk
    uint64_t fPosition = 0;       // of the next sample
};

}  // namespace BPrivate
