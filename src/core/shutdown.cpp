// The orderly end of a run, with the optional restart.
#include "core/engine.h"

#include <cstdio>

namespace kv {

int shutdownEngine()
{
    Engine& e = engine();
    auto& c = e.core;

    // 1. Wait for the frame thread to report its end.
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

    // 2. Nothing steps frames from here on.
    c.quitRequested = true;
    if (!e.options.dumpVariablesPath.empty() && !writeVariableDump(e.options.dumpVariablesPath))
        std::fprintf(stderr, "kvengine: cannot write %s\n", e.options.dumpVariablesPath.c_str());

    // 3. Release plug-ins and windows.
    releasePlugins();
    destroyWindows();
    e.windows.activation.close();

    // 4. Locks.
    c.startupLock.release();
    c.exeLock.release();
    c.folderLock.release();

    // 5. A fresh start of the same executable. Only the game folder goes
    // along, so that a game started with --game finds itself again.
    if (c.restartRequested) {
        std::vector<std::string> args;
        if (!e.options.gameFolder.empty()) args = {"--game", c.programFolderOnDisk};
        bool started = platform::startProcess(c.exePathOnDisk, args);
        e.diagnostics.log.process(c.exePathOnDisk, static_cast<int>(args.size()), started);
    }

    e.diagnostics.log.exit(c.exitCode, c.framesStepped, c.framesPresented);
    return c.exitCode;
}

}  // namespace kv
