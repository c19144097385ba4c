// Writers of the command table (kvbin\kvc.kbn) and the label table
// (kvbin\kvl.kbn), and the default command schema.
#pragma once

#include "script/commandtable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv::tools {

std::vector<uint8_t> writeCommandTable(const CommandTable& table);

// The engine's commands as the tools name them: every slot's name and the
// arguments its handler defines. Each subsystem that adds a handler adds its
// arguments here.
CommandTable defaultCommandTable();

struct LabelSpec {
    std::string name;  // Shift-JIS
    uint32_t commandIndex = 0;
    uint16_t scriptNumber = 0;
    uint8_t blockDepth = 0;
    uint8_t loopDepth = 0;
};

// Sorted by hash, with the bucket starts; throws std::invalid_argument for a
// duplicate name, one longer than 255 bytes or depths out of range.
std::vector<uint8_t> writeLabels(std::vector<LabelSpec> labels);

}  // namespace kv::tools
