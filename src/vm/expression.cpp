/*
 * Decodes expression bytes into operation lists and runs them on one shared evaluator stack. The
 * Decoder turns each item of postfix code (an opcode, a 16-bit length and an operand) into
 * operations. It folds an integer constant and the operator after it into one operation, and
 * append then marks the ranges that prepareIntegerPath accepts. Each evaluation first tries
 * runIntegers, which uses a small private stack for integer-only code, and otherwise resets the
 * state and walks with Evaluation, which keeps integers, floats and text marks side by side per
 * slot. The result is slot 0, which evaluateInteger, evaluateFloat and evaluateText read, and the
 * last variable read is kept for lastReference.
 */
#include "vm/expression.h"

#include "core/bytes.h"
#include "core/engine.h"
#include "core/text.h"
#include "vm/arithmetic.h"
#include "vm/systemvalues.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

namespace kv {

namespace {

// One state serves every evaluation and each run resets it, so a result must be read before the
// next evaluation.
EvaluatorState& state() { return engine().vm.evaluator; }

// Indirect system values: the first index names another variable.
bool isIndirect(uint32_t v) { return v == 50 || v == 51 || v == 52 || v == 70; }
// A marked system value reads as 0; a marked user variable pushes a packed reference instead of
// its value.
bool isReferenceMarker(uint8_t m) { return m == '`' || m == '#'; }

// A binary operator in integer arithmetic; dividing by 0 gives 0.
[[gnu::always_inline]] inline int64_t integerBinary(uint8_t op, int64_t a, int64_t b)
{
    // Comparisons and the logical & and | give 0 or 1; S and Z are <= and >=, and A, O and ^ are
    // bitwise. Division truncates: 7 / -2 is -3 and -7 % 2 is -1.
    switch (op) {
    case '+': return wrapAdd(a, b);
    case '-': return wrapSub(a, b);
    case '*': return wrapMul(a, b);
    case '/': return b == 0 ? 0 : wrapDiv(a, b);
    case '%': return b == 0 ? 0 : wrapRem(a, b);
    case '=': return a == b;
    case '!': return a != b;
    case '<': return a < b;
    case '>': return a > b;
    case 'S': return a <= b;
    case 'Z': return a >= b;
    case '&': return a != 0 && b != 0;
    case '|': return a != 0 || b != 0;
    case 'A': return a & b;
    case 'O': return a | b;
    case '^': return a ^ b;
    default: return 0;
    }
}

using Op = ExpressionOpCode;

// Σ ik × Π(j>k) dj over the variable's dimensions; an index missing for a
// dimension counts as 0, one beyond them as outside.
bool rowMajor(const VariableRecord& r, const int64_t* indices, size_t count, int64_t& e)
{
    // Dimensions [3, 4] with indices [2, 1] give 2 × 4 + 1 = 9, and the single index [2] gives 8.
    // Any index past the variable's dimensions meets size 0 and fails, even 0.
    size_t dims = std::max<size_t>(r.dimensionCount, count);
    e = 0;
    for (size_t k = 0; k < dims; ++k) {
        int64_t size = k < r.dimensionCount ? r.dimensions[k] : 0;
        int64_t i = k < count ? indices[k] : 0;
        if (i < 0 || i >= size) return false;
        e = e * size + i;
    }
    return true;
}

// ------------------------------------------------------------------- decoding
class Decoder {
public:
    explicit Decoder(ExpressionCode& code) : code_(code) {}

