// Arbitrary bytes as an image file: the first byte is the type code (the
// kind of a pack entry), the rest the file, decoded with the real plug-ins.
#include "core/engine.h"
#include "image/decoders.h"
#include "image/layerrecord.h"

#include <cstdint>

namespace {

struct Setup {
    Setup() : scope(engine)
    {
        engine.platform = kv::platform::createHeadlessPlatform();
        kv::computeProgramPaths(std::string(KV_BIN_DIR) + "/kvengine", KV_BIN_DIR);
        kv::loadCodecPlugins();
        kv::loadWebpPlugin();
    }
    kv::Engine engine;
    kv::EngineScope scope;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    kv::Engine& e = setup.engine;
    if (size < 1) return 0;
    e.diagnostics.errors.clear();
    e.diagnostics.messages.clear();
    e.diagnostics.dialogs.clear();
    e.diagnostics.dialogShown = false;
    kv::DecodedImage decoded;
    if (kv::decodeImage(data[0] % 11, {data + 1, size - 1}, "fuzz", decoded) == 0) {
        // What a load does next: every pixel is read once.
        kv::LayerRecord record;
        kv::replaceImage(record, std::move(decoded.image), decoded.hasAlpha);
        if (record.image.empty() || record.width < 1 || record.height < 1) __builtin_trap();
    }
    return 0;
}
