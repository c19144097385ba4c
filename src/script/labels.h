// The label table, kvbin\kvl.kbn: every label of every script with the place
// where it continues and the nesting depths there.
#pragma once

#include "core/loadstatus.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct LabelRecord {
    std::string name;  // Shift-JIS, case as written
    uint32_t hash = 0;
    uint32_t commandIndex = 0;
    uint16_t scriptNumber = 0;
    int8_t blockDepth = 0;  // 0-127
    int8_t loopDepth = 0;   // 0-63
};

struct LabelTable {
    std::vector<LabelRecord> labels;  // by label index, in ascending hash order
    std::array<uint32_t, 256> bucketStart{};
    // Labels by hash: an open-addressing table from a hash to the labels that
    // hold it, in index order (a label whose stored hash is not its name's
    // cannot be found by any name and is left out).
    struct Slot {
        uint32_t hash = 0;
        uint32_t first = 0;  // position in `chain` + 1; 0 empty
        uint32_t count = 0;
    };
    std::vector<Slot> slots;
    std::vector<uint32_t> chain;
};

constexpr int maxBlockDepth = 127;
constexpr int maxLoopDepth = 63;

// Loads kvbin\kvl.kbn; a damaged file is refused with 901050, a table
// without "SYSTEM_START" with 108180.
LoadStatus loadLabels();
bool parseLabels(const std::vector<uint8_t>& bytes, LabelTable& table);

// The label index of a name (case-sensitive), or -1.
int32_t findLabel(std::string_view name);
const LabelRecord& labelAt(uint32_t index);

}  // namespace kv
