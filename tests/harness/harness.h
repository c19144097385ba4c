// Shared helpers of the tests: temporary folders, an engine on the headless
// backend, game folders written with our tools, and runs of kvengine.
#pragma once

#include "core/engine.h"
#include "declarations.h"
#include "picture.h"
#include "scriptwriter.h"
#include "settingswriter.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kv::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// The folder of kvengine and the plug-ins in this build.
std::string binFolder();
// The folder of the test plug-ins (with entries or versions wrong).
std::string testPluginFolder();

// A fresh engine on the headless backend, its program folder a temporary
// folder and its executable imagined inside it.
struct TestEngine {
    explicit TestEngine(platform::HeadlessOptions options = {});
    Engine engine;
    EngineScope scope{engine};
    TempDir folder;

    // Writes the game's files into the program folder.
    void writeSettings(const tools::SettingsSpec& spec) const;
};

// Writes a game folder: its settings and the default error texts.
void writeGame(const std::filesystem::path& folder, const tools::SettingsSpec& spec);

// Replaces a game's script data: script n of the list is scripts[n]; the
// labels must hold "SYSTEM_START"; the globals join the system values.
void writeScripts(const std::filesystem::path& folder, const std::vector<tools::ScriptBuilder>& scripts,
                  const std::vector<tools::LabelSpec>& labels, const std::vector<tools::Declaration>& globals = {});

// Loads the script data of the engine's folder as start-up does, with the
// default command table; false when a step failed.
bool loadScriptData();

// The values of each variable in a --dump-variables file, as the JSON text
// of its values array ("[1,2]"), by variable number.
std::map<int, std::string> readVariableDump(const std::string& path);

struct RunResult {
    int exitCode = -1;
    std::vector<std::string> events;  // the event log's lines
    std::string errorOutput;          // what the run wrote to standard error
    // The run's resident memory high-water mark (VmHWM) as it exited, in
    // KiB, when EngineLaunch::peakMemory asked for it; -1 when it could not be read.
    int64_t peakResidentKiB = -1;
    // Lines whose text holds every one of the fragments.
    std::vector<std::string> find(std::initializer_list<std::string_view> fragments) const;
};

struct EngineLaunch {
    std::string executable;  // default: kvengine of this build
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // added to the environment
    std::string runtimeFolder;               // XDG_RUNTIME_DIR of the run
    bool eventLog = true;                    // run with --events
    // Runs kvengine through this command line first (a shell that sets a
    // limit, say), which ends with the engine's own.
    std::vector<std::string> wrapper;
    // Stops the run as it exits (it is traced) to read its peak resident memory.
    bool peakMemory = false;
};

// Runs kvengine to its end with an event log and returns what it recorded.
RunResult runEngine(const EngineLaunch& spec);

// Runs a game folder headless for `frames` frames and dumps its variables
// into `dumpFile`; `extra` options and `env` go along.
RunResult runGame(const std::string& game, const std::string& runtimeFolder, int frames, const std::string& dumpFile,
                  const std::vector<std::string>& extra = {}, const std::map<std::string, std::string>& env = {});

// Starts kvengine in the background; wait() ends the wait for it.
class BackgroundRun {
public:
    explicit BackgroundRun(const EngineLaunch& spec);
    ~BackgroundRun();
    // Waits up to timeoutMs for the process to end; -1 when it did not.
    int wait(int timeoutMs);
    std::vector<std::string> events() const;
    std::string errorOutput() const;
    // Sends `signal` to the run.
    void signal(int signal) const;
    void kill();

private:
    int pid_ = -1;
    int exitCode_ = -1;
    TempDir dir_;  // the event log and standard error
};

// An Xvfb server for the duration of a test, when Xvfb is installed; runs
// in its environment() open real windows. `screen` is Xvfb's WxHxDepth.
class XServer {
public:
    explicit XServer(const std::string& screen = "1024x768x24");
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    // The environment that makes kvengine open real windows.
    std::map<std::string, std::string> env() const;

private:
    int pid_ = -1;
    std::string display_;
};

// Waits up to timeoutMs for a line of the run's event log holding `fragment`.
bool waitFor(const BackgroundRun& run, std::string_view fragment, int timeoutMs);

std::vector<std::string> readLines(const std::string& path);

// A PNG file of --capture as BGRA pixels; throws when it cannot be read.
tools::Picture readCapture(const std::string& path);
// The value of `key` in a JSON line of the event log, as its text (a
// string's without quotes); empty when the line has no such key.
std::string jsonField(std::string_view line, std::string_view key);
// Writes `lines` as a --input file.
void writeInputScript(const std::string& path, const std::vector<std::string>& lines);

// Runs a program of this build's bin folder to its end; its standard output
// goes to `output` and its standard error to `errors` when given. Returns
// the exit code.
int runTool(const std::string& tool, const std::vector<std::string>& args, std::string* output = nullptr,
            std::string* errors = nullptr);

// UTF-8 text of a Shift-JIS engine text, for comparisons with the log.
std::string utf8(std::string_view sjis);

}  // namespace kv::test
