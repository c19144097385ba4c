#include "vm/expression.h"

#include "core/bytes.h"
#include "core/engine.h"
#include "core/text.h"
#include "vm/arithmetic.h"
#include "vm/systemvalues.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kv {

namespace {

EvaluatorState& state() { return engine().vm.evaluator; }

// Indirect system values: the first index names another variable.
bool isIndirect(uint32_t v) { return v == 50 || v == 51 || v == 52 || v == 70; }
bool isReferenceMarker(uint8_t m) { return m == '`' || m == '#'; }

class Evaluation {
public:
    Evaluation(EvaluatorState& s, std::vector<VariableRecord>& variables, const uint8_t* bytes, size_t length)
        : s_(s), variables_(variables), bytes_(bytes), length_(length)
    {
    }

    bool run()
    {
        size_t pos = 0;
        while (pos < length_) {
            if (length_ - pos < 3) return malformed();
            uint8_t opcode = bytes_[pos];
            size_t n = readLE16(bytes_ + pos + 1);
            if (length_ - pos - 3 < n) return malformed();
            if (!step(opcode, bytes_ + pos + 3, n)) return false;
            pos += 3 + n;
        }
        return true;
    }

private:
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
        buffer->append(text.substr(0, std::min(text.size(), maxTextLength + 1)));
        return pushTextBuffer();
    }

    // The longest prefix of at most `limit` bytes that ends on a character.
    static size_t cutLength(const std::string& text, size_t limit)
    {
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
        s_.last.variable = v;
        s_.last.element = e;
        s_.last.marker = marker;
        const VariableRecord* r = variable(v);
        if (v >= firstUserVariable && !r) return fail(108010);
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

    bool reference(const uint8_t* operand, size_t n, uint8_t& marker, uint32_t& v)
    {
        if (n < 3) return malformed();
        marker = operand[0];
        v = readLE16(operand + 1);
        if (s_.nameOnly) {
            s_.nameOnlyFailed = true;
            return false;
        }
        return true;
    }

    bool openIndexList(const uint8_t* operand, size_t n)
    {
        uint8_t marker;
        uint32_t v;
        if (!reference(operand, n, marker, v)) return false;
        if (v >= firstUserVariable && !variable(v)) return fail(108010);
        if (s_.level >= maxIndices) return malformed();
        s_.levels[s_.level] = {s_.top, v, marker};
        if (!pushInteger(0)) return false;
        ++s_.level;
        return true;
    }

    bool closeIndexList()
    {
        if (s_.level == 0) return malformed();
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
        if (s_.declaration && s_.level == 0) return true;

        int64_t e = 0;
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
            if (!rowMajor(r ? *r : none, last.indices.data(), count, e)) return fail(107010);
        }
        s_.top = L.placeholder;
        return pushVariable(L.variable, e, L.marker);
    }

