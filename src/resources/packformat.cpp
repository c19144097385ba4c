/*
 * Implements the pack format's helpers: the byte permutation that encodes name lengths, name
 * masking, archives framed inside a file, header and entry checks, and per-entry repair records.
 * readHeader bounds the directory before forEachEntry or parseDirectory walks it, and checkEntry
 * vets each entry on the way. readEntryHeader rereads one entry's fixed fields at a position a
 * lookup kept. buildRepairRecord writes, and verifyAndRepair reads, one record layout: the block
 * size, the block count, a 16-bit CRC for each 1024-byte block, then one XOR parity block of all
 * blocks.
 */
#include "resources/packformat.h"

#include "core/bytes.h"
#include "core/hash.h"

#include <algorithm>
#include <cstring>

namespace kv::pack {

namespace {

// Each step swaps two slots, so the table stays a permutation of 0..255, which makeInverse needs
// for every byte to have exactly one inverse.
constexpr std::array<uint8_t, 256> makeLengthTable()
{
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    // A fixed series of pair swaps over the identity.
    for (int i = 0; i < 256; ++i) {
        size_t j = static_cast<size_t>((i * 167 + 89) & 0xFF);
        uint8_t x = t[static_cast<size_t>(i)];
        t[static_cast<size_t>(i)] = t[j];
        t[j] = x;
    }
    return t;
}

constexpr std::array<uint8_t, 256> table = makeLengthTable();

constexpr std::array<uint8_t, 256> makeInverse()
{
    std::array<uint8_t, 256> inv{};
    for (int i = 0; i < 256; ++i) inv[table[static_cast<size_t>(i)]] = static_cast<uint8_t>(i);
    return inv;
}

constexpr std::array<uint8_t, 256> inverse = makeInverse();

}  // namespace

const std::array<uint8_t, 256>& lengthTable() { return table; }
// The two round-trip: decodeLength(b) is table[255 - b] = L, and encodeLength(L) is 255 -
// inverse[L] = 255 - (255 - b) = b.
uint8_t decodeLength(uint8_t stored) { return table[255 - stored]; }
uint8_t encodeLength(uint8_t length) { return static_cast<uint8_t>(255 - inverse[length]); }

std::string maskName(std::string_view plain)
{
    std::string out(plain);
    for (char& c : out) c = static_cast<char>(maskByte(static_cast<uint8_t>(c)));
    return out;
}

std::string unmaskName(std::string_view masked)
{
    std::string out(masked);
    for (char& c : out) c = static_cast<char>(unmaskByte(static_cast<uint8_t>(c)));
    return out;
}

namespace {

// Clamping end to the file size, then base to end, keeps size() = end - base from wrapping: base
// 5000 in a 4000-byte file gives size 0, so every readAt fails.
void frame(Archive& archive, uint64_t base, uint64_t end)
{
    archive.end = std::min(end, archive.file.size());
    archive.base = std::min(base, archive.end);
}

}  // namespace

bool openArchive(Archive& archive, std::string_view path, uint64_t base, uint64_t end)
{
    if (!archive.file.open(path)) return false;
    frame(archive, base, end);
    return true;
}

bool openArchiveBeneath(Archive& archive, std::string_view folder, std::string_view relative)
{
    if (!archive.file.openBeneath(folder, relative)) return false;
    // UINT64_MAX as end means "to the end of the file", clamped by frame.
    frame(archive, 0, UINT64_MAX);
    return true;
}

HeaderResult readHeader(const Archive& archive, Header& header)
{
    uint8_t h[16];
    if (!archive.readAt(0, h, sizeof h) || std::memcmp(h, magic, 4) != 0) return HeaderResult::NotAnArchive;
    header.version = readLE32(h + 4);
    header.entryCount = readLE32(h + 8);
    header.directoryLength = readLE32(h + 12);
    uint64_t count = header.entryCount;
    // The size test runs first so the subtraction cannot wrap, and count is widened to 64 bits so
    // count * 27 cannot overflow; 10 entries need a directory length from 270 to 2820 bytes.
    if (archive.size() < headerSize || header.directoryLength > archive.size() - headerSize ||
        count * entryFixedSize > header.directoryLength || header.directoryLength > count * maxEntrySize)
        return HeaderResult::Damaged;
    return HeaderResult::Ok;
}

// Each subtraction is guarded by the comparison before it, so none wraps.
bool checkEntry(const EntryView& e, uint64_t dataStart, uint64_t archiveSize)
{
    // The stored bytes and at least the repair record's length field lie
    // inside the archive, after the directory.
    return plausibleSizes(e.compression, e.unpackedSize, e.storedSize) && e.dataOffset >= dataStart && e.dataOffset <= archiveSize && e.storedSize <= archiveSize - e.dataOffset &&
           archiveSize - e.dataOffset - e.storedSize >= 4;
}

bool parseDirectory(const uint8_t* d, size_t length, uint32_t count, uint64_t archiveSize,
                    std::vector<DirectoryEntry>& entries)
{
    return forEachEntry(d, length, count, archiveSize, [&](const EntryView& v) {
        // The masked name is copied, since the view points into the caller's buffer; on failure,
        // the entries before the bad one are already appended.
        entries.push_back({v.hash, v.position, std::string(v.maskedName), v.kind, v.compression, v.unpackedSize,
                           v.storedSize, v.dataOffset, v.checksum});
    });
}

bool readEntryHeader(const Archive& archive, uint64_t headerPosition, DirectoryEntry& entry)
{
    uint8_t h[entryHeaderSize];
    if (!archive.readAt(headerPosition, h, sizeof h)) return false;
    // The 21-byte header: compression byte, unpacked size, stored size, 64-bit data offset,
    // checksum.
    entry.compression = h[0];
    entry.unpackedSize = readLE32(h + 1);
    entry.storedSize = readLE32(h + 5);
    entry.dataOffset = readLE64(h + 9);
    entry.checksum = readLE32(h + 17);
    return plausibleSizes(entry.compression, entry.unpackedSize, entry.storedSize) && entry.dataOffset <= archive.size() &&
           entry.storedSize <= archive.size() - entry.dataOffset;
}

int verifyAndRepair(const Archive& archive, uint64_t recordPosition, uint8_t* data, uint32_t storedSize,
                    uint32_t checksum)
{
    // An intact entry costs one hash and no read of the record.
    if (murmurHash2(data, storedSize) == checksum) return 0;
    uint8_t head[8];
    if (!archive.readAt(recordPosition, head, 4)) return -1;
    uint32_t parityLength = readLE32(head);
    if (parityLength != blockSize || !archive.readAt(recordPosition + 4, head + 4, 4)) return -1;
    uint32_t blockCount = readLE32(head + 4);
    // The count must be the number of blocks the stored bytes fill: 2500 bytes give 3 blocks, a
    // record of 6 check bytes and 1024 parity bytes after the 8-byte head.
    if (blockCount != (static_cast<uint64_t>(storedSize) + blockSize - 1) / blockSize) return -1;
    std::vector<uint8_t> record(static_cast<size_t>(blockCount) * 2 + blockSize);
    if (!archive.readAt(recordPosition + 8, record.data(), record.size())) return -1;
    const uint8_t* checks = record.data();
    const uint8_t* storedParity = record.data() + static_cast<size_t>(blockCount) * 2;

    // The parity of the bytes as they are, taken once before any rebuild.
    std::array<uint8_t, blockSize> parity{};
    for (uint32_t offset = 0; offset < storedSize; offset += blockSize) {
        uint32_t n = std::min(blockSize, storedSize - offset);
        for (uint32_t k = 0; k < n; ++k) parity[k] ^= data[offset + k];
    }
    for (uint32_t j = 0; j < blockCount; ++j) {
        uint32_t offset = j * blockSize;
        uint32_t n = std::min(blockSize, storedSize - offset);
        // Only a block whose CRC disagrees is rebuilt; with one such block, parity XOR stored
        // parity is exactly its damage.
        if ((crc32(data + offset, n) & 0xFFFF) == readLE16(checks + 2 * j)) continue;
        // Rebuilding from the parity is XORing in what the parity misses.
        for (uint32_t k = 0; k < n; ++k) data[offset + k] ^= static_cast<uint8_t>(parity[k] ^ storedParity[k]);
    }
    // The final hash decides: a rebuild that does not restore the checksum, such as one with two
    // damaged blocks, gives -1.
    return murmurHash2(data, storedSize) == checksum ? 1 : -1;
}

std::vector<uint8_t> buildRepairRecord(const uint8_t* data, size_t length)
{
    auto blockCount = static_cast<uint32_t>((length + blockSize - 1) / blockSize);
    // Zero-filled, so the parity starts empty; a short last block adds only to the first n parity
    // bytes, as the verifier expects.
    std::vector<uint8_t> out(8 + static_cast<size_t>(blockCount) * 2 + blockSize, 0);
    writeLE32(out.data(), blockSize);
    writeLE32(out.data() + 4, blockCount);
    uint8_t* parity = out.data() + 8 + static_cast<size_t>(blockCount) * 2;
    for (uint32_t j = 0; j < blockCount; ++j) {
        size_t offset = static_cast<size_t>(j) * blockSize;
        size_t n = std::min<size_t>(blockSize, length - offset);
        writeLE16(out.data() + 8 + 2 * j, static_cast<uint16_t>(crc32(data + offset, n) & 0xFFFF));
        for (size_t k = 0; k < n; ++k) parity[k] ^= data[offset + k];
    }
    return out;
}

}  // namespace kv::pack
