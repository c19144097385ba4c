#include "core/engine.h"

namespace kv {

namespace {
// The engine that engine() answers; set by EngineScope.
Engine* current = nullptr;
}  // namespace

Engine::Engine() = default;

Engine::~Engine()
{
    if (core.frameThread.joinable()) {
        core.quitRequested = true;
        core.frameThread.join();
    }
}

Engine& engine() { return *current; }

EngineScope::EngineScope(Engine& e) : previous_(current) { current = &e; }
EngineScope::~EngineScope() { current = previous_; }

}  // namespace kv
