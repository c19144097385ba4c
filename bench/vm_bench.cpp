// The script VM against Lua 5.4 in the same process: programs written in
// kvasm, run by the scheduler as a game runs them, beside the same work in
// Lua. Each pair prints engine time / Lua time.
#include "assembler.h"
#include "core/engine.h"
#include "script/declarations.h"
#include "settingswriter.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <lua.hpp>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A kvasm program assembled into a temporary game folder.
class Game {
public:
    // The folder name joins the temporary directory, the process id and a static counter, so two
    // Games in one process, or two runs of the binary at once, never share a folder. The source is
    // assembled as a single file named main.kva. The first assembler error is thrown, and each
    // output file is written under the kvbin subfolder.
    explicit Game(const std::string& source)
    {
        static int counter = 0;
        path_ = fs::temp_directory_path() / ("kvbench-vm-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
        kv::kvasm::Result r = kv::kvasm::assemble({{"main.kva", source}});
        if (!r.errors.empty()) throw std::runtime_error(r.errors[0].format());
        for (const auto& [name, bytes] : r.files) kv::tools::writeBinaryFile((path_ / "kvbin" / name).string(), bytes);
    }
    // Removes the whole folder, so the assembled files last exactly as long as the Game.
    ~Game() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The engine with the game's script data loaded and SYSTEM started.
struct Running {
    // The scope is built from engine, which works because engine is declared before scope and so
    // is constructed first. Swapping the two members would hand the scope an unconstructed engine.
    explicit Running(const Game& game) : scope(engine)
    {
        engine.platform = kv::platform::createHeadlessPlatform();
        kv::computeProgramPaths(game.path().string() + "/kvengine", game.path().string());
        // Command slots are filled only when the command table loaded.
        bool ok = kv::loadCommandTable() == kv::LoadStatus::Ok;
        if (ok) kv::fillCommandSlots(engine.script.slots);
        engine.script.files.key = kv::deriveScriptKey(kv::scriptKeyText);
        // The && chain stops at the first failing step, so later loaders never run on a
        // half-loaded state. Zero or LoadStatus::Ok means success at each step.
        ok = ok && kv::createDefaultTrees() == 0 && kv::loadProjectHeader() == 0 && kv::loadScriptList() == 0 &&
             kv::loadVariableDeclarations() == 0 && kv::createDeclaredVariables(-1) == 0 &&
             kv::loadLabels() == kv::LoadStatus::Ok && kv::startSystemTask() == 0;
        if (!ok) throw std::runtime_error("the game did not start");
    }
    // Frames until the program quits.
    void toTheEnd()
    {
        // Any nonzero return ends the loop. Errors are checked only afterwards, so a program that
        // stops because of an error still throws here.
        while (kv::runVirtualMachine() == 0) {
        }
        if (!engine.diagnostics.errors.empty()) throw std::runtime_error("the program reported an error");
    }
    kv::Engine engine;
    kv::EngineScope scope;
};

// The Game is assembled once and shared by every iteration. Building and destroying Running is
// kept out of the timing, so each measured span is only the frames from start to quit.
void runEngine(benchmark::State& state, const std::string& source)
{
    Game game(source);
    for (auto _ : state) {
        state.PauseTiming();
        auto running = std::make_unique<Running>(game);
        state.ResumeTiming();
        running->toTheEnd();
        state.PauseTiming();
        running.reset();
        state.ResumeTiming();
    }
}

// Each iteration gets a fresh Lua state with the standard libraries. Creating the state, compiling
// the chunk and closing it are untimed, so only lua_pcall is measured. A chunk that fails to
// compile skips the benchmark at once.
void runLua(benchmark::State& state, const std::string& chunk)
{
    for (auto _ : state) {
        state.PauseTiming();
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        if (luaL_loadstring(L, chunk.c_str()) != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            lua_close(L);
            return;
        }
        state.ResumeTiming();
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) state.SkipWithError(lua_tostring(L, -1));
        state.PauseTiming();
        lua_close(L);
        state.ResumeTiming();
    }
    state.SetLabel("Lua 5.4");
}

// 1. Script throughput: ten million passes of arithmetic, array traffic and
// a condition.
const char* loopKv = R"(
global int a
global int b[100]
loop 10000000
  a = a + $iteration * 3
  b[$iteration % 100] = b[($iteration + 1) % 100] + a
  if a > 1000000
    a -= 1000000
  end
end
quit
)";
// Here a and b are globals, so every access is a table lookup. The b entries 0 to 99 are set to 0
// first, so b[(i + 1) % 100] reads a number and never nil.
const char* loopLuaGlobals = R"(
a = 0; b = {} for k = 0, 99 do b[k] = 0 end
for i = 1, 10000000 do
  a = a + i * 3
  b[i % 100] = b[(i + 1) % 100] + a
  if a > 1000000 then a = a - 1000000 end
end)";
// The same work with a and b as locals, as a second reference against the same kvasm program.
const char* loopLuaLocals = R"(
local a = 0; local b = {} for k = 0, 99 do b[k] = 0 end
for i = 1, 10000000 do
  a = a + i * 3
  b[i % 100] = b[(i + 1) % 100] + a
  if a > 1000000 then a = a - 1000000 end
end)";

// 2. Dispatch floor: ten million commands that do nothing, and ten million
// waits of zero frames.
std::string repeated(const std::string& line, int times)
{
    // Each copy ends with a newline. With a loop of 1000 around 10000 lines, each run issues 1000
    // × 10000 = 10,000,000 commands.
    std::string out;
    for (int i = 0; i < times; ++i) out += line + "\n";
    return out;
}
const std::string noopKv = "loop 1000\n" + repeated("@0", 10000) + "end\nquit\n";
const std::string zeroWaitKv = "loop 1000\n" + repeated("wait 0", 10000) + "end\nquit\n";
// Serves as the Lua reference for both the no-op commands and the zero waits.
const char* emptyCallsLua = "local function f() end for i = 1, 10000000 do f() end";

