// The one Engine object: every subsystem's state, reached through engine().
#pragma once

#include "blend/blend.h"
#include "compose/composite.h"
#include "compose/workers.h"
#include "core/options.h"
#include "core/settings.h"
#include "diagnostics/errors.h"
#include "image/image.h"
#include "input/input.h"
#include "persistence/savedata.h"
#include "persistence/systemfiles.h"
#include "platform/platform.h"
#include "plugins/register.h"
#include "resources/files.h"
#include "script/scriptdata.h"
#include "sound/sound.h"
#include "text/textstate.h"
#include "tree/tree.h"
#include "window/capture.h"
#include "window/windows.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace kv {

struct FrameClock {
    uint32_t fps = 60;
    bool skipAllowed = true;
    uint32_t accumulator = 0;  // 16.16 milliseconds; the low half carries over
    uint32_t referenceTime = 0;
    uint32_t frameTime = 0;
    bool skipDrawing = false;  // decided by the previous pacing
};

struct FpsCounter {
    uint32_t startTime = 0;
    uint32_t count = 0;
    uint32_t previous = 0;
};

struct ScriptTimer {
    uint32_t base = 0;
    bool running = true;
    uint32_t stopTime = 0;
};

struct CoreState {
    std::atomic<bool> quitRequested{false};
    std::atomic<bool> closeRequested{false};  // the close of window 0 is on its way
    std::atomic<bool> running{true};
    bool restartRequested = false;
    bool frameThreadMode = false;
    std::atomic<bool> confirmOpen{false};
    bool screenSaverMode = false;
    int exitCode = 0;
    // Something went wrong in this run: an error was reported, start-up
    // failed, a plug-in was missing or a file could not be written. The
    // process then exits with 1.
    bool failed = false;

    // Engine forms: Shift-JIS, lower case, '\' separators.
    std::string exePath;
    std::string programFolder;  // ends in '\'
    std::string instanceName;
    std::string folderInstanceName;
    // Disk forms, real case: what the file system is asked with.
    std::string exePathOnDisk;
    std::string programFolderOnDisk;  // ends in '/'
    std::string exeFolderOnDisk;      // ends in '/'
    std::string appDataFolder;    // engine form, real case, no trailing '\'
    std::string documentsFolder;

    std::array<std::string, 9> commandArgs;
    uint8_t osCode = 255;
    std::array<int64_t, 8> startDate{};  // the local date and time fields at start
    int32_t screenWidth = 0, screenHeight = 0, screenBits = 0, screenRefresh = 0;
    uint32_t processorCount = 1;

    uint64_t framesStepped = 0;
    uint64_t vmPasses = 0;
    uint64_t framesPresented = 0;
    FrameClock clock;
    FpsCounter fps;
    std::array<ScriptTimer, 4> timers;

    bool tablesReady = false;
    std::string scratchText;
    std::mt19937 random;
    // The option switches scripts set (slot 14), numbered from 1; index 0
    // is unused.
    std::array<int64_t, 128> optionSwitches{};

    // Frame thread and its handshake with the window thread.
    std::thread frameThread;
    bool frameThreadStarted = false;
    std::atomic<int> frameThreadState{0};  // 0 running, 9 ended
    std::atomic<bool> inPacing{false};
    std::atomic<bool> workerIdle{true};
    std::atomic<bool> inProcedure{true};
    // The frame thread has a finished picture for the window thread to show.
    std::atomic<bool> presentPending{false};

    // Single-instance locks.
    platform::NamedLock startupLock, exeLock, folderLock;
    uint32_t previewSize = 0;
    uint64_t previewOffset = 0;
};

struct Engine {
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    std::unique_ptr<platform::Platform> platform;
    RunOptions options;
    platform::EngineLock lock;

    CoreState core;
    EngineSettings settings;
    ResourceState resources;
    PersistenceState persistence;
    SaveDataState saves;
    PluginState plugins;
    ImageState images;
    BlendState blend;
    WorkerPoolState workers;
    ComposeState compose;
    SoundState sound;  // its mixer outlives the channels in the sound tree
    TreeState trees;  // before the windows, whose references into it go first
    ScriptState script;
    VmState vm;
    TextState text;
    WindowState windows;
    InputState input;
    CaptureState capture;
    DiagnosticsState diagnostics;
};

// The current engine. Tests make one per case with EngineScope. A thread
// that an engine starts for itself (the frame thread, the sound thread)
// serves that engine whatever the current one becomes meanwhile.
// constinit tells every file that the thread's pointer needs no
// initialisation call, so engine() reads it directly.
extern Engine* currentEngine;
extern thread_local constinit Engine* threadEngine;
inline Engine& engine() { return threadEngine ? *threadEngine : *currentEngine; }

class EngineScope {
public:
    explicit EngineScope(Engine& e);
    ~EngineScope();
    EngineScope(const EngineScope&) = delete;
    EngineScope& operator=(const EngineScope&) = delete;

private:
    Engine* previous_;
};

// Process lifetime.
int engineMain(RunOptions options);
int initEngine();
void mainLoop();
int frameStep();
bool framePacing();
// The frame-rate command: a rate of 0 keeps the previous one.
void setFrameRate(int64_t fps, bool skipAllowed);
void requestClose();
// Ends the run; returns the process's exit code (runExitCode).
int shutdownEngine();
// 128 + the signal that ended the run; 1 when it failed; else the code the
// game's scripts asked for.
int runExitCode();

// Start-up pieces that tests reach directly.
void computeProgramPaths(const std::string& exeOnDisk, const std::string& gameFolderOnDisk);
void initRuntimeTables();
void startFrameThread();

// Script timers 1-4.
uint32_t scriptTimerValue(int timer);
void switchScriptTimer(int timer, bool on);
void shiftScriptTimers(uint32_t pausedMs);

}  // namespace kv
