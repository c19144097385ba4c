/*
 * Gives the tests throwaway folders, game folders written with the kbnwrite tools, and runs of
 * kvengine or of other build programs as child processes. Each run gets its own TempDir, where the
 * child's standard error and event log land. runEngine waits for the child and reads both into a
 * RunResult, while BackgroundRun keeps the child going until wait, kill or its destructor.
 * spawnEngine builds the child's environment from the parent's but drops the display variables, so
 * only the spec's env, such as XServer::env, can put them back. Small readers pull variable dumps,
 * JSON fields and PNG captures out of the files a run leaves.
 */
#include "harness/harness.h"

#include "errortexts.h"
#include "scriptdata.h"
#include "script/declarations.h"
#include "scriptwriter.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kv::test {

TempDir::TempDir()
{
    // A random name is tried until create_directory returns true, which it does only when it made
    // a new folder; an existing name leads to another try.
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        path_ = base / ("kvtest-" + std::to_string(rd()));
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir()
{
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string binFolder() { return KV_BIN_DIR; }
std::string testPluginFolder() { return KV_TESTPLUGIN_DIR; }

TestEngine::TestEngine(platform::HeadlessOptions options)
{
    engine.platform = platform::createHeadlessPlatform(std::move(options));
    computeProgramPaths(folder.str() + "/kvengine", folder.str());
}

void TestEngine::writeSettings(const tools::SettingsSpec& spec) const { writeGame(folder.path(), spec); }

void writeGame(const std::filesystem::path& folder, const tools::SettingsSpec& spec)
{
    // Every game file goes into the folder's "kvbin" subfolder.
    auto kvbin = [&](const char* name) { return (folder / "kvbin" / name).string(); };
    // Only the settings vary; the error texts and command table are always the defaults. Any
    // failed write throws, so a test never runs a half-written game.
    if (!tools::writeBinaryFile(kvbin("kvcfg.kbn"), tools::writeSettings(spec)) ||
        !tools::writeBinaryFile(kvbin("kve.kbn"), tools::writeErrorTexts(tools::defaultErrorTexts())) ||
        !tools::writeBinaryFile(kvbin("kvc.kbn"), tools::writeCommandTable(tools::defaultCommandTable())))
        throw std::runtime_error("cannot write the game's files");
    for (const auto& [name, bytes] : tools::starterScripts())
        if (!tools::writeBinaryFile(kvbin(name.c_str()), bytes)) throw std::runtime_error("cannot write " + name);
}

void writeScripts(const std::filesystem::path& folder, const std::vector<tools::ScriptBuilder>& scripts,
                  const std::vector<tools::LabelSpec>& labels, const std::vector<tools::Declaration>& globals)
{
    auto kvbin = [&](const std::string& name) { return (folder / "kvbin" / name).string(); };
    // The same key that loadScriptData sets, so scripts written here can be read back by the
    // engine.
    const ScriptKey key = deriveScriptKey(scriptKeyText);
    std::vector<tools::ScriptListEntry> list;
    for (size_t n = 0; n < scripts.size(); ++n) {
        list.push_back({static_cast<uint32_t>(n), "script" + std::to_string(n) + ".kvs", 0});
        // Drops the first six characters of scriptFileName's result before kvbin() joins the rest
        // to the folder.
        if (!tools::writeBinaryFile(kvbin(scriptFileName(static_cast<uint32_t>(n)).substr(6)), scripts[n].write(key)))
            throw std::runtime_error("cannot write a script");
    }
    // The system value declarations come first and the caller's globals follow them.
    auto declarations = tools::systemValueDeclarations();
    declarations.insert(declarations.end(), globals.begin(), globals.end());
    if (!tools::writeBinaryFile(kvbin("kvt.kbn"), tools::writeProjectHeader(1999)) ||
        !tools::writeBinaryFile(kvbin("kvt_list.kbn"), tools::writeScriptList(list)) ||
        !tools::writeBinaryFile(kvbin("kvv.kbn"), tools::writeDeclarations(declarations)) ||
        !tools::writeBinaryFile(kvbin("kvl.kbn"), tools::writeLabels(labels)))
        throw std::runtime_error("cannot write the script data");
}

RunResult runGame(const std::string& game, const std::string& runtimeFolder, int frames, const std::string& dumpFile,
                  const std::vector<std::string>& extra, const std::map<std::string, std::string>& env)
{
    EngineLaunch launch;
    // The fixed options come first and `extra` after them; spawnEngine puts the wrapper,
    // executable and --events in front of all of these.
    launch.args = {"--game", game, "--headless", "--frames", std::to_string(frames), "--dump-variables", dumpFile};
    launch.args.insert(launch.args.end(), extra.begin(), extra.end());
    launch.env = env;
    launch.runtimeFolder = runtimeFolder;
    return runEngine(launch);
}

bool loadScriptData()
{
    Engine& e = engine();
    e.script.commands = tools::defaultCommandTable();
    fillCommandSlots(e.script.slots);
    e.script.files.key = deriveScriptKey(scriptKeyText);
    // The && chain stops at the first step that fails, so later steps are skipped and false is
    // returned.
    return loadProjectHeader() == 0 && loadScriptList() == 0 && loadVariableDeclarations() == 0 &&
           createDeclaredVariables(-1) == 0 && loadLabels() == LoadStatus::Ok;
}

std::map<int, std::string> readVariableDump(const std::string& path)
{
    std::map<int, std::string> values;
    for (const std::string& line : readLines(path)) {
        // Lines that lack either key are skipped.
        auto n = line.find("{\"number\":"), v = line.find("\"values\":");
        if (n == std::string::npos || v == std::string::npos) continue;
        // The number is read after the 10 characters of {"number": and the values run from after
        // "values": to the last ']' of the line, e.g. {"number":1002,"values":[1,2]} gives
        // values[1002] = "[1,2]".
        values[std::atoi(line.c_str() + n + 10)] = line.substr(v + 9, line.rfind(']') - (v + 9) + 1);
    }
    return values;
}

std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream f(path);
    // A file that cannot be opened yields no lines.
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    return lines;
}

tools::Picture readCapture(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    tools::Picture picture;
    bool alpha = false;
    std::string error;
    if (!f || !tools::readPng(bytes, picture, alpha, error)) throw std::runtime_error("cannot read " + path + ": " + error);
    return picture;
}

std::string jsonField(std::string_view line, std::string_view key)
{
    // The quotes and colon make the key match whole, so "id" does not match inside "pid":.
    std::string quoted = "\"" + std::string(key) + "\":";
    size_t at = line.find(quoted);
    if (at == std::string_view::npos) return {};
    at += quoted.size();
    // A string value runs up to the next quote, e.g. "created" from "action":"created"; any other
    // value runs up to the next ',' or '}', e.g. "1" from "id":1,.
    if (at < line.size() && line[at] == '"') return std::string(line.substr(at + 1, line.find('"', at + 1) - at - 1));
    return std::string(line.substr(at, line.find_first_of(",}", at) - at));
}

void writeInputScript(const std::string& path, const std::vector<std::string>& lines)
{
    std::ofstream f(path);
    for (const auto& line : lines) f << line << '\n';
    // The stream is checked once, after all lines, so any failed write throws here.
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> RunResult::find(std::initializer_list<std::string_view> fragments) const
{
    std::vector<std::string> out;
    for (const auto& line : events) {
        bool all = true;
        // Every fragment must appear somewhere in the line, in any order; an empty list matches
        // every line.
        for (auto f : fragments) all = all && line.find(f) != std::string::npos;
        if (all) out.push_back(line);
    }
    return out;
}

std::string utf8(std::string_view sjis) { return platform::sjisToUtf8(sjis); }

namespace {

// Starts kvengine with its event log and standard error in `dir`.
int spawnEngine(const EngineLaunch& spec, const std::string& dir)
{
    // The wrapper's words go first, so its command line ends with the engine's.
    std::vector<std::string> args = spec.wrapper;
    args.push_back(spec.executable.empty() ? binFolder() + "/kvengine" : spec.executable);
    if (spec.eventLog) args.insert(args.end(), {"--events", dir + "/events.jsonl"});
    args.insert(args.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> env;
    // Entries without '=' are dropped; the map also puts the environment in name order.
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // The display variables are removed, then spec.env is applied last so it can restore them or
    // override any other entry.
    env.erase("DISPLAY");
    env.erase("WAYLAND_DISPLAY");
    env.erase("SDL_VIDEODRIVER");
    if (!spec.runtimeFolder.empty()) env["XDG_RUNTIME_DIR"] = spec.runtimeFolder;
    for (const auto& [k, v] : spec.env) env[k] = v;
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string errors = dir + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard error is redirected; standard output is inherited from the test.
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // On failure runEngine returns a RunResult whose exitCode stays -1.
    return rc == 0 ? pid : -1;
}

std::string readText(const std::string& path)
{
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A run killed by a signal reports 128 plus the signal, e.g. 137 for SIGKILL.
int decodeStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// VmHWM of a process's /proc status, in KiB; -1 when it cannot be read.
int64_t residentHighWater(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6));
    return -1;
}

// Waits for a run that was seized with PTRACE_O_TRACEEXIT: at its exit stop
// its memory is still there, and its high-water mark is read. (The rusage of
// a spawned child would not do: its peak includes that of the parent, whose
// memory the child used until its exec.) Returns the wait status.
int waitTraced(int pid, int64_t& peakKiB)
{
    int status = 0;
    // The loop ends at the first status that is not a stop, i.e. when the process has exited or
    // been killed.
    while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
        int deliver = 0;
        // The upper bits carry the ptrace event; this value is the stop just before exit, while
        // /proc still holds the process's numbers.
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
            peakKiB = residentHighWater(pid);
        else if (status >> 16 == 0)
            deliver = WSTOPSIG(status);  // a signal for the run, passed on
        // Every stop, the exit stop included, is resumed so the process can finish.
        ptrace(PTRACE_CONT, pid, nullptr, deliver);
    }
    return status;
}

}  // namespace

int runTool(const std::string& tool, const std::vector<std::string>& args, std::string* output, std::string* errors)
{
    TempDir dir;
    std::string out = dir.str() + "/stdout", err = dir.str() + "/stderr";
    std::vector<std::string> all{binFolder() + "/" + tool};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard output always goes to the file; standard error is redirected only when the caller
    // wants it and is inherited otherwise.
    if (errors) posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // Unlike spawnEngine, the child gets the parent's environment unchanged.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    auto read = [](const std::string& path, std::string* into) {
        if (!into) return;
        std::ifstream f(path);
        into->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };
    read(out, output);
    read(err, errors);
    return decodeStatus(status);
}

