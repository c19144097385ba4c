/*
 * Loads the variable declaration list once, checks all of it and keeps its raw bytes, then walks
 * those bytes again whenever variables must be created or reset. applyWhere bounds-checks each
 * declaration's variable number against the variable table and applies the declarations that a
 * selector picks. createDeclaredVariables and resetVariableGroups differ only in their selector.
 * apply gives the record its group and dimensions, then creates storage in which every element
 * holds the initial value.
 */
#include "script/declarations.h"

#include "core/engine.h"

#include <cstring>

namespace kv {

namespace {

constexpr const char* declarationFileName = "kvbin\\kvv.kbn";

// Gives the variable the declared shape and creates its storage, every
// element holding the initial value. 0, or -1 after reporting.
int apply(const DeclarationView& d)
{
    VariableRecord* r = variableAt(d.variable);  // inside the table: checked by the walk
    // Types outside the integer-to-text range get no storage, and this counts as success.
    if (d.type < TypeInteger || d.type > TypeText) return 0;  // nothing to create
    // A text's initial expression is evaluated before the record changes.
    std::string text;
    if (d.type == TypeText) {
        evaluateText(3, text, d.value, d.textLength);
        if (evaluationFailed()) return -1;
    }
    r->group = d.group;
    r->dimensionCount = d.dimensionCount;
    // Unused dimension slots are zeroed so a record given a new shape keeps no sizes from its old
    // one.
    r->dimensions.fill(0);
    for (size_t k = 0; k < d.dimensionCount; ++k)
        r->dimensions[k] = static_cast<int32_t>(readLE32(d.dimensions + 4 * k));
    switch (d.type) {
    case TypeInteger: return createIntegerStorage(d.variable, static_cast<int64_t>(readLE64(d.value)));
    case TypeFloat: {
        // The eight bytes are the double's bit pattern; memcpy reinterprets them as a double.
        uint64_t bits = readLE64(d.value);
        double v;
        std::memcpy(&v, &bits, 8);
        return createFloatStorage(d.variable, v);
    }
    default: return createTextStorage(d.variable, text);
    }
}

template <typename Select>
int applyWhere(Select&& select)
{
    const auto& bytes = engine().script.files.declarations;
    if (bytes.empty()) return 0;  // no list loaded: nothing declared
    int result = 0;
    bool intact = walkDeclarations(bytes, [&](const DeclarationView& d) {
        // This check runs before apply dereferences the record, because the walk only checks the
        // bytes against the end of the file.
        if (d.variable >= engine().vm.variables.variables.size()) {
            reportError(900070, 1);
            result = -1;
            return false;
        }
        if (select(d) && apply(d) != 0) {
            result = -1;
            return false;
        }
        return true;
    });
    if (!intact) {
        reportErrorPlain(901050, 1, declarationFileName);
        return -1;
    }
    return result;
}

}  // namespace

int loadVariableDeclarations()
{
    FileRequest request;
    // Failure returns 1 here, while the create and reset functions return -1.
    if (loadDataFile(request, declarationFileName) != 0) return 1;
    if (!walkDeclarations(request.data, [](const DeclarationView&) { return true; })) {
        reportErrorPlain(901050, 1, declarationFileName);
        return 1;
    }
    engine().script.files.declarations = std::move(request.data);
    return 0;
}

int createDeclaredVariables(int32_t key)
{
    return applyWhere([key](const DeclarationView& d) {
        // Any negative key selects scopes 1 and 3; e.g. key 5 selects the scope-2 declarations
        // whose scriptNumber is 5.
        if (key < 0) return d.scope == 1 || d.scope == 3;
        return d.scope == 2 && d.scriptNumber == key;
    });
}

int resetVariableGroups(uint8_t integerMask, uint8_t floatMask, uint8_t textMask)
{
    return applyWhere([=](const DeclarationView& d) {
        if (d.scope != 1 || d.group < 1 || d.group > 4) return false;
        // e.g. a float in group 3 with floatMask 0b0100 is selected, because (4 >> 2) & 1 = 1;
        // types outside the three get mask 0 and are never selected.
        uint8_t mask = d.type == TypeInteger ? integerMask : d.type == TypeFloat ? floatMask : d.type == TypeText ? textMask : 0;
        return (mask >> (d.group - 1) & 1) != 0;
    });
}

}  // namespace kv
