// Writers of the command table (kvbin\kvc.kbn) and the label table
// (kvbin\kvl.kbn), and the default command schema.
#pragma once

#include "script/commandtable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv::tools {

std::vector<uint8_t> writeCommandTable(const CommandTable& table);

// How a command table types the arguments that the control-flow and task
// commands read as text: the labels of the jump, the call, the label test
// and the task command, task paths, a task's saved state, and the text
// values of calls and returns. The format allows either type for each:
// Usual types the jump's and the call's labels raw and the others text,
// Text and Raw type every one of them so.
enum class TextArguments : uint8_t { Usual, Text, Raw };

// The engine's commands as the tools name them: every slot's name and the
// arguments its handler defines. Each subsystem that adds a handler adds its
// arguments here.
CommandTable defaultCommandTable(TextArguments texts = TextArguments::Usual);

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