    void decode(const uint8_t* bytes, size_t length)
    {
        // Each item is an opcode byte, a 16-bit little-endian operand length and the operand. A
        // truncated item appends one malformed operation and decoding stops, as it does after any
        // item that fails.
        size_t pos = 0;
        while (pos < length) {
            if (length - pos < 3) return malformed();
            uint8_t opcode = bytes[pos];
            size_t n = readLE16(bytes + pos + 1);
            if (length - pos - 3 < n) return malformed();
            if (!item(opcode, bytes + pos + 3, n)) return;
            pos += 3 + n;
        }
    }

private:
    // A malformed operation is reported (900030) when it is run, failing the evaluation then.
    void malformed() { emit(Op::Malformed); }
    ExpressionOp& emit(Op code)
    {
        ExpressionOp& op = code_.ops.emplace_back();
        op.code = code;
        return op;
    }
    bool integer(int64_t v)
    {
        emit(Op::PushInteger).integer = v;
        return true;
    }
    bool reference(Op code, const uint8_t* operand, size_t n)
    {
        // The operand is a marker byte and a 16-bit variable number.
        if (n < 3) {
            malformed();
            return false;
        }
        ExpressionOp& op = emit(code);
        op.marker = operand[0];
        op.variable = readLE16(operand + 1);
        return true;
    }
    // A text literal between quotes: "\\", "\n" and "\t" are escapes and a
    // backslash before any other byte is dropped.
    bool literal(const uint8_t* operand, size_t n)
    {
        if (n < 1) return false;
        // The operand's first byte is the quote that closes the literal, and bytes after the
        // closing quote are ignored. Text goes into the shared literals string, and the push
        // records its offset (integer) and length (variable).
        uint8_t quote = operand[0];
        size_t first = code_.literals.size();
        std::string& text = code_.literals;
        for (size_t i = 1; i < n; ++i) {
            uint8_t c = operand[i];
            // A double-byte character is copied whole, so its second byte is never taken for a
            // quote or a backslash.
            if (isSjisLead(c)) {
                if (i + 1 >= n) return false;
                text += static_cast<char>(c);
                text += static_cast<char>(operand[++i]);
            } else if (c == '\\') {
                if (i + 1 >= n) return false;
                uint8_t next = operand[i + 1];
                if (next == '\\' || next == 'n' || next == 't') {
                    text += next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
                    ++i;
                }
            } else if (c == quote) {
                ExpressionOp& op = emit(Op::PushText);
                op.integer = static_cast<int64_t>(first);
                op.variable = static_cast<uint32_t>(text.size() - first);
                return true;
            } else {
                text += static_cast<char>(c);
            }
            // A literal longer than maxTextLength fails; item then trims what was appended, as for
            // a missing closing quote.
            if (text.size() - first > maxTextLength) return false;
        }
        return false;  // no closing quote
    }
    // strchr also finds the string's terminating zero, so opcode 0 is excluded separately.
    static bool isBinary(uint8_t opcode) { return std::strchr("+-*/%=!<>SZ&|AO^", opcode) && opcode; }

    bool item(uint8_t opcode, const uint8_t* operand, size_t n)
    {
        switch (opcode) {
        case 'B': return n >= 1 ? integer(static_cast<int8_t>(operand[0])) : (malformed(), false);
        case 'W': return n >= 2 ? integer(static_cast<int16_t>(readLE16(operand))) : (malformed(), false);
        case 'I': return n >= 4 ? integer(static_cast<int32_t>(readLE32(operand))) : (malformed(), false);
        case 'L': return n >= 8 ? integer(static_cast<int64_t>(readLE64(operand))) : (malformed(), false);
        case 'F': {
            // Eight bytes copied as a double in memory order.
            if (n < 8) break;
            double d;
            std::memcpy(&d, operand, 8);
            emit(Op::PushFloat).real = d;
            return true;
        }
        case 'M': {
            size_t kept = code_.literals.size();
            if (literal(operand, n)) return true;
            code_.literals.resize(kept);  // nothing of a malformed literal stays
            break;
        }
        case 'H': return reference(Op::Value, operand, n);
        // An index list: V opens it, each index is pushed on its own, ',' adds nothing and ')'
        // closes it.
        case 'V': return reference(Op::OpenIndices, operand, n);
        case 'v': return reference(Op::Whole, operand, n);
        case ')': emit(Op::CloseIndices); return true;
        case ',': return true;
        case 'R': emit(Op::Negate); return true;
        case 's': emit(Op::ToText); return true;
        case 'i': emit(Op::ToNumber); return true;
        default:
            if (!isBinary(opcode)) break;
            // An integer constant and the operator after it run as one.
            if (!code_.ops.empty() && code_.ops.back().code == Op::PushInteger && lastWasConstant()) {
                ExpressionOp& op = code_.ops.back();
                op.code = Op::BinaryConstant;
                op.marker = opcode;
            } else {
                emit(Op::Binary).marker = opcode;
            }
            return true;
        }
        malformed();
        return false;
    }
    // The last operation is a constant of this expression, not of one
    // decoded before it into the same code.
    bool lastWasConstant() const { return code_.ops.size() > start_; }

    ExpressionCode& code_;
    // Declared after code_, so it is taken from the operation count at construction; operations of
    // earlier expressions in the same code are never folded into.
    size_t start_ = code_.ops.size();
};

// ------------------------------------------------------------------- running
class Evaluation {
public:
    // Each stack slot has an integer, a floating and a mark entry; a nonzero mark is the number,
    // from 1, of the text buffer holding a text.
    Evaluation(EvaluatorState& s, const std::vector<VariableRecord>& variables, const DecodedExpression& x)
        : s_(s), variables_(variables), x_(x)
    {
    }

    bool run()
    {
        for (size_t k = 0; k < x_.count; ++k)
            if (!step(x_.ops[k])) return false;
        return true;
    }

private:
    // Indices are always integers: inside an index list (level > 0) integer arithmetic applies
    // even in floating mode, so a[1.5 + 1.5] in floating code adds 1 + 1.
    bool integerArithmetic() const { return (s_.mode & 1) || s_.level > 0; }

