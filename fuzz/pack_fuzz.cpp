// Arbitrary bytes as a pack in a game folder: the directory is built and
// every entry it names is looked up and read.
#include "core/engine.h"
#include "resources/packformat.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// A single static Setup serves every input. It makes one temporary folder per process, named by
// pid, and sets that folder as the game folder before the codec plug-ins are loaded.
struct Setup {
    Setup() : scope(engine)
    {
        folder = std::filesystem::temp_directory_path() / ("kvfuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        engine.platform = kv::platform::createHeadlessPlatform();
        kv::computeProgramPaths(std::string(KV_BIN_DIR) + "/kvengine", folder.string());
        kv::loadCodecPlugins();
    }
    // Removes the folder when the static Setup is destroyed at exit.
    ~Setup() { std::filesystem::remove_all(folder); }
    kv::Engine engine;
    kv::EngineScope scope;
    std::filesystem::path folder;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    kv::Engine& e = setup.engine;
    {
        // Each input overwrites data.kpf. The block closes the stream, so the file is complete
        // before buildPackDirectory reads it.
        std::ofstream f(setup.folder / "data.kpf", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    e.diagnostics.errors.clear();
    e.diagnostics.dialogs.clear();
    // Resetting this flag makes every build start as though no pack had been loaded.
    e.resources.packedData = false;
    if (kv::buildPackDirectory() == 0) {
        const kv::PackState& p = e.resources.packs;
        // At most 64 entries are looked up per input, which bounds the time spent on each input.
        // Each name is cut from names by offset and length and unmasked, and it is read only when
        // findFile returns a positive value.
        for (size_t i = 0; i < p.hashes.size() && i < 64; ++i) {
            std::string name = kv::pack::unmaskName(std::string_view(p.names).substr(p.nameOffset[i], p.nameLength[i]));
            kv::FileRequest r;
            if (kv::findFile(r, name, true) > 0) kv::readFoundFile(r, name);
        }
    }
    return 0;
}
