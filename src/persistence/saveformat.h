// Save data as bytes: the save file and memory-row image ("KVSD"), its
// blocks, the variable record, and the one bounded reader that checks every
// offset, number and length of an image before anything is used.
#pragma once

#include "vm/variables.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv {

constexpr uint32_t saveVersion = 480;
constexpr uint32_t saveBlockCount = 1024;   // block numbers 1-1024
constexpr uint32_t saveBlocksStart = 4112;  // header and offset table
constexpr uint32_t rowsBlock = 1024;        // the memory rows, written as one block
constexpr uint32_t memoryRowCount = 500;
constexpr uint32_t minimumRowSize = 51200;
constexpr uint32_t maxRowLength = uint32_t{256} << 20;
constexpr uint32_t blockHeaderSize = 16;   // number, kind, 1, variable, stored, unpacked
constexpr uint32_t memberHeaderSize = 12;  // a group member: the block header without its number
constexpr uint32_t maxVariableData = 40000000;
constexpr uint32_t maxSavedText = 4096;
// The largest variable record: header, eight dimensions, data length, data.
constexpr uint32_t maxVariableRecord = 12 + 4 * maxDimensions + maxVariableData;

enum BlockKind : uint8_t { BlockVariable = 0, BlockImage = 1, BlockGroup = 2 };

// What a block holds after its number: the staged form of a block. A file or
// row image stores the number and then these bytes.
std::vector<uint8_t> blockBody(uint8_t kind, uint16_t variable, uint32_t unpackedLength,
                               std::span<const uint8_t> payload);
// A group member record: the same header, then the packed variable record.
void appendMember(std::vector<uint8_t>& out, uint16_t variable, uint32_t unpackedLength,
                  std::span<const uint8_t> packed);

// One block of an image being built: its number and staged body.
struct ImageBlock {
    uint32_t number = 0;
    std::span<const uint8_t> body;
};
// Header, count, table and the blocks back to back from 4112, in the order
// given; the image is at least `minimumSize` bytes, zeros after the blocks.
std::vector<uint8_t> assembleImage(std::span<const ImageBlock> blocks, size_t minimumSize = 0);

// The variable record of a whole variable, or of one element (no
// dimensions, one value). Elements the storage lacks are written as 0 or "".
std::vector<uint8_t> encodeVariableRecord(const VariableRecord& r, std::optional<int64_t> element);

// A variable record read and checked against itself.
struct VariableImage {
    uint8_t type = 0;
    uint32_t dimensionCount = 0;
    std::array<uint32_t, maxDimensions> dimensions{};
    uint32_t dataLength = 0;
    uint64_t elementCount = 0;  // the product of the dimensions, 1 without any
    std::span<const uint8_t> data;
    uint32_t longestText = 0;
};
enum class RecordCheck { Ok, Damaged, TooLarge };
// Damaged: a type outside 1-3, more than 8 dimensions, lengths that do not
// add up to the record, a dimension product (64-bit) that does not match the
// data, a text running past the data. TooLarge: more than 40,000,000 data
// bytes (the record is otherwise whole).
RecordCheck readVariableRecord(std::span<const uint8_t> record, VariableImage& out);

// The bytes of an image, from memory or from a file.
struct ImageSource {
    uint64_t size = 0;
    // Reads exactly `length` bytes at `offset`; false when it cannot.
    std::function<bool(uint64_t offset, void* destination, size_t length)> read;
};
ImageSource memorySource(std::span<const uint8_t> bytes);

// A block as the reader hands it out: its header, and its payload read and
// inside the image.
struct StoredBlock {
    uint32_t number = 0;
    uint8_t kind = 0;
    uint16_t variable = 0;
    uint32_t storedLength = 0;
    uint32_t unpackedLength = 0;
    uint64_t offset = 0;
    std::vector<uint8_t> payload;
};

enum class ImageCheck { Ok, Damaged, Magic, Version, Absent, BadNumber, NoMemory };

class SaveImageReader {
public:
    explicit SaveImageReader(ImageSource source) : source_(std::move(source)) {}
    // The header and the table: Magic, Version or Damaged (a short header).
    ImageCheck open();
    uint32_t count() const { return count_; }
    bool holds(uint32_t number) const { return number >= 1 && number <= saveBlockCount && table_[number - 1] != 0; }
    // Block `number` with its payload: Absent when the table has no offset,
    // Damaged when the offset, the header's number or the stored length do
    // not fit, NoMemory when the payload cannot be held.
    ImageCheck readBlock(uint32_t number, StoredBlock& out) const;
    // The blocks back to back from 4112, as many as the count says, in file
    // order (headers only). BadNumber with `badNumber` set for a number
    // outside 1-1024; Damaged for a block past the end or a table that does
    // not name every block at its offset and nothing else.
    ImageCheck walk(std::vector<StoredBlock>& out, uint32_t& badNumber) const;

private:
    ImageCheck readHeader(uint64_t offset, StoredBlock& out) const;
    ImageSource source_;
    uint32_t count_ = 0;
    std::array<uint32_t, saveBlockCount> table_{};
};

// A group block's payload as its member records, each inside the payload.
struct GroupMember {
    uint16_t variable = 0;
    uint32_t unpackedLength = 0;
    std::span<const uint8_t> packed;
};
// False when a member runs past the payload or the lengths do not add up to
// the block's.
bool readGroupMembers(const StoredBlock& block, std::vector<GroupMember>& out);

// Block 1024's payload as 500 rows: each its length and packed bytes.
struct PackedRow {
    uint32_t length = 0;
    std::span<const uint8_t> packed;
};
bool readPackedRows(const StoredBlock& block, std::vector<PackedRow>& out);

}  // namespace kv
