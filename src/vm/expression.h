// The expression evaluator: compiled postfix byte code run on a value
// stack, giving an integer, a double or a text.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

constexpr size_t evaluationStackSize = 1024;
constexpr size_t textBufferCount = 1023;
constexpr size_t maxIndices = 8;

struct LastReference {
    uint32_t variable = 0;
    int64_t element = 0;
    uint8_t indexCount = 0;
    std::array<int64_t, maxIndices> indices{};
    bool whole = false;
    uint8_t marker = 0;
};

struct EvaluatorState {
    int mode = 1;  // 1 integer, 2 floating, 3 text with integer arithmetic, 4 text with floating
    size_t top = 0;
    std::array<int64_t, evaluationStackSize> integers{};
    std::array<double, evaluationStackSize> floats{};
    std::array<uint16_t, evaluationStackSize> marks{};  // 0 a number, k text buffer k
    std::vector<std::string> texts;                      // text buffer k is texts[k - 1]; kept for the run
    size_t nextText = 1;
    struct Level {
        size_t placeholder = 0;
        uint32_t variable = 0;
        uint8_t marker = 0;
    };
    std::array<Level, maxIndices> levels{};
    size_t level = 0;
    LastReference last;
    bool nameOnly = false;
    bool declaration = false;
    bool nameOnlyFailed = false;
    bool failed = false;
};

// Evaluators by argument kind. A kind outside the table, or malformed byte
// code, reports 900030; a failed evaluation returns what slot 0 holds.
int64_t evaluateInteger(uint8_t kind, const uint8_t* bytes, size_t length);
double evaluateFloat(uint8_t kind, const uint8_t* bytes, size_t length);
// The text of slot 0 into `out` (at most 4095 bytes), its length; 0 and
// `out` untouched when slot 0 holds no text.
size_t evaluateText(uint8_t kind, std::string& out, const uint8_t* bytes, size_t length);

// A text read as a number: "0x" and hex digits (at least one), or digits,
// '.' and '-' only (a '.' makes it floating); a double-byte character ends
// the number when `stopAtDoubleByte`. False for any other character.
struct ParsedNumber {
    bool floating = false;
    int64_t integer = 0;
    double real = 0.0;
};
bool parseNumberText(std::string_view text, bool stopAtDoubleByte, ParsedNumber& out);

// The variable and element that the indirect values 50-52 address after a
// reference: element e of variable w (two or more indices, w the first), or
// element 0 of the variable numbered by the one index.
void indirectTarget(const LastReference& r, uint32_t& variable, int64_t& element);

void setNameOnlyMode(bool on);
void setDeclarationMode(bool on);
// What the last evaluation referred to, and how it ended.
const LastReference& lastReference();
bool nameOnlyFailed();
bool evaluationFailed();

}  // namespace kv
