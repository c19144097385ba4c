// Scheduler frames with 10, 100 and 1,000 tasks, each doing five assignments
// and a wait of one frame per frame: the time per frame, and per task, which
// stays flat as the number of tasks grows.
#include "core/engine.h"
#include "declarations.h"
#include "script/declarations.h"
#include "scriptwriter.h"
#include "settingswriter.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kv::tools::Expression;
using kv::tools::ScriptArgument;

// The comma expressions assign the four fields in turn; kind defaults to 1 and op to 0.
ScriptArgument argument(uint8_t number, const Expression& e, uint8_t kind = 1, uint8_t op = 0)
{
    ScriptArgument a;
    a.number = number, a.kind = kind, a.op = op, a.expression = e;
    return a;
}

// A game whose SYSTEM task creates `tasks` tasks and then idles.
fs::path writeGame(int tasks)
{
    fs::path path = fs::temp_directory_path() / ("kvbench-tasks-" + std::to_string(getpid()) + "-" + std::to_string(tasks));
    fs::create_directories(path / "kvbin");
    kv::tools::ScriptBuilder b;
    std::vector<kv::tools::LabelSpec> labels{b.label("SYSTEM_START", 0)};
    // One command 95 per task, each given the text "task<i>", the integer i + 1 and the label
    // "work".
    for (int i = 0; i < tasks; ++i)
        b.command(95, {argument(0, Expression().text("task" + std::to_string(i)), 3), argument(3, Expression().integer(i + 1)),
                       argument(34, Expression().text("work"), 3)});
    // Once the tasks are made, SYSTEM loops at idle, waiting one frame and jumping back.
    labels.push_back(b.label("idle", 0));
    b.wait(1);
    b.jump(Expression().text("idle"));
    labels.push_back(b.label("work", 0));
    // Five command 53 calls on elements 0 to 4 of variable 1000, with op 1 and value 1. The check
    // after the timed loop expects element 4 to grow by one per task per frame.
    for (int k = 0; k < 5; ++k)
        b.command(53, {argument(0, Expression().element(1000, {Expression().integer(k)}), 1, 1),
                       argument(1, Expression().integer(1))});
    b.wait(1);
    b.jump(Expression().text("work"));

    kv::tools::Declaration counters;
    // Variable 1000 is declared with a single dimension of 5, which matches elements 0 to 4.
    counters.variable = 1000, counters.dimensions = {5};
    auto declarations = kv::tools::systemValueDeclarations();
    declarations.push_back(counters);
    auto kvbin = [&](const char* name) { return (path / "kvbin" / name).string(); };
    kv::tools::writeBinaryFile(kvbin("kvt.kbn"), kv::tools::writeProjectHeader(1100));
    kv::tools::writeBinaryFile(kvbin("kvt_list.kbn"), kv::tools::writeScriptList({{0, "main.kvs", 0}}));
    kv::tools::writeBinaryFile(kvbin("kvv.kbn"), kv::tools::writeDeclarations(declarations));
    kv::tools::writeBinaryFile(kvbin("kvl.kbn"), kv::tools::writeLabels(labels));
    // The script is written with the key set on the engine before loading.
    kv::tools::writeBinaryFile(kvbin("kvt00000.kbn"), b.write(kv::deriveScriptKey(kv::scriptKeyText)));
    return path;
}

void frames(benchmark::State& state)
{
    const int tasks = static_cast<int>(state.range(0));
    fs::path game = writeGame(tasks);
    {
        kv::Engine engine;
        kv::EngineScope scope(engine);
        engine.platform = kv::platform::createHeadlessPlatform({0, {}, false, {}});
        kv::computeProgramPaths(game.string() + "/kvengine", game.string());
        engine.script.commands = kv::tools::defaultCommandTable();
        kv::fillCommandSlots(engine.script.slots);
        engine.script.files.key = kv::deriveScriptKey(kv::scriptKeyText);
        // && stops at the first failing step, and the steps run in the order loading needs.
        bool ready = kv::createDefaultTrees() == 0 && kv::loadProjectHeader() == 0 && kv::loadScriptList() == 0 &&
                     kv::loadVariableDeclarations() == 0 && kv::createDeclaredVariables(-1) == 0 &&
                     kv::loadLabels() == kv::LoadStatus::Ok && kv::startSystemTask() == 0;
        // This single untimed run lets SYSTEM create the tasks, so each timed run is one scheduler
        // frame.
        kv::runVirtualMachine();  // SYSTEM creates the tasks
        if (!ready || !engine.diagnostics.errors.empty()) state.SkipWithError("game not started");
        for (auto _ : state) kv::runVirtualMachine();
        const auto& done = engine.vm.variables.variables[1000].integers;
        // For example, 1000 iterations with 100 tasks require done[4] to equal 100,000.
        if (done.empty() || done[4] != static_cast<int64_t>(state.iterations()) * tasks)
            state.SkipWithError("not every task ran once per frame");
        // An inverted rate gives seconds per task-frame; 1000 frames of 100 tasks in 0.5 s come to
        // 5 µs per task.
        state.counters["ns_per_task"] = benchmark::Counter(static_cast<double>(tasks) * static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
    // Removed only after the inner block has destroyed the engine and its scope.
    fs::remove_all(game);
}

}  // namespace

// A fixed 1000 iterations makes the expected count in the check predictable.
BENCHMARK(frames)->Name("scheduler_frame")->Arg(10)->Arg(100)->Arg(1000)->Iterations(1000)->Unit(benchmark::kMicrosecond);
