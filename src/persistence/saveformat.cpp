/*
 * Builds and parses "KVSD" save images. An image has a 16-byte header (magic, version, block
 * count, 1024), an offset table of 1024 entries from 16 to 4112, and then blocks back to back,
 * each a 4-byte number and a 12-byte header of kind, flag, variable, stored and unpacked lengths,
 * followed by its payload. blockBody and assembleImage build images; SaveImageReader must be
 * opened before readBlock or walk. The payload parsers and readVariableRecord go through Cursor or
 * explicit length checks, so no read passes the bytes given.
 */
#include "persistence/saveformat.h"

#include "core/bytes.h"

#include <cstring>
#include <new>

namespace kv {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    uint8_t b[4];
    writeLE32(b, v);
    out.insert(out.end(), b, b + 4);
}

// Reads little-endian fields from a span and says whether they were all there.
struct Cursor {
    std::span<const uint8_t> bytes;
    size_t at = 0;
    bool ok = true;
    size_t left() const { return bytes.size() - at; }
    // On a shortfall the cursor stays where it is, sets ok to false and returns 0 or an empty
    // span, so callers can make several reads and test ok once.
    uint32_t u32()
    {
        if (left() < 4) {
            ok = false;
            return 0;
        }
        at += 4;
        return readLE32(bytes.data() + at - 4);
    }
    std::span<const uint8_t> take(size_t n)
    {
        if (left() < n) {
            ok = false;
            return {};
        }
        at += n;
        return bytes.subspan(at - n, n);
    }
};

constexpr uint32_t storedFlag = 1;  // the byte after the kind is always 1

// Writes the 12-byte header, in order: kind, flag, the variable's low and high bytes, stored
// length, unpacked length.
void putHeader(std::vector<uint8_t>& out, uint8_t kind, uint16_t variable, uint32_t stored, uint32_t unpacked)
{
    out.push_back(kind);
    out.push_back(storedFlag);
    out.push_back(static_cast<uint8_t>(variable));
    out.push_back(static_cast<uint8_t>(variable >> 8));
    put32(out, stored);
    put32(out, unpacked);
}

}  // namespace