    bool malformed()
    {
        reportError(900030, 1);
        return false;
    }
    bool fail(int number)
    {
        reportError(number, 1);
        return false;
    }

    // ---------------------------------------------------------------- slots
    // Only the side of the current arithmetic is written.
    bool pushInteger(int64_t v)
    {
        // A full stack is reported as malformed code.
        if (s_.top >= evaluationStackSize) return malformed();
        size_t slot = s_.top++;
        if (integerArithmetic())
            s_.integers[slot] = v;
        else
            s_.floats[slot] = static_cast<double>(v);
        s_.marks[slot] = 0;
        return true;
    }
    bool pushFloat(double v)
    {
        if (s_.top >= evaluationStackSize) return malformed();
        size_t slot = s_.top++;
        if (integerArithmetic())
            s_.integers[slot] = truncateToInteger(v);
        else
            s_.floats[slot] = v;
        s_.marks[slot] = 0;
        return true;
    }
    void setNumber(size_t slot, int64_t i, double d)
    {
        if (integerArithmetic())
            s_.integers[slot] = i;
        else
            s_.floats[slot] = d;
        s_.marks[slot] = 0;
    }
    int64_t integerAt(size_t slot) const { return s_.integers[slot]; }
    double floatAt(size_t slot) const { return s_.floats[slot]; }
    bool isText(size_t slot) const { return s_.marks[slot] != 0; }
    std::string& textAt(size_t slot) { return s_.texts[s_.marks[slot] - 1]; }

    // The next free text buffer, emptied with its capacity kept; null (after
    // reporting) when the stack or the buffers are used up.
    std::string* nextTextBuffer()
    {
        // Each text pushed during a run takes a fresh buffer: nextText only grows until the next
        // run resets it to 1, so a run holds at most textBufferCount texts.
        if (s_.top >= evaluationStackSize || s_.nextText > textBufferCount) {
            malformed();
            return nullptr;
        }
        if (s_.texts.size() < s_.nextText) s_.texts.resize(s_.nextText);
        std::string& buffer = s_.texts[s_.nextText - 1];
        buffer.clear();
        return &buffer;
    }
    // Pushes the buffer nextTextBuffer gave, cut to the text limit.
    bool pushTextBuffer()
    {
        // No stack check is needed here, because nextTextBuffer made it. The cut ends on a
        // character boundary, and the slot's numbers are zeroed so operators other than '+', '='
        // and '!' see a text as 0.
        std::string& buffer = s_.texts[s_.nextText - 1];
        if (buffer.size() > maxTextLength) buffer.resize(cutLength(buffer, maxTextLength));
        size_t slot = s_.top++;
        s_.integers[slot] = 0;
        s_.floats[slot] = 0;
        s_.marks[slot] = static_cast<uint16_t>(s_.nextText++);
        return true;
    }
    bool pushText(std::string_view text)
    {
        std::string* buffer = nextTextBuffer();
        if (!buffer) return false;
        // At most one byte beyond the limit is copied, enough for pushTextBuffer to see the text
        // is too long and cut it.
        buffer->append(text.substr(0, std::min(text.size(), maxTextLength + 1)));
        return pushTextBuffer();
    }

    // The longest prefix of at most `limit` bytes that ends on a character.
    static size_t cutLength(const std::string& text, size_t limit)
    {
        // With limit 3 and two double-byte characters, the first fits (i = 2) and the second would
        // end at 4, so 2 is returned.
        size_t i = 0;
        while (i < text.size()) {
            size_t w = isSjisLead(static_cast<unsigned char>(text[i])) ? 2 : 1;
            if (i + w > limit) break;
            i += w;
        }
        return i;
    }

