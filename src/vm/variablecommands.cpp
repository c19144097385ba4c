/*
 * Runs the declaration and assignment commands of scripts. declare fetches a slot's arguments and
 * evaluates the target in declaration mode, so the indices written on the variable are recorded as
 * its sizes. It then evaluates the initial value, reshapes the record and creates storage of the
 * chosen type. assignHandler reads its two raw entries and finds the target, either directly as a
 * plain user variable or through the last reference that evaluation left. It then applies the
 * target entry's operator to one element, or rebuilds the whole variable's storage. Targets below
 * firstUserVariable go to assignSystemValue, which accepts only the numbers systemValueWritable
 * lists and sends each to its engine state.
 */
#include "vm/variablecommands.h"

#include "core/engine.h"
#include "vm/systemvalues.h"

namespace kv {

namespace {

// The argument slots fetched by the three declaration commands.
constexpr uint8_t slotFloat = 25, slotInteger = 50, slotText = 92;

// The expression of the argument at a position; 900030 when it has none.
bool expressionAt(size_t position, DecodedExpression& x)
{
    // After this report integerOf, floatOf and textOf fall back to 0, 0.0 or an empty text.
    if (!argumentExpression(position, x)) {
        reportError(900030, 1);
        return false;
    }
    return true;
}

int64_t integerOf(size_t position, uint8_t kind)
{
    DecodedExpression x;
    return expressionAt(position, x) ? evaluateInteger(kind, x) : 0;
}

double floatOf(size_t position, uint8_t kind)
{
    DecodedExpression x;
    return expressionAt(position, x) ? evaluateFloat(kind, x) : 0.0;
}

// Evaluates an expression that is already decoded into a fresh string; the overload below decodes
// it from an argument position first.
std::string textOf(const DecodedExpression& x, uint8_t kind)
{
    std::string out;
    evaluateText(kind, out, x);
    return out;
}

std::string textOf(size_t position, uint8_t kind)
{
    DecodedExpression x;
    return expressionAt(position, x) ? textOf(x, kind) : std::string();
}

// Returns 0 on success and -1 after any failure.
int32_t declare(uint8_t slot, VariableType type)
{
    if (fetchArguments(slot) != 0) return -1;
    // Position 0 is the variable and position 1 the optional initial value; a position of 0 means
    // the argument is absent.
    size_t target = argumentSlot(0), value = argumentSlot(1);
    DecodedExpression x;
    if (!expressionAt(target, x)) return -1;
    // The variable written with its sizes as indices: only recorded.
    setDeclarationMode(true);
    evaluateInteger(argumentAt(target).kind, x);
    setDeclarationMode(false);
    // The failure check comes after the mode is reset, so declaration mode never stays on after an
    // error.
    if (evaluationFailed()) return -1;
    const LastReference& r = lastReference();
    // Only user variables can be declared; a number below firstUserVariable, or one past the
    // table, reports 108010.
    VariableRecord* record = r.variable >= firstUserVariable ? variableAt(r.variable) : nullptr;
    if (!record) {
        reportError(108010, 1);
        return -1;
    }
    uint32_t number = r.variable;
    uint8_t dims = r.indexCount;
    std::array<int32_t, maxDimensions> sizes{};
    // Recorded indices are clamped to the int32 range; an index of 5,000,000,000 becomes
    // 2,147,483,647, which createStorage then rejects with 101100 as over maxElementCount.
    for (size_t k = 0; k < dims; ++k)
        sizes[k] = static_cast<int32_t>(std::clamp<int64_t>(r.indices[k], INT32_MIN, INT32_MAX));
    uint8_t kind = value ? argumentAt(value).kind : 1;
    // The initial value is evaluated before the shape changes: it may read
    // the variable itself.
    auto reshape = [&] {
        record->dimensionCount = dims;
        record->dimensions = sizes;
    };
    int result;
    switch (type) {
    case TypeInteger: {
        int64_t v = value ? integerOf(value, kind) : 0;
        reshape();
        result = createIntegerStorage(number, v);
        break;
    }
    case TypeFloat: {
        double v = value ? floatOf(value, kind) : 0.0;
        reshape();
        result = createFloatStorage(number, v);
        break;
    }
    default: {
        // A text initial value is always evaluated with kind 3, whatever kind its argument has.
        std::string v = value ? textOf(value, 3) : std::string();
        reshape();
        result = createTextStorage(number, v);
        break;
    }
    }
    return result == 0 ? 0 : -1;
}

// Assigns to a system value, where r is the reference that the target's evaluation left. Returns 0
// or -1.
int32_t assignSystemValue(const LastReference& r, const DecodedExpression& value, uint8_t op, uint8_t kind)
{
    Engine& e = engine();
    uint32_t number = r.variable;
    if (!systemValueWritable(number)) {
        const VariableRecord* record = variableAt(number);
        // A float system value that is not writable ignores the assignment silently; any other
        // number that is not writable reports 101150.
        if (record && record->type == TypeFloat) return 0;  // nothing happens
        reportError(101150, 1);
        return -1;
    }
    uint32_t w;
    int64_t element;
    switch (number) {
    case 50:
        // Values 50 and 51 are indirect: indirectTarget turns the reference into the variable
        // number w and the element that take the operator.
        indirectTarget(r, w, element);
        applyIntegerOperator(op, w, element, evaluateInteger(kind, value));
        return 0;
    case 51:
        indirectTarget(r, w, element);
        applyFloatOperator(op, w, element, evaluateFloat(static_cast<uint8_t>(kind + 5), value));
        return 0;
    case 52: {
        indirectTarget(r, w, element);
        const VariableRecord* target = variableAt(w);
        // For 50 and 51 a target of the wrong type is skipped quietly inside the apply functions;
        // here the target must be a text variable, or 108230 is reported.
        if (!target || target->type != TypeText) {
            reportError(108230, 1);
            return -1;
        }
        // Only plain setting: the operator is not used for this value.
        storeText(w, element, textOf(value, kind));
        return 0;
    }
    case 53:
    case 54: {
        // A parameter within the count of its kind takes the operator.
        CallFrame* f = currentCallFrame();
        // The element is a 1-based parameter index: element 2 with integerCount 3 changes
        // integers[1], and element 0 or 4 changes nothing. The operand is evaluated even then.
        int64_t i = r.element;
        if (number == 53) {
            int64_t operand = evaluateInteger(kind, value);
            if (f && i >= 1 && i <= f->parameters.integerCount)
                integerOperator(op, f->parameters.integers[static_cast<size_t>(i - 1)], operand);
        } else {
            double operand = evaluateFloat(static_cast<uint8_t>(kind + 5), value);
            if (f && i >= 1 && i <= f->parameters.floatCount)
                floatOperator(op, f->parameters.floats[static_cast<size_t>(i - 1)], operand);
        }
        return 0;
    }
    case 117:
    case 118:
    case 119:
    case 120:
    case 132: {
        ScreenState& s = e.windows.screen;
        int64_t& request = number == 117   ? s.maximiseRequest
                           : number == 118 ? s.minimiseRequest
                           : number == 119 ? s.closeRequest
                           : number == 120 ? s.doubleClickRequest
                                           : s.lastMenuCommand;
        // Any of the nine operators applies to the chosen request field.
        integerOperator(op, request, evaluateInteger(kind, value));
        return 0;
    }
    case 122:
    // The flag is true for 123, so that number sets the kind string instead of the text.
    case 123: setMessageText(number == 123, textOf(value, kind)); return 0;
    case 128: e.trees.layers.currentPath = textOf(value, kind); return 0;
    case 131: e.trees.menus.currentPath = textOf(value, kind); return 0;
    default:
        // The keys: their frames and presses counters, the last key and button.
        if (number >= 144 && number <= 414) setInputSystemValue(number, r.element, op, evaluateInteger(kind, value));
        return 0;
    }
}

}  // namespace

bool systemValueWritable(uint32_t number)
{
    // Must stay in step with the cases of assignSystemValue: a number listed here but handled by
    // no case there is accepted and has no effect.
    return number == 15 || (number >= 50 && number <= 54) || (number >= 117 && number <= 120) || number == 122 ||
           number == 123 || number == 128 || number == 131 || number == 132 || (number >= 144 && number <= 408) ||
           (number >= 410 && number <= 414);
}

// The three declaration commands differ only in their argument slot and their storage type.
int32_t declareFloatHandler() { return declare(slotFloat, TypeFloat); }
int32_t declareIntegerHandler() { return declare(slotInteger, TypeInteger); }
int32_t declareTextHandler() { return declare(slotText, TypeText); }

// Returns 0 or -1.
int32_t assignHandler()
{
    // Both arguments are raw: read from the entries without the argument
    // tables, the last entry of a number counting.
    const ArgumentEntry* target = commandEntry(0);
    const ArgumentEntry* value = commandEntry(1);
    DecodedExpression x, v;
    // A missing entry, or an entry whose expression cannot be decoded, reports 900030.
    if (!target || !value || !expressionOf(*target, x) || !expressionOf(*value, v)) {
        reportError(900030, 1);
        return -1;
    }
    // The operator comes from the target entry and the kind from the value entry.
    uint8_t op = target->op;
    uint8_t kind = value->kind;
    // A plain variable needs no evaluation to be found: element 0.
    uint32_t number = 0;
    int64_t element = 0;
    bool whole = false;
    // Any other target is evaluated, and lastReference then names the variable and element it
    // reached; whole sends the assignment to the storage rebuild below.
    if (!plainUserVariable(x, number)) {
        evaluateInteger(target->kind, x);
        if (evaluationFailed()) return -1;
        const LastReference& r = lastReference();
        // System values take their own path, with a copy of the reference.
        if (r.variable < firstUserVariable) return assignSystemValue(LastReference(r), v, op, kind);
        number = r.variable;
        element = r.element;
        whole = r.whole;
    }
    VariableRecord* record = variableAt(number);
    if (!record) {
        reportError(108010, 1);
        return -1;
    }
    // A whole-variable assignment rebuilds the storage with the current dimensions, every element
    // set to the value, and it ignores the operator.
    if (whole) {
        switch (record->type) {
        case TypeInteger: return createIntegerStorage(number, evaluateInteger(kind, v)) == 0 ? 0 : -1;
        case TypeFloat: return createFloatStorage(number, evaluateFloat(kind, v)) == 0 ? 0 : -1;
        case TypeText: return createTextStorage(number, textOf(v, kind)) == 0 ? 0 : -1;
        default: reportError(101140, 1); return -1;
        }
    }
    switch (record->type) {
    // The apply functions skip an invalid element without a report, so these cases return 0.
    case TypeInteger: applyIntegerOperator(op, number, element, evaluateInteger(kind, v)); return 0;
    case TypeFloat:
        // An element always takes floating arithmetic: kinds 1-4 become 6-9.
        applyFloatOperator(op, number, element, evaluateFloat(static_cast<uint8_t>(kind + 5), v));
        return 0;
    case TypeText: {
        // Text elements take only operator 0 (set) and 1 (append); any other operator reports
        // 101140.
        if (op == 0) {
            storeText(number, element, textOf(v, kind));
            return 0;
        }
        if (op == 1) {
            const std::string* current = readText(number, element);
            // An element that cannot be read makes the append do nothing.
            if (!current) return 0;
            // Skipped when the expression, or the text it gives, would not fit.
            if (current->size() + value->size > maxTextLength) return 0;
            std::string joined = *current + textOf(v, kind);
            // For example, a current text of 4,000 bytes and a result of 100 bytes give 4,100,
            // which is over 4095, so the element keeps its old text.
            if (joined.size() <= maxTextLength) storeText(number, element, joined);
            return 0;
        }
        reportError(101140, 1);
        return -1;
    }
    default: reportError(101140, 1); return -1;
    }
}

}  // namespace kv
