/*
 * Command handlers for the message text buffer, engine and task queries, variable inspection and
 * search, mathematical functions, depth placement and loading a text file into a text array, plus
 * an integer formula evaluator. Each handler fetches its own command slot's arguments, finds
 * optional ones with argumentSlot and, where a command has several forms, takes the selector
 * firstPresent returns. Results go through storeNumber, storeFloat or storeText into the result
 * argument's target. The message handlers share engine().vm.message, whose kinds string gets '1'
 * or '2' per character appended and 'E' at a message end. Most handlers return 0 to go on and -1
 * after a failed fetch, evaluation or reported error.
 */
#include "vm/utility.h"

#include "core/engine.h"
#include "core/text.h"
#include "script/scripts.h"
#include "vm/arguments.h"
#include "core/hash.h"
#include "vm/arithmetic.h"
#include "vm/results.h"
#include "vm/systemvalues.h"
#include "vm/tasks.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace kv {

namespace {

// Command slots passed to fetchArguments by the handlers below.
constexpr uint8_t slotMath = 60, slotDepth = 61, slotTextFile = 98, slotEngineInfo = 94, slotTaskQuery = 97, slotVariableInfo = 103,
                  slotLiteral = 108, slotValue = 112;

// Number of characters, a double-byte pair counting once.
int64_t characterCount(std::string_view s)
{
    int64_t n = 0;
    // A lead byte with a byte after it consumes two bytes and counts once; a lead byte in the last
    // position counts alone, so lead, trail, 'A' gives 2.
    for (size_t i = 0; i < s.size(); ++n) i += isSjisLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
    return n;
}

// Appends bytes to the message with their kinds; other control and
// non-ASCII single bytes become spaces when `clean`.
void appendMessage(std::string_view bytes, bool clean)
{
    MessageTextBuffer& m = engine().vm.message;
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        // A lead byte with a byte after it is copied as a pair and recorded as a single '2' in
        // kinds; the pair is never cleaned.
        if (isSjisLead(c) && i + 1 < bytes.size()) {
            m.text += bytes.substr(i, 2);
            m.kinds += '2';
            ++i;
            continue;
        }
        m.text += clean && (c < 32 || c > 126) ? ' ' : static_cast<char>(c);
        m.kinds += '1';
    }
    // Only kinds is trimmed here; the callers check the text length before appending.
    if (m.kinds.size() > messageBufferSize - 1) m.kinds.resize(messageBufferSize - 1);
}

}  // namespace

void clearMessageText()
{
    MessageTextBuffer& m = engine().vm.message;
    m.pending = false;
    m.text.clear();
    m.kinds.clear();
}

void setMessageText(bool kinds, std::string_view text)
{
    MessageTextBuffer& m = engine().vm.message;
    // kinds selects which of the two strings is replaced; the other string is not touched.
    std::string& target = kinds ? m.kinds : m.text;
    target.assign(text.substr(0, std::min(text.size(), messageBufferSize - 1)));
}

// Only fetches the current command's arguments: 0 on success, -1 if the fetch fails.
int32_t argumentsOnlyHandler() { return fetchArguments(engine().vm.current.commandCode) != 0 ? -1 : 0; }

int32_t messageEndHandler()
{
    Engine& e = engine();
    const CommandContext& c = e.vm.current;
    TaskRecord* t = e.vm.scheduler.currentTask;
    if (!c.arguments.empty() && t) {
        const ArgumentEntry& a = c.arguments[0];
        // The first argument's number, unused, kind and op fields are packed from bits 0, 8, 16
        // and 24: number 3, unused 0, kind 1 and op 2 give 0x02010003.
        t->textWaitPosition = a.number | a.unused << 8 | a.kind << 16 | uint32_t{a.op} << 24;
        t->textWaitValue = a.size;
    }
    MessageTextBuffer& m = e.vm.message;
    m.pending = true;
    // The 'E' that marks the message end is added only while kinds has room.
    if (m.kinds.size() < messageBufferSize - 1) m.kinds += 'E';
    if (t) t->clearTextRequest = true;
    // Returns -1 in every case, after marking the text pending and asking the task to clear its
    // text.
    return -1;
}

