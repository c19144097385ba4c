// The orderly end of a run, with the optional restart.
#include "core/engine.h"

#include <cstdio>

namespace kv {

int shutdownEngine()
{
    Engine& e = engine();
    auto& c = e.core;

    // 1. The sound thread ends (showing what ended it, if it failed), then
    // the frame thread reports its end.
    stopSound();
    if (c.frameThreadStarted) {
        c.quitRequested = true;
        for (;;) {
            {
                std::lock_guard lock(e.lock);
                if (c.frameThreadState == 9) break;
            }
            e.platform->sleepMs(1);
        }
        c.frameThread.join();
    }

    // 2. Nothing steps frames from here on; the pixel workers end.
    c.quitRequested = true;
    stopWorkers();
    std::string error;
    if (!e.options.dumpVariablesPath.empty() && !writeVariableDump(e.options.dumpVariablesPath, error)) {
        std::fprintf(stderr, "kvengine: cannot write %s: %s\n", e.options.dumpVariablesPath.c_str(), error.c_str());
        c.failed = true;
    }

    captureLastFrame();

    // 3. Release plug-ins and windows.
    releasePlugins();
    destroyWindows();
    e.windows.activation.close();

    // 4. Locks.
    c.startupLock.release();
    c.exeLock.release();
    c.folderLock.release();

    // 5. A fresh start of the same executable, with the engine options of
    // this run (a headless run restarts headless) but no game arguments.
    if (c.restartRequested) {
        const auto& args = e.options.engineArguments;
        bool started = platform::startProcess(c.exePathOnDisk, args);
        e.diagnostics.log.process(c.exePathOnDisk, static_cast<int>(args.size()), started);
        if (!started) std::fprintf(stderr, "kvengine: cannot start %s again\n", c.exePathOnDisk.c_str());
    }

    int code = runExitCode();
    e.diagnostics.log.exit(code, c.framesStepped, c.framesPresented);
    if (!e.diagnostics.log.close()) {
        std::fprintf(stderr, "kvengine: cannot write the event log %s: %s\n", e.options.eventsPath.c_str(),
                     e.diagnostics.log.error().c_str());
        c.failed = true;
        code = runExitCode();
    }
    return code;
}

int runExitCode()
{
    const auto& c = engine().core;
    if (int signal = platform::stopSignal()) return 128 + signal;
    if (c.failed) return 1;
    return c.exitCode;
}

}  // namespace kv
