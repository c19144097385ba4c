// Reading 1,000 small loose files by their engine names, against plain
// open/read/close of the same files.
#include "core/engine.h"

#include "benchfiles.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Builds a temporary folder of 1,000 files once, then times reading them all through the engine's
// lookup and read against readWholeFile on each full disk path. Folder keeps both name lists in
// the same order; it is created during static initialisation and removed at exit.
struct Folder {
    Folder()
    {
        path = fs::temp_directory_path() / ("kvbench-files-" + std::to_string(getpid()));
        fs::create_directories(path / "data");
        for (int i = 0; i < 1000; ++i) {
            std::string name = "file" + std::to_string(i) + ".bin";
            // File sizes grow by 3 bytes per file: file0.bin has 512 bytes and file999.bin has
            // 3,509.
            std::ofstream(path / "data" / name, std::ios::binary) << std::string(512 + i * 3, 'k');
            // Engine names are relative to the program folder set in readEngine and use a
            // backslash separator.
            engineNames.push_back("data\\" + name);
            diskNames.push_back((path / "data" / name).string());
        }
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
    std::vector<std::string> engineNames, diskNames;
};

Folder& folder()
{
    static Folder f;
    return f;
}

void readEngine(benchmark::State& state)
{
    kv::Engine engine;
    kv::EngineScope scope(engine);
    engine.platform = kv::platform::createHeadlessPlatform();
    kv::computeProgramPaths(folder().path.string() + "/kvengine", folder().path.string());
    for (auto _ : state) {
        for (const auto& name : folder().engineNames) {
            kv::FileRequest r;
            if (kv::findFile(r, name, false) <= 0 || kv::readFoundFile(r, name) != 0) state.SkipWithError("not read");
            benchmark::DoNotOptimize(r.data.data());
        }
    }
}

void readReference(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& name : folder().diskNames) {
            std::vector<uint8_t> data = readWholeFile(name);
            benchmark::DoNotOptimize(data.data());
        }
    }
    state.SetLabel("open/read/close");
}

// Forces the folder into existence before any benchmark runs, so file creation is never timed.
[[maybe_unused]] const bool ready = (folder(), true);

}  // namespace

BENCHMARK(readReference)->Name("read_1000_loose_files/reference")->Unit(benchmark::kMicrosecond);
BENCHMARK(readEngine)->Name("read_1000_loose_files/engine")->Unit(benchmark::kMicrosecond);