    // ---------------------------------------------------------------- variables
    // Pushes the value (or the reference) of element e of variable v.
    bool pushVariable(uint32_t v, int64_t e, uint8_t marker)
    {
        // The last reference is recorded before any check, so it names this read even when the
        // read fails.
        s_.last.variable = v;
        s_.last.element = e;
        s_.last.marker = marker;
        const VariableRecord* r = variable(v);
        if (v >= firstUserVariable && !r) return fail(108010);
        // System values come from their getters by the record's type; a reference marker or no
        // type gives 0.
        if (v < firstUserVariable) {
            uint8_t type = r ? r->type : static_cast<uint8_t>(TypeNone);
            if (isReferenceMarker(marker) || type == TypeNone) return pushInteger(0);
            if (type == TypeInteger) return pushInteger(systemInteger(v, e));
            if (type == TypeFloat) return pushFloat(systemFloat(v, e));
            return pushText(systemText(v, e));
        }
        if (isReferenceMarker(marker)) {
            // Low half the element index; high half the variable number plus
            // the element index's high half.
            auto ue = static_cast<uint64_t>(e);
            // Variable 1000 with element 2^32 + 1 packs as (1001 << 32) | 1.
            uint64_t ref = (ue & 0xFFFFFFFFu) | ((static_cast<uint64_t>(v) + (ue >> 32)) << 32);
            return pushInteger(static_cast<int64_t>(ref));
        }
        // An element outside the storage (none yet) reads as 0.
        auto i = static_cast<size_t>(e);
        if (e >= 0 && e < r->elementCount) {
            switch (r->type) {
            case TypeInteger:
                if (i < r->integers.size()) return pushInteger(r->integers[i]);
                break;
            case TypeFloat:
                if (i < r->floats.size()) return pushFloat(r->floats[i]);
                break;
            case TypeText:
                if (i < r->texts.size()) return pushText(r->texts[i]);
                break;
            default: break;
            }
        }
        return pushInteger(0);
    }

    const VariableRecord* variable(uint64_t v) const { return v < variables_.size() ? &variables_[v] : nullptr; }

    // A reference cannot be read while only names are evaluated.
    bool referenceAllowed()
    {
        // In name-only mode any variable read ends the run unreported, setting nameOnlyFailed for
        // the caller to test.
        if (!s_.nameOnly) return true;
        s_.nameOnlyFailed = true;
        return false;
    }

    bool openIndexList(uint32_t v, uint8_t marker)
    {
        if (!referenceAllowed()) return false;
        if (v >= firstUserVariable && !variable(v)) return fail(108010);
        if (s_.level >= maxIndices) return malformed();
        // The placeholder slot is the current top: a 0 pushed there marks where the list's indices
        // begin, and closing the list pops back to it.
        s_.levels[s_.level] = {s_.top, v, marker};
        if (!pushInteger(0)) return false;
        ++s_.level;
        return true;
    }

    bool closeIndexList()
    {
        if (s_.level == 0) return malformed();
        // The indices are every value above the placeholder; a text index is refused (160010).
        const EvaluatorState::Level L = s_.levels[--s_.level];
        size_t first = L.placeholder + 1;
        size_t count = s_.top - first;
        if (count > maxIndices) return malformed();
        LastReference& last = s_.last;
        last.variable = L.variable;
        last.marker = L.marker;
        last.indexCount = static_cast<uint8_t>(count);
        for (size_t k = 0; k < count; ++k) {
            if (isText(first + k)) return fail(160010);
            last.indices[k] = integerAt(first + k);
        }
        // In declaration mode the outermost list only records its indices in the last reference,
        // and no element is computed or read.
        if (s_.declaration && s_.level == 0) return true;

        int64_t e = 0;
        // An indirect value with one index takes it as the element directly. With more, the first
        // index names a user variable whose dimension count must match the rest (107020), and the
        // element is computed in it; the system getter reads this from the last reference.
        if (isIndirect(L.variable)) {
            if (count == 1) {
                e = last.indices[0];
            } else if (count >= 2) {
                int64_t w = last.indices[0];
                const VariableRecord* r = w >= 0 ? variable(static_cast<uint64_t>(w)) : nullptr;
                if (w < firstUserVariable || !r || r->type == TypeNone) return fail(108010);
                if (count != r->dimensionCount + 1u) return fail(107020);
                if (!rowMajor(*r, &last.indices[1], count - 1, e)) return fail(107010);
            }
        } else {
            const VariableRecord* r = variable(L.variable);
            static const VariableRecord none;
            // An unknown system value is measured against an empty record, so any index is out of
            // range (107010).
            if (!rowMajor(r ? *r : none, last.indices.data(), count, e)) return fail(107010);
        }
        // The placeholder and the indices are popped, and the element's value takes their place.
        s_.top = L.placeholder;
        return pushVariable(L.variable, e, L.marker);
    }

