/*
 * Loads the project header, the script list and, on demand, each compiled script, turning a script
 * file into the ScriptRecord the VM runs. parseScript checks the header sizes and XORs the four
 * areas (commands, arguments, data, line numbers) with the project's 4-byte key. It then splits
 * the command words and checks and decodes every argument entry against the command table.
 * loadScript binds each command to its handler from the command slots, appends an end-of-script
 * handler, resolves constant label names and creates the script's own declared variables. Loaded
 * scripts are cached in `files().scripts`, so each file is read only once.
 */
#include "script/scripts.h"

#include "core/bytes.h"
#include "core/engine.h"
#include "core/hash.h"
#include "script/declarations.h"

#include <cstdio>
#include <cstring>

namespace kv {

namespace {

constexpr const char* projectHeaderName = "kvbin\\kvt.kbn";
constexpr const char* scriptListName = "kvbin\\kvt_list.kbn";
// 28 bytes besides the name: number 4 and length 4 before it, and the value read at offset 24 +
// length.
constexpr size_t listEntryFixedSize = 28;
// Variable numbers are 16-bit, so the header's highest number must not exceed 0xFFFF.
constexpr uint32_t maxVariableNumber = 0xFFFF;
constexpr uint32_t maxScripts = 0x10000;

ScriptFiles& files() { return engine().script.files; }

// The highest command index a label of each script names: a script is
// refused when its labels point past its end.
const std::vector<uint32_t>& labelLimits()
{
    ScriptFiles& f = files();
    const LabelTable& labels = engine().script.labels;
    // The limits are recomputed only when the label count differs; loadScriptList sets
    // labelLimitsFor to SIZE_MAX, so a new list forces a rebuild.
    if (f.labelLimitsFor != labels.labels.size()) {
        f.labelLimits.assign(f.scripts.size(), 0);
        for (const LabelRecord& l : labels.labels)
            if (l.scriptNumber < f.labelLimits.size())
                f.labelLimits[l.scriptNumber] = std::max(f.labelLimits[l.scriptNumber], l.commandIndex);
        f.labelLimitsFor = labels.labels.size();
    }
    return f.labelLimits;
}

// Resolves constant label names once: the jump's label becomes its index
// plus a flag in the size field, the call's the 16-bit field at offset 2.
// Names built from variables fail in name-only mode and stay for run time.
void resolveLabels(ScriptRecord& r)
{
    std::string name;
    auto constantLabel = [&](const ArgumentEntry& a) -> int32_t {
        name.clear();
        // An argument with no code range has no constant name to resolve.
        if (a.code.first == CodeRange::none) return -1;
        evaluateText(3, name, r.code.expression(a.code));
        if (evaluationFailed() || nameOnlyFailed()) return -1;
        return findLabel(name);
    };
    setNameOnlyMode(true);
    // callLabels keeps -1 for commands that are not calls or that have no constant label.
    r.callLabels.assign(r.commandCount, -1);
    for (uint32_t k = 0; k < r.commandCount; ++k) {
        uint8_t code = r.commandCodes[k];
        // Only code 42, the jump, and code 43, the call, name labels; commands with no arguments
        // are skipped.
        if ((code != 42 && code != 43) || r.argumentCounts[k] == 0) continue;
        ArgumentEntry* entries = r.arguments.data() + r.firstArgument[k];
        if (code == 42) {
            int32_t label = constantLabel(entries[0]);
            // After this the size is at least resolvedLabelFlag, a value parseScript refuses in a
            // file's own jumps, so it marks the jump as resolved.
            if (label >= 0 && static_cast<uint32_t>(label) < resolvedLabelFlag)
                entries[0].size = static_cast<uint32_t>(label) + resolvedLabelFlag;
            continue;
        }
        for (size_t p = 0; p < r.argumentCounts[k]; ++p) {
            ArgumentEntry& a = entries[p];
            // Only the argument whose number is 0 carries the label name.
            if (a.number != 0) continue;
            // kind and op are cleared first, so a name that fails to resolve leaves 0, the
            // unresolved mark.
            a.kind = 0;
            a.op = 0;
            int32_t label = constantLabel(a);
            r.callLabels[k] = label;
            // Index 0 marks "unresolved"; one that does not fit stays so too.
            if (label > 0 && label <= 0xFFFF) {
                // e.g. label 0x1234 gives kind 0x34 and op 0x12, the 16-bit field in little-endian
                // order.
                a.kind = static_cast<uint8_t>(label);
                a.op = static_cast<uint8_t>(label >> 8);
            }
        }
    }
    // Name-only mode is turned off again so later evaluations read variables normally.
    setNameOnlyMode(false);
}

}  // namespace

ScriptKey deriveScriptKey(std::string_view text)
{
    // The CRC's bytes, most significant first, become the key; e.g. CRC 0x11223344 gives key
    // {0x11, 0x22, 0x33, 0x44}.
    uint32_t c = crc32(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return {static_cast<uint8_t>(c >> 24), static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
            static_cast<uint8_t>(c)};
}

void scrambleArea(uint8_t* bytes, size_t length, const ScriptKey& key)
{
    // Eight bytes at a time: the key repeats every four, so whole words keep
    // its phase.
    uint8_t pattern[8];
    // byte i of the area gets key[i & 3] in both loops, and applying the same key twice restores
    // the original bytes.
    for (size_t i = 0; i < 8; ++i) pattern[i] = key[i & 3];
    uint64_t word;
    std::memcpy(&word, pattern, 8);
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t v;
        std::memcpy(&v, bytes + i, 8);
        v ^= word;
        std::memcpy(bytes + i, &v, 8);
    }
    // The tail keeps the same i & 3 phase, continuing where the word loop stopped.
    for (; i < length; ++i) bytes[i] ^= key[i & 3];
}

EntryForm entryForm(uint8_t commandCode, size_t entryPosition)
{
    switch (commandCode) {
    case 11:
    // e.g. codes 11 and 55 hold a command index at position 1, and code 44 at positions 1 and 2.
    case 55: return entryPosition == 1 ? EntryForm::CommandIndex : EntryForm::Expression;
    case 44: return entryPosition == 1 || entryPosition == 2 ? EntryForm::CommandIndex : EntryForm::Expression;
    case 81: return entryPosition == 0 ? EntryForm::Words : EntryForm::Expression;
    default: return EntryForm::Expression;
    }
}

std::string scriptFileName(uint32_t number)
{
    char name[32];
    // e.g. number 42 gives kvbin\kvt00042.kbn; the number is zero-padded to five digits.
    std::snprintf(name, sizeof name, "kvbin\\kvt%05u.kbn", number);
    return name;
}

int loadProjectHeader()
{
    FileRequest request;
    if (loadDataFile(request, projectHeaderName) != 0) return -1;
    const auto& d = request.data;
    if (d.size() < 16) {
        reportErrorPlain(901050, 1, projectHeaderName);
        return -1;
    }
    uint32_t highest = readLE32(d.data() + 8);
    // A wrong format version and a variable number that is too high share error 105000.
    if (readLE32(d.data() + 4) != scriptFormatVersion || highest > maxVariableNumber) {
        reportError(105000, 1);
        return -1;
    }
    // System values always have their records, whatever the file says.
    auto& variables = engine().vm.variables.variables;
    variables.clear();
    variables.resize(std::max<size_t>(size_t{highest} + 1, firstUserVariable));
    files().projectValue = static_cast<int32_t>(readLE32(d.data() + 12));
    return 0;
}

int loadScriptList()
{
    FileRequest request;
    if (loadDataFile(request, scriptListName) != 0) return 1;
    const auto& d = request.data;
    auto damaged = [] {
        reportErrorPlain(901050, 1, scriptListName);
        return 1;
    };
    if (d.size() < 12) return damaged();
    uint32_t count = readLE32(d.data() + 8);
    // This check comes before the script limit, so a short file is reported as damaged rather than
    // as holding too many scripts.
    if (count > (d.size() - 12) / listEntryFixedSize) return damaged();
    if (count > maxScripts) {
        reportError(901030, 1);
        return 1;
    }
    ScriptFiles& f = files();
    f.names.assign(count, std::string());
    f.values.assign(count, 0);
    f.scripts.clear();
    f.scripts.resize(count);
    f.labelLimitsFor = SIZE_MAX;
    std::vector<bool> seen(count, false);
    size_t pos = 12;
    for (uint32_t i = 0; i < count; ++i) {
        if (d.size() - pos < listEntryFixedSize) return damaged();
        uint32_t number = readLE32(d.data() + pos);
        uint32_t length = readLE32(d.data() + pos + 4);
        // d.size() - pos is at least 28 here, so the subtraction cannot wrap; the name and the
        // bytes up to the value must fit.
        if (length > d.size() - pos - listEntryFixedSize) return damaged();
        // Numbers must cover 0 to count - 1 once each; an out-of-range or repeated number is error
        // 901030.
        if (number >= count || seen[number]) {
            reportError(901030, 1);
            return 1;
        }
        seen[number] = true;
        // Names are stored by script number, while values are stored by position in the list.
        f.names[number].assign(reinterpret_cast<const char*>(d.data() + pos + 8), length);
        f.values[i] = static_cast<int32_t>(readLE32(d.data() + pos + 24 + length));
        pos += listEntryFixedSize + length;
    }
    return 0;
}

bool parseScript(std::vector<uint8_t> file, const ScriptKey& key, const CommandTable& table, ScriptRecord& r)
{
    if (file.size() < scriptHeaderSize) return false;
    const uint8_t* h = file.data();
    // The fields are read as 64-bit so the sums and products below cannot wrap.
    uint64_t count = readLE32(h + 8), commandSize = readLE32(h + 12), argumentSize = readLE32(h + 16),
             dataSize = readLE32(h + 20), lineSize = readLE32(h + 24);
    // Commands and line numbers take 4 bytes per command.
    if (commandSize != count * 4 || lineSize != count * 4 || argumentSize % argumentEntrySize != 0) return false;
    if (scriptHeaderSize + commandSize + argumentSize + dataSize + lineSize > file.size()) return false;

    uint8_t* commands = file.data() + scriptHeaderSize;
    uint8_t* argumentArea = commands + commandSize;
    uint8_t* data = argumentArea + argumentSize;
    uint8_t* lines = data + dataSize;
    // The key is applied to each area in place, so the record is built from the restored bytes.
    scrambleArea(commands, commandSize, key);
    scrambleArea(argumentArea, argumentSize, key);
    scrambleArea(data, dataSize, key);
    scrambleArea(lines, lineSize, key);

    r.commandCount = static_cast<uint32_t>(count);
    r.commandCodes.resize(count);
    r.commandWords.resize(count);
    r.argumentCounts.resize(count);
    r.firstArgument.resize(count);
    r.lines.resize(count);
    uint64_t entries = 0;
    for (size_t k = 0; k < count; ++k) {
        const uint8_t* c = commands + 4 * k;
        // Each command word is {code, argument count, 16-bit word}, and its code must be below the
        // 121 slots.
        if (c[0] >= commandSlotCount || c[1] > maxArgumentsPerCommand) return false;
        r.commandCodes[k] = c[0];
        r.argumentCounts[k] = c[1];
        r.commandWords[k] = readLE16(c + 2);
        // Command k's arguments occupy a contiguous run that starts at the running total.
        r.firstArgument[k] = static_cast<uint32_t>(entries);
        r.lines[k] = readLE32(lines + 4 * k);
        entries += c[1];
    }
    // The summed argument counts must fit the argument area.
    if (entries * argumentEntrySize > argumentSize) return false;

    r.arguments.resize(entries);
    for (size_t k = 0; k < count; ++k) {
        uint8_t code = r.commandCodes[k];
        // A code beyond the table gives 0 defined arguments, so every entry of that command is
        // refused below.
        size_t defined = code < table.commands.size() ? table.commands[code].arguments.size() : 0;
        for (size_t p = 0; p < r.argumentCounts[k]; ++p) {
            size_t index = r.firstArgument[k] + p;
            const uint8_t* e = argumentArea + argumentEntrySize * index;
            ArgumentEntry& a = r.arguments[index];
            a = {e[0], e[1], e[2], e[3], readLE32(e + 4), readLE32(e + 8), {}};
            EntryForm form = entryForm(code, p);
            // Raw word entries are kept as read, without further checks.
            if (form == EntryForm::Words) continue;
            if (a.number >= argumentNumbers || a.number >= defined) return false;
            if (form == EntryForm::CommandIndex) {
                // A command index may equal count, the position past the last command, where the
                // end-of-script handler sits.
                if (a.size > count) return false;
                continue;
            }
            if (a.op > 8 || a.kind < 1 || a.kind > 4) return false;
            // Expression entries are decoded into r.code from the data area, and a failure refuses
            // the file.
            if (!decodeEntry(a, {data, static_cast<size_t>(dataSize)}, r.code)) return false;
            // A jump's size field carries its label once resolved: one that
            // already looks resolved would name a label by chance.
            if (code == 42 && p == 0 && a.size >= resolvedLabelFlag) return false;
        }
    }
    r.data = {data, static_cast<size_t>(dataSize)};
    r.file = std::move(file);  // the span stays valid: the buffer moves, not its bytes
    return true;
}

int loadScript(uint32_t number)
{
    ScriptFiles& f = files();
    // An unknown number is reported and returns 0, like a failed load.
    if (number >= f.scripts.size()) {
        reportError(901030, 1);
        return 0;
    }
    // A script that is already loaded returns 1 without being read again.
    if (f.scripts[number]) return 1;
    std::string name = scriptFileName(number);
    FileRequest request;
    if (loadDataFile(request, name) != 0) return 0;
    auto record = std::make_unique<ScriptRecord>();
    record->number = static_cast<uint16_t>(number);
    if (!parseScript(std::move(request.data), f.key, engine().script.commands, *record) ||
        (number < labelLimits().size() && labelLimits()[number] > record->commandCount)) {
        reportErrorPlain(901050, 1, name);
        return 0;
    }
    const CommandSlots& slots = engine().script.slots;
    // One extra handler at index commandCount catches execution that runs off the end.
    record->handlers.resize(record->commandCount + 1);
    for (uint32_t k = 0; k < record->commandCount; ++k) {
        CommandHandler h = slots[record->commandCodes[k]];
        // Slots without a handler get unassignedSlotHandler, so every entry can be called.
        record->handlers[k] = h ? h : unassignedSlotHandler;
    }
    record->handlers[record->commandCount] = endOfScriptHandler;
    resolveLabels(*record);
    // The record is stored before variables are created, so if creation fails the script stays
    // loaded and the call returns 0.
    f.scripts[number] = std::move(record);
    // The script's own variables are created with its first load.
    return createDeclaredVariables(static_cast<int32_t>(number)) == 0 ? 1 : 0;
}

const ScriptRecord* scriptAt(uint32_t number)
{
    const ScriptFiles& f = files();
    // Returns nullptr for numbers outside the list and for scripts not yet loaded.
    return number < f.scripts.size() ? f.scripts[number].get() : nullptr;
}

int32_t endOfScriptHandler()
{
    // Reaching this command reports the running script's file as damaged.
    reportErrorPlain(901050, 1, scriptFileName(engine().vm.current.scriptNumber));
    return -1;
}

}  // namespace kv
