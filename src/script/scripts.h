// The project header (kvbin\kvt.kbn), the script list (kvbin\kvt_list.kbn)
// and the compiled scripts (kvbin\kvtNNNNN.kbn), loaded on demand.
#pragma once

#include "core/loadstatus.h"
#include "script/commandtable.h"
#include "vm/arguments.h"
#include "vm/slots.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

using ScriptKey = std::array<uint8_t, 4>;

// The text the script key is derived from: the engine and the tool that
// writes scripts share it.
constexpr std::string_view scriptKeyText = "kv engine: compiled script areas";

// The CRC-32 of a text, most significant byte first.
ScriptKey deriveScriptKey(std::string_view text);

// XORs byte i of an area with key byte i mod 4; the same call scrambles.
void scrambleArea(uint8_t* bytes, size_t length, const ScriptKey& key);

constexpr uint32_t scriptFormatVersion = 555;
constexpr size_t scriptHeaderSize = 32;
constexpr size_t argumentEntrySize = 12;
constexpr size_t maxArgumentsPerCommand = 103;
// A jump argument's size field at or above this carries a label index.
constexpr uint32_t resolvedLabelFlag = 0x10000000;

// What an argument entry holds, by slot and entry position: an expression
// in the data area; a command index in its size field (else-if 1, block
// begin 1 and 2, counted loop 1); or two plain words, its first four bytes
// and its size field (the message end's entry 0).
enum class EntryForm { Expression, CommandIndex, Words };
EntryForm entryForm(uint8_t commandCode, size_t entryPosition);

struct ScriptRecord {
    uint16_t number = 0;
    uint32_t commandCount = 0;
    std::vector<uint8_t> file;  // descrambled; the data area points into it
    // One entry per command and one more: the handler after the last
    // command stops a task that runs off the end.
    std::vector<CommandHandler> handlers;
    std::vector<uint8_t> commandCodes;
    std::vector<uint16_t> commandWords;
    std::vector<uint8_t> argumentCounts;
    std::vector<uint32_t> firstArgument;  // index into `arguments`
    std::vector<ArgumentEntry> arguments;
    std::span<const uint8_t> data;
    ExpressionCode code;  // every argument expression, decoded
    std::vector<uint32_t> lines;
    // Per command, the label a call names by a constant, any index (the
    // file's 16-bit field cannot hold index 0 or one above 65535); -1 when
    // the name is computed.
    std::vector<int32_t> callLabels;

    std::span<const ArgumentEntry> argumentsOf(uint32_t command) const
    {
        return {arguments.data() + firstArgument[command], argumentCounts[command]};
    }
};

struct ScriptFiles {
    ScriptKey key{};
    int32_t projectValue = 0;
    std::vector<std::string> names;  // by script number, Shift-JIS
    std::vector<int32_t> values;     // by position in the list
    std::vector<std::unique_ptr<ScriptRecord>> scripts;  // by script number; null until loaded
    std::vector<uint8_t> declarations;                   // kvbin\kvv.kbn, kept for the run
    // The highest command index the labels name in each script, computed
    // for the label table of `labelLimitsFor` labels.
    std::vector<uint32_t> labelLimits;
    size_t labelLimitsFor = SIZE_MAX;
};

// Reads the project header: format 555, the size of the variable table (at
// least 1000 records; above 65535 refused with 105000). 0, or -1 reported.
int loadProjectHeader();
// Reads the script list; 0, or 1 after reporting.
int loadScriptList();

// Loads script n once: 1 loaded (now or before); 0 after reporting why not
// (a number outside the list, a file missing, unreadable or damaged). A
// failed load leaves the entry empty, so a later call tries again.
int loadScript(uint32_t number);
const ScriptRecord* scriptAt(uint32_t number);
std::string scriptFileName(uint32_t number);

// Decodes a compiled script already read: checks every size, count and
// offset against the file and the command definitions, descrambles, and
// fills the record but its handlers. False when damaged.
bool parseScript(std::vector<uint8_t> file, const ScriptKey& key, const CommandTable& table, ScriptRecord& record);

// The handler after a script's last command: reports the script damaged.
int32_t endOfScriptHandler();

}  // namespace kv
