#include "core/engine.h"

namespace kv {

// The engine that engine() answers; set by EngineScope.
Engine* currentEngine = nullptr;
thread_local constinit Engine* threadEngine = nullptr;

Engine::Engine() = default;

Engine::~Engine()
{
    {
        // The sound thread reaches the engine through engine().
        EngineScope scope(*this);
        stopSound();
    }
    if (core.frameThread.joinable()) {
        core.quitRequested = true;
        core.frameThread.join();
    }
}

EngineScope::EngineScope(Engine& e) : previous_(currentEngine) { currentEngine = &e; }
EngineScope::~EngineScope() { currentEngine = previous_; }

}  // namespace kv
