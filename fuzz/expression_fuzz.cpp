// Arbitrary bytes as an expression, through every evaluator and kind, over
// a few variables of each type.
#include "core/engine.h"

#include <cstdint>
#include <string>

namespace {

struct Setup {
    Setup() : scope(engine)
    {
        engine.platform = kv::platform::createHeadlessPlatform({0, {}, false, {}});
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
    kv::evaluateInteger(kind, bytes, length);
    kv::evaluateFloat(kind, bytes, length);
    std::string out;
    kv::evaluateText(kind, out, bytes, length);
    return 0;
}
