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

// Byte code decoded once into fixed-size operations: constants parsed,
// literals unescaped, lengths checked. Malformed byte code decodes to a
// Malformed operation at the point it goes wrong, so running the decoded
// form reports what running the bytes would, in the same order.
enum class ExpressionOpCode : uint8_t {
    PushInteger,     // integer
    PushFloat,       // real
    PushText,        // literal text at `integer`, `variable` bytes long
    Value,           // element 0 of `variable` (or its reference, by marker)
    OpenIndices,     // an index list of `variable` begins
    CloseIndices,    // on the integer path: of `variable`, `marker`, `integer` indices
    Whole,           // the whole of `variable`
    Binary,          // operator byte in `marker`
    BinaryConstant,  // a pushed integer constant `integer` and the operator in `marker`
    Negate,
    ToText,
    ToNumber,
    Malformed,
};

struct ExpressionOp {
    ExpressionOpCode code = ExpressionOpCode::Malformed;
    uint8_t marker = 0;
    uint32_t variable = 0;
    union {
        int64_t integer = 0;
        double real;
    };
};

// A decoded expression to run. `integers`: it has integer constants,
// variables read by value, index lists and operators only, and may run on
// the integer path (which gives way to the full one on any other value).
struct DecodedExpression {
    const ExpressionOp* ops = nullptr;
    size_t count = 0;
    const char* literals = nullptr;
    bool integers = false;
};

// Where one expression's operations are in its code.
struct CodeRange {
    static constexpr uint32_t none = UINT32_MAX;
    uint32_t first = none;  // none: no expression
    uint32_t count = 0;
    bool integers = false;  // see DecodedExpression::integers
};

// The decoded expressions of one script, or of one evaluation.
struct ExpressionCode {
    std::vector<ExpressionOp> ops;
    std::string literals;
    // Appends the decoded form of the bytes.
    CodeRange append(const uint8_t* bytes, size_t length);
    DecodedExpression expression(const CodeRange& r) const
    {
        return {ops.data() + r.first, r.count, literals.data(), r.integers};
    }
    void clear()
    {
        ops.clear();
        literals.clear();
    }
};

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
    ExpressionCode scratch;  // bytes not decoded before are decoded here to run
    bool integerPath = true;
    bool nameOnly = false;
    bool declaration = false;
    bool nameOnlyFailed = false;
    bool failed = false;
};

// Evaluators by argument kind. A kind outside the table, or malformed byte
// code, reports 900030; a failed evaluation returns what slot 0 holds.
int64_t evaluateInteger(uint8_t kind, const DecodedExpression& x);
double evaluateFloat(uint8_t kind, const DecodedExpression& x);
// The text of slot 0 into `out` (at most 4095 bytes), its length; 0 and
// `out` untouched when slot 0 holds no text.
size_t evaluateText(uint8_t kind, std::string& out, const DecodedExpression& x);
// The same on byte code not decoded before.
int64_t evaluateInteger(uint8_t kind, const uint8_t* bytes, size_t length);
double evaluateFloat(uint8_t kind, const uint8_t* bytes, size_t length);
size_t evaluateText(uint8_t kind, std::string& out, const uint8_t* bytes, size_t length);

// Whether the expression is one user variable read by value, one the table
// has: evaluating it would only refer to element 0 of `variable`.
bool plainUserVariable(const DecodedExpression& x, uint32_t& variable);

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
// Whether integer-only code may take the integer path (on unless turned off
// to compare the two paths).
void setIntegerPath(bool on);
void setDeclarationMode(bool on);
// What the last evaluation referred to, and how it ended.
const LastReference& lastReference();
bool nameOnlyFailed();
bool evaluationFailed();

}  // namespace kv
