// The pack archive format, shared by the engine and the pack tool: header,
// masked directory, entries with checksums and their repair records.
#pragma once

#include "core/bytes.h"
#include "platform/platform.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::pack {

constexpr char magic[4] = {'K', 'P', 'F', '\0'};
constexpr uint32_t minVersion = 234;
constexpr uint32_t writerVersion = 555;
constexpr size_t headerSize = 32;
constexpr size_t entryFixedSize = 27;  // an entry takes 27 + its name length
constexpr size_t maxEntrySize = entryFixedSize + 255;
constexpr size_t entryHeaderSize = 21; // compression .. checksum
constexpr uint32_t blockSize = 1024;
constexpr uint32_t maxPacks = 100;
constexpr uint32_t maxEntries = 200000;
constexpr uint32_t maxUnpackedSize = 0x7FFFFFFF;
// zlib cannot expand data more than about 1032 times: a compressed entry that
// claims more is damaged, and nothing is allocated for it.
constexpr uint64_t maxExpansion = 1032;
inline bool plausibleSizes(uint8_t compression, uint32_t unpacked, uint32_t stored)
{
    if (unpacked > maxUnpackedSize) return false;
    if (compression == 0) return unpacked == stored;
    return unpacked <= static_cast<uint64_t>(stored) * maxExpansion + 64;
}

// Names are unreadable in the archive: each byte is XORed with nameMask and
// inverted; the length byte b stands for lengthTable[255 - b].
constexpr uint8_t nameMask = 0x6B;
const std::array<uint8_t, 256>& lengthTable();
uint8_t decodeLength(uint8_t stored);
uint8_t encodeLength(uint8_t length);
inline uint8_t maskByte(uint8_t plain) { return static_cast<uint8_t>(~(plain ^ nameMask)); }
inline uint8_t unmaskByte(uint8_t stored) { return static_cast<uint8_t>((~stored) ^ nameMask); }
std::string maskName(std::string_view plain);
std::string unmaskName(std::string_view masked);

struct Header {
    uint32_t version = 0;
    uint32_t entryCount = 0;
    uint32_t directoryLength = 0;
};

struct DirectoryEntry {
    uint32_t hash = 0;
    uint64_t position = 0;  // archive-relative position of the length byte
    std::string maskedName;
    uint8_t kind = 0;
    uint8_t compression = 0;
    uint32_t unpackedSize = 0;
    uint32_t storedSize = 0;
    uint64_t dataOffset = 0;
    uint32_t checksum = 0;

    // Where the compression byte stands: what a file request keeps.
    uint64_t headerPosition() const { return position + 1 + maskedName.size() + 1; }
};

// An archive inside a file: at `base`, running to `end` (file offsets).
struct Archive {
    platform::File file;
    uint64_t base = 0;
    uint64_t end = 0;
    uint64_t size() const { return end - base; }
    bool readAt(uint64_t position, void* destination, size_t length) const
    {
        return position <= size() && length <= size() - position && file.readAt(base + position, destination, length);
    }
};

// Opens the archive of a pack file or of an executable's appended data.
bool openArchive(Archive& archive, std::string_view path, uint64_t base, uint64_t end);
// Opens a pack file below a folder, never leaving it (platform::File::openBeneath).
bool openArchiveBeneath(Archive& archive, std::string_view folder, std::string_view relative);

enum class HeaderResult { Ok, NotAnArchive, Damaged };
// Reads and checks the header: the entry count and directory length must fit
// the archive and each other (at least 27 and at most 282 bytes an entry),
// so that no more is read for the directory than its entries can fill.
HeaderResult readHeader(const Archive& archive, Header& header);

// One directory entry as it lies in the directory buffer.
struct EntryView {
    uint32_t hash;
    uint64_t position;  // archive-relative position of the length byte
    std::string_view maskedName;
    uint8_t kind;
    uint8_t compression;
    uint32_t unpackedSize;
    uint32_t storedSize;
    uint64_t dataOffset;
    uint32_t checksum;
};

// Walks a directory, calling visit(const EntryView&) for each entry; false
// when an entry runs outside the directory or its data outside the archive,
// or its sizes contradict each other.
template <typename Visit>
bool forEachEntry(const uint8_t* directory, size_t length, uint32_t count, uint64_t archiveSize, Visit&& visit);

// The same, collected.
bool parseDirectory(const uint8_t* directory, size_t length, uint32_t count, uint64_t archiveSize,
                    std::vector<DirectoryEntry>& entries);

// The entry header at an entry's compression byte.
bool readEntryHeader(const Archive& archive, uint64_t headerPosition, DirectoryEntry& entry);

// Checks `data` (the stored bytes) against the checksum and, when it
// differs, mends one damaged block from the repair record that follows the
// stored bytes. 0 matched, 1 repaired, -1 not repairable.
int verifyAndRepair(const Archive& archive, uint64_t recordPosition, uint8_t* data, uint32_t storedSize,
                    uint32_t checksum);

// The repair record for stored bytes: parity length, block count, the
// per-block checks and the parity block.
std::vector<uint8_t> buildRepairRecord(const uint8_t* data, size_t length);

bool checkEntry(const EntryView& e, uint64_t dataStart, uint64_t archiveSize);

template <typename Visit>
bool forEachEntry(const uint8_t* d, size_t length, uint32_t count, uint64_t archiveSize, Visit&& visit)
{
    size_t pos = 0;
    uint64_t dataStart = headerSize + length;
    for (uint32_t i = 0; i < count; ++i) {
        if (length - pos < 5) return false;
        uint8_t nameLength = decodeLength(d[pos + 4]);
        if (length - pos < entryFixedSize + nameLength) return false;
        const uint8_t* p = d + pos + 5 + nameLength;
        EntryView e{readLE32(d + pos),
                    headerSize + pos + 4,
                    std::string_view(reinterpret_cast<const char*>(d + pos + 5), nameLength),
                    p[0],
                    p[1],
                    readLE32(p + 2),
                    readLE32(p + 6),
                    readLE64(p + 10),
                    readLE32(p + 18)};
        if (!checkEntry(e, dataStart, archiveSize)) return false;
        visit(e);
        pos += entryFixedSize + nameLength;
    }
    return true;
}

}  // namespace kv::pack
