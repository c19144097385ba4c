// Arbitrary bytes as the command table and as the label table, with lookups
// in whatever labels they give.
#include "core/engine.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kv::Engine engine;
    static kv::EngineScope scope(engine);
    std::vector<uint8_t> bytes(data, data + size);
    kv::CommandTable commands;
    kv::parseCommandTable(bytes, commands);
    kv::LabelTable labels;
    if (kv::parseLabels(bytes, labels)) {
        engine.script.labels = std::move(labels);
        for (size_t i = 0; i < engine.script.labels.labels.size() && i < 32; ++i) {
            std::string name = engine.script.labels.labels[i].name;
            int32_t found = kv::findLabel(name);
            if (found >= 0) (void)kv::labelAt(static_cast<uint32_t>(found));
        }
        kv::findLabel("SYSTEM_START");
    }
    return 0;
}
