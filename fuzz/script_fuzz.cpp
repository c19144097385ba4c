// Arbitrary bytes as a compiled script loaded on demand (with its label
// resolution), and as a variable declaration list created and reset.
#include "core/engine.h"
#include "script/declarations.h"
#include "scriptdata.h"

#include <cstdint>
#include <vector>

namespace {

struct Setup {
    Setup() : scope(engine)
    {
        engine.platform = kv::platform::createHeadlessPlatform();
        engine.vm.variables.variables.resize(1100);
        kv::fillCommandSlots(engine.script.slots);
        engine.script.commands = kv::tools::defaultCommandTable();
        engine.script.files.key = kv::deriveScriptKey(kv::scriptKeyText);
        kv::parseLabels(kv::tools::writeLabels({{"SYSTEM_START"}, {"sub", 1}, {"far", 3, 0, 2, 1}}),
                        engine.script.labels);
    }
    kv::Engine engine;
    kv::EngineScope scope;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    kv::Engine& e = setup.engine;
    e.diagnostics.errors.clear();
    e.diagnostics.dialogs.clear();
    std::vector<uint8_t> bytes(data, data + size);

    kv::ScriptFiles& f = e.script.files;
    f.scripts.clear();
    f.scripts.resize(1);
    f.names.assign(1, "fuzz.kvs");
    f.labelLimitsFor = SIZE_MAX;
    e.resources.compilerFiles.clear();
    kv::addCompilerFile("kvbin\\kvt00000.kbn", bytes);
    kv::loadScript(0);

    // Variables start empty each time, so that what one input allocates
    // does not pile up.
    e.vm.variables.variables.clear();
    e.vm.variables.variables.resize(1100);
    f.declarations = bytes;
    kv::createDeclaredVariables(-1);
    kv::createDeclaredVariables(0);
    kv::resetVariableGroups(0xF, 0xF, 0xF);
    return 0;
}
