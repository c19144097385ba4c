// What a still scene costs: kvengine runs a 1280 x 720 game whose script
// widens window 0 to a client 1920 wide (so 1080 high) and then only waits a
// frame at a time, on a real SDL window and the real clock, for 600 frames
// (10 s at 60 fps). Its user + system CPU time over its wall-clock time is
// the share of one core it takes; the goal is at most 1 %.
//
// The reference is a bare SDL loop paced alike: SDL set up as the engine's
// platform layer sets it up, a 1920 x 1080 window whose surface is presented
// once, then SDL_PollEvent and SDL_Delay to 60 fps for as many frames. Both run as child processes, measured by the rusage of
// the children they leave, on an Xvfb screen of 1920 x 1080 of their own
// (the X server's own work is on neither side). Without Xvfb they run on
// SDL's dummy video driver, whose 1024 x 768 monitor is too small for the
// game: the engine halves it to 512 x 384 there. The label says what size
// the engine's window had.
//
// The reported time (manual time) is CPU seconds, so engine/reference
// compares CPU with CPU. KV_IDLE_FRAMES=N in the environment runs N frames
// in place of 600 (a quick look; the goal is about the 10-second run).
#include "harness/harness.h"
#include "platform/platform.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace kv;
using tools::Expression;
using tools::ScriptArgument;

constexpr int fps = 60;
constexpr double goalPercent = 1.0;

int frameCount()
{
    const char* v = std::getenv("KV_IDLE_FRAMES");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 10 * fps;
}

// Where both sides open their windows.
constexpr const char* screen = "1920x1080x24";

std::string videoName(const std::map<std::string, std::string>& env)
{
    return env.contains("DISPLAY") ? std::string("Xvfb ") + screen : "SDL dummy driver";
}

struct Cost {
    double cpuSeconds = 0, wallSeconds = 0;
    double percent() const { return wallSeconds > 0 ? 100.0 * cpuSeconds / wallSeconds : 0; }
};

double cpuSeconds(const rusage& r)
{
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(r.ru_utime) + seconds(r.ru_stime);
}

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

void report(benchmark::State& state, const Cost& cost)
{
    state.SetIterationTime(cost.cpuSeconds);
    state.counters["cpu_percent"] = cost.percent();
    state.counters["wall_s"] = cost.wallSeconds;
    state.counters["frames"] = frameCount();
}

std::string percentText(double percent)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f %%", percent);
    return text;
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
    test::RunSpec spec;
    spec.args = {"--game", game.str(), "--frames", std::to_string(frameCount()), "--dump-variables", dump};
    const test::XServer x(screen);
    spec.env = x.env();
    spec.runtimeFolder = runtime.str();
    for (auto _ : state) {
        test::RunResult result;
        const Cost cost = measureChild([&] { result = test::runEngine(spec); });
        if (result.exitCode != 0) {
            state.SkipWithError(("kvengine ended with " + std::to_string(result.exitCode) + ": " + result.errorOutput).c_str());
            return;
        }
        if (!result.errorOutput.empty()) {
            // Falling back to headless (no window could be opened) would
            // measure a virtual clock.
            state.SkipWithError(("kvengine: " + result.errorOutput).c_str());
            return;
        }
        report(state, cost);
        enginePercent = cost.percent();
        std::string client = test::readVariableDump(dump)[1000];  // "[w,h]"
        if (client.size() > 2) client = client.substr(1, client.size() - 2);
        state.SetLabel(percentText(cost.percent()) + " of a core (goal <= 1 %: " +
                       (cost.percent() <= goalPercent ? "met" : "missed") + "), client " + client + ", " + videoName(spec.env));
    }
}

// The bare loop of the reference, in a child process; its exit status.
int bareLoop(int frames, const std::map<std::string, std::string>& env)
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) unsetenv(name);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    // SDL set up as the engine sets it up (its hints: a plain framebuffer).
    const auto platform = kv::platform::createSdlPlatform(nullptr);
    if (!platform) return 1;
    SDL_Window* window =
        SDL_CreateWindow("idle", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1920, 1080, SDL_WINDOW_SHOWN);
    SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : nullptr;
    if (!surface) return 1;
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    SDL_UpdateWindowSurface(window);
    const Uint64 start = SDL_GetTicks64();
    for (int frame = 1; frame <= frames; ++frame) {
        for (SDL_Event e; SDL_PollEvent(&e);) {
        }
        const Uint64 due = start + static_cast<Uint64>(frame) * 1000 / fps, now = SDL_GetTicks64();
        if (now < due) SDL_Delay(static_cast<Uint32>(due - now));
    }
    SDL_DestroyWindow(window);
    return 0;
}

void idleReference(benchmark::State& state)
{
    const test::XServer x(screen);
    const auto env = x.env();
    for (auto _ : state) {
        int status = -1;
        const Cost cost = measureChild([&] {
            const pid_t pid = fork();
            if (pid == 0) _exit(bareLoop(frameCount(), env));
            if (pid > 0) waitpid(pid, &status, 0);
        });
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the bare SDL loop could not open its window");
            return;
        }
        report(state, cost);
        std::string label = "bare SDL loop (PollEvent, SDL_Delay to 60 fps) " + percentText(cost.percent()) + ", " +
                            videoName(env);
        if (enginePercent)
            label += "; engine " + percentText(*enginePercent) + " (goal <= 1 %: " +
                     (*enginePercent <= goalPercent ? "met" : "missed") + ")";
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
