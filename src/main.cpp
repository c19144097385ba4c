// kvengine: picks the platform backend and runs the engine.
#include "core/engine.h"

#include <cstdio>

int main(int argc, char** argv)
{
    kv::RunOptions options;
    std::string error;
    if (!kv::parseRunOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "kvengine: %s\n%s", error.c_str(), kv::runOptionsHelp());
        return 2;
    }

    kv::Engine engine;
    kv::EngineScope scope(engine);
    if (!options.headless && kv::platform::displayAvailable()) {
        std::string why;
        engine.platform = kv::platform::createSdlPlatform(&why);
        if (!engine.platform) std::fprintf(stderr, "kvengine: no window system (%s); running headless\n", why.c_str());
    }
    if (!engine.platform) {
        kv::platform::HeadlessOptions headless;
        headless.answers = options.answers;
        headless.cursor = options.cursor;
        engine.platform = kv::platform::createHeadlessPlatform(std::move(headless));
    }
    if (!options.eventsPath.empty() && !engine.diagnostics.log.open(options.eventsPath)) {
        std::fprintf(stderr, "kvengine: cannot write the event log %s\n", options.eventsPath.c_str());
        return 2;
    }
    return kv::engineMain(std::move(options));
}
