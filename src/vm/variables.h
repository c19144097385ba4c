// Numbered variables: arrays of up to eight dimensions of 64-bit integers,
// doubles or texts. Numbers below 1000 are system values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

enum VariableType : uint8_t { TypeNone = 0, TypeInteger = 1, TypeFloat = 2, TypeText = 3 };

constexpr int64_t maxElementCount = 4000000;
// The most bytes of first texts a text array is created with.
constexpr size_t maxTextStorageBytes = size_t{256} << 20;
constexpr size_t maxDimensions = 8;
constexpr uint32_t firstUserVariable = 1000;
constexpr size_t maxTextLength = 4095;  // what an expression's text may hold

struct VariableRecord {
    uint8_t group = 0;  // 1-4 from the declarations; 0 when made by a command
    uint8_t type = TypeNone;
    uint8_t dimensionCount = 0;
    std::array<int32_t, maxDimensions> dimensions{};
    int64_t elementCount = 0;
    // Only the storage of the record's type is in use.
    std::vector<int64_t> integers;
    std::vector<double> floats;
    std::vector<std::string> texts;
};

struct VariableState {
    std::vector<VariableRecord> variables;
};

// The names of the game's variables, for the dump (written by kvasm).
constexpr const char* variableNamesFile = "kvbin\\kvv_names.txt";

// Every user variable with storage as JSON (texts in UTF-8), and that text
// written to a file whole or not at all (on failure `error` says why).
std::string variableDump();
bool writeVariableDump(const std::string& path, std::string& error);

// The record of a number, or null beyond the table.
VariableRecord* variableAt(uint32_t number);

// The product of the dimensions into elementCount; 101100 above 4,000,000,
// 101110 for a dimension of 0 or less. 0, or -1 after reporting.
int computeElementCount(uint32_t number);

// New storage of a type, every element the initial value. On a failure the
// record stays as it was. 0, or -1 after reporting.
int createIntegerStorage(uint32_t number, int64_t value);
int createFloatStorage(uint32_t number, double value);
int createTextStorage(uint32_t number, std::string_view value);

// Row-major element index of indices within the variable's dimensions;
// -1 when an index is outside its dimension or the count differs.
int64_t elementIndex(uint32_t number, std::span<const int64_t> indices);
bool validElement(uint32_t number, int64_t index);
inline bool validElement(const VariableRecord& r, int64_t index)
{
    if (index < 0 || index >= r.elementCount) return false;
    auto i = static_cast<size_t>(index);
    switch (r.type) {
    case TypeInteger: return i < r.integers.size();
    case TypeFloat: return i < r.floats.size();
    case TypeText: return i < r.texts.size();
    default: return false;
    }
}

// Stores: -1 for an invalid index (nothing stored); a number into a text
// variable or a text into a number variable reports 101140.
int storeInteger(uint32_t number, int64_t index, int64_t value);
int storeFloat(uint32_t number, int64_t index, double value);
int storeText(uint32_t number, int64_t index, std::string_view text);
// The bytes as they are, NUL bytes included.
int storeTextCounted(uint32_t number, int64_t index, const char* bytes, size_t length);
// The element's text, or none for an invalid index or a variable that holds
// no texts.
const std::string* readText(uint32_t number, int64_t index);

// A one-dimensional array to a new count: kept elements keep their values,
// new ones are 0 or empty. -1 for an array of more dimensions or a count of 0
// or less (the caller tells the user), or after reporting 101100.
int resizeArray(uint32_t number, int64_t newCount);

// The nine assignment operators: 0 set, 1 add, 2 subtract, 3 multiply,
// 4 divide, 5 remainder, 6 and, 7 or, 8 xor. An invalid index is ignored;
// dividing by 0 leaves the element as it was.
void applyIntegerOperator(uint8_t op, uint32_t number, int64_t index, int64_t operand);
void applyFloatOperator(uint8_t op, uint32_t number, int64_t index, double operand);
// The same operators on a value.
void integerOperator(uint8_t op, int64_t& value, int64_t operand);
void floatOperator(uint8_t op, double& value, double operand);

}  // namespace kv
