// What a still scene costs: kvengine runs a 1280 x 720 game whose script
// widens window 0 to a client 1920 wide (so 1080 high) and then only waits a
// frame at a time, on a real SDL window and the real clock, for 600 frames
// (10 s at 60 fps). Its user + system CPU time over its wall-clock time is
// the share of one core it takes; the goal is at most 1 %.
//
// The reference is a bare SDL loop paced alike: SDL set up as the engine's
// platform layer sets it up, a 1920 x 1080 window whose surface is
// presented once, then SDL_PollEvent and SDL_Delay to 60 fps for as many
// frames. Both run as child processes (the reference forked, without an
// exec), measured by the rusage of the children they leave, on an Xvfb
// screen of 1920 x 1080 of their own (the X server's own work is on neither
// side). Without Xvfb they run on SDL's dummy video driver, whose 1024 x 768
// monitor is too small for the game: the engine halves it to 512 x 384
// there. The label says what size the engine's window had.
//
// Each side also runs for one frame alone, which is its start-up and
// shutdown: the counters startup_cpu_ms and idle_percent (the share of a
// core from there on) tell the two apart. The reported time (manual time)
// is the whole run's CPU seconds, so engine/reference compares CPU with
// CPU. KV_IDLE_FRAMES=N in the environment runs N frames in place of 600
// (a quick look; the goal is about the 10-second run).
#include "childruns.h"
#include "harness/harness.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/resource.h>

namespace {

using namespace kv;
using namespace kv::bench;
using tools::Expression;
using tools::ScriptArgument;

constexpr double goalPercent = 1.0;

int frameCount()
{
    const char* v = std::getenv("KV_IDLE_FRAMES");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 10 * fps;
}

struct Cost {
    double cpuSeconds = 0, wallSeconds = 0;
    double percent() const { return wallSeconds > 0 ? 100.0 * cpuSeconds / wallSeconds : 0; }
};

// Runs `child`, which starts one child process and waits for it, and
// returns that child's CPU time (from the rusage of waited-for children)
// and the wall-clock time it took.
Cost measureChild(const std::function<void()>& child)
{
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    const auto start = std::chrono::steady_clock::now();
    child();
    const auto end = std::chrono::steady_clock::now();
    getrusage(RUSAGE_CHILDREN, &after);
    return {cpuSeconds(after) - cpuSeconds(before), std::chrono::duration<double>(end - start).count()};
}

// A side measured twice: over the whole run and over a run of one frame,
// which is its start-up and shutdown alone.
struct Measured {
    Cost whole, start;
    // The share of a core between start-up and shutdown.
    double idlePercent() const
    {
        const double wall = whole.wallSeconds - start.wallSeconds;
        return wall > 0 ? 100.0 * (whole.cpuSeconds - start.cpuSeconds) / wall : 0;
    }
};

// `run` runs one side's child for a number of frames and returns why it
// failed, empty when it did not. Reports the whole run's CPU time.
std::optional<Measured> measure(benchmark::State& state, const std::function<std::string(int frames)>& run)
{
    Measured m;
    for (auto [frames, cost] : {std::pair{1, &m.start}, std::pair{frameCount(), &m.whole}}) {
        std::string error;
        *cost = measureChild([&] { error = run(frames); });
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return std::nullopt;
        }
    }
    state.SetIterationTime(m.whole.cpuSeconds);
    state.counters["cpu_percent"] = m.whole.percent();
    state.counters["idle_percent"] = m.idlePercent();
    state.counters["startup_cpu_ms"] = m.start.cpuSeconds * 1000;
    state.counters["wall_s"] = m.whole.wallSeconds;
    state.counters["frames"] = frameCount();
    return m;
}

std::string percentText(double percent)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f %%", percent);
    return text;
}

// "1.23 % of a core (0.80 % after start-up, which takes 40.0 ms)"
std::string summary(const Measured& m)
{
    char startup[32];
    std::snprintf(startup, sizeof startup, "%.1f ms", m.start.cpuSeconds * 1000);
    return percentText(m.whole.percent()) + " of a core (" + percentText(m.idlePercent()) +
           " after start-up, which takes " + startup + ")";
}