std::vector<uint8_t> blockBody(uint8_t kind, uint16_t variable, uint32_t unpackedLength,
                               std::span<const uint8_t> payload)
{
    std::vector<uint8_t> out;
    out.reserve(memberHeaderSize + payload.size());
    // Only a variable block keeps its variable number; image and group blocks store 0 there.
    putHeader(out, kind, kind == BlockVariable ? variable : 0, static_cast<uint32_t>(payload.size()), unpackedLength);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

void appendMember(std::vector<uint8_t>& out, uint16_t variable, uint32_t unpackedLength,
                  std::span<const uint8_t> packed)
{
    putHeader(out, 0, variable, static_cast<uint32_t>(packed.size()), unpackedLength);
    out.insert(out.end(), packed.begin(), packed.end());
}

std::vector<uint8_t> assembleImage(std::span<const ImageBlock> blocks, size_t minimumSize)
{
    // The image size is the table end plus 4 + body size for each block: bodies of 20 and 30 bytes
    // give 4112 + 24 + 34 = 4170.
    size_t size = saveBlocksStart;
    for (const ImageBlock& b : blocks) size += 4 + b.body.size();
    std::vector<uint8_t> out(std::max(size, minimumSize), 0);
    std::memcpy(out.data(), "KVSD", 4);
    writeLE32(&out[4], saveVersion);
    writeLE32(&out[8], static_cast<uint32_t>(blocks.size()));
    writeLE32(&out[12], saveBlockCount);
    size_t at = saveBlocksStart;
    for (const ImageBlock& b : blocks) {
        // The table entry of block n is at 12 + 4n, so block 1's entry is at 16 and block 1024's
        // at 4108, just before 4112. Numbers not given keep offset 0, which holds() reads as
        // absent.
        writeLE32(&out[12 + 4 * b.number], static_cast<uint32_t>(at));
        writeLE32(&out[at], b.number);
        if (!b.body.empty()) std::memcpy(&out[at + 4], b.body.data(), b.body.size());
        at += 4 + b.body.size();
    }
    return out;
}

std::vector<uint8_t> encodeVariableRecord(const VariableRecord& r, std::optional<int64_t> element)
{
    // For one element the record starts at that element and holds one value with no dimensions;
    // for a whole variable a negative element count is written as 0 elements.
    const uint64_t first = element ? static_cast<uint64_t>(*element) : 0;
    const uint64_t count = element ? 1 : static_cast<uint64_t>(std::max<int64_t>(r.elementCount, 0));
    std::vector<uint8_t> out;
    put32(out, r.type);
    const uint32_t n = element ? 0 : r.dimensionCount;
    put32(out, n);
    for (uint32_t k = 0; k < n; ++k) put32(out, static_cast<uint32_t>(r.dimensions[k]));
    const size_t lengthAt = out.size();
    put32(out, 0);
    // Numbers: the elements the storage has, then zeros.
    auto numbers = [&](const auto& values) {
        // Only the elements the storage has are copied: with 5 values, first 3 and count 4, had is
        // 2, and 32 bytes are reserved, of which the last 16 stay zero.
        const size_t had = values.size() > first ? std::min<size_t>(values.size() - first, count) : 0;
        const size_t at = out.size();
        out.resize(at + 8 * count, 0);
        if (had) writeLEArray(&out[at], values.data() + first, had);
    };
    if (r.type == TypeInteger) numbers(r.integers);
    if (r.type == TypeFloat) numbers(r.floats);
    if (r.type == TypeText) {
        for (uint64_t i = first; i < first + count; ++i) {
            std::string_view t = i < r.texts.size() ? std::string_view(r.texts[i]) : std::string_view();
            put32(out, static_cast<uint32_t>(t.size()));
            out.insert(out.end(), t.begin(), t.end());
        }
    }
    // The data length, written as 0 at first, becomes the number of bytes after its own field.
    writeLE32(&out[lengthAt], static_cast<uint32_t>(out.size() - lengthAt - 4));
    return out;
}

RecordCheck readVariableRecord(std::span<const uint8_t> record, VariableImage& out)
{
    out = {};
    Cursor c{record};
    uint32_t type = c.u32();
    out.dimensionCount = c.u32();
    // The type must be 1-3 (integer, float or text) and the dimension count at most maxDimensions
    // before any dimension is read.
    if (!c.ok || type < TypeInteger || type > TypeText || out.dimensionCount > maxDimensions)
        return RecordCheck::Damaged;
    out.type = static_cast<uint8_t>(type);
    uint64_t product = 1;
    bool overflow = false;
    for (uint32_t k = 0; k < out.dimensionCount; ++k) {
        out.dimensions[k] = c.u32();
        // The product runs in 64 bits, and any overflow marks the record damaged; with no
        // dimensions it stays 1, one element.
        overflow = overflow || __builtin_mul_overflow(product, out.dimensions[k], &product);
    }
    out.dataLength = c.u32();
    // The data fills the record exactly.
    if (!c.ok || c.left() != out.dataLength || overflow) return RecordCheck::Damaged;
    out.data = c.take(out.dataLength);
    out.elementCount = product;
    if (out.type != TypeText) {
        // Comparing with dataLength / 8 first keeps product * 8 from overflowing; dimensions 3 x 4
        // need 96 data bytes exactly.
        if (product > out.dataLength / 8 || product * 8 != out.dataLength) return RecordCheck::Damaged;
    } else {
        // Every element needs at least its length field.
        if (product > out.dataLength / 4) return RecordCheck::Damaged;
        Cursor t{out.data};
        for (uint64_t i = 0; i < product; ++i) {
            uint32_t length = t.u32();
            t.take(length);
            if (!t.ok) return RecordCheck::Damaged;
            out.longestText = std::max(out.longestText, length);
        }
        if (t.left() != 0) return RecordCheck::Damaged;
    }
    // Size is judged last, so a record that is both damaged and too large reports Damaged.
    return out.dataLength > maxVariableData ? RecordCheck::TooLarge : RecordCheck::Ok;
}

ImageSource memorySource(std::span<const uint8_t> bytes)
{
    // The lambda holds the span, not a copy, so the bytes must outlive the source. The range test
    // is written as a subtraction so offset + length cannot overflow.
    return {bytes.size(), [bytes](uint64_t offset, void* destination, size_t length) {
                if (offset > bytes.size() || length > bytes.size() - offset) return false;
                if (length) std::memcpy(destination, bytes.data() + offset, length);
                return true;
            }};
}

ImageCheck SaveImageReader::open()
{
    uint8_t header[16];
    // A header that cannot be read is reported as Magic, the same as a wrong signature.
    if (!source_.read(0, header, sizeof header)) return ImageCheck::Magic;
    if (std::memcmp(header, "KVSD", 4) != 0) return ImageCheck::Magic;
    if (readLE32(header + 4) != saveVersion) return ImageCheck::Version;
    count_ = readLE32(header + 8);
    // The table is 4096 bytes read from offset 16, and the stored table size must equal 1024.
    uint8_t table[4 * saveBlockCount];
    if (readLE32(header + 12) != saveBlockCount || count_ > saveBlockCount ||
        !source_.read(16, table, sizeof table))
        return ImageCheck::Damaged;
    for (uint32_t k = 0; k < saveBlockCount; ++k) table_[k] = readLE32(table + 4 * k);
    return ImageCheck::Ok;
}

ImageCheck SaveImageReader::readHeader(uint64_t offset, StoredBlock& out) const
{
    uint8_t h[blockHeaderSize];
    // An offset below 4112 is refused, which also catches the 0 of an absent table entry.
    if (offset < saveBlocksStart || !source_.read(offset, h, sizeof h)) return ImageCheck::Damaged;
    out.number = readLE32(h);
    out.kind = h[4];
    out.variable = readLE16(h + 6);
    out.storedLength = readLE32(h + 8);
    out.unpackedLength = readLE32(h + 12);
    out.offset = offset;
    // The flag byte must be 1, the kind at most BlockGroup, and the stored length must fit in the
    // bytes after the header.
    if (h[5] != storedFlag || out.kind > BlockGroup || out.storedLength > source_.size - offset - blockHeaderSize)
        return ImageCheck::Damaged;
    return ImageCheck::Ok;
}

ImageCheck SaveImageReader::readBlock(uint32_t number, StoredBlock& out) const
{
    if (!holds(number)) return ImageCheck::Absent;
    // The header's own number must match the one asked for, so a table entry pointing at another
    // block is Damaged.
    if (readHeader(table_[number - 1], out) != ImageCheck::Ok || out.number != number) return ImageCheck::Damaged;
    try {
        // A failed allocation becomes NoMemory instead of an exception.
        out.payload.resize(out.storedLength);
    } catch (const std::bad_alloc&) {
        return ImageCheck::NoMemory;
    }
    return source_.read(out.offset + blockHeaderSize, out.payload.data(), out.storedLength) ? ImageCheck::Ok
                                                                                           : ImageCheck::Damaged;
}

ImageCheck SaveImageReader::walk(std::vector<StoredBlock>& out, uint32_t& badNumber) const
{
    out.clear();
    uint64_t at = saveBlocksStart;
    std::array<bool, saveBlockCount> seen{};
    for (uint32_t i = 0; i < count_; ++i) {
        StoredBlock b;
        // The number is looked at before the rest of the header.
        uint8_t number[4];
        // The number is tested on its own first so an out-of-range one is reported as BadNumber,
        // not Damaged.
        if (!source_.read(at, number, 4)) return ImageCheck::Damaged;
        if (readLE32(number) < 1 || readLE32(number) > saveBlockCount) {
            badNumber = readLE32(number);
            return ImageCheck::BadNumber;
        }
        // A block seen twice, or one the table does not place at this offset, makes the image
        // damaged.
        if (readHeader(at, b) != ImageCheck::Ok || seen[b.number - 1] || table_[b.number - 1] != at)
            return ImageCheck::Damaged;
        seen[b.number - 1] = true;
        // The next block follows this one's header and payload: block 5 at 4112 with 100 stored
        // bytes puts the next at 4228.
        at += blockHeaderSize + b.storedLength;
        out.push_back(std::move(b));
    }
    // This last pass refuses table entries that no walked block accounts for.
    for (uint32_t k = 0; k < saveBlockCount; ++k)
        if ((table_[k] != 0) != seen[k]) return ImageCheck::Damaged;
    return ImageCheck::Ok;
}

bool readGroupMembers(const StoredBlock& block, std::vector<GroupMember>& out)
{
    out.clear();
    Cursor c{block.payload};
    uint64_t unpacked = 0;
    while (c.left() > 0) {
        auto header = c.take(memberHeaderSize);
        // Each member header must have kind 0 and flag 1.
        if (!c.ok || header[0] != 0 || header[1] != storedFlag) return false;
        GroupMember m;
        m.variable = readLE16(&header[2]);
        m.unpackedLength = readLE32(&header[8]);
        // The packed span points into the block's payload, which must outlive it.
        m.packed = c.take(readLE32(&header[4]));
        if (!c.ok) return false;
        unpacked += m.unpackedLength;
        out.push_back(m);
    }
    // The unpacked lengths are added in 64 bits; an empty payload passes only when the block's
    // unpacked length is 0.
    return unpacked == block.unpackedLength;
}

bool readPackedRows(const StoredBlock& block, std::vector<PackedRow>& out)
{
    out.assign(memoryRowCount, {});
    Cursor c{block.payload};
    uint64_t unpacked = 0;
    for (PackedRow& row : out) {
        row.length = c.u32();
        uint32_t stored = c.u32();
        // An empty row must also store no bytes, and no row may be longer than 256 MiB.
        if (!c.ok || row.length > maxRowLength || (row.length == 0 && stored != 0)) return false;
        row.packed = c.take(stored);
        if (!c.ok) return false;
        // Each row counts its length plus its 8-byte head, so 500 empty rows add up to 4000.
        unpacked += uint64_t{row.length} + 8;
    }
    // Every payload byte must belong to one of the 500 rows.
    return c.left() == 0 && unpacked == block.unpackedLength;
}

}  // namespace kv