RunResult runEngine(const EngineLaunch& spec)
{
    TempDir dir;
    RunResult result;
    int pid = spawnEngine(spec, dir.str());
    if (pid < 0) return result;
    int status = 0;
    // If seizing fails the plain wait is used and peakResidentKiB stays -1.
    if (spec.peakMemory && ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACEEXIT) == 0)
        status = waitTraced(pid, result.peakResidentKiB);
    else
        waitpid(pid, &status, 0);
    result.exitCode = decodeStatus(status);
    // Both files are read before `dir` is removed on return.
    result.events = readLines(dir.str() + "/events.jsonl");
    result.errorOutput = readText(dir.str() + "/stderr");
    return result;
}

// dir_ is built before this body runs, so its path is ready for spawnEngine; the destructor's kill
// runs before dir_ is removed.
BackgroundRun::BackgroundRun(const EngineLaunch& spec) { pid_ = spawnEngine(spec, dir_.str()); }

BackgroundRun::~BackgroundRun() { kill(); }

int BackgroundRun::wait(int timeoutMs)
{
    // After a reap, pid_ is -1 and later calls return the kept exit code; a failed spawn returns
    // -1.
    if (pid_ < 0) return exitCode_;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        // Polls every 10 ms without blocking; on timeout -1 is returned and the process keeps
        // running.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exitCode_ = decodeStatus(status);
            pid_ = -1;
            return exitCode_;
        }
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<std::string> BackgroundRun::events() const { return readLines(dir_.str() + "/events.jsonl"); }
std::string BackgroundRun::errorOutput() const { return readText(dir_.str() + "/stderr"); }