std::string goalCheck(double percent)
{
    return std::string("goal <= 1 %: ") + (percent <= goalPercent ? "met" : "missed");
}

ScriptArgument argument(uint8_t number, const Expression& e)
{
    ScriptArgument a;
    a.number = number;
    a.expression = e;
    return a;
}
Expression n(int64_t v) { return Expression().integer(v); }

// The still game: 1280 x 720, window 0's outer width set to 1920, its client
// size kept in variable 1000, then a frame's wait over and over.
void writeIdleGame(const std::filesystem::path& folder)
{
    constexpr uint8_t slotWindow = 105, slotQuery = 107;
    constexpr uint16_t clientSize = 1000;
    tools::SettingsSpec settings;
    settings.gameWidth = 1280;
    settings.gameHeight = 720;
    test::writeGame(folder, settings);

    tools::ScriptBuilder b;
    std::vector<tools::LabelSpec> labels{b.label("SYSTEM_START", 0)};
    b.command(slotWindow, {argument(0, n(0)), argument(9, n(1920))});
    for (int selector : {12, 13}) {
        const Expression target = Expression().element(clientSize, {n(selector - 12)});
        b.command(slotQuery, {argument(0, n(0)), argument(1, target), argument(static_cast<uint8_t>(selector), n(1))});
    }
    labels.push_back(b.label("idle", 0));
    b.wait(1);
    b.jump(Expression().text("idle"));

    tools::Declaration size;
    size.variable = clientSize;
    size.dimensions = {2};
    test::writeScripts(folder, {b}, labels, {size});
}

// The engine's cost, kept for the reference's label (the engine runs first).
std::optional<double> enginePercent;

void idleEngine(benchmark::State& state)
{
    test::TempDir game, runtime, out;
    writeIdleGame(game.path());
    const std::string dump = out.str() + "/variables.json";
    const test::XServer x(screen);
    auto run = [&](int frames) -> std::string {
        test::EngineLaunch spec;
        spec.args = {"--game", game.str(), "--frames", std::to_string(frames), "--dump-variables", dump};
        spec.env = x.env();
        spec.runtimeFolder = runtime.str();
        const test::RunResult result = test::runEngine(spec);
        // Standard error also says when no window could be opened and the
        // run went headless, on a virtual clock.
        if (result.exitCode != 0 || !result.errorOutput.empty())
            return "kvengine ended with " + std::to_string(result.exitCode) + ": " + result.errorOutput;
        return {};
    };
    for (auto _ : state) {
        const auto m = measure(state, run);
        if (!m) return;
        enginePercent = m->whole.percent();
        std::string client = test::readVariableDump(dump)[1000];  // "[w,h]"
        if (client.size() > 2) client = client.substr(1, client.size() - 2);
        state.SetLabel(summary(*m) + ", " + goalCheck(m->whole.percent()) + "; client " + client + ", " +
                       videoName(x.env()));
    }
}

void idleReference(benchmark::State& state)
{
    const test::XServer x(screen);
    auto run = [&](int frames) -> std::string {
        const bool ran = runForked([&] { return bareSdlLoop(1920, 1080, frames, x.env()); }).has_value();
        return ran ? "" : "the bare SDL loop could not open its window";
    };
    for (auto _ : state) {
        const auto m = measure(state, run);
        if (!m) return;
        std::string label = "bare SDL loop (PollEvent, SDL_Delay to 60 fps) " + summary(*m) + ", " + videoName(x.env());
        if (enginePercent) label += "; engine " + percentText(*enginePercent) + ", " + goalCheck(*enginePercent);
        state.SetLabel(label);
    }
}

}  // namespace

BENCHMARK(idleEngine)->Name("idle_720p_in_1080p/engine")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(idleReference)
    ->Name("idle_720p_in_1080p/reference")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