    // ---------------------------------------------------------------- operators
    bool binary(uint8_t op)
    {
        if (s_.top < 2) return malformed();
        size_t l = s_.top - 2, r = s_.top - 1;
        bool lt = isText(l), rt = isText(r);
        // Only '+', '=' and '!' work on texts, and both sides must be texts (160010 otherwise).
        if (op == '+' || op == '=' || op == '!') {
            if (lt != rt) return fail(160010);
            if (lt) {
                if (op == '+') {
                    std::string& left = textAt(l);
                    const std::string& right = textAt(r);
                    // Concatenation happens only while the joined text stays under 4096 bytes;
                    // otherwise the left text stays as it was.
                    if (left.size() + right.size() < 4096) left += right;
                } else {
                    // Texts compare up to their first zero byte, and the result replaces the left
                    // text; '!' on equal texts gives 0.
                    bool equal = std::strcmp(textAt(l).c_str(), textAt(r).c_str()) == 0;
                    setNumber(l, (op == '=') == equal, (op == '=') == equal ? 1.0 : 0.0);
                }
                s_.top = r;
                return true;
            }
        }
        if (integerArithmetic()) {
            s_.integers[l] = integerBinary(op, integerAt(l), integerAt(r));  // only the integer side is read
            s_.marks[l] = 0;
        } else {
            double a = floatAt(l), b = floatAt(r), v = 0;
            switch (op) {
            case '+': v = a + b; break;
            case '-': v = a - b; break;
            case '*': v = a * b; break;
            case '/': v = b == 0.0 ? 0.0 : a / b; break;
            case '%':
            case 'A':
            case 'O':
            case '^':
                // Not in floating arithmetic: the right operand is dropped.
                s_.top = r;
                return true;
            case '=': v = !(a < b) && !(a > b); break;
            case '!': v = (a < b) || (a > b); break;
            case '<': v = a < b; break;
            case '>': v = a > b; break;
            case 'S': v = a <= b; break;
            case 'Z': v = a >= b; break;
            case '&': v = a != 0.0 && b != 0.0; break;
            case '|': v = a != 0.0 || b != 0.0; break;
            }
            s_.floats[l] = v;
            s_.marks[l] = 0;
        }
        s_.top = r;
        return true;
    }

    bool toText()
    {
        if (s_.top < 1) return malformed();
        size_t t = s_.top - 1;
        if (isText(t)) return true;
        char buf[512];
        // Integers print in decimal and floats with six decimals (1.5 becomes "1.500000"). The
        // number is popped and its text pushed in a new buffer.
        if (integerArithmetic())
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(integerAt(t)));
        else
            std::snprintf(buf, sizeof buf, "%f", floatAt(t));
        --s_.top;
        return pushText(buf);
    }

    bool toNumber()
    {
        if (s_.top < 1) return malformed();
        size_t t = s_.top - 1;
        if (!isText(t)) return true;
        ParsedNumber n;
        // Unparsable text is refused (108210); a parsed "12.9" becomes 12 in integer arithmetic
        // and 12.9 in floating.
        if (!parseNumberText(textAt(t), false, n)) return fail(108210);
        setNumber(t, n.floating ? truncateToInteger(n.real) : n.integer,
                  n.floating ? n.real : static_cast<double>(n.integer));
        return true;
    }

    // An integer constant as the right operand: computed in place when both
    // are integers, else pushed and combined as usual.
    bool binaryConstant(uint8_t op, int64_t c)
    {
        // The stack check comes first because the fallback pushes the constant.
        if (s_.top >= evaluationStackSize) return malformed();
        if (s_.top >= 1 && integerArithmetic() && !isText(s_.top - 1)) {
            s_.integers[s_.top - 1] = integerBinary(op, s_.integers[s_.top - 1], c);
            return true;
        }
        return pushInteger(c) && binary(op);
    }

    // ---------------------------------------------------------------- dispatch
    [[gnu::always_inline]] bool step(const ExpressionOp& op)
    {
        switch (op.code) {
        case Op::PushInteger: return pushInteger(op.integer);
        case Op::PushFloat: return pushFloat(op.real);
        // Literal text lies in the code's literals at offset op.integer with length op.variable.
        case Op::PushText: return pushText({x_.literals + op.integer, op.variable});
        case Op::Value:
            if (!referenceAllowed()) return false;
            // A declaration's plain variable is only recorded as the last reference, and nothing
            // is pushed.
            if (s_.declaration && s_.level == 0) {
                s_.last = LastReference{};
                s_.last.variable = op.variable;
                s_.last.marker = op.marker;
                return true;
            }
            return pushVariable(op.variable, 0, op.marker);
        case Op::OpenIndices: return openIndexList(op.variable, op.marker);
        case Op::CloseIndices: return closeIndexList();
        // A whole-variable reference is recorded and marked whole, and a 0 is pushed in its place
        // without reading the variable.
        case Op::Whole:
            if (!referenceAllowed()) return false;
            s_.last = LastReference{};
            s_.last.variable = op.variable;
            s_.last.marker = op.marker;
            s_.last.whole = true;
            return pushInteger(0);
        case Op::Binary: return binary(op.marker);
        case Op::BinaryConstant: return binaryConstant(op.marker, op.integer);
        case Op::Negate: {
            if (s_.top < 1) return malformed();
            size_t t = s_.top - 1;
            // Both forms are computed and setNumber keeps the current one; on a text slot the
            // numbers are 0, so the text becomes 0.
            setNumber(t, wrapSub(0, integerAt(t)), -floatAt(t));
            return true;
        }
        case Op::ToText: return toText();
        case Op::ToNumber: return toNumber();
        case Op::Malformed: break;
        }
        return malformed();
    }

