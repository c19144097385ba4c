// The command definition table, kvbin\kvc.kbn: every command's name and its
// arguments' names, value types and checks, the run-time library's error
// texts and the key map.
#pragma once

#include "core/loadstatus.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

constexpr uint32_t commandSlotCount = 121;
constexpr size_t errorNumberTextCount = 37;

enum ValueType : uint8_t { ValueNumber = 0, ValueText = 1, ValueRaw = 2 };

struct ArgumentDefinition {
    std::string name;  // Shift-JIS
    uint8_t valueType = ValueNumber;
    uint8_t checkCode = 0;
};

struct CommandDefinition {
    std::string name;
    std::vector<ArgumentDefinition> arguments;
};

struct CommandTable {
    std::vector<CommandDefinition> commands;  // by command number
    std::array<std::string, errorNumberTextCount> errorNumberTexts;
    std::array<uint8_t, 256> keyMap{};
};

// A file is refused with 901050 when a text, a count or a record runs past
// its end, or when it does not define exactly 121 commands.
LoadStatus loadCommandTable();

// The names of a slot's command and of one of its arguments in the loaded
// table, for messages; empty when the table has none.
const std::string& commandName(uint8_t slot);
const std::string& argumentName(uint8_t slot, uint32_t number);
// Parses the table from a file's bytes; false when the bytes are damaged.
bool parseCommandTable(const std::vector<uint8_t>& bytes, CommandTable& table);

}  // namespace kv
