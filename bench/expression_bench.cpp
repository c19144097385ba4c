// Evaluating typical argument expressions against Lua 5.4 evaluating the same
// expressions, each compiled once (the engine decodes them as a script load
// does), in the same process. Every engine run also
// counts the allocations it makes per evaluation (none after warm-up).
#include "core/engine.h"
#include "expression.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <lua.hpp>
#include <new>

namespace {

// Four Case entries pair an engine Expression with Lua text that yields the same value, and caseAt
// builds them once. evaluateEngine decodes a case and evaluates it in its timed loop, while
// evaluateLua calls a precompiled chunk. The replaced operator new bumps this counter on every
// call, so the engine side can divide the counter's growth over its loop by the iteration count.
std::atomic<uint64_t> allocations{0};

}  // namespace

// The replaced operators pair with each other; GCC cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size)
{
    // Relaxed ordering is enough, because only the running total is ever read.
    allocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-size request still gets a distinct non-null block from malloc(1), and a failed malloc
    // throws as the standard operator new does.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using kv::tools::Expression;

enum class Kind { Integer, Text };

struct Case {
    const char* name;
    Expression expression;
    Kind kind;
    const char* lua;
};

Expression n(int64_t v) { return Expression().integer(v); }

// The cases are built on the first call only; index must be 0 to 3, the order the registrations at
// the bottom use.
const Case& caseAt(int index)
{
    // Each Expression is built operands first and operator after. With i = 57, element_arithmetic
    // gives t[57 % 100] + 57 * 3 = 114 + 171 = 285, the same as its Lua text.
    static const Case cases[] = {
        {"constant", n(12345), Kind::Integer, "return 12345"},
        {"variable", Expression().variable(1000), Kind::Integer, "return a"},
        {"element_arithmetic",
         Expression()
             .element(1001, {Expression().variable(1002).integer(100).op('%')})
             .variable(1002)
             .integer(3)
             .op('*')
             .op('+'),
         Kind::Integer, "return t[i % 100] + i * 3"},
        {"text_concatenation", Expression().variable(1003).text("_suffix").op('+'), Kind::Text,
         "return s .. \"_suffix\""},
    };
    return cases[index];
}

// The same state on both sides: a = 7, t[0..99] = 0..99 × 2, i = 57,
// s = "prefix".
struct EngineSide {
    kv::Engine engine;
    // It is declared after engine so that it is constructed with an engine that already exists.
    kv::EngineScope scope{engine};
    EngineSide()
    {
        auto& vars = engine.vm.variables.variables;
        vars.resize(1010);
        kv::createIntegerStorage(1000, 7);
        // The single dimension of 100 is set before storage is created for variable 1001, and the
        // loop then fills elements 0 to 99.
        vars[1001].dimensionCount = 1;
        vars[1001].dimensions[0] = 100;
        kv::createIntegerStorage(1001, 0);
        for (int k = 0; k < 100; ++k) vars[1001].integers[static_cast<size_t>(k)] = 2 * k;
        kv::createIntegerStorage(1002, 57);
        kv::createTextStorage(1003, "prefix");
    }
};

void evaluateEngine(benchmark::State& state, int index)
{
    EngineSide side;
    const Case& c = caseAt(index);
    const auto& b = c.expression.bytes();
    kv::ExpressionCode code;
    const kv::DecodedExpression x = code.expression(code.append(b.data(), b.size()));
    std::string text;
    // The reserve lets each rebuild of "prefix_suffix" (13 characters) reuse the buffer.
    text.reserve(4096);
    int64_t sum = 0;
    auto once = [&] {
        if (c.kind == Kind::Integer) {
            sum += kv::evaluateInteger(1, x);
        } else {
            kv::evaluateText(3, text, x);
            sum += static_cast<int64_t>(text.size());
        }
    };
    // The warm-up takes any first-use allocations, so they fall before the counter is sampled.
    once();  // warm-up
    uint64_t before = allocations.load();
    for (auto _ : state) {
        once();
        benchmark::DoNotOptimize(sum);
    }
    state.counters["allocs/eval"] =
        benchmark::Counter(static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
    // Every case yields a positive value (12345, 7, 285 or 13 characters), so a zero sum means
    // nothing was evaluated.
    if (sum == 0) state.SkipWithError("no result");
}

void evaluateLua(benchmark::State& state, int index)
{
    state.SetLabel("Lua 5.4");
    const Case& c = caseAt(index);
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_dostring(L, "a = 7; t = {}; for k = 0, 99 do t[k] = 2 * k end; i = 57; s = 'prefix'");
    if (luaL_loadstring(L, c.lua) != LUA_OK) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    // luaL_ref pops the compiled chunk into the registry; each iteration pushes it back and calls
    // it, so compiling stays outside the loop.
    int function = luaL_ref(L, LUA_REGISTRYINDEX);
    int64_t sum = 0;
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, function);
        lua_call(L, 0, 1);
        if (c.kind == Kind::Integer) {
            sum += lua_tointeger(L, -1);
        } else {
            size_t length = 0;
            lua_tolstring(L, -1, &length);
            sum += static_cast<int64_t>(length);
        }
        lua_pop(L, 1);
        benchmark::DoNotOptimize(sum);
    }
    lua_close(L);
}

}  // namespace

// Registered per case so that each name pairs an engine and a reference run.
#define KV_EXPRESSION_BENCH(index, label)                                                   \
    BENCHMARK_CAPTURE(evaluateLua, label, index)->Name("expr_" #label "/reference");        \
    BENCHMARK_CAPTURE(evaluateEngine, label, index)->Name("expr_" #label "/engine");

// Each use registers the Lua run before the engine run for one case index.
KV_EXPRESSION_BENCH(0, constant)
KV_EXPRESSION_BENCH(1, variable)
KV_EXPRESSION_BENCH(2, element_arithmetic)
KV_EXPRESSION_BENCH(3, text_concatenation)
