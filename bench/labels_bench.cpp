// Looking up 10,000 labels, half of them present, against std::unordered_map
// over the same names.
#include "core/engine.h"
#include "scriptdata.h"

#include <benchmark/benchmark.h>
#include <unordered_map>

namespace {

// Times findLabel over 10,000 names against std::unordered_map::find over the same labels. The
// labels are the 5,000 even-numbered scene_ names, each mapped to its own number. The queries
// alternate between scene_ (even, present) and absent_ (odd, missing), so half of them miss.
std::vector<std::string> queries()
{
    std::vector<std::string> q;
    for (int i = 0; i < 10000; ++i) q.push_back((i % 2 ? "absent_" : "scene_") + std::to_string(i));
    return q;
}

std::vector<kv::tools::LabelSpec> labels()
{
    std::vector<kv::tools::LabelSpec> l;
    for (int i = 0; i < 10000; i += 2) l.push_back({"scene_" + std::to_string(i), static_cast<uint32_t>(i)});
    return l;
}

void lookupEngine(benchmark::State& state)
{
    kv::Engine engine;
    kv::EngineScope scope(engine);
    // The labels are written out and parsed back, so lookups use the table the way parsing builds
    // it.
    kv::parseLabels(kv::tools::writeLabels(labels()), engine.script.labels);
    auto q = queries();
    for (auto _ : state)
        for (const auto& name : q) benchmark::DoNotOptimize(kv::findLabel(name));
}

void lookupReference(benchmark::State& state)
{
    std::unordered_map<std::string, uint32_t> map;
    // Fills the map with the same names and command indices the engine parses.
    for (const auto& l : labels()) map.emplace(l.name, l.commandIndex);
    auto q = queries();
    for (auto _ : state)
        for (const auto& name : q) benchmark::DoNotOptimize(map.find(name));
    state.SetLabel("std::unordered_map");
}

}  // namespace

BENCHMARK(lookupReference)->Name("label_lookup_10000/reference")->Unit(benchmark::kMicrosecond);
BENCHMARK(lookupEngine)->Name("label_lookup_10000/engine")->Unit(benchmark::kMicrosecond);