    EvaluatorState& s_;
    const std::vector<VariableRecord>& variables_;
    const DecodedExpression& x_;
};

// ------------------------------------------------------------ integer path
constexpr size_t integerPathDepth = 32;

// Whether decoded operations may run on the integer path: integer constants,
// variables read by value, index lists and operators only, with the stack
// shape known before running (never short of operands, an index list's
// operators working inside it, at most integerPathDepth values). Each index
// list's end learns its variable, marker and number of indices.
bool prepareIntegerPath(ExpressionOp* ops, size_t count)
{
    struct Open {
        size_t depth;  // below the list's placeholder
        const ExpressionOp* op;
    };
    std::array<Open, maxIndices> opens;
    size_t level = 0, depth = 0, maxDepth = 0;
    // An operator's operands must lie above the innermost open list's placeholder: with a list
    // opened at depth 2, a Binary needs depth 5 (2 operands + 2 + the placeholder).
    auto need = [&](size_t operands) { return depth >= operands + (level ? opens[level - 1].depth + 1 : 0); };
    for (size_t k = 0; k < count; ++k) {
        ExpressionOp& op = ops[k];
        switch (op.code) {
        case Op::PushInteger: ++depth; break;
        case Op::Value:
            if (isReferenceMarker(op.marker)) return false;
            ++depth;
            break;
        case Op::OpenIndices:
            if (isReferenceMarker(op.marker) || level >= maxIndices) return false;
            opens[level++] = {depth, &op};
            ++depth;
            break;
        case Op::CloseIndices: {
            if (level == 0) return false;
            const Open o = opens[--level];
            // The end copies the list's variable and marker and stores its index count in integer,
            // which runIntegers reads instead of a level table.
            op.variable = o.op->variable;
            op.marker = o.op->marker;
            op.integer = static_cast<int64_t>(depth - o.depth - 1);
            if (op.integer > static_cast<int64_t>(maxIndices)) return false;
            // The placeholder and indices become the one element value.
            depth = o.depth + 1;
            break;
        }
        case Op::Binary:
            if (!need(2)) return false;
            --depth;
            break;
        case Op::BinaryConstant:
        case Op::Negate:
            if (!need(1)) return false;
            break;
        default: return false;
        }
        maxDepth = std::max(maxDepth, depth);
    }
    // Every list must be closed, and the deepest stack must fit the integer path's own.
    return level == 0 && maxDepth <= integerPathDepth;
}

// Element e of variable v when it holds an integer (a system value through
// its getter, one of no type as 0). The indirect values read the reference
// the walk keeps, which this path does not: they take the walk.
[[gnu::always_inline]] inline bool integerElement(std::span<const VariableRecord> variables, uint32_t v, int64_t e,
                                                  int64_t& out)
{
    // Returns false for values the walk must handle: unknown variables, indirect values, user
    // elements outside the count or storage, and user variables not of integer type. A system
    // value of no type gives 0, as the walk would.
    if (v >= variables.size() || isIndirect(v)) return false;
    const VariableRecord& r = variables[v];
    if (r.type == TypeInteger) {
        if (v < firstUserVariable) {
            out = systemInteger(v, e);
            return true;
        }
        if (static_cast<uint64_t>(e) >= static_cast<uint64_t>(r.elementCount) ||
            static_cast<uint64_t>(e) >= r.integers.size())
            return false;
        out = r.integers[static_cast<size_t>(e)];
        return true;
    }
    out = 0;
    return v < firstUserVariable && r.type == TypeNone;
}

// Integer arithmetic on integer values only, on a small stack of its own:
// what the full walk computes for code prepareIntegerPath accepted, with the
// same state left behind. False as soon as a value is not an integer, or an
// element is one the walk would read as 0 or report; the caller then runs
// the full walk from the start, which the reads here cannot have changed.
bool runIntegers(EvaluatorState& s, int mode, std::span<const VariableRecord> variables, const DecodedExpression& x)
{
    // The stack needs no bounds checks: prepareIntegerPath proved at decode time that no step
    // underflows and no depth exceeds integerPathDepth.
    std::array<int64_t, integerPathDepth> stack;
    int64_t* sp = stack.data();
    // The last variable read: its operation (a value, or an index list's
    // end) and element; the index count of the last list.
    const ExpressionOp* lastRead = nullptr;
    int64_t lastElement = 0;
    uint8_t indexCount = 0;
    for (const ExpressionOp *op = x.ops, *end = x.ops + x.count; op != end; ++op) {
        switch (op->code) {
        case Op::PushInteger: *sp++ = op->integer; break;
        case Op::Value:
            lastRead = op;
            lastElement = 0;
            if (!integerElement(variables, op->variable, 0, *sp)) return false;
            ++sp;
            break;
        case Op::OpenIndices:
            // An unknown variable is left to the walk, which reports it (108010).
            if (op->variable >= variables.size()) return false;
            break;
        case Op::CloseIndices: {
            auto count = static_cast<size_t>(op->integer);
            int64_t* indices = sp - count;
            uint32_t v = op->variable;
            indexCount = static_cast<uint8_t>(count);
            // Indices are copied to the last reference before the range check; when that check
            // fails, the walk runs and reports 107010.
            std::copy(indices, sp, s.last.indices.begin());
            int64_t e = 0;
            if (!rowMajor(variables[v], indices, count, e)) return false;
            sp = indices;
            lastRead = op;
            lastElement = e;
            if (!integerElement(variables, v, e, *sp)) return false;
            ++sp;
            break;
        }
        case Op::Binary:
            --sp;
            sp[-1] = integerBinary(op->marker, sp[-1], sp[0]);
            break;
        case Op::BinaryConstant: sp[-1] = integerBinary(op->marker, sp[-1], op->integer); break;
        case Op::Negate: sp[-1] = wrapSub(0, sp[-1]); break;
        default: return false;
        }
    }
    size_t top = static_cast<size_t>(sp - stack.data());
    s.mode = mode;
    s.top = top;
    s.level = 0;
    s.nextText = 1;
    // Only the bottom value is copied, into slot 0, which the evaluate functions read.
    s.integers[0] = top ? stack[0] : 0;
    s.floats[0] = 0;
    s.marks[0] = 0;
    LastReference& last = s.last;
    last.variable = lastRead ? lastRead->variable : 0;
    last.element = lastElement;
    last.indexCount = indexCount;
    last.whole = false;
    last.marker = lastRead ? lastRead->marker : 0;
    s.nameOnlyFailed = false;
    s.failed = false;
    return true;
}

// The integer path, where it may run; false when the full walk must.
inline bool tryIntegers(EvaluatorState& s, int mode, const DecodedExpression& x)
{
    // Runs only for odd modes (integer arithmetic), for code marked at decode time, with the path
    // switched on, and in neither name-only nor declaration mode, since both change what a
    // variable read does.
    return (mode & 1) && x.integers && s.integerPath && !s.nameOnly && !s.declaration &&
           runIntegers(s, mode, engine().vm.variables.variables, x);
}

bool run(int mode, const DecodedExpression& x)
{
    EvaluatorState& s = state();
    if (tryIntegers(s, mode, x)) return true;
    // The walk starts from a reset state, and failed holds its outcome for evaluationFailed().
    s.mode = mode;
    s.top = 0;
    s.level = 0;
    s.nextText = 1;
    s.last.variable = 0;
    s.last.element = 0;
    s.last.indexCount = 0;
    s.last.whole = false;
    s.last.marker = 0;
    s.nameOnlyFailed = false;
    s.integers[0] = 0;
    s.floats[0] = 0;
    s.marks[0] = 0;
    s.failed = !Evaluation(s, engine().vm.variables.variables, x).run();
    return !s.failed;
}

// Bytes not decoded before: decoded into the evaluator's scratch code.
DecodedExpression decoded(const uint8_t* bytes, size_t length)
{
    // The scratch code is cleared on each call, so an expression returned earlier must not be used
    // after the next.
    ExpressionCode& code = state().scratch;
    code.clear();
    return code.expression(code.append(bytes, length));
}

bool unknownKind()
{
    reportError(900030, 1);
    // Marks the evaluation failed so evaluationFailed() reports it, though nothing was run.
    state().failed = true;
    return false;
}

}  // namespace

