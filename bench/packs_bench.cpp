// Start-up cost of packs: building the directory of 10 packs holding 200,000
// entries, against reading the same directory bytes; and name lookups.
#include "core/bytes.h"
#include "core/engine.h"
#include "packwriter.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Ten pack files of 20,000 empty entries each are written to a temporary folder named after the
// process id; the names data\file0.bin to data\file199999.bin are unique across all the packs.
struct Packs {
    Packs()
    {
        folder = fs::temp_directory_path() / ("kvbench-packs-" + std::to_string(getpid()));
        fs::create_directories(folder);
        for (int p = 0; p < 10; ++p) {
            std::vector<kv::tools::PackInput> in;
            for (int i = 0; i < 20000; ++i) in.push_back({"data\\file" + std::to_string(p * 20000 + i) + ".bin", {}});
            fs::path path = folder / ("pack" + std::to_string(p) + ".kpf");
            kv::tools::writePackFile(path, std::move(in));
            paths.push_back(path.string());
        }
    }
    // The folder and the packs in it are removed when the static object is destroyed at exit.
    ~Packs() { fs::remove_all(folder); }
    fs::path folder;
    std::vector<std::string> paths;
};

Packs& packs()
{
    static Packs p;
    return p;
}

struct EngineOnPacks {
    // engine is declared before scope, so it is constructed first even though only scope appears
    // in the initialiser list.
    EngineOnPacks() : scope(engine)
    {
        engine.platform = kv::platform::createHeadlessPlatform();
        // The engine is given a program path inside the pack folder and the folder itself.
        kv::computeProgramPaths(packs().folder.string() + "/kvengine", packs().folder.string());
    }
    kv::Engine engine;
    kv::EngineScope scope;
};

void buildEngine(benchmark::State& state)
{
    EngineOnPacks e;
    // Each iteration rebuilds the directory on the same engine.
    for (auto _ : state)
        if (kv::buildPackDirectory() != 0) state.SkipWithError("build failed");
}

void buildReference(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& path : packs().paths) {
            int fd = open(path.c_str(), O_RDONLY);
            uint8_t header[32];
            benchmark::DoNotOptimize(pread(fd, header, sizeof header, 0));
            // The directory's byte count is read as a little-endian 32-bit value at offset 12 of
            // the 32-byte header, and the directory itself follows the header.
            std::vector<uint8_t> directory(kv::readLE32(header + 12));
            benchmark::DoNotOptimize(pread(fd, directory.data(), directory.size(), 32));
            close(fd);
        }
    }
    state.SetLabel("pread of each pack's directory");
}

void lookup(benchmark::State& state, const std::vector<std::string>& names)
{
    EngineOnPacks e;
    // The directory is built once, before the timed loop, so only the lookups are timed.
    kv::buildPackDirectory();
    size_t i = 0;
    for (auto _ : state) {
        kv::FileRequest r;
        benchmark::DoNotOptimize(kv::findInPacks(r, names[i]));
        // The index wraps around, so the names are cycled through in order.
        if (++i == names.size()) i = 0;
    }
}

void lookupPresent(benchmark::State& state)
{
    std::vector<std::string> names;
    // Stepping by 997 gives 201 names (0 to 199,400), all of them written to the packs.
    for (int i = 0; i < 200000; i += 997) names.push_back("data\\file" + std::to_string(i) + ".bin");
    lookup(state, names);
}

void lookupAbsent(benchmark::State& state)
{
    std::vector<std::string> names;
    // No pack holds any of these 200 names.
    for (int i = 0; i < 200; ++i) names.push_back("data\\missing" + std::to_string(i) + ".bin");
    lookup(state, names);
}

// Forces the packs to be written during static initialisation, before any benchmark runs, so their
// creation is never timed.
[[maybe_unused]] const bool ready = (packs(), true);

}  // namespace

BENCHMARK(buildReference)->Name("directory_200000_entries/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(buildEngine)->Name("directory_200000_entries/engine")->Unit(benchmark::kMillisecond);
BENCHMARK(lookupPresent)->Name("pack_lookup_present/engine");
BENCHMARK(lookupAbsent)->Name("pack_lookup_absent/engine");