void BackgroundRun::signal(int signal) const
{
    // Does nothing once the process has been reaped or never started.
    if (pid_ >= 0) ::kill(pid_, signal);
}

void BackgroundRun::kill()
{
    // SIGKILL cannot be caught, so the blocking waitpid that follows returns and reaps the child;
    // pid_ = -1 makes later calls no-ops.
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace kv::test

namespace kv::test {

XServer::XServer(const std::string& screen)
{
    const char* xvfb = "/usr/bin/Xvfb";
    // Without Xvfb, display_ stays empty and env() selects the dummy video driver.
    if (!std::filesystem::exists(xvfb)) return;
    // A display number counts as taken when its socket or its lock file exists.
    auto taken = [](int n) {
        return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
               std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock");
    };
    // Starting at 90 plus the process id modulo 50 spreads parallel tests over numbers, e.g. pid
    // 1234 starts at 124; numbers up to 199 are tried.
    for (int n = 90 + getpid() % 50; n < 200; ++n) {
        if (taken(n)) continue;
        std::string display = ":" + std::to_string(n);
        const char* argv[] = {xvfb, display.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", nullptr};
        if (posix_spawn(&pid_, xvfb, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return;
        // Waits up to 300 × 10 ms = 3 s for the server's socket to appear.
        for (int i = 0; i < 300; ++i) {
            if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
                display_ = display;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Only the first free number is tried; if its socket never appears display_ stays empty,
        // while pid_ is still set so the destructor stops the server.
        return;
    }
}

XServer::~XServer()
{
    // SIGTERM, then a blocking reap so no server outlives the test.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
    }
}

// The system's X and D-Bus libraries keep allocations until exit, which the
// leak checker would count against us; the headless runs check ours.
std::map<std::string, std::string> XServer::env() const
{
    std::map<std::string, std::string> e{{"ASAN_OPTIONS", "detect_leaks=0"}};
    if (!display_.empty())
        e["DISPLAY"] = display_;
    else
        e["SDL_VIDEODRIVER"] = "dummy";
    return e;
}

bool waitFor(const BackgroundRun& run, std::string_view fragment, int timeoutMs)
{
    // The whole log is read again every 20 ms, so a timeout of 1000 reads it up to 50 times; a
    // timeout of 0 returns false without reading.
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        for (const auto& line : run.events())
            if (line.find(fragment) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace kv::test