int64_t evaluateInteger(uint8_t kind, const DecodedExpression& x)
{
    EvaluatorState& s = state();
    // Kinds 1 and 3 run integer arithmetic; 2 and 4 run floating arithmetic and truncate the
    // result, so 2.9 gives 2 and -2.9 gives -2. Any other kind is reported.
    if ((kind == 1 || kind == 3) && tryIntegers(s, 1, x)) return s.integers[0];
    if (kind == 1 || kind == 3) {
        run(1, x);
        return s.integers[0];
    }
    if (kind == 2 || kind == 4) {
        run(2, x);
        return truncateToInteger(s.floats[0]);
    }
    unknownKind();
    return 0;
}

double evaluateFloat(uint8_t kind, const DecodedExpression& x)
{
    EvaluatorState& s = state();
    // Kinds 1 and 3 give the integer result converted; 2, 4 and 6-9 run in floating arithmetic.
    if (kind == 1 || kind == 3) {
        run(1, x);
        return static_cast<double>(s.integers[0]);
    }
    if (kind == 2 || kind == 4 || (kind >= 6 && kind <= 9)) {
        run(2, x);
        return s.floats[0];
    }
    unknownKind();
    return 0.0;
}

size_t evaluateText(uint8_t kind, std::string& out, const DecodedExpression& x)
{
    EvaluatorState& s = state();
    if (kind < 1 || kind > 4) {
        unknownKind();
        return 0;
    }
    // Mode 3 computes in integer arithmetic and mode 4 in floating, which matters for numbers
    // turned into text. A result that is not a text returns 0 and leaves out untouched; an empty
    // text also returns 0 but sets out.
    run(kind == 4 ? 4 : 3, x);
    if (s.marks[0] == 0) return 0;
    out = s.texts[s.marks[0] - 1];
    return out.size();
}

