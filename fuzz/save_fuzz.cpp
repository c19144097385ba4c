// Arbitrary bytes as save data: the first byte picks what is loaded and
// where to, the second and third the block number, the rest is a save image
// (a file or a memory row) or, for the last probe, a bare variable record.
#include "savesetup.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kv::fuzz::SaveSetup setup("kv-save-fuzz");
    if (size < 3) return 0;
    kv::Engine& e = setup.engine;
    e.diagnostics.errors.clear();
    e.diagnostics.messages.clear();
    e.diagnostics.dialogs.clear();
    e.diagnostics.dialogShown = false;
    setup.reset();
    const uint8_t probe = data[0] % 7;
    const uint32_t block = 1 + static_cast<uint32_t>(data[1] | data[2] << 8) % kv::saveBlockCount;
    std::span<const uint8_t> bytes(data + 3, size - 3);
    const uint32_t variable = 1000 + data[1] % 4;
    switch (probe) {
    case 0: kv::loadSavedBlock(kv::memorySource(bytes), "f.sd", block, {variable, std::nullopt, nullptr}, false); break;
    case 1: kv::loadSavedBlock(kv::memorySource(bytes), "f.sd", block, {variable, data[2] % 5, nullptr}, false); break;
    case 2: kv::loadSavedBlock(kv::memorySource(bytes), "(mem)", block, {0, std::nullopt, setup.leaf}, true); break;
    case 3: kv::loadSavedBlock(kv::memorySource(bytes), "(mem)", block, {0, std::nullopt, setup.set}, true); break;
    case 4:
        // Rows, then a block of a restored row.
        if (kv::loadSavedBlock(kv::memorySource(bytes), "f.sd", kv::rowsBlock, {}, false) == 0)
            for (const auto& row : e.saves.rows)
                if (row.used)
                    kv::loadSavedBlock(kv::memorySource({row.bytes.data(), row.used}), "(mem)", block,
                                       {variable, std::nullopt, nullptr}, true);
        break;
    case 5: kv::restoreVariable(bytes, variable, std::nullopt, "f.sd"); break;
    default: kv::restoreVariable(bytes, variable, data[2] % 5, "f.sd"); break;
    }
    // What the loaded object holds must be drawable.
    const kv::LayerRecord* r = kv::layerRecord(setup.leaf);
    if (!r || (!r->image.empty() && (r->image.width() != r->width || r->image.height() != r->height))) __builtin_trap();
    return 0;
}
