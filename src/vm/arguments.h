// The command a handler runs for, and its arguments: fetched, evaluated and
// range-checked in one call, then read by argument number.
#pragma once

#include "vm/expression.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv {

// One argument entry of a compiled command (12 bytes in the script file).
struct ArgumentEntry {
    uint8_t number = 0;  // the argument's number in the command's definition
    uint8_t unused = 0;
    uint8_t kind = 0;      // which evaluator
    uint8_t op = 0;        // assignment operator 0-8 of a numeric argument
    uint32_t size = 0;     // expression length (a command index for jump targets)
    uint32_t offset = 0;   // expression offset in the data area
    CodeRange code;  // the expression decoded at load, in the script's code
};

// What a handler runs on: the scheduler fills it for every command; tests
// build it by hand.
struct CommandContext {
    uint16_t scriptNumber = 0;
    uint32_t commandIndex = 0;
    uint8_t commandCode = 0;
    uint16_t commandWord = 0;
    std::span<const ArgumentEntry> arguments;
    std::span<const uint8_t> data;  // the script's data area
    const ExpressionCode* code = nullptr;  // the script's decoded expressions
};

constexpr size_t argumentNumbers = 100;
constexpr size_t maxArgumentEntries = 103;

struct ArgumentTables {
    std::array<uint8_t, argumentNumbers> slot{};  // position (from 1) of each argument number, 0 absent
    size_t count = 0;
    struct Position {
        const ArgumentEntry* entry = nullptr;
        uint8_t number = 0, kind = 0, op = 0;
        uint8_t textKind = 0;  // the text evaluator kind that reads it as text
        bool textRead = false;  // `text` holds this command's text of it
        uint32_t size = 0, offset = 0;
        int64_t value = 0;
        std::string text;
        std::span<const uint8_t> raw;
        uint32_t variable = 0;
        int64_t element = 0;
        uint8_t indexCount = 0;
    };
    std::array<Position, maxArgumentEntries + 1> at{};  // by position; 0 unused
};

// Which kinds a fetch evaluates its arguments with. Each entry's own kind,
// or the call's rule: every text with text kind 3, and the label argument
// (0), whose kind byte holds the label's index once loaded, with kind 3
// whatever its type.
enum class FetchKinds : uint8_t { Entry, Call };

// Evaluates and checks every argument of the current command for command
// number `command`, each by the value type its definition gives it. 0, or
// -1 after a check failed (reported); later arguments are then not fetched.
int fetchArguments(uint32_t command, FetchKinds kinds = FetchKinds::Entry);

// The text of the argument at a position of the current command (after the
// fetch): as the fetch read it when its definition types it as text,
// otherwise its expression evaluated as text now, with the kind the fetch
// would have used. Null when that evaluation failed (reported).
const std::string* argumentText(size_t position);

// The decoded expression of an entry, or of the argument at a position
// (0: none), of the current command; false when it has none.
bool expressionOf(const ArgumentEntry& entry, DecodedExpression& x);
bool argumentExpression(size_t position, DecodedExpression& x);
// Decodes the expression of an entry whose bytes lie inside the data area
// into the code; false, and nothing decoded, otherwise.
bool decodeEntry(ArgumentEntry& entry, std::span<const uint8_t> data, ExpressionCode& code);

// Expression bytes within a data area; false when they lie outside it.
inline bool dataBytes(std::span<const uint8_t> data, uint32_t offset, uint32_t size, std::span<const uint8_t>& bytes)
{
    if (offset > data.size() || size > data.size() - offset) return false;
    bytes = data.subspan(offset, size);
    return true;
}
// The same for an entry of the current command.
bool expressionBytes(const ArgumentEntry& entry, std::span<const uint8_t>& bytes);

// The current command's entry of an argument number, the last when written
// more than once (as the argument tables keep it); null when absent. For
// handlers of raw arguments that need no tables.
const ArgumentEntry* commandEntry(uint32_t number);

// The position of an argument number, 0 when the script did not write it.
size_t argumentSlot(uint32_t number);
// The value of a numeric argument the script wrote, none when it did not.
std::optional<int64_t> argumentValue(uint32_t number);
const ArgumentTables::Position& argumentAt(size_t position);

// The check of a numeric value: 0 when it passes, else the error number
// with the bounds it reports.
int checkValue(uint8_t code, int64_t value, std::vector<int64_t>& bounds);
// Reports a refused value as the checks do: the command's and the
// argument's names, the value, then the bounds.
void reportValueError(int error, const std::string& command, const std::string& argument, int64_t value,
                      std::span<const int64_t> bounds);
// The same for argument `number` of the command in `slot`.
void reportValueError(int error, uint8_t slot, uint32_t number, int64_t value, std::span<const int64_t> bounds);

// Applying an argument's operator to a current value: 0 set, 1 add,
// 2 subtract, 3 multiply, 4 divide (by 0 keeps the value); others keep it.
int64_t applyOperator(uint8_t op, int64_t current, int64_t operand);
int64_t applyOperatorClamped(uint8_t op, int64_t current, int64_t operand, int64_t minimum, int64_t maximum);
int64_t applyOperatorMin(uint8_t op, int64_t current, int64_t operand, int64_t minimum);
// An operator applied to a setting limited to minimum..maximum: a relative
// change stops at the bound it moves toward, and a plain value is held
// within the bounds too (no check code limits it: a check would refuse the
// operand of "add 300" as well).
int64_t applyOperatorLimited(uint8_t op, int64_t current, int64_t operand, int64_t minimum, int64_t maximum);
// The same for the numeric argument `number`; none when the script did not
// write it.
std::optional<int64_t> limitedArgument(uint32_t number, int64_t current, int64_t minimum, int64_t maximum);

}  // namespace kv
