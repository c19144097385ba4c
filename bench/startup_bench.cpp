// Start-up and memory of the demo game. kvengine runs the demo of this
// build (build/demo) on a real SDL window for 60 frames; its event log's
// firstpicture event gives the milliseconds from the process's start to its
// first picture on the window (goal: at most 100 ms), and its resident
// memory high-water mark (VmHWM), read as it exits, is its peak (goal: at
// most 40 MiB).
//
// The reference is the bare SDL program of the idle benchmark, forked
// without an exec: SDL set up as the engine sets it up, a window of the
// demo's 640 x 480 whose surface is filled and presented once, then 60
// paced frames. Its start-up is the time from before the fork to just after
// its first SDL_UpdateWindowSurface; its peak is the ru_maxrss of its
// rusage (it holds what it shares with the benchmark process it was forked
// from). Both run on an Xvfb screen of their own, or on SDL's dummy driver
// without Xvfb.
//
// Each side runs KV_STARTUP_RUNS times (default 7); the reported time
// (manual time) is the median start-up, the counter peak_rss_mib the
// largest peak.
#include "childruns.h"
#include "harness/harness.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace kv;
using namespace kv::bench;

constexpr double goalStartupMs = 100, goalPeakMiB = 40;
constexpr int frames = 60;
constexpr int demoWidth = 640, demoHeight = 480;

int runCount()
{
    const char* v = std::getenv("KV_STARTUP_RUNS");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 7;
}

struct Run {
    double startupMs = 0, peakMiB = 0;
};

// The median start-up and the largest peak of a side's runs.
struct Summary {
    double startupMs = 0, peakMiB = 0;
};

Summary summarise(std::vector<Run> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.startupMs < b.startupMs; });
    Summary s;
    s.startupMs = runs[runs.size() / 2].startupMs;
    for (const Run& r : runs) s.peakMiB = std::max(s.peakMiB, r.peakMiB);
    return s;
}

std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string describe(const Summary& s)
{
    return "start-up " + format("%.1f ms", s.startupMs) + ", peak " + format("%.1f MiB", s.peakMiB);
}

std::string goals(const Summary& s)
{
    auto check = [](bool met) { return met ? "met" : "missed"; };
    return std::string("goals <= 100 ms: ") + check(s.startupMs <= goalStartupMs) +
           ", <= 40 MiB: " + check(s.peakMiB <= goalPeakMiB);
}

// `run` runs one side once and returns its figures, or sets `error`.
bool measure(benchmark::State& state, const std::function<Run(std::string& error)>& run, Summary& summary)
{
    std::vector<Run> runs;
    for (int i = 0; i < runCount(); ++i) {
        std::string error;
        runs.push_back(run(error));
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return false;
        }
    }
    summary = summarise(std::move(runs));
    state.SetIterationTime(summary.startupMs / 1000);
    state.counters["startup_ms"] = summary.startupMs;
    state.counters["peak_rss_mib"] = summary.peakMiB;
    state.counters["runs"] = runCount();
    return true;
}

// The engine's figures, kept for the reference's label (the engine runs first).
std::optional<Summary> engineSummary;

void startupEngine(benchmark::State& state)
{
    test::TempDir runtime;
    const test::XServer x(screen);
    auto run = [&](std::string& error) {
        test::EngineLaunch spec;
        spec.args = {"--game", test::binFolder() + "/../demo", "--frames", std::to_string(frames)};
        spec.env = x.env();
        spec.runtimeFolder = runtime.str();
        spec.peakMemory = true;
        const test::RunResult result = test::runEngine(spec);
        const auto first = result.find({"\"event\":\"firstpicture\""});
        // Standard error also says when no window could be opened and the
        // run went headless, on a virtual clock.
        if (result.exitCode != 0 || !result.errorOutput.empty())
            error = "kvengine ended with " + std::to_string(result.exitCode) + ": " + result.errorOutput;
        else if (first.empty())
            error = "the demo showed no picture";
        else if (result.peakResidentKiB < 0)
            error = "the run's peak memory could not be read";
        if (!error.empty()) return Run{};
        return Run{std::stod(test::jsonField(first[0], "ms")), static_cast<double>(result.peakResidentKiB) / 1024};
    };
    for (auto _ : state) {
        Summary s;
        if (!measure(state, run, s)) return;
        engineSummary = s;
        state.SetLabel(describe(s) + ", " + goals(s) + "; demo " + std::to_string(demoWidth) + "x" +
                       std::to_string(demoHeight) + ", " + videoName(x.env()));
    }
}

void startupReference(benchmark::State& state)
{
    const test::XServer x(screen);
    auto run = [&](std::string& error) {
        // The child passes the time of its first present back through a pipe.
        int fds[2];
        if (pipe(fds) != 0) {
            error = "no pipe";
            return Run{};
        }
        const auto start = std::chrono::steady_clock::now();
        const auto usage = runForked([&] {
            close(fds[0]);
            return bareSdlLoop(demoWidth, demoHeight, frames, x.env(), [&] {
                const auto presented = std::chrono::steady_clock::now();
                if (write(fds[1], &presented, sizeof presented) != sizeof presented) _exit(1);
            });
        });
        close(fds[1]);
        std::chrono::steady_clock::time_point presented;
        const bool read = ::read(fds[0], &presented, sizeof presented) == sizeof presented;
        close(fds[0]);
        if (!usage || !read) {
            error = "the bare SDL program could not open its window";
            return Run{};
        }
        // ru_maxrss is in KiB.
        return Run{std::chrono::duration<double, std::milli>(presented - start).count(),
                   static_cast<double>(usage->ru_maxrss) / 1024};
    };
    for (auto _ : state) {
        Summary s;
        if (!measure(state, run, s)) return;
        std::string label = "bare SDL program (forked; one present, 60 frames) " + describe(s) + ", " + videoName(x.env());
        if (engineSummary) {
            label += "; engine " + describe(*engineSummary) + ", " + goals(*engineSummary) +
                     format(", peak engine/ref %.2f", engineSummary->peakMiB / s.peakMiB);
        }
        state.SetLabel(label);
    }
}

}  // namespace

BENCHMARK(startupEngine)->Name("startup_demo/engine")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(startupReference)
    ->Name("startup_demo/reference")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
