// Script sources assembled with kvasm and run headless for a few frames on
// a fresh engine, then through the main loop, which must close the run.
// Findings: a task that never yields, a severity-1 error that does not end
// the run, a main loop that never returns (caught on the headless clock),
// and compiled data from kvasm that the engine refuses to load.
//
// Input: the first byte picks the probe (below); the rest is kvasm source
// text, in which a line "%%" starts the next source file (scripts 1 and 2).
//
// Telling an engine hang from a script that loops by design. A script may
// loop forever without waiting (`a:` / `goto a`), and mutated text finds
// that at once, so counting commands alone would report nothing else. We
// make such loops impossible instead: before the sources are assembled, a
// probe, a wait with a nonzero count, goes in at the start of script 0,
// after every label and at the start of every while and loop body. Every
// way a task gets back to an earlier command (a jump or call to a label, a
// loop's next pass, a jump to "SYSTEM_START", which is command 0 unless
// named) then passes a probe, and a nonzero wait always yields. A return
// goes back too, but only to the command after its call, one level up, and
// a call lands on its label's probe. So a working engine runs at most about
// (open calls + 1) x commands in one turn of a task; a turn of turnLimit
// commands means a command that should have yielded did not (a negative
// wait that ran on, a jump to the wrong place). The probe's count comes
// from the input, so the fuzzer tries every kind of wait as the one that
// must yield.
//
// What remains of the scripts' own making is not judged, only stopped: a
// saved task state (task state=...) can put a task anywhere with any
// stacks, so a run that restores one is not judged from then on; tasks that
// ask for a rerun of the pass every pass, or that multiply, are stopped by
// the budget of the whole run and of task commands.
#include "core/engine.h"
#include "assembler.h"
#include "script/declarations.h"
#include "scriptrun_sources.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kv::fuzz::probedSources;

constexpr size_t maxInput = 4096;
constexpr int frameCount = 30;
constexpr uint64_t turnLimit = 1'000'000;  // commands in one turn of one task
constexpr uint64_t runLimit = 3'000'000;   // commands in the whole run
constexpr uint64_t watchInterval = 4096;
constexpr int maxTaskCommands = 2000;
// Virtual time: the frames take about half a second of it.
constexpr uint32_t sleepLimitMs = 60'000;

// What the harness watches in the current run.
struct Watch {
    bool stateRestored = false;
    int taskCommands = 0;
} watch;

[[noreturn]] void finding(const std::string& what)
{
    std::fprintf(stderr, "scriptrun_fuzz: %s\n", what.c_str());
    for (const auto& error : kv::engine().diagnostics.errors)
        std::fprintf(stderr, "  error %d (severity %d): %s\n", error.number, error.severity, error.text.c_str());
    std::abort();
}

// Stops the run: what it does from here on is of the script's own making.
void stopRun() { kv::engine().core.quitRequested = true; }

void watchCommands()
{
    kv::SchedulerState& s = kv::engine().vm.scheduler;
    uint64_t turn = s.instructionCounter - s.turnStart;
    if (turn >= turnLimit && !watch.stateRestored)
        finding("a task ran " + std::to_string(turn) + " commands without yielding (script " +
                std::to_string(kv::engine().vm.current.scriptNumber) + ", command " +
                std::to_string(s.currentCommandIndex) + ")");
    if (s.instructionCounter >= runLimit) return stopRun();
    s.watchAt += watchInterval;
}

// The task command, watched for saved states and for tasks that multiply.
int32_t watchedTaskCommand()
{
    for (const kv::ArgumentEntry& a : kv::engine().vm.current.arguments)
        if (a.number == 35) watch.stateRestored = true;
    if (++watch.taskCommands > maxTaskCommands) {
        stopRun();
        return 1;
    }
    return kv::taskCreateHandler();
}

// An empty folder as the game's: scripts that read files find nothing of
// the fuzzer's working folder.
const std::string& emptyFolder()
{
    static const std::string folder = [] {
        auto path = std::filesystem::temp_directory_path() / "kv-scriptrun-fuzz";
        std::filesystem::create_directories(path);
        return path.string();
    }();
    return folder;
}

bool severeErrorReported()
{
    for (const auto& error : kv::engine().diagnostics.errors)
        if (error.severity == 1) return true;
    return false;
}

// Loads the assembled files as start-up does and starts "SYSTEM".
bool loadGame(const kv::kvasm::Result& assembled)
{
    kv::Engine& e = kv::engine();
    for (const auto& [name, bytes] : assembled.files)
        if (name != "kvcfg.kbn") kv::addCompilerFile("kvbin\\" + name, bytes);
    if (kv::createWindowRecords() != 0 || kv::createMainWindow() != 0 || kv::createDefaultTrees() != 0) return false;
    if (kv::loadErrorTexts() != kv::LoadStatus::Ok || kv::loadCommandTable() != kv::LoadStatus::Ok) return false;
    e.script.files.key = kv::deriveScriptKey(kv::scriptKeyText);
    kv::fillCommandSlots(e.script.slots);
    e.script.slots[95] = watchedTaskCommand;
    return kv::loadProjectHeader() == 0 && kv::loadScriptList() == 0 && kv::loadVariableDeclarations() == 0 &&
           kv::createDeclaredVariables(-1) == 0 && kv::loadLabels() == kv::LoadStatus::Ok &&
           kv::startSystemTask() == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > maxInput) return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    kv::kvasm::Result assembled = kv::kvasm::assemble(probedSources(text, data[0]));
    if (!assembled.errors.empty()) return 0;

    // A fresh engine for every input: nothing one run leaves behind reaches
    // the next.
    auto engine = std::make_unique<kv::Engine>();
    kv::EngineScope scope(*engine);
    // Time moves only while the engine sleeps, so a run that sleeps on long
    // past its frames never ends.
    kv::platform::HeadlessOptions options;
    options.afterSleep = [](uint32_t now) {
        if (now > sleepLimitMs) finding("the run did not end");
    };
    engine->platform = kv::platform::createHeadlessPlatform(std::move(options));
    kv::computeProgramPaths(emptyFolder() + "/kvengine", emptyFolder());
    kv::initRuntimeTables();
    watch = {};
    kv::SchedulerState& s = engine->vm.scheduler;
    s.watch = watchCommands;
    s.watchAt = watchInterval;

    if (!loadGame(assembled)) finding("the engine refused what kvasm wrote");
    for (int frame = 0; frame < frameCount; ++frame) {
        if (kv::frameStep() != 0) break;
        // The frame that reports a severity-1 error ends the run, or at the
        // latest the one after it.
        if (severeErrorReported()) {
            if (kv::frameStep() == 0) finding("a severity-1 error did not end the run");
            break;
        }
    }
    // Whatever ended the frames, the main loop closes the run: no frame is
    // left to step, and a quit asked for closes the main window.
    engine->options.frameLimit = static_cast<int64_t>(engine->core.framesStepped);
    kv::mainLoop();
    return 0;
}
