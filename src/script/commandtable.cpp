/*
 * Parses the command definition table from a file's bytes and installs it as the engine's loaded
 * table, which the name lookups then read. A 16-byte header must hold the slot count at offset 8.
 * After it come 121 command records (a NUL-terminated name and an argument count, then for each
 * argument a NUL-terminated name and two bytes), the error texts and the 256-byte key map. Reader
 * sets `ok` to false on the first overrun and keeps it there, so the parser checks it once per
 * record instead of after every field.
 */
#include "script/commandtable.h"

#include "core/bytes.h"
#include "core/engine.h"

#include <algorithm>

namespace kv {

namespace {

constexpr const char* commandTableName = "kvbin\\kvc.kbn";

// Reads the file front to back; every read checks that its bytes are there.
struct Reader {
    const std::vector<uint8_t>& bytes;
    size_t pos = 0;
    bool ok = true;

    std::string text()
    {
        // pos is clamped so that a read after one that already reached the end starts at end,
        // finds no NUL and fails.
        auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(pos, bytes.size()));
        auto nul = std::find(begin, bytes.end(), 0);
        if (nul == bytes.end()) {
            ok = false;
            return {};
        }
        // pos moves past the NUL; e.g. "ab" followed by NUL, read from pos 16, leaves pos at 19.
        pos = static_cast<size_t>(nul - bytes.begin()) + 1;
        return std::string(begin, nul);
    }
    uint8_t byte()
    {
        if (pos >= bytes.size()) {
            ok = false;
            return 0;
        }
        return bytes[pos++];
    }
};

}  // namespace

bool parseCommandTable(const std::vector<uint8_t>& bytes, CommandTable& table)
{
    if (bytes.size() < 16 || readLE32(bytes.data() + 8) != commandSlotCount) return false;
    Reader in{bytes, 16};
    table.commands.assign(commandSlotCount, {});
    for (auto& command : table.commands) {
        command.name = in.text();
        uint8_t count = in.byte();
        // Each argument takes at least its name's NUL and two bytes.
        if (!in.ok || count * size_t{3} > bytes.size() - in.pos) return false;
        command.arguments.resize(count);
        for (auto& argument : command.arguments) {
            argument.name = in.text();
            argument.valueType = in.byte();
            argument.checkCode = in.byte();
        }
        if (!in.ok) return false;
    }
    for (auto& text : table.errorNumberTexts) text = in.text();
    if (!in.ok || bytes.size() - in.pos < table.keyMap.size()) return false;
    // The key map is the 256 bytes right after the last error text; any bytes after them are
    // ignored.
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(in.pos), table.keyMap.size(), table.keyMap.begin());
    return true;
}

const std::string& commandName(uint8_t slot)
{
    static const std::string none;
    const auto& c = engine().script.commands.commands;
    // Until loadCommandTable succeeds the vector is empty, so every slot gives the empty name.
    return slot < c.size() ? c[slot].name : none;
}

const std::string& argumentName(uint8_t slot, uint32_t number)
{
    static const std::string none;
    const auto& c = engine().script.commands.commands;
    return slot < c.size() && number < c[slot].arguments.size() ? c[slot].arguments[number].name : none;
}

LoadStatus loadCommandTable()
{
    FileRequest request;
    if (loadDataFile(request, commandTableName) != 0) return LoadStatus::Failed;
    CommandTable table;
    if (!parseCommandTable(request.data, table)) {
        reportErrorPlain(901050, 1, commandTableName);
        return LoadStatus::Failed;
    }
    // The table is parsed into a local and moved in only on success, so a damaged file leaves the
    // previously loaded table in place.
    engine().script.commands = std::move(table);
    return LoadStatus::Ok;
}

}  // namespace kv
