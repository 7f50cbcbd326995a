/*
 * Walks the nested boxes of an MP4/MOV file down to one track's sample tables, then expands those
 * tables into one sample at a time. FindBox locates a box by its type, a Reader bounded by that
 * box decodes its big-endian fields, and the Read functions fill one MovSampleTables while
 * checking its counts against each other. ReadSizes has to run first, since the others compare
 * their totals with the sampleCount it sets. MovSampleCursor then leans on those checks as it
 * steps through the decoding, offset and chunk runs side by side.
 */
#include <index/MovSampleTables.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace BPrivate {

namespace {

// Bytes FileBytes reads at a time: box headers and table entries are read through it.
constexpr size_t kReadBufferBytes = 64 * 1024;

// Packs the characters first one highest, so the result equals BigEndian32 of a header's type
// bytes: "moov" gives 0x6d6f6f76.
constexpr uint32_t Type(const char (&name)[5])
{
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16
        | uint32_t(uint8_t(name[2])) << 8 | uint32_t(uint8_t(name[3]));
}

uint32_t BigEndian32(const uint8_t* b)
{
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

uint64_t BigEndian64(const uint8_t* b)
{
    return uint64_t(BigEndian32(b)) << 32 | BigEndian32(b + 4);
}

// Reads whole, retrying short reads and interruptions.
bool ReadFully(int file, uint64_t offset, uint8_t* into, size_t size)
{
    while (size > 0) {
        ssize_t n = pread(file, into, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // 0 means the file ends before the range does, for instance because it shrank after its
        // size was taken; that fails like a read error.
        if (n <= 0)
            return false;
        into += n;
        offset += uint64_t(n);
        size -= size_t(n);
    }
    return true;
}

// A box: its type, and its payload [payload, end) in the source.
struct Box {
    uint32_t type;
    uint64_t payload;
    uint64_t end;
};

// The box that starts at `at` in a parent that ends at `end`; false at the end of the parent
// or where the header is malformed (smaller than itself, or larger than its parent).
bool BoxAt(ByteSource& source, uint64_t at, uint64_t end, Box* box)
{
    uint8_t header[16];
    if (at > end || end - at < 8 || !source.Read(at, header, 8))
        return false;
    uint64_t size = BigEndian32(header);
    uint64_t headerBytes = 8;
    // A 32-bit size of 1 says that the real size follows the type as 64 bits, which makes the
    // header 16 bytes long.
    if (size == 1) {
        if (end - at < 16 || !source.Read(at + 8, header + 8, 8))
            return false;
        size = BigEndian64(header + 8);
        headerBytes = 16;
    } else if (size == 0) {
        size = end - at;  // to the end of its parent
    }
    // An accepted box is at least as long as its header, so a walk from box to box moves forward
    // and ends. Comparing with end - at, not adding first, keeps at + size from wrapping.
    if (size < headerBytes || size > end - at)
        return false;
    *box = {BigEndian32(header + 4), at + headerBytes, at + size};
    return true;
}

// The first box of this type among the boxes in [from, end).
bool FindBox(ByteSource& source, uint64_t from, uint64_t end, uint32_t type, Box* found)
{
    Box box;
    // A malformed header ends the walk just as the end of the parent does, so boxes behind it are
    // not found.
    for (uint64_t at = from; BoxAt(source, at, end, &box); at = box.end) {
        if (box.type == type) {
            *found = box;
            return true;
        }
    }
    return false;
}

// Big-endian values from a box's payload, never past its end.
class Reader {
public:
    Reader(ByteSource& source, const Box& box) : fSource(source), fAt(box.payload), fEnd(box.end)
    {
    }

    // Cannot wrap: BoxAt puts the payload's start at or before its end, and Skip and Bytes compare
    // with Left before they advance fAt.
    uint64_t Left() const { return fEnd - fAt; }

    bool Skip(uint64_t bytes)
    {
        if (bytes > Left())
            return false;
        fAt += bytes;
        return true;
    }
    bool U8(uint8_t* value) { return Bytes(value, 1); }
    bool U32(uint32_t* value)
    {
        uint8_t b[4];
        if (!Bytes(b, 4))
            return false;
        *value = BigEndian32(b);
        return true;
    }
    bool U64(uint64_t* value)
    {
        uint8_t b[8];
        if (!Bytes(b, 8))
            return false;
        *value = BigEndian64(b);
        return true;
    }
    // A full box's version; its flags are skipped.
    bool Version(uint8_t* version) { return U8(version) && Skip(3); }
    // An entry count, and whether the payload holds that many entries of entryBytes.
    bool Count(uint32_t* count, uint64_t entryBytes)
    {
        // The product is taken in 64 bits, where a 32-bit count times the entry sizes used here
        // (4, 8 or 12) cannot wrap. Callers resize their vectors only after this check, so a
        // claimed count cannot allocate more than the box's own bytes justify.
        return U32(count) && uint64_t(*count) * entryBytes <= Left();
    }

private:
    bool Bytes(uint8_t* into, size_t size)
    {
        if (size > Left() || !fSource.Read(fAt, into, size))
            return false;
        fAt += size;
        return true;
    }

    ByteSource& fSource;
    uint64_t fAt;
    uint64_t fEnd;
};

// The 32-bit field after the creation and modification times of a tkhd or mdhd box: the
// track ID or the timescale.
bool FieldAfterTimes(ByteSource& source, const Box& box, uint32_t* value)
{
    Reader r(source, box);
    uint8_t version = 0;
    if (!r.Version(&version) || version > 1)
        return false;
    // Version 1 stores the two times in 64 bits each, 16 bytes together; version 0 in 32 bits
    // each, 8 bytes.
    return r.Skip(version == 1 ? 16 : 8) && r.U32(value);
}

bool ReadSizes(ByteSource& source, const Box& stsz, MovSampleTables* t)
{
    Reader r(source, stsz);
    uint8_t version = 0;
    uint32_t count = 0;
    if (!r.Version(&version) || !r.U32(&t->constantSize))
        return false;
    if (t->constantSize != 0) {
        // No table: the samples must fit in the file.
        if (!r.U32(&count) || uint64_t(count) * t->constantSize > source.Size())
            return false;
    } else {
        if (!r.Count(&count, 4))
            return false;
        t->sizes.resize(count);
        for (uint32_t& size : t->sizes) {
            if (!r.U32(&size))
                return false;
        }
    }
    // The other tables are measured against this count. A count of 0 fails, so tables that were
    // read have at least one sample.
    t->sampleCount = count;
    return count > 0;
}

bool ReadDecodeRuns(ByteSource& source, const Box& stts, MovSampleTables* t)
{
    Reader r(source, stts);
    uint8_t version = 0;
    uint32_t entries = 0;
    if (!r.Version(&version) || !r.Count(&entries, 8))
        return false;
    uint64_t samples = 0;
    for (uint32_t i = 0; i < entries; i++) {
        MovSampleTables::DecodeRun run;
        if (!r.U32(&run.count) || !r.U32(&run.delta))
            return false;
        samples += run.count;
        // Checked after each run, so that a bad table stops early. With sampleCount 5, runs of 3
        // and 2 pass, 3 and 3 fail here at the second run, and 3 alone fails at the final
        // comparison.
        if (samples > t->sampleCount)
            return false;
        if (run.count > 0)
            t->decodeRuns.push_back(run);
    }
    return samples == t->sampleCount;
}

bool ReadOffsetRuns(ByteSource& source, const Box& ctts, MovSampleTables* t)
{
    Reader r(source, ctts);
    uint8_t version = 0;
    uint32_t entries = 0;
    if (!r.Version(&version) || version > 1 || !r.Count(&entries, 8))
        return false;
    uint64_t samples = 0;
    for (uint32_t i = 0; i < entries; i++) {
        uint32_t count = 0, offset = 0;
        if (!r.U32(&count) || !r.U32(&offset))
            return false;
        samples += count;
        if (samples > t->sampleCount)
            return false;
        // The bits are taken as signed in both versions: 0xfffffffe becomes -2 ticks.
        if (count > 0)
            t->offsetRuns.push_back({count, int32_t(offset)});
    }
    return samples == t->sampleCount;
}

bool ReadChunks(ByteSource& source, const Box& stsc, const Box& offsets, bool wide,
    MovSampleTables* t)
{
    Reader runs(source, stsc);
    uint8_t version = 0;
    uint32_t entries = 0;
    if (!runs.Version(&version) || !runs.Count(&entries, 12) || entries == 0)
        return false;
    for (uint32_t i = 0; i < entries; i++) {
        MovSampleTables::ChunkRun run;
        // Read to step over the last field of the 12-byte entry; the value is not kept.
        uint32_t description = 0;
        if (!runs.U32(&run.firstChunk) || !runs.U32(&run.samplesPerChunk)
            || !runs.U32(&description))
            return false;
        // The first run starts at chunk 1, and each later one after the one before.
        const uint32_t after = t->chunkRuns.empty() ? 0 : t->chunkRuns.back().firstChunk;
        // Strictly rising first chunks let the cursor find a chunk's run by looking ahead, and
        // keep the chunk counts computed below from going negative.
        if ((t->chunkRuns.empty() && run.firstChunk != 1) || run.firstChunk <= after)
            return false;
        t->chunkRuns.push_back(run);
    }

    Reader chunks(source, offsets);
    uint32_t count = 0;
    if (!chunks.Version(&version) || !chunks.Count(&count, wide ? 8 : 4) || count == 0)
        return false;
    t->chunkOffsets.resize(count);
    for (uint64_t& offset : t->chunkOffsets) {
        uint32_t narrow = 0;
        if (wide ? !chunks.U64(&offset) : !chunks.U32(&narrow))
            return false;
        if (!wide)
            offset = narrow;
    }

    // The chunks must hold every sample; a run that starts past the last chunk holds none.
    uint64_t held = 0;
    // For example, runs {1, 4} and {3, 2} over 4 chunks: chunks 1 and 2 hold 4 samples each,
    // chunks 3 and 4 hold 2 each, so held ends at 12.
    for (size_t i = 0; i < t->chunkRuns.size() && held < t->sampleCount; i++) {
        const uint64_t first = t->chunkRuns[i].firstChunk;
        const uint64_t next = i + 1 < t->chunkRuns.size() ? t->chunkRuns[i + 1].firstChunk
                                                          : uint64_t(count) + 1;
        // Both ends are clamped to one past the last chunk, so a run that starts beyond it counts
        // 0 chunks.
        const uint64_t chunkCount = std::min<uint64_t>(next, uint64_t(count) + 1)
            - std::min<uint64_t>(first, uint64_t(count) + 1);
        // Below 2^64: both factors are below 2^32, and held below 2^32 before.
        held += chunkCount * t->chunkRuns[i].samplesPerChunk;
    }
    return held >= t->sampleCount;
}

}  // namespace

FileBytes::FileBytes(const std::string& path)
    :
    fFile(open(path.c_str(), O_RDONLY | O_CLOEXEC)),
    fSize(0),
    fBufferStart(0)
{
    struct stat info;
    if (fFile >= 0 && fstat(fFile, &info) == 0 && info.st_size > 0)
        fSize = uint64_t(info.st_size);
}

FileBytes::~FileBytes()
{
    if (fFile >= 0)
        close(fFile);
}

bool FileBytes::Read(uint64_t offset, void* into, size_t size)
{
    if (offset > fSize || size > fSize - offset)
        return false;
    auto* out = static_cast<uint8_t*>(into);
    // A request larger than the buffer goes straight to the file and leaves the buffered bytes as
    // they are.
    if (size > kReadBufferBytes)
        return ReadFully(fFile, offset, out, size);
    // Refills unless the whole request lies in the buffer. With 65536 bytes buffered from 1000, 8
    // bytes at 66000 are served from memory, while 8 bytes at 66530 find only 6 left and start a
    // new buffer there.
    if (offset < fBufferStart || offset - fBufferStart > fBuffer.size()
        || size > fBuffer.size() - (offset - fBufferStart)) {
        fBuffer.resize(size_t(std::min<uint64_t>(kReadBufferBytes, fSize - offset)));
        fBufferStart = offset;
        if (!ReadFully(fFile, offset, fBuffer.data(), fBuffer.size())) {
            // The buffer may be partly overwritten and fBufferStart has already moved, so it is
            // emptied to keep a later read from matching it.
            fBuffer.clear();
            return false;
        }
    }
    std::memcpy(out, fBuffer.data() + (offset - fBufferStart), size);
    return true;
}

bool ReadMovSampleTables(ByteSource& source, uint32_t trackId, MovSampleTables* tables)
{
    Box moov{};
    if (!FindBox(source, 0, source.Size(), Type("moov"), &moov))
        return false;
    Box trak{};
    bool found = false;
    // found is tested before BoxAt, so the matching track stays in trak when the loop ends.
    for (uint64_t at = moov.payload; !found && BoxAt(source, at, moov.end, &trak);
         at = trak.end) {
        Box tkhd;
        uint32_t id = 0;
        found = trak.type == Type("trak") && FindBox(source, trak.payload, trak.end, Type("tkhd"), &tkhd)
            && FieldAfterTimes(source, tkhd, &id) && id == trackId;
    }
    Box mdia{}, mdhd{}, minf{}, stbl{};
    // Filled locally and moved out at the end, so a failure leaves the caller's tables untouched.
    MovSampleTables t;
    if (!found || !FindBox(source, trak.payload, trak.end, Type("mdia"), &mdia)
        || !FindBox(source, mdia.payload, mdia.end, Type("mdhd"), &mdhd)
        || !FieldAfterTimes(source, mdhd, &t.timescale) || t.timescale == 0
        || !FindBox(source, mdia.payload, mdia.end, Type("minf"), &minf)
        || !FindBox(source, minf.payload, minf.end, Type("stbl"), &stbl))
        return false;

    Box stts{}, ctts{}, stsz{}, stsc{}, offsets{};
    // stco holds 32-bit chunk offsets; without it, co64 with 64-bit ones is required.
    const bool wide = !FindBox(source, stbl.payload, stbl.end, Type("stco"), &offsets);
    if (!FindBox(source, stbl.payload, stbl.end, Type("stsz"), &stsz)
        || !FindBox(source, stbl.payload, stbl.end, Type("stts"), &stts)
        || !FindBox(source, stbl.payload, stbl.end, Type("stsc"), &stsc)
        || (wide && !FindBox(source, stbl.payload, stbl.end, Type("co64"), &offsets)))
        return false;
    // ctts may be absent: offsetRuns then stays empty and each sample is presented at its decoding
    // time.
    const bool offsetsListed = FindBox(source, stbl.payload, stbl.end, Type("ctts"), &ctts);
    if (!ReadSizes(source, stsz, &t) || !ReadDecodeRuns(source, stts, &t)
        || (offsetsListed && !ReadOffsetRuns(source, ctts, &t))
        || !ReadChunks(source, stsc, offsets, wide, &t))
        return false;
    *tables = std::move(t);
    return true;
}

MovSampleCursor::MovSampleCursor(const MovSampleTables& tables)
    :
    fTables(tables)
{
}

bool MovSampleCursor::Next(MovTableSample* sample)
{
    const MovSampleTables& t = fTables;
    if (fNext >= t.sampleCount)
        return false;

    // fDecodeRun is advanced as a run is taken, so the current run is at fDecodeRun - 1; the
    // offset runs work the same way.
    while (fDecodeLeft == 0) {
        if (fDecodeRun >= t.decodeRuns.size())
            return false;
        fDecodeLeft = t.decodeRuns[fDecodeRun++].count;
    }
    sample->decodeTime = fDecodeTime;
    // The sample gets the time before its own delta is added: runs {3, 1001} and {2, 1000} give 0,
    // 1001, 2002, 3003, 4003.
    if (__builtin_add_overflow(fDecodeTime, int64_t(t.decodeRuns[fDecodeRun - 1].delta),
            &fDecodeTime))
        return false;
    fDecodeLeft--;

    sample->compositionOffset = 0;
    if (!t.offsetRuns.empty()) {
        while (fOffsetLeft == 0) {
            if (fOffsetRun >= t.offsetRuns.size())
                return false;
            fOffsetLeft = t.offsetRuns[fOffsetRun++].count;
        }
        sample->compositionOffset = t.offsetRuns[fOffsetRun - 1].offset;
        fOffsetLeft--;
    }

    // Chunks that hold no sample are passed over; each is visited once in the whole walk.
    while (fChunkLeft == 0) {
        if (fChunk >= t.chunkOffsets.size())
            return false;
        fChunk++;
        // A run applies until the next one's first chunk: with runs {1, 4} and {3, 2}, chunk 2
        // still uses the first and chunk 3 moves to the second.
        while (fChunkRun + 1 < t.chunkRuns.size() && t.chunkRuns[fChunkRun + 1].firstChunk <= fChunk)
            fChunkRun++;
        fChunkLeft = t.chunkRuns[fChunkRun].samplesPerChunk;
        fPosition = t.chunkOffsets[size_t(fChunk - 1)];
    }
    sample->size = t.constantSize != 0 ? t.constantSize : t.sizes[size_t(fNext)];
    sample->position = fPosition;
    // Samples lie back to back in a chunk: from offset 1000, sizes 100 and 50 put the first three
    // at 1000, 1100 and 1150. The next chunk sets the position anew.
    if (__builtin_add_overflow(fPosition, uint64_t(sample->size), &fPosition))
        return false;
    fChunkLeft--;
    fNext++;
    return true;
}

}  // namespace BPrivate
