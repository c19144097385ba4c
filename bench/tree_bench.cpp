// Leaf lookup in a set of N siblings, against std::unordered_map over the
// same names: the engine's cost should not grow with N.
#include "core/engine.h"
#include "tree/tree.h"

#include <benchmark/benchmark.h>
#include <unordered_map>

namespace {

// Builds count names from kv::numberedName with the prefix "bg" and indices 0 to count-1; both
// benchmarks build the same list, so they look up the same keys.
std::vector<std::string> names(int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(kv::numberedName("bg", i));
    return out;
}

// Gives the tree's root state.range(0) leaf children, each holding its own index as its value,
// after the engine scope and headless platform are in place. Each iteration then finds one leaf by
// name.
void lookupEngine(benchmark::State& state)
{
    kv::Engine engine;
    kv::EngineScope scope(engine);
    engine.platform = kv::platform::createHeadlessPlatform();
    kv::ObjectTree tree;
    auto all = names(static_cast<int>(state.range(0)));
    for (size_t i = 0; i < all.size(); ++i) kv::createNode(tree.root.get(), all[i], kv::LeafNode, static_cast<int64_t>(i));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kv::findNode(tree.root.get(), all[i], kv::FindMode::Leaf));
        // Names are taken in order and wrap to the first, so over many iterations every sibling is
        // found equally often, not just the first or last.
        if (++i == all.size()) i = 0;
    }
}

void lookupReference(benchmark::State& state)
{
    auto all = names(static_cast<int>(state.range(0)));
    std::unordered_map<std::string, const std::string*> map;
    // The map holds pointers into `all`, which stay valid because `all` is not changed after this
    // point.
    for (const auto& n : all) map.emplace(n, &n);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(all[i]));
        if (++i == all.size()) i = 0;
    }
    state.SetLabel("std::unordered_map");
}

}  // namespace

BENCHMARK(lookupEngine)->Name("leaf_lookup/engine")->Arg(10)->Arg(100)->Arg(1000)->Arg(4000);
BENCHMARK(lookupReference)->Name("leaf_lookup/reference")->Arg(10)->Arg(100)->Arg(1000)->Arg(4000);
