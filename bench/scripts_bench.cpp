// Loading a compiled script of 100,000 commands with 5,000 labels (checks,
// descrambling, label resolution) against reading the same file's bytes.
#include "core/engine.h"
#include "scriptwriter.h"
#include "settingswriter.h"

#include "benchfiles.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kv::tools::Expression;

// The builder loop runs commandCount / 20 = 5,000 times, and because labelCount is also 5,000,
// every turn gets a label.
constexpr int commandCount = 100000, labelCount = 5000;

struct Game {
    Game()
    {
        path = fs::temp_directory_path() / ("kvbench-scripts-" + std::to_string(getpid()));
        fs::create_directories(path / "kvbin");
        kv::tools::ScriptBuilder b;
        for (int i = 0; i < commandCount / 20; ++i) {
            // These label specs become the label table that loadEngine parses before timing.
            if (i < labelCount) labels.push_back(b.label("scene_" + std::to_string(i), 0));
            b.line(static_cast<uint32_t>(i)).beginIf(Expression().variable(1000).integer(i).op('<'));
            for (int k = 0; k < 15; ++k) b.wait(1, k);
            // The target is (i × 7) % 5000, which always names an existing label; for example, i =
            // 800 jumps to scene_600.
            b.jump(Expression().text("scene_" + std::to_string((i * 7) % labelCount)));
            b.otherwise();
            b.endIf();
        }
        file = (path / "kvbin" / "kvt00000.kbn").string();
        // The script is written with the key derived from scriptKeyText, the same key loadEngine
        // gives the engine.
        kv::tools::writeBinaryFile(file, b.write(kv::deriveScriptKey(kv::scriptKeyText)));
    }
    ~Game() { fs::remove_all(path); }
    fs::path path;
    std::string file;
    std::vector<kv::tools::LabelSpec> labels;
};

Game& game()
{
    static Game g;
    return g;
}

void loadEngine(benchmark::State& state)
{
    kv::Engine engine;
    kv::EngineScope scope(engine);
    engine.platform = kv::platform::createHeadlessPlatform();
    kv::computeProgramPaths(game().path.string() + "/kvengine", game().path.string());
    // Variable 1000, tested by every if, must exist in the table.
    engine.vm.variables.variables.resize(1100);
    engine.script.commands = kv::tools::defaultCommandTable();
    kv::fillCommandSlots(engine.script.slots);
    engine.script.files.key = kv::deriveScriptKey(kv::scriptKeyText);
    engine.script.files.names = {"main.kvs"};
    // Labels are parsed once, outside the timed loop.
    kv::parseLabels(kv::tools::writeLabels(game().labels), engine.script.labels);
    for (auto _ : state) {
        // Emptying and resizing the slot before each iteration makes loadScript(0) load the file
        // afresh every time.
        engine.script.files.scripts.clear();
        engine.script.files.scripts.resize(1);
        if (kv::loadScript(0) != 1) {
            std::string why = "not loaded";
            if (!engine.diagnostics.errors.empty()) why += ": error " + std::to_string(engine.diagnostics.errors[0].number);
            state.SkipWithError(why.c_str());
            break;
        }
        benchmark::DoNotOptimize(engine.script.files.scripts[0].get());
    }
    // Reported from the last loaded script.
    state.counters["commands"] = static_cast<double>(engine.script.files.scripts[0]->commandCount);
}

void loadReference(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<uint8_t> data = readWholeFile(game().file);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetLabel("open/read/close of the file");
}

// Builds the game file during static initialisation, so neither benchmark pays for writing it.
[[maybe_unused]] const bool ready = (game(), true);

}  // namespace

BENCHMARK(loadReference)->Name("load_script_100000/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(loadEngine)->Name("load_script_100000/engine")->Unit(benchmark::kMillisecond);
