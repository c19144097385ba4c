// Arbitrary bytes as an expression, through every evaluator and kind, over
// a few variables of each type. The integer path and the full walk must
// agree on every input, also after another evaluation: result, reference,
// failure and errors.
#include "core/engine.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Setup {
    Setup() : scope(engine)
    {
        engine.platform = kv::platform::createHeadlessPlatform();
        auto& vars = engine.vm.variables.variables;
        vars.resize(1010);
        vars[1000].dimensionCount = 2;
        vars[1000].dimensions[0] = 2;
        vars[1000].dimensions[1] = 3;
        kv::createIntegerStorage(1000, 7);
        kv::createFloatStorage(1001, 1.5);
        vars[1002].dimensionCount = 1;
        vars[1002].dimensions[0] = 4;
        kv::createTextStorage(1002, "text");
        for (uint32_t v : {10u, 50u, 70u}) vars[v].type = kv::TypeInteger;
        vars[52].type = kv::TypeText;
        vars[12].type = kv::TypeText;
        vars[12].dimensionCount = 1;
        vars[12].dimensions[0] = 9;
    }
    kv::Engine engine;
    kv::EngineScope scope;
};

struct Outcome {
    int64_t value;
    kv::LastReference last;
    bool failed, nameOnlyFailed;
    std::vector<int> errors;
};

// The outcome of an integer evaluation of the bytes on one path, after an
// evaluation of `before` (when given) on the full walk: what one evaluation
// leaves must not change what the next gives.
Outcome integerOutcome(kv::Engine& engine, bool integerPath, uint8_t kind, const uint8_t* bytes, size_t length,
                       const uint8_t* before = nullptr, size_t beforeLength = 0)
{
    // The walk writes only the side of a stack slot its arithmetic uses, and
    // code that switches arithmetic in mid-list (a declaration's index list
    // followed by more operators) can read the other side as an earlier
    // evaluation left it. Both runs start from the same slots.
    kv::EvaluatorState& s = engine.vm.evaluator;
    s.integers.fill(0);
    s.floats.fill(0);
    s.marks.fill(0);
    if (before) {
        kv::setIntegerPath(false);
        kv::evaluateInteger(kind, before, beforeLength);
    }
    engine.diagnostics.errors.clear();
    kv::setIntegerPath(integerPath);
    Outcome o{kv::evaluateInteger(kind, bytes, length), kv::lastReference(), kv::evaluationFailed(),
              kv::nameOnlyFailed(), {}};
    kv::setIntegerPath(true);
    for (const auto& e : engine.diagnostics.errors) o.errors.push_back(e.number);
    return o;
}

bool same(const Outcome& a, const Outcome& b)
{
    const kv::LastReference &x = a.last, &y = b.last;
    if (a.value != b.value || a.failed != b.failed || a.nameOnlyFailed != b.nameOnlyFailed || a.errors != b.errors ||
        x.variable != y.variable || x.element != y.element || x.indexCount != y.indexCount || x.whole != y.whole ||
        x.marker != y.marker)
        return false;
    for (size_t k = 0; k < x.indexCount && k < kv::maxIndices; ++k)
        if (x.indices[k] != y.indices[k]) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    if (size < 1) return 0;
    uint8_t kind = data[0] % 11;
    const uint8_t* bytes = data + 1;
    size_t length = size - 1;
    setup.engine.diagnostics.errors.clear();
    setup.engine.diagnostics.dialogs.clear();
    kv::setNameOnlyMode((data[0] & 0x40) != 0);
    kv::setDeclarationMode((data[0] & 0x80) != 0);
    if (!same(integerOutcome(setup.engine, true, kind, bytes, length),
              integerOutcome(setup.engine, false, kind, bytes, length)))
        std::abort();
    // The second half after the first.
    size_t half = length / 2;
    if (!same(integerOutcome(setup.engine, true, kind, bytes + half, length - half, bytes, half),
              integerOutcome(setup.engine, false, kind, bytes + half, length - half, bytes, half)))
        std::abort();
    setup.engine.diagnostics.errors.clear();
    setup.engine.diagnostics.dialogs.clear();
    kv::evaluateFloat(kind, bytes, length);
    std::string out;
    kv::evaluateText(kind, out, bytes, length);
    return 0;
}