// 4. Calls with three parameters to a constant and a computed label.
std::string callsKv(const std::string& label)
{
    // The label is inserted verbatim after call, so one template serves both the constant add3 and
    // the computed expression. The add3 subroutine sits after quit, so it is reached only through
    // call. Its sum comes back in $result[1].
    return "global int r\nloop 1000000\n  call " + label +
           "(1, 2, 3)\n  r = $result[1]\nend\nquit\nadd3:\nreturn $param[1] + $param[2] + $param[3]\n";
}
const char* callsLua = "function add3(a, b, c) return a + b + c end for i = 1, 1000000 do r = add3(1, 2, 3) end";
// Builds the function name by concatenation on every call and looks it up in _G, mirroring the
// computed label.
const char* computedCallsLua =
    "function add3(a, b, c) return a + b + c end for i = 1, 1000000 do r = _G['add' .. '3'](1, 2, 3) end";

// 5. Texts: a number joined to a text, and a text read as a number.
const char* textsKv = R"(
global text t
global text t2 = "12345"
global int n
loop 1000000
  t = "n=" + str($iteration)
  n = num(t2)
end
quit
)";
// Like the kvasm version, this converts a growing number to text and parses the same fixed text
// each pass.
const char* textsLua = "t2 = '12345' for i = 1, 1000000 do t = 'n=' .. i; n = tonumber(t2) end";

// 3. Tasks: each waits a frame and makes five assignments per frame; per
// frame, against Lua coroutines resumed once per frame.
std::string tasksKv(int tasks)
{
    // SYSTEM starts `tasks` tasks named "t" plus the iteration, each at label work with
    // order=$iteration, and then idles one frame at a time forever. Each task does five increments
    // and waits a frame, so 100 tasks make 500 assignments per frame.
    return "global int c[5]\nloop " + std::to_string(tasks) +
           "\n  task task=\"t\" + str($iteration) label=\"work\" order=$iteration\nend\nidle:\nwait 1\ngoto idle\n"
           "work:\nc[0] += 1\nc[1] += 1\nc[2] += 1\nc[3] += 1\nc[4] += 1\nwait 1\ngoto work\n";
}

// One Running lasts the whole benchmark, and each iteration is a single frame. Errors are checked
// once, at the end.
void tasksEngine(benchmark::State& state)
{
    Game game(tasksKv(static_cast<int>(state.range(0))));
    Running running(game);
    // This first, untimed frame lets SYSTEM create the tasks, so timed frames only run them.
    kv::runVirtualMachine();  // SYSTEM creates the tasks
    for (auto _ : state) kv::runVirtualMachine();
    if (!running.engine.diagnostics.errors.empty()) state.SkipWithError("the program reported an error");
}

void tasksLua(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // Each coroutine does five increments and yields. frame() resumes every coroutine once, from
    // the last to the first.
    std::string setup = "c = {0, 0, 0, 0, 0} tasks = {} for i = 1, " + std::to_string(state.range(0)) +
                        " do tasks[i] = coroutine.create(function() while true do c[1] = c[1] + 1 c[2] = c[2] + 1 "
                        "c[3] = c[3] + 1 c[4] = c[4] + 1 c[5] = c[5] + 1 coroutine.yield() end end) end "
                        "function frame() for i = #tasks, 1, -1 do coroutine.resume(tasks[i]) end end";
    luaL_dostring(L, setup.c_str());
    lua_getglobal(L, "frame");
    // luaL_ref pops the function and keeps it in the registry, so each iteration fetches it by
    // index instead of by global name.
    int frame = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, frame);
        lua_call(L, 0, 0);
    }
    lua_close(L);
    state.SetLabel("Lua 5.4 coroutines");
}

}  // namespace

// For each label, this registers the Lua reference and then the engine run as vm_<label>/reference
// and vm_<label>/engine, in milliseconds. Each is fixed at two iterations, because a single run is
// already a million or ten million steps.
#define KV_VM_PAIR(label, engineSource, luaChunk)                                                               \
    BENCHMARK_CAPTURE(runLua, label, luaChunk)->Name("vm_" #label "/reference")->Unit(benchmark::kMillisecond) \
        ->Iterations(2);                                                                                       \
    BENCHMARK_CAPTURE(runEngine, label, engineSource)->Name("vm_" #label "/engine")->Unit(benchmark::kMillisecond) \
        ->Iterations(2);

// The string given as the first argument becomes the benchmark name, so the loop pair is
// registered twice, once against Lua globals and once against Lua locals.
KV_VM_PAIR(loop_lua_globals, loopKv, loopLuaGlobals)
KV_VM_PAIR(loop_lua_locals, loopKv, loopLuaLocals)
KV_VM_PAIR(noop_commands, noopKv, emptyCallsLua)
KV_VM_PAIR(zero_waits, zeroWaitKv, emptyCallsLua)
KV_VM_PAIR(calls_constant, callsKv("add3"), callsLua)
KV_VM_PAIR(calls_computed, callsKv("(\"add\" + \"3\")"), computedCallsLua)
KV_VM_PAIR(texts, textsKv, textsLua)

BENCHMARK(tasksLua)->Name("vm_tasks/reference")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
// Times one frame at 10, 100 and 1000 tasks, beside Lua resuming the same number of coroutines.
BENCHMARK(tasksEngine)->Name("vm_tasks/engine")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