int32_t messageLiteralHandler()
{
    if (fetchArguments(slotLiteral) != 0) return -1;
    const CommandContext& c = engine().vm.current;
    std::span<const uint8_t> bytes;
    // An argument with no expression bytes appends nothing and succeeds.
    if (c.arguments.empty() || !expressionBytes(c.arguments[0], bytes)) return 0;
    // The whole append is refused with 102000 when it would reach one below the buffer size, so
    // nothing is appended in part.
    if (engine().vm.message.text.size() + bytes.size() >= messageBufferSize - 1) {
        reportError(102000, 1);
        return -1;
    }
    // Literal bytes go in uncleaned, so control bytes stay as they are.
    appendMessage({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, false);
    return 0;
}

int32_t messageValueHandler()
{
    if (fetchArguments(slotValue) != 0) return -1;
    const CommandContext& c = engine().vm.current;
    DecodedExpression x;
    if (c.arguments.empty() || !expressionOf(c.arguments[0], x)) return 0;
    std::string text;
    char number[64];
    // Kind 1 prints the integer in decimal, kind 2 the float with %f (1.5 becomes "1.500000"),
    // kind 3 the text; any other kind appends nothing.
    switch (c.arguments[0].kind) {
    case 1: text = std::to_string(evaluateInteger(1, x)); break;
    case 2:
        std::snprintf(number, sizeof number, "%f", evaluateFloat(2, x));
        text = number;
        break;
    case 3: evaluateText(3, text, x); break;
    default: return 0;
    }
    if (evaluationFailed()) return -1;
    // This room check keeps two more bytes spare than the literal handler's, and a single value
    // may not exceed 1024 bytes (102030).
    if (engine().vm.message.text.size() + text.size() > messageBufferSize - 3) {
        reportError(102000, 1);
        return -1;
    }
    if (text.size() > 1024) {
        reportError(102030, 1);
        return -1;
    }
    // Values are appended cleaned, so control bytes and single non-ASCII bytes become spaces.
    appendMessage(text, true);
    return 0;
}

int32_t engineInfoHandler()
{
    if (fetchArguments(slotEngineInfo) != 0) return -1;
    size_t result = argumentSlot(5);
    if (!result) return 0;
    const Target t = targetOf(result);
    const ScriptFiles& f = engine().script.files;
    size_t nArg = argumentSlot(4);
    // n counts scripts from 1: with three names, n = 3 reads names[2], and n = 0 or 4 gives 0 or
    // an empty text.
    int64_t n = nArg ? argumentAt(nArg).value : 0;
    bool inList = n >= 1 && n <= static_cast<int64_t>(f.names.size());
    // 1 stores the number of scripts, 2 the value of script n, 0 its name; 3 and any other result
    // store 0.
    switch (firstPresent({1, 2, 0, 3})) {
    case 1: storeNumber(t, static_cast<int64_t>(f.names.size())); break;
    case 2: storeNumber(t, inList ? f.values[static_cast<size_t>(n - 1)] : 0); break;
    case 0: storeText(t.variable, t.element, inList ? f.names[static_cast<size_t>(n - 1)] : std::string()); break;
    default: storeNumber(t, 0); break;  // 3: no animated-character plug-in
    }
    return 0;
}

int32_t taskQueryHandler()
{
    if (fetchArguments(slotTaskQuery) != 0) return -1;
    Engine& e = engine();
    size_t result = argumentSlot(1);
    if (!result) return 0;
    const Target target = targetOf(result);
    // Without a path argument the query is about the running task; a given path is resolved
    // against the task tree's current path and must lead to a leaf.
    TreeNode* node = e.vm.scheduler.currentTaskNode.get();
    if (size_t p = argumentSlot(0)) {
        std::string path;
        const std::string* text = argumentText(p);
        if (!text) return -1;
        // A path that does not resolve, or a node without a task record, clears the result element
        // and still succeeds.
        if (resolvePath(path, *text, e.trees.tasks.currentPath) != 0) {
            clearElement(target);
            return 0;
        }
        node = findNode(e.trees.tasks.root.get(), path, FindMode::Leaf);
    }
    TaskRecord* t = taskOf(node);
    if (!t) {
        clearElement(target);
        return 0;
    }
    // The source line of the task's last command; one that has not run
    // counts as command 0.
    bool running = t == e.vm.scheduler.currentTask;
    uint32_t last = running ? e.vm.scheduler.currentCommandIndex : (t->commandIndex ? t->commandIndex - 1 : 0);
    auto lineOf = [](const ScriptRecord* s, uint32_t i) -> int64_t {
        return s && i < s->lines.size() ? s->lines[i] : 0;
    };
    int64_t line = lineOf(t->script, last);
    // The first call frame holds where the outermost call was made; with no call open, the outer
    // script and line are the task's own.
    const CallFrame* outer = t->callDepth > 0 && !t->calls.empty() ? t->calls[0].get() : nullptr;
    int64_t outerLine = outer ? outer->returnLine : line;
    uint16_t outerScript = outer ? outer->returnScript : t->scriptNumber;
    const auto& names = e.script.files.names;
    auto nameOf = [&](uint16_t n) { return n < names.size() ? names[n] : std::string(); };

    switch (firstPresent({2, 3, 4, 5, 6, 9, 8, 11, 12, 13, 16, 17, 18, 7, 10, 19})) {
    // Selector 2 stores 1, since a task has been found by this point.
    case 2: storeNumber(target, 1); break;
    case 3: storeNumber(target, t->runFlagA); break;
    case 4: storeNumber(target, t->runFlagB); break;
    case 5: storeNumber(target, node->order); break;
    case 6: storeTextResult(target, nameOf(t->scriptNumber)); break;
    case 9: storeTextResult(target, nameOf(outerScript)); break;
    case 8: storeNumber(target, line); break;
    case 11: storeNumber(target, outerLine); break;
    case 12: storeNumber(target, t->textWaitPosition); break;
    case 13: storeNumber(target, t->textWaitValue); break;
    case 16: storeNumber(target, t->blockDepth); break;
    case 17: storeNumber(target, t->callDepth); break;
    case 18: storeNumber(target, t->loopDepth); break;
    case 7: storeNumber(target, t->scriptNumber); break;
    case 10: storeNumber(target, outerScript); break;
    case 19: {
        std::string state = encodeTaskState(*t);
        // An encoded state longer than the text limit is refused with 102030 and not stored in
        // part.
        if (state.size() > maxTextLength) {
            reportError(102030, 1);
            return -1;
        }
        storeTextResult(target, state);
        break;
    }
    default: break;
    }
    return 0;
}

int32_t variableInfoHandler()
{
    if (fetchArguments(slotVariableInfo) != 0) return -1;
    size_t sourceArg = argumentSlot(0), resultArg = argumentSlot(1);
    if (!sourceArg || !resultArg) return 0;
    const Target source = targetOf(sourceArg), result = targetOf(resultArg);
    const VariableRecord* r = source.record();
    if (!r) return 0;
    // The source's text, read only by the selectors that need it.
    auto sourceText = [&] { return readText(source.variable, source.element); };

    // Selectors 2 to 13 each store one fact and return; when none is present, the search options
    // 14, 15 and 16 run in that order, and each one present stores into the same result, so the
    // last one present wins.
    int selector = firstPresent({2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    switch (selector) {
    case 2: storeNumber(result, r->type); return 0;
    case 3: {
        const std::string* text = sourceText();
        // Selector 3 stores 2 when the source text starts with a lead byte and 1 otherwise; an
        // empty or missing text reports 101450.
        if (!text || text->empty()) {
            reportError(101450, 1, commandName(slotVariableInfo), argumentName(slotVariableInfo, 3));
            return -1;
        }
        // An invalid result element stores nothing, but it is not an error.
        if (!validElement(result.variable, result.element)) return 0;
        storeNumber(result, isSjisLead(static_cast<unsigned char>((*text)[0])) ? 2 : 1);
        return 0;
    }
    case 4: storeNumber(result, r->dimensionCount); return 0;
    case 13: {
        // Character counting applies only to text variables; any other type reports 108220.
        const std::string* text = r->type == TypeText ? sourceText() : nullptr;
        if (!text) {
            reportError(108220, 1);
            return -1;
        }
        storeNumber(result, characterCount(*text));
        return 0;
    }
    case -1: break;
    // Selectors 5 to 12 read dimensions[0] to dimensions[7], so selector 7 gives the third
    // dimension's size.
    default: storeNumber(result, r->dimensions[static_cast<size_t>(selector - 5)]); return 0;
    }

    // Searches cover elements from start, clamped to 0, that lie below both the first dimension's
    // size and the element count.
    const int64_t first = r->dimensionCount ? r->dimensions[0] : 0;
    size_t startArg = argumentSlot(20);
    const int64_t start = std::max<int64_t>(0, startArg ? argumentAt(startArg).value : 0);
    if (argumentSlot(14)) {
        int64_t found = -1;
        size_t intArg = argumentSlot(17), floatArg = argumentSlot(18), textArg = argumentSlot(19);
        const std::string* text = nullptr;
        if (textArg && r->type == TypeText && !(text = argumentText(textArg))) return -1;
        // Stops at the first equal element; without one, found stays -1. Text compares with
        // strcmp, so bytes after an embedded NUL are ignored.
        for (int64_t i = start; i < first && i < r->elementCount && found < 0; ++i) {
            auto k = static_cast<size_t>(i);
            if (r->type == TypeInteger && intArg && k < r->integers.size())
                found = r->integers[k] == argumentAt(intArg).value ? i : -1;
            else if (r->type == TypeFloat && floatArg && k < r->floats.size()) {
                // The wanted float is the argument's value converted to double; NaN matches NaN
                // here, which == alone would not do.
                double want = static_cast<double>(argumentAt(floatArg).value), have = r->floats[k];
                found = have == want || (std::isnan(have) && std::isnan(want)) ? i : -1;
            } else if (r->type == TypeText && text && k < r->texts.size())
                found = std::strcmp(r->texts[k].c_str(), text->c_str()) == 0 ? i : -1;
        }
        // A variable of TypeNone stores 0 in place of the search result.
        storeNumber(result, r->type == TypeNone ? 0 : found);
    }
    if (argumentSlot(15) && r->type == TypeText) {
        size_t endArg = argumentSlot(21);
        // last is the end argument or first - 1, capped at min(first, elementCount) - 1: first 10,
        // 5 elements and no end argument give 4.
        int64_t last = std::min<int64_t>(endArg ? argumentAt(endArg).value : first - 1,
                                         std::min<int64_t>(first, r->elementCount) - 1);
        int64_t best = -1;
        // Keeps the earliest of equal smallest texts by strcmp; an empty range stores nothing.
        for (int64_t i = start; i <= last; ++i)
            if (best < 0 || std::strcmp(r->texts[static_cast<size_t>(i)].c_str(),
                                        r->texts[static_cast<size_t>(best)].c_str()) < 0)
                best = i;
        if (best >= 0) storeNumber(result, best);
    }
    const std::string* text = argumentSlot(16) ? sourceText() : nullptr;
    if (text) {
        int64_t code = 0;
        if (!text->empty()) {
            auto c0 = static_cast<unsigned char>((*text)[0]);
            // A lead byte L followed by T gives L*256 + T (0x82 then 0xA0 give 33440); a single
            // byte gives its own value and an empty text gives 0.
            code = isSjisLead(c0) && text->size() > 1 ? c0 * 256 + static_cast<unsigned char>((*text)[1]) : c0;
        }
        storeNumber(result, code);
    }
    return 0;
}

namespace {

// Recursive descent over a bounded view: formula, term, factor.
class Formula {
public:
    // Grammar: formula = [sign] term {+|- term}, term = factor {*|/|% factor}, factor = digits or
    // a parenthesised formula. Input is cut to 1023 characters, and parsing stops at a line feed
    // or the first character that fits nowhere, so "2+3x" gives 5.
    explicit Formula(std::string_view text) : text_(text.substr(0, std::min<size_t>(text.size(), 1023))) {}
    int64_t formula(int depth = 0)
    {
        int64_t v;
        char sign = peek();
        if (sign == '+' || sign == '-') take();
        v = term(depth);
        // The leading sign applies to the first term only: "-2*3+1" gives -6 + 1 = -5.
        if (sign == '-') v = wrapSub(0, v);
        for (char op = peek(); op == '+' || op == '-'; op = peek()) {
            take();
            int64_t r = term(depth);
            v = op == '+' ? wrapAdd(v, r) : wrapSub(v, r);
        }
        return v;
    }

private:
    int64_t term(int depth)
    {
        int64_t v = factor(depth);
        for (char op = peek(); op == '*' || op == '/' || op == '%'; op = peek()) {
            take();
            int64_t r = factor(depth);
            // Division or remainder by zero leaves the left value unchanged, so "7/0" gives 7.
            if (op == '*')
                v = wrapMul(v, r);
            else if (r != 0)
                v = op == '/' ? wrapDiv(v, r) : wrapRem(v, r);
        }
        return v;
    }
    int64_t factor(int depth)
    {
        char c = peek();
        if (c >= '0' && c <= '9') return number();
        // Past 256 nesting levels a '(' becomes an unconsumed factor worth 0, which ends the
        // formula there.
        if (c == '(' && depth < 256) {
            take();
            int64_t v = formula(depth + 1);
            // A missing ')' is tolerated: "(2+3" gives 5.
            if (peek() == ')') take();
            return v;
        }
        return 0;  // not consumed
    }
    // The next character that is not a blank; 0 at a line feed or the end.
    char peek()
    {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
        return pos_ < text_.size() && text_[pos_] != '\n' ? text_[pos_] : 0;
    }
    // Consumes the character the last peek returned; peek has already skipped the blanks before
    // it.
    void take() { ++pos_; }
    int64_t number()
    {
        // At most 127 digits make the token; its value saturates.
        size_t digits = 0;
        uint64_t v = 0;
        bool over = false;
        // A 128th digit is left unconsumed and, since it is not an operator, ends the formula.
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9' && digits < 127) {
            unsigned d = static_cast<unsigned>(text_[pos_++] - '0');
            // Checks before multiplying that v*10 + d stays within INT64_MAX; after an overflow
            // the later digits are still consumed, but the result is INT64_MAX.
            over = over || v > (static_cast<uint64_t>(INT64_MAX) - d) / 10;
            if (!over) v = v * 10 + d;
            ++digits;
        }
        return over ? INT64_MAX : static_cast<int64_t>(v);
    }

    std::string_view text_;
    size_t pos_ = 0;
};

// A random integer from low to high inclusive; the range is computed in
// unsigned arithmetic, so the full 64-bit range works too.
int64_t randomBetween(int64_t a, int64_t b)
{
    std::mt19937& mt = engine().core.random;
    // The bounds may come in either order: randomBetween(5, 1) makes one 32-bit draw and returns 1
    // + draw % 5.
    uint64_t low = static_cast<uint64_t>(std::min(a, b)), high = static_cast<uint64_t>(std::max(a, b));
    uint64_t range = high - low + 1;  // 0: every value
    uint64_t draw = mt();
    // One mt19937 draw gives 32 bits; ranges above 2^32, and the full range, combine two draws
    // into 64 bits.
    if (range == 0 || range > (uint64_t{1} << 32)) draw = draw << 32 | mt();
    return static_cast<int64_t>(low + (range ? draw % range : draw));
}

// An operand of the mathematical functions, evaluated here.
double operand(size_t position, bool floatingArithmetic)
{
    DecodedExpression x;
    // Forced floating arithmetic evaluates as kind 2; otherwise the argument's own kind is used. A
    // missing argument gives 0.0.
    return argumentExpression(position, x) ? evaluateFloat(floatingArithmetic ? 2 : argumentAt(position).kind, x) : 0.0;
}
int64_t integerOperand(size_t position)
{
    DecodedExpression x;
    return argumentExpression(position, x) ? evaluateInteger(argumentAt(position).kind, x) : 0;
}

// Element k of a variable as a number: a system value through its getter,
// an element the variable does not have as 0.
double elementValue(uint32_t variable, int64_t k)
{
    // System variables below firstUserVariable are read through their getters, as floats only when
    // their record is a float.
    if (variable < firstUserVariable) {
        const VariableRecord* r = variableAt(variable);
        return r && r->type == TypeFloat ? systemFloat(variable, k) : static_cast<double>(systemInteger(variable, k));
    }
    const VariableRecord* r = variableAt(variable);
    // Elements past the element count, and any type other than integer or float, read as 0.
    if (!r || k >= r->elementCount) return 0.0;
    auto i = static_cast<size_t>(k);
    if (r->type == TypeInteger && i < r->integers.size()) return static_cast<double>(r->integers[i]);
    if (r->type == TypeFloat && i < r->floats.size()) return r->floats[i];
    return 0.0;
}

}  // namespace

int64_t integerFormula(std::string_view text) { return Formula(text).formula(); }

int32_t mathHandler()
{
    if (fetchArguments(slotMath) != 0) return -1;
    size_t resultArg = argumentSlot(0);
    if (!resultArg) return 0;
    const Target t = targetOf(resultArg);
    size_t xArg = argumentSlot(1), yArg = argumentSlot(2), textArg = argumentSlot(3);
    // Selector 15 takes an absolute value, 20 a random integer between x and y, 21 the crc32 of
    // the text argument and 22 its formula value; the rest apply a floating function to x (and to
    // y for 12 and 19), and 14 copies x.
    int selector = firstPresent({4, 7, 10, 5, 8, 6, 9, 13, 11, 12, 14, 15, 16, 17, 18, 19, 20, 21, 22});
    if (selector < 0) return 0;
    auto storeReal = [&](double v) { storeFloat(t.variable, t.element, v); };
    switch (selector) {
    case 15: {
        DecodedExpression x;
        if (!argumentExpression(xArg, x)) return 0;
        uint8_t kind = argumentAt(xArg).kind;
        // Kind 0 negates a negative integer with wrapSub, and kind 1 stores the float's fabs; any
        // other kind stores nothing.
        if (kind == 0) {
            int64_t v = evaluateInteger(1, x);
            storeNumber(t, v < 0 ? wrapSub(0, v) : v);
        } else if (kind == 1) {
            storeReal(std::fabs(evaluateFloat(1, x)));
        }
        return evaluationFailed() ? -1 : 0;
    }
    case 20: {
        int64_t x = integerOperand(xArg), y = integerOperand(yArg);
        if (evaluationFailed()) return -1;
        storeNumber(t, randomBetween(x, y));
        return 0;
    }
    case 21:
    case 22: {
        static const std::string none;
        // Without a text argument, an empty text is hashed or evaluated.
        const std::string* text = textArg ? argumentText(textArg) : &none;
        if (!text) return -1;
        if (selector == 21)
            storeNumber(t, crc32(reinterpret_cast<const uint8_t*>(text->data()), text->size()));
        else
            storeNumber(t, integerFormula(*text));
        return 0;
    }
    default: break;
    }
    // x is evaluated in floating arithmetic for sin and cos only; y is evaluated even when the
    // function ignores it, and a missing argument gives 0.
    double x = operand(xArg, selector == 4 || selector == 7), y = operand(yArg, false);
    if (evaluationFailed()) return -1;
    double v = 0.0;
    switch (selector) {
    case 4: v = std::sin(x); break;
    case 7: v = std::cos(x); break;
    case 10: v = std::tan(x); break;
    case 5: v = std::asin(x); break;
    case 8: v = std::acos(x); break;
    case 6: v = std::sinh(x); break;
    case 9: v = std::cosh(x); break;
    case 13: v = std::tanh(x); break;
    case 11: v = std::log(x); break;
    case 12: v = std::atan2(x, y); break;
    case 14: v = x; break;
    case 16: v = std::exp(x); break;
    case 17: v = std::atan(x); break;
    case 18: v = std::log10(x); break;
    case 19: v = std::pow(x, y); break;
    default: break;
    }
    storeReal(v);
    return 0;
}

int32_t depthPlacementHandler()
{
    if (fetchArguments(slotDepth) != 0) return -1;
    size_t aArg = argumentSlot(0), bArg = argumentSlot(1);
    if (!aArg || !bArg) return 0;
    uint32_t av = argumentAt(aArg).variable, bv = argumentAt(bArg).variable;
    // A reads the first variable's elements truncated to integers and B reads the second's as
    // doubles; both go through elementValue, so missing elements read 0.
    auto A = [&](int k) { return static_cast<double>(static_cast<int64_t>(elementValue(av, k))); };
    auto B = [&](int k) { return elementValue(bv, k); };
    double x, y, sx, sy;
    // A nonzero A(7) takes the short form, which uses only elements 13, 14 and 16 to 19 of B.
    if (A(7) != 0) {
        x = B(13) - B(18) * B(16) / 100;
        y = B(14) - B(19) * B(17) / 100;
        sx = B(16);
        sy = B(17);
    } else {
        double X0 = B(3) + B(28), Y0 = B(4) + B(29), Z = B(5) + B(30), P = B(20) / 100, Q = B(21) / 100;
        // Each scale is two raised to a difference divided by 100: Z + B(27) - B(8) = 100 gives S1
        // = 2, and -100 gives 0.5.
        double S1 = std::pow(2.0, (Z + B(27) - B(8)) / 100), S2 = std::pow(2.0, (Z + B(27) - B(15)) / 100), S = S2;
        x = A(5) * 0.5 + B(11) * P + (B(6) - B(9) - P * X0) * S1;
        y = A(6) * 0.5 + B(12) * Q + (B(7) - B(10) - Q * Y0) * S1;
        // The extra terms are added only when A(1) and A(2) differ; A(4) then chooses between
        // scales S2 and S3, and the one chosen becomes S for the size terms below.
        if (A(1) != A(2)) {
            x += B(9) * S1;
            y += B(10) * S1;
            if (A(4) == 0) {
                x += (B(13) * P - B(18)) * S2;
                y += (B(14) * Q - B(19)) * S2;
            } else {
                double S3 = std::pow(2.0, (Z + B(27) - B(24)) / 100);
                S = S3;
                x += ((B(13) + B(22)) * P - B(18) - B(25)) * S3;
                y += ((B(14) + B(23)) * Q - B(19) - B(26)) * S3;
            }
        }
        x += (100 - B(16)) * B(18) * S / 100;
        y += (100 - B(17)) * B(19) * S / 100;
        sx = B(16) * S;
        sy = B(17) * S;
    }
    const VariableRecord* r = variableAt(bv);
    const double results[] = {x, y, sx, sy};
    // The four results go to elements 31 to 34 of the second variable, each skipped when the
    // variable lacks it; a text variable reports 101140 once for each such element it has.
    for (int k = 0; k < 4; ++k) {
        if (!r || 31 + k >= r->elementCount) continue;
        if (r->type == TypeText) {
            reportError(101140, 1);
            continue;
        }
        storeFloat(bv, 31 + k, results[k]);
    }
    return 0;
}

int32_t textFileHandler()
{
    if (fetchArguments(slotTextFile) != 0) return -1;
    size_t nameArg = argumentSlot(0), targetArg = argumentSlot(1), clearArg = argumentSlot(2);
    if (nameArg && targetArg) {
        const std::string* given = argumentText(nameArg);
        if (!given) return -1;
        std::string name = *given;
        lowercaseName(name);
        replaceChar(name, '/', '\\');
        FileRequest request;
        // A failed load returns -1 and leaves the message text alone.
        if (loadDataFile(request, name) != 0) return -1;
        uint32_t variable = argumentAt(targetArg).variable;
        const VariableRecord* r = variableAt(variable);
        // limit is the first dimension's size, or 0 for a missing or dimensionless variable.
        const int64_t limit = r && r->dimensionCount ? r->dimensions[0] : 0;
        std::string contents(request.data.begin(), request.data.end());
        // The added line end makes the last line go through the same storing path as the others.
        contents += "\r\n";
        std::string line;
        int64_t n = 0;
        bool stopped = false;
        for (size_t i = 0; i < contents.size() && !stopped; ++i) {
            char c = contents[i];
            // CR, LF and CRLF each end one line, so a file holding a, LF, b stores "a\r" at 0 and
            // "b\r" at 1.
            if (c == '\r' || c == '\n') {
                if (c == '\r' && i + 1 < contents.size() && contents[i + 1] == '\n') ++i;
                if (n >= limit) {
                    stopped = true;
                    break;
                }
                storeText(variable, n++, line + '\r');
                line.clear();
                continue;
            }
            // A line longer than the text limit is cut on a character.
            bool pair = isSjisLead(static_cast<unsigned char>(c)) && i + 1 < contents.size();
            // A character that would push the line past maxTextLength - 1 bytes is dropped, a lead
            // byte together with its trail.
            if (line.size() + (pair ? 2 : 1) <= maxTextLength - 1) {
                line += c;
                if (pair) line += contents[i + 1];
            }
            if (pair) ++i;
        }
        // After the loop, the pending line and an empty text are stored at n and n + 1.
        storeText(variable, n, line);
        storeText(variable, n + 1, "");
    }
    // A clear argument of 1 empties the message text even when no file was loaded.
    if (clearArg && argumentAt(clearArg).value == 1) clearMessageText();
    return 0;
}

}  // namespace kv
