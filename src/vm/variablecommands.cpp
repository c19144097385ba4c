#include "vm/variablecommands.h"

#include "core/engine.h"
#include "vm/systemvalues.h"

namespace kv {

namespace {

constexpr uint8_t slotFloat = 25, slotInteger = 50, slotText = 92, slotAssign = 53;

// The expression bytes of the argument at a position, inside the data area.
bool expressionOf(size_t position, std::span<const uint8_t>& bytes)
{
    if (!argumentBytes(position, bytes)) {
        reportError(900030, 1);
        return false;
    }
    return true;
}

int64_t integerOf(size_t position, uint8_t kind)
{
    std::span<const uint8_t> b;
    return expressionOf(position, b) ? evaluateInteger(kind, b.data(), b.size()) : 0;
}

double floatOf(size_t position, uint8_t kind)
{
    std::span<const uint8_t> b;
    return expressionOf(position, b) ? evaluateFloat(kind, b.data(), b.size()) : 0.0;
}

std::string textOf(size_t position, uint8_t kind)
{
    std::span<const uint8_t> b;
    std::string out;
    if (expressionOf(position, b)) evaluateText(kind, out, b.data(), b.size());
    return out;
}

int32_t declare(uint8_t slot, VariableType type)
{
    if (fetchArguments(slot) != 0) return -1;
    size_t target = argumentSlot(0), value = argumentSlot(1);
    std::span<const uint8_t> bytes;
    if (!expressionOf(target, bytes)) return -1;
    // The variable written with its sizes as indices: only recorded.
    setDeclarationMode(true);
    evaluateInteger(argumentAt(target).kind, bytes.data(), bytes.size());
    setDeclarationMode(false);
    if (evaluationFailed()) return -1;
    const LastReference& r = lastReference();
    VariableRecord* record = r.variable >= firstUserVariable ? variableAt(r.variable) : nullptr;
    if (!record) {
        reportError(108010, 1);
        return -1;
    }
    uint32_t number = r.variable;
    uint8_t dims = r.indexCount;
    std::array<int32_t, maxDimensions> sizes{};
    for (size_t k = 0; k < dims; ++k)
        sizes[k] = static_cast<int32_t>(std::clamp<int64_t>(r.indices[k], INT32_MIN, INT32_MAX));
    uint8_t kind = value ? argumentAt(value).kind : 1;
    int result;
    // The initial value is evaluated first: it may read the variable itself.
    switch (type) {
    case TypeInteger: {
        int64_t v = value ? integerOf(value, kind) : 0;
        record->dimensionCount = dims;
        record->dimensions = sizes;
        result = createIntegerStorage(number, v);
        break;
    }
    case TypeFloat: {
        double v = value ? floatOf(value, kind) : 0.0;
        record->dimensionCount = dims;
        record->dimensions = sizes;
        result = createFloatStorage(number, v);
        break;
    }
    default: {
        std::string v = value ? textOf(value, 3) : std::string();
        record->dimensionCount = dims;
        record->dimensions = sizes;
        result = createTextStorage(number, v);
        break;
    }
    }
    return result == 0 ? 0 : -1;
}

int32_t assignSystemValue(const LastReference& r, size_t value, uint8_t op, uint8_t kind)
{
    Engine& e = engine();
    uint32_t number = r.variable;
    if (!systemValueWritable(number)) {
        const VariableRecord* record = variableAt(number);
        if (record && record->type == TypeFloat) return 0;  // nothing happens
        reportError(101150, 1);
        return -1;
    }
    uint32_t w;
    int64_t element;
    switch (number) {
    case 50:
        indirectTarget(r, w, element);
        applyIntegerOperator(op, w, element, integerOf(value, kind));
        return 0;
    case 51:
        indirectTarget(r, w, element);
        applyFloatOperator(op, w, element, floatOf(value, static_cast<uint8_t>(kind + 5)));
        return 0;
    case 52: {
        indirectTarget(r, w, element);
        const VariableRecord* target = variableAt(w);
        if (!target || target->type != TypeText) {
            reportError(108230, 1);
            return -1;
        }
        storeText(w, element, textOf(value, kind));
        return 0;
    }
    case 53:
    case 54: {
        // A parameter within the count of its kind takes the operator.
        CallFrame* f = currentCallFrame();
        int64_t i = r.element;
        if (number == 53) {
            int64_t operand = integerOf(value, kind);
            if (f && i >= 1 && i <= f->parameters.integerCount)
                integerOperator(op, f->parameters.integers[static_cast<size_t>(i - 1)], operand);
        } else {
            double operand = floatOf(value, static_cast<uint8_t>(kind + 5));
            if (f && i >= 1 && i <= f->parameters.floatCount)
                floatOperator(op, f->parameters.floats[static_cast<size_t>(i - 1)], operand);
        }
        return 0;
    }
    case 122:
    case 123: setMessageText(number == 123, textOf(value, kind)); return 0;
    case 128: e.trees.layers.currentPath = textOf(value, kind); return 0;
    case 131: e.trees.menus.currentPath = textOf(value, kind); return 0;
    default:
        // The other writable values belong to subsystems that take them when
        // they arrive (parameters, window requests, the message text, keys).
        return 0;
    }
}

}  // namespace

bool systemValueWritable(uint32_t number)
{
    return number == 15 || (number >= 50 && number <= 54) || (number >= 117 && number <= 120) || number == 122 ||
           number == 123 || number == 128 || number == 131 || number == 132 || (number >= 144 && number <= 280) ||
           (number >= 281 && number <= 414);
}

int32_t declareFloatHandler() { return declare(slotFloat, TypeFloat); }
int32_t declareIntegerHandler() { return declare(slotInteger, TypeInteger); }
int32_t declareTextHandler() { return declare(slotText, TypeText); }

int32_t assignHandler()
{
    if (fetchArguments(slotAssign) != 0) return -1;
    size_t target = argumentSlot(0), value = argumentSlot(1);
    std::span<const uint8_t> bytes;
    if (!expressionOf(target, bytes) || value == 0) {
        if (value == 0) reportError(900030, 1);
        return -1;
    }
    evaluateInteger(argumentAt(target).kind, bytes.data(), bytes.size());
    if (evaluationFailed()) return -1;
    const LastReference r = lastReference();
    uint8_t op = argumentAt(target).op;
    uint8_t kind = argumentAt(value).kind;
    if (r.variable < firstUserVariable) return assignSystemValue(r, value, op, kind);

    VariableRecord* record = variableAt(r.variable);
    if (!record) {
        reportError(108010, 1);
        return -1;
    }
    if (r.whole) {
        switch (record->type) {
        case TypeInteger: return createIntegerStorage(r.variable, integerOf(value, kind)) == 0 ? 0 : -1;
        case TypeFloat: return createFloatStorage(r.variable, floatOf(value, kind)) == 0 ? 0 : -1;
        case TypeText: return createTextStorage(r.variable, textOf(value, kind)) == 0 ? 0 : -1;
        default: reportError(101140, 1); return -1;
        }
    }
    switch (record->type) {
    case TypeInteger: applyIntegerOperator(op, r.variable, r.element, integerOf(value, kind)); return 0;
    case TypeFloat:
        // An element always takes floating arithmetic: kinds 1-4 become 6-9.
        applyFloatOperator(op, r.variable, r.element, floatOf(value, static_cast<uint8_t>(kind + 5)));
        return 0;
    case TypeText: {
        if (op == 0) {
            storeText(r.variable, r.element, textOf(value, kind));
            return 0;
        }
        if (op == 1) {
            const std::string* current = readText(r.variable, r.element);
            if (!current) return 0;
            // Skipped when the expression, or the text it gives, would not fit.
            if (current->size() + argumentAt(value).size > maxTextLength) return 0;
            std::string joined = *current + textOf(value, kind);
            if (joined.size() <= maxTextLength) storeText(r.variable, r.element, joined);
            return 0;
        }
        reportError(101140, 1);
        return -1;
    }
    default: reportError(101140, 1); return -1;
    }
}

}  // namespace kv
