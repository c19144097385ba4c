/*
 * Reads the current command's arguments into the engine's argument tables, range-checks them and
 * combines values with operators. fetchArguments clears the slots the previous command set, then
 * records each entry's position and, as the command definition says, copies raw bytes or evaluates
 * a number or text, notes the last variable reference and checks the number with checkValue. Later
 * lookups go by argument number through argumentSlot and argumentAt; argumentText evaluates a text
 * on demand and keeps it.
 */
#include "vm/arguments.h"

#include "core/engine.h"
#include "script/commandtable.h"
#include "vm/arithmetic.h"

#include <algorithm>

namespace kv {

namespace {

// Indexed by code minus 3: code 3 allows 0 to 1, code 13 allows 1 to 256, code 23 allows 128 to
// 8192.
struct Range {
    int32_t low, high;
};

// Inclusive ranges of check codes 3-23.
constexpr Range ranges[] = {{0, 1},   {0, 2},    {0, 3},    {1, 3},   {0, 4},    {0, 8},    {1, 8},
                            {0, 15},  {0, 18},   {0, 256},  {1, 256}, {0, 512},  {0, 1024}, {1, 1024},
                            {128, 1024}, {0, 2048}, {1, 2048}, {0, 8192}, {1, 8192}, {16, 8192}, {128, 8192}};

}  // namespace

int checkValue(uint8_t code, int64_t value, std::vector<int64_t>& bounds)
{
    bounds.clear();
    // Codes 3 to 27 look at the low 32 bits only: 0x100000005 reads as 5 and passes a 0 to 8
    // check; codes 1, 2 and 28 use the whole value.
    auto low32 = static_cast<int32_t>(static_cast<uint32_t>(value));
    auto unsigned32 = static_cast<uint32_t>(value);
    const Engine& e = engine();
    switch (code) {
    case 1:
        if (value >= 0) return 0;
        bounds = {0};
        return 101010;
    case 2:
        if (value >= 1) return 0;
        bounds = {1};
        return 101010;
    // Code 24 takes -1 or a 24-bit colour; code 25 reads the bits as unsigned, so -1 fails it.
    case 24: return low32 >= -1 && low32 <= 0xFFFFFF ? 0 : 101020;
    case 25: return unsigned32 <= 0xFFFFFF ? 0 : 101030;
    case 26:
    case 27: {
        const WindowRecord& w = e.windows.windows[0];
        // Bounded by window 0's size: a width of 640 allows 0 to 639, and a negative value, read
        // as unsigned 32 bits, is too large.
        int64_t limit = static_cast<int64_t>(code == 26 ? w.width : w.height) - 1;
        if (static_cast<int64_t>(unsigned32) <= limit) return 0;
        bounds = {0, limit};
        return 101000;
    }
    case 28:
        // Below 0 and above 3 are different errors; only the upper one carries a bound.
        if (value < 0) return 101220;
        if (value > 3) {
            bounds = {3};
            return 101210;
        }
        return 0;
    default:
        if (code >= 3 && code <= 23) {
            const Range& r = ranges[code - 3];
            if (low32 >= r.low && low32 <= r.high) return 0;
            bounds = {r.low, r.high};
            return 101000;
        }
        return 0;  // 0 and codes above 28: no check
    }
}

void reportValueError(int error, const std::string& command, const std::string& argument, int64_t value,
                      std::span<const int64_t> bounds)
{
    std::vector<FormatArg> args{command, argument, value};
    for (int64_t b : bounds) args.emplace_back(b);
    reportErrorArgs(error, 1, true, args);
}

void reportValueError(int error, uint8_t slot, uint32_t number, int64_t value, std::span<const int64_t> bounds)
{
    reportValueError(error, commandName(slot), argumentName(slot, number), value, bounds);
}

int fetchArguments(uint32_t command, FetchKinds kinds)
{
    Engine& e = engine();
    const CommandContext& c = e.vm.current;
    ArgumentTables& t = e.vm.arguments;
    // Only the numbers the last command set are cleared.
    for (size_t p = 1; p <= t.count; ++p)
        if (t.at[p].number < argumentNumbers) t.slot[t.at[p].number] = 0;
    // Positions run from 1, so a slot of 0 means that number was not given.
    t.count = std::min(c.arguments.size(), maxArgumentEntries);
    // An unknown command number leaves definition null: positions are recorded but nothing is
    // evaluated.
    const CommandDefinition* definition =
        command < e.script.commands.commands.size() ? &e.script.commands.commands[command] : nullptr;
    const bool call = kinds == FetchKinds::Call;

    for (size_t p = 1; p <= t.count; ++p) {
        const ArgumentEntry& entry = c.arguments[p - 1];
        ArgumentTables::Position& at = t.at[p];
        at.entry = &entry;
        at.number = entry.number;
        at.kind = entry.kind;
        at.op = entry.op;
        at.size = entry.size;
        at.offset = entry.offset;
        at.textKind = call ? 3 : entry.kind;
        at.textRead = false;
        // When a number appears twice, the later position wins its slot.
        if (entry.number < argumentNumbers) t.slot[entry.number] = static_cast<uint8_t>(p);
        // The definition says how to read the argument; a number it does not
        // define is not evaluated.
        if (!definition || entry.number >= definition->arguments.size()) continue;
        const ArgumentDefinition& def = definition->arguments[entry.number];
        if (def.valueType == ValueRaw) {
            // Its bytes may lie outside the data area: a jump target's size
            // is a command index.
            at.raw = {};
            dataBytes(c.data, entry.offset, entry.size, at.raw);
            continue;
        }
        if (def.valueType != ValueNumber && def.valueType != ValueText) continue;
        DecodedExpression x;
        if (!expressionOf(entry, x)) {
            reportError(900030, 1);
            return -1;
        }
        if (def.valueType == ValueText) {
            at.text.clear();
            evaluateText(at.textKind, at.text, x);
            at.textRead = true;
        } else {
            // In a call, argument 0 is read with kind 3, like the texts.
            at.value = evaluateInteger(call && entry.number == 0 ? 3 : entry.kind, x);
        }
        // The variable the evaluation last referenced is kept with the position.
        const LastReference& r = lastReference();
        at.variable = r.variable;
        at.element = r.element;
        at.indexCount = r.indexCount;
        // Only numbers are checked: a text has no value to check.
        if (def.valueType != ValueNumber || def.checkCode == 0) continue;
        std::vector<int64_t> bounds;
        int error = checkValue(def.checkCode, at.value, bounds);
        if (error) {
            // The first argument out of range is reported and stops the fetch.
            reportValueError(error, definition->name, def.name, at.value, bounds);
            return -1;
        }
    }
    return 0;
}

const std::string* argumentText(size_t position)
{
    ArgumentTables::Position& at = engine().vm.arguments.at.at(position);
    // A text already read, here or by fetchArguments, is returned; a new one is kept only when its
    // evaluation did not fail.
    if (at.textRead) return &at.text;
    DecodedExpression x;
    if (!at.entry || !expressionOf(*at.entry, x)) {
        reportError(900030, 1);
        return nullptr;
    }
    at.text.clear();
    evaluateText(at.textKind, at.text, x);
    if (evaluationFailed()) return nullptr;
    at.textRead = true;
    return &at.text;
}

bool expressionBytes(const ArgumentEntry& a, std::span<const uint8_t>& bytes)
{
    return dataBytes(engine().vm.current.data, a.offset, a.size, bytes);
}

bool expressionOf(const ArgumentEntry& a, DecodedExpression& x)
{
    const ExpressionCode* code = engine().vm.current.code;
    if (!code || a.code.first == CodeRange::none) return false;
    x = code->expression(a.code);
    return true;
}

bool argumentExpression(size_t position, DecodedExpression& x)
{
    return position != 0 && expressionOf(*argumentAt(position).entry, x);
}

bool decodeEntry(ArgumentEntry& a, std::span<const uint8_t> data, ExpressionCode& code)
{
    std::span<const uint8_t> bytes;
    if (!dataBytes(data, a.offset, a.size, bytes)) return false;
    // The entry's bytes are appended to the shared code and the entry keeps the returned range.
    a.code = code.append(bytes.data(), bytes.size());
    return true;
}

const ArgumentEntry* commandEntry(uint32_t number)
{
    std::span<const ArgumentEntry> entries = engine().vm.current.arguments;
    entries = entries.first(std::min(entries.size(), maxArgumentEntries));
    // Searched from the end, so the last entry of a number wins, as in fetchArguments' slots.
    for (size_t k = entries.size(); k-- > 0;)
        if (entries[k].number == number) return &entries[k];
    return nullptr;
}

size_t argumentSlot(uint32_t number) { return number < argumentNumbers ? engine().vm.arguments.slot[number] : 0; }

const ArgumentTables::Position& argumentAt(size_t position) { return engine().vm.arguments.at.at(position); }

int64_t applyOperator(uint8_t op, int64_t current, int64_t operand)
{
    switch (op) {
    case 0: return operand;
    case 1: return wrapAdd(current, operand);
    case 2: return wrapSub(current, operand);
    case 3: return wrapMul(current, operand);
    // Division by zero and unknown operators leave current as it is.
    case 4: return operand == 0 ? current : wrapDiv(current, operand);
    default: return current;
    }
}

std::optional<int64_t> argumentValue(uint32_t number)
{
    const size_t p = argumentSlot(number);
    if (!p) return std::nullopt;
    return argumentAt(p).value;
}

int64_t applyOperatorClamped(uint8_t op, int64_t current, int64_t operand, int64_t minimum, int64_t maximum)
{
    if (op == 0) return operand;
    if (op == 4 && operand == 0) return current;
    int64_t v = applyOperator(op, current, operand);
    switch (op) {
    case 1: return std::min(v, maximum);
    case 2: return std::max(v, minimum);
    case 3:
    // Adding only caps at maximum and subtracting only floors at minimum; multiplying and dividing
    // clamp both ways, maximum raised to minimum first so clamp gets a valid range. Example: 200
    // plus 100 with maximum 255 gives 255.
    case 4: return std::clamp(v, minimum, std::max(minimum, maximum));
    default: return v;
    }
}

int64_t applyOperatorMin(uint8_t op, int64_t current, int64_t operand, int64_t minimum)
{
    if (op == 0 || op == 1) return applyOperator(op, current, operand);
    if (op == 4 && operand == 0) return current;
    // Replace and add are not floored; subtract, multiply and divide are; operators above 4 keep
    // current.
    return op <= 4 ? std::max(applyOperator(op, current, operand), minimum) : current;
}

int64_t applyOperatorLimited(uint8_t op, int64_t current, int64_t operand, int64_t minimum, int64_t maximum)
{
    // The outer clamp bounds every result, a replaced value too; std::clamp needs minimum no
    // greater than maximum.
    return std::clamp(applyOperatorClamped(op, current, operand, minimum, maximum), minimum, maximum);
}

std::optional<int64_t> limitedArgument(uint32_t number, int64_t current, int64_t minimum, int64_t maximum)
{
    const size_t p = argumentSlot(number);
    if (!p) return std::nullopt;
    const auto& a = argumentAt(p);
    // Example: operator 2, current 10, value 30, range 0 to 100: 10 minus 30 is -20, clamped to 0.
    return applyOperatorLimited(a.op, current, a.value, minimum, maximum);
}

}  // namespace kv