    // Σ ik × Π(j>k) dj over the variable's dimensions; an index missing for a
    // dimension counts as 0, one beyond them as outside.
    static bool rowMajor(const VariableRecord& r, const int64_t* indices, size_t count, int64_t& e)
    {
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

    // ---------------------------------------------------------------- literals
    bool literal(const uint8_t* operand, size_t n)
    {
        if (n < 1) return malformed();
        uint8_t quote = operand[0];
        std::string* buffer = nextTextBuffer();
        if (!buffer) return false;
        std::string& text = *buffer;
        for (size_t i = 1; i < n; ++i) {
            uint8_t c = operand[i];
            if (isSjisLead(c)) {
                if (i + 1 >= n) return malformed();
                text += static_cast<char>(c);
                text += static_cast<char>(operand[++i]);
            } else if (c == '\\') {
                if (i + 1 >= n) return malformed();
                uint8_t next = operand[i + 1];
                if (next == '\\' || next == 'n' || next == 't') {
                    text += next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
                    ++i;
                }
                // Before any other byte the backslash is dropped and the byte
                // is read as usual.
            } else if (c == quote) {
                return text.size() <= maxTextLength ? pushTextBuffer() : malformed();
            } else {
                text += static_cast<char>(c);
            }
            if (text.size() > maxTextLength) return malformed();
        }
        return malformed();  // no closing quote
    }

    // ---------------------------------------------------------------- operators
    bool binary(uint8_t op)
    {
        if (s_.top < 2) return malformed();
        size_t l = s_.top - 2, r = s_.top - 1;
        bool lt = isText(l), rt = isText(r);
        if (op == '+' || op == '=' || op == '!') {
            if (lt != rt) return fail(160010);
            if (lt) {
                if (op == '+') {
                    std::string& left = textAt(l);
                    const std::string& right = textAt(r);
                    if (left.size() + right.size() < 4096) left += right;
                } else {
                    bool equal = std::strcmp(textAt(l).c_str(), textAt(r).c_str()) == 0;
                    setNumber(l, (op == '=') == equal, (op == '=') == equal ? 1.0 : 0.0);
                }
                s_.top = r;
                return true;
            }
        }
        if (integerArithmetic()) {
            int64_t a = integerAt(l), b = integerAt(r), v = 0;
            switch (op) {
            case '+': v = wrapAdd(a, b); break;
            case '-': v = wrapSub(a, b); break;
            case '*': v = wrapMul(a, b); break;
            case '/': v = b == 0 ? 0 : wrapDiv(a, b); break;
            case '%': v = b == 0 ? 0 : wrapRem(a, b); break;
            case '=': v = a == b; break;
            case '!': v = a != b; break;
            case '<': v = a < b; break;
            case '>': v = a > b; break;
            case 'S': v = a <= b; break;
            case 'Z': v = a >= b; break;
            case '&': v = a != 0 && b != 0; break;
            case '|': v = a != 0 || b != 0; break;
            case 'A': v = a & b; break;
            case 'O': v = a | b; break;
            case '^': v = a ^ b; break;
            }
            s_.integers[l] = v;  // integer arithmetic: only the integer side is read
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
        if (!parseNumberText(textAt(t), false, n)) return fail(108210);
        setNumber(t, n.floating ? truncateToInteger(n.real) : n.integer,
                  n.floating ? n.real : static_cast<double>(n.integer));
        return true;
    }

    // ---------------------------------------------------------------- dispatch
    [[gnu::always_inline]] bool step(uint8_t opcode, const uint8_t* operand, size_t n)
    {
        switch (opcode) {
        case 'B':
            if (n < 1) return malformed();
            return pushInteger(static_cast<int8_t>(operand[0]));
        case 'W':
            if (n < 2) return malformed();
            return pushInteger(static_cast<int16_t>(readLE16(operand)));
        case 'I':
            if (n < 4) return malformed();
            return pushInteger(static_cast<int32_t>(readLE32(operand)));
        case 'L':
            if (n < 8) return malformed();
            return pushInteger(static_cast<int64_t>(readLE64(operand)));
        case 'F': {
            if (n < 8) return malformed();
            double d;
            std::memcpy(&d, operand, 8);
            return pushFloat(d);
        }
        case 'M': return literal(operand, n);
        case 'H': {
            uint8_t marker;
            uint32_t v;
            if (!reference(operand, n, marker, v)) return false;
            if (s_.declaration && s_.level == 0) {
                s_.last = LastReference{};
                s_.last.variable = v;
                s_.last.marker = marker;
                return true;
            }
            return pushVariable(v, 0, marker);
        }
        case 'V': return openIndexList(operand, n);
        case ')': return closeIndexList();
        case 'v': {
            uint8_t marker;
            uint32_t v;
            if (!reference(operand, n, marker, v)) return false;
            s_.last = LastReference{};
            s_.last.variable = v;
            s_.last.marker = marker;
            s_.last.whole = true;
            return pushInteger(0);
        }
        case ',': return true;
        case '+': case '-': case '*': case '/': case '%': case '=': case '!': case '<': case '>':
        case 'S': case 'Z': case '&': case '|': case 'A': case 'O': case '^':
            return binary(opcode);
        case 'R': {
            if (s_.top < 1) return malformed();
            size_t t = s_.top - 1;
            setNumber(t, wrapSub(0, integerAt(t)), -floatAt(t));
            return true;
        }
        case 's': return toText();
        case 'i': return toNumber();
        default: return malformed();
        }
    }

    EvaluatorState& s_;
    const std::vector<VariableRecord>& variables_;
    const uint8_t* bytes_;
    size_t length_;
};

bool run(int mode, const uint8_t* bytes, size_t length)
{
    EvaluatorState& s = state();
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
    // A lone integer constant, the commonest argument, needs no walk: the
    // result is what pushing it would leave in slot 0.
    if (length >= 4 && length == 3 + size_t{readLE16(bytes + 1)}) {
        const uint8_t* v = bytes + 3;
        size_t n = length - 3;
        int64_t value = 0;
        bool constant = true;
        switch (bytes[0]) {
        case 'B': value = static_cast<int8_t>(v[0]); break;
        case 'W': constant = n >= 2; if (constant) value = static_cast<int16_t>(readLE16(v)); break;
        case 'I': constant = n >= 4; if (constant) value = static_cast<int32_t>(readLE32(v)); break;
        case 'L': constant = n >= 8; if (constant) value = static_cast<int64_t>(readLE64(v)); break;
        default: constant = false;
        }
        if (constant) {
            if (mode & 1)
                s.integers[0] = value;
            else
                s.floats[0] = static_cast<double>(value);
            s.top = 1;
            s.failed = false;
            return true;
        }
    }
    s.failed = !Evaluation(s, engine().vm.variables.variables, bytes, length).run();
    return !s.failed;
}

bool unknownKind()
{
    reportError(900030, 1);
    state().failed = true;
    return false;
}

}  // namespace

int64_t evaluateInteger(uint8_t kind, const uint8_t* bytes, size_t length)
{
    EvaluatorState& s = state();
    if (kind == 1 || kind == 3) {
        run(1, bytes, length);
        return s.integers[0];
    }
    if (kind == 2 || kind == 4) {
        run(2, bytes, length);
        return truncateToInteger(s.floats[0]);
    }
    unknownKind();
    return 0;
}

double evaluateFloat(uint8_t kind, const uint8_t* bytes, size_t length)
{
    EvaluatorState& s = state();
    if (kind == 1 || kind == 3) {
        run(1, bytes, length);
        return static_cast<double>(s.integers[0]);
    }
    if (kind == 2 || kind == 4 || (kind >= 6 && kind <= 9)) {
        run(2, bytes, length);
        return s.floats[0];
    }
    unknownKind();
    return 0.0;
}

size_t evaluateText(uint8_t kind, std::string& out, const uint8_t* bytes, size_t length)
{
    EvaluatorState& s = state();
    if (kind < 1 || kind > 4) {
        unknownKind();
        return 0;
    }
    run(kind == 4 ? 4 : 3, bytes, length);
    if (s.marks[0] == 0) return 0;
    out = s.texts[s.marks[0] - 1];
    return out.size();
}

bool parseNumberText(std::string_view text, bool stopAtDoubleByte, ParsedNumber& out)
{
    out = ParsedNumber{};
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
    if (r.indexCount >= 2) {
        variable = static_cast<uint32_t>(std::clamp<int64_t>(r.indices[0], 0, UINT32_MAX));
        element = r.element;
    } else {
        variable = static_cast<uint32_t>(std::clamp<int64_t>(r.element, 0, UINT32_MAX));
        element = 0;
    }
}

void setNameOnlyMode(bool on) { state().nameOnly = on; }
void setDeclarationMode(bool on) { state().declaration = on; }
const LastReference& lastReference() { return state().last; }
bool nameOnlyFailed() { return state().nameOnlyFailed; }
bool evaluationFailed() { return state().failed; }

}  // namespace kv
