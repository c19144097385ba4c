// Save data in the running engine: the staging area of blocks, the 500
// memory rows, and the save, load and discard commands.
#pragma once

#include "persistence/saveformat.h"
#include "platform/platform.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct TreeNode;

// A memory row: a whole save image ("KVSD") once written, else empty.
struct MemoryRow {
    std::vector<uint8_t> bytes;  // its capacity
    size_t used = 0;
};

struct SaveDataState {
    // Staged blocks by number (1-1024), each as stored after its number;
    // empty when the number is not staged.
    std::array<std::vector<uint8_t>, saveBlockCount + 1> staged;
    // The one compression work buffer; it only grows.
    std::vector<uint8_t> work;
    std::array<MemoryRow, memoryRowCount> rows;
    // The C run-time text of the last error number it has one for.
    std::string errorText;
    // Test hook: a step of the next file writes that fails.
    platform::WriteFault writeFault;
};

// Where a loaded block goes: a variable (whole, or from one element) or an
// image object.
struct LoadTarget {
    uint32_t variable = 0;
    std::optional<int64_t> element;
    TreeNode* object = nullptr;
};

// What a save or a load names, its arguments read and checked.
struct SaveRequest {
    std::optional<std::string> file;  // the prepared name, "name.sd"
    std::optional<int64_t> row;       // 0-499, or 99999 for all rows (save)
    uint32_t block = 0;
    bool hasBlock = false;
    TreeNode* object = nullptr;
    uint32_t variable = 0;
    std::optional<int64_t> element;
    std::optional<std::pair<uint8_t, uint8_t>> group;  // scope and type of a group block
};
// The two commands after their arguments: 0, or -1 after a report or box.
int saveData(const SaveRequest& r);
int loadData(const SaveRequest& r);

// Loads block `number` of a save image; `sourceName` names it in the tamper
// warning ("(mem)" for a row). 0, or -1 after a reported error or box;
// nothing is changed unless the whole block passed its checks.
int loadSavedBlock(const ImageSource& source, std::string_view sourceName, uint32_t number, const LoadTarget& target,
                   bool fromRow);

// Stores a variable record into variable `number` (whole, or the one element)
// after every check; -1 after reporting, the variable unchanged.
int restoreVariable(std::span<const uint8_t> record, uint32_t number, std::optional<int64_t> element,
                    std::string_view sourceName);

int32_t loadHandler();         // 54
int32_t saveHandler();         // 86
int32_t saveDiscardHandler();  // 87

}  // namespace kv