int64_t evaluateInteger(uint8_t kind, const uint8_t* bytes, size_t length)
{
    return evaluateInteger(kind, decoded(bytes, length));
}

double evaluateFloat(uint8_t kind, const uint8_t* bytes, size_t length)
{
    return evaluateFloat(kind, decoded(bytes, length));
}

size_t evaluateText(uint8_t kind, std::string& out, const uint8_t* bytes, size_t length)
{
    return evaluateText(kind, out, decoded(bytes, length));
}

CodeRange ExpressionCode::append(const uint8_t* bytes, size_t length)
{
    CodeRange r;
    // Ranges hold operation indices rather than pointers, so they stay valid when later appends
    // grow the vector.
    r.first = static_cast<uint32_t>(ops.size());
    Decoder(*this).decode(bytes, length);
    r.count = static_cast<uint32_t>(ops.size() - r.first);
    r.integers = prepareIntegerPath(ops.data() + r.first, r.count);
    return r;
}

bool plainUserVariable(const DecodedExpression& x, uint32_t& variable)
{
    const EvaluatorState& s = state();
    // True only for one by-value read of an existing user variable, outside name-only and
    // declaration modes.
    if (x.count != 1 || x.ops[0].code != Op::Value || isReferenceMarker(x.ops[0].marker) || s.nameOnly ||
        s.declaration)
        return false;
    variable = x.ops[0].variable;
    return variable >= firstUserVariable && variable < engine().vm.variables.variables.size();
}

bool parseNumberText(std::string_view text, bool stopAtDoubleByte, ParsedNumber& out)
{
    out = ParsedNumber{};
    // Hexadecimal after "0x" reads up to 16 digits, stopping at the first non-digit, so "0x1F"
    // gives 31. True when at least one digit was read.
    if (text.substr(0, 2) == "0x") {
        uint64_t v = 0;
        size_t digits = 0;
        for (size_t i = 2; i < text.size() && digits < 16; ++i, ++digits) {
            char c = text[i];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) break;
            v = v * 16 + static_cast<uint64_t>(d);
        }
        out.integer = static_cast<int64_t>(v);
        return digits > 0;
    }
    size_t end = 0;
    // Decimal text may hold only digits, '-' and '.', and any '.' makes it floating. Any other
    // byte refuses the whole text, unless stopAtDoubleByte ends it at a double-byte character.
    // strtod and strtoll then read the leading number, so "12-3" gives 12.
    for (; end < text.size(); ++end) {
        char c = text[end];
        if (stopAtDoubleByte && isSjisLead(static_cast<unsigned char>(c))) break;
        if (c == '.')
            out.floating = true;
        else if (!(c >= '0' && c <= '9') && c != '-')
            return false;
    }
    std::string number(text.substr(0, end));
    if (out.floating)
        out.real = std::strtod(number.c_str(), nullptr);
    else
        out.integer = std::strtoll(number.c_str(), nullptr, 10);
    return true;
}

void indirectTarget(const LastReference& r, uint32_t& variable, int64_t& element)
{
    // With two or more indices the first names the variable and the element is the computed one;
    // otherwise the element itself names the variable. The number is clamped to 32 bits, so -1
    // names variable 0.
    if (r.indexCount >= 2) {
        variable = static_cast<uint32_t>(std::clamp<int64_t>(r.indices[0], 0, UINT32_MAX));
        element = r.element;
    } else {
        variable = static_cast<uint32_t>(std::clamp<int64_t>(r.element, 0, UINT32_MAX));
        element = 0;
    }
}

void setNameOnlyMode(bool on) { state().nameOnly = on; }
void setIntegerPath(bool on) { state().integerPath = on; }
void setDeclarationMode(bool on) { state().declaration = on; }
const LastReference& lastReference() { return state().last; }
bool nameOnlyFailed() { return state().nameOnlyFailed; }
bool evaluationFailed() { return state().failed; }

}  // namespace kv
