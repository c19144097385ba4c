// What a user meets on the terminal: kvengine's command line, its exit codes
// and error lines, signals, lock files and files it cannot write.
#include "harness/harness.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace kv {
namespace {

namespace fs = std::filesystem;
using tools::Expression;

// A game whose SYSTEM task counts frames in variable 1000 for ever, waiting
// a frame each time, or (stuck) never waiting at all. Variable 1001 is an
// array of `arraySize` integers, for a dump of some size.
void writeLoopGame(const fs::path& folder, bool stuck, int32_t arraySize = 1)
{
    // The game gets default settings first; writeScripts below then writes the SYSTEM script, its
    // label table and the declarations of variables 1000 and 1001.
    test::writeGame(folder, {});
    tools::ScriptBuilder b;
    // The SYSTEM_START label at offset 0 makes the task begin at the first command of the script.
    std::vector<tools::LabelSpec> labels{b.label("SYSTEM_START", 0)};
    // The condition is the constant 1, so the loop never ends by itself: a run ends only by
    // --frames, a signal or a kill.
    b.beginWhile(Expression().integer(1));
    tools::ScriptArgument target, one;
    // Argument 0 names variable 1000 as the target and argument 1 carries the integer 1; the
    // fields are passed as given to command 53.
    target.number = 0, target.kind = 1, target.op = 1, target.expression = Expression().variable(1000);
    one.number = 1, one.kind = 1, one.expression = Expression().integer(1);
    b.command(53, {target, one});
    // Without this wait the loop never yields a frame, so a stuck game can only be stopped between
    // two commands.
    if (!stuck) b.wait(1);
    b.endWhile();
    b.end();
    tools::Declaration counter, array;
    counter.variable = 1000;
    // arraySize only sets the size of the dump: the file-size test passes 20000 so that the dump
    // outgrows the limit its wrapper sets.
    array.variable = 1001, array.dimensions = {arraySize};
    test::writeScripts(folder, {b}, labels, {counter, array});
}

// Walks the whole folder tree and returns true at the first file with the .lock extension.
bool holdsLockFiles(const fs::path& folder)
{
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".lock") return true;
    return false;
}

// Each test gets its own game, runtime and output folders; spec() points every launch at the
// private runtime folder, so the lock files it leaves are found by holdsLockFiles.
struct CliTest : ::testing::Test {
    test::TempDir game, runtime, out;
    test::EngineLaunch spec(std::vector<std::string> args) const
    {
        test::EngineLaunch s;
        s.args = std::move(args);
        s.runtimeFolder = runtime.str();
        return s;
    }
};

TEST_F(CliTest, HelpAndVersionGoToStandardOutput)
{
    for (const char* flag : {"--help", "-h"}) {
        std::string output;
        EXPECT_EQ(test::runTool("kvengine", {flag}, &output), 0) << flag;
        // rfind at position 0 matches only at the start, so this checks that usage is the first
        // thing printed.
        EXPECT_EQ(output.rfind("usage: kvengine", 0), 0u) << output;
        EXPECT_NE(output.find("--clock-start MS"), std::string::npos);
    }
    std::string output;
    EXPECT_EQ(test::runTool("kvengine", {"--version"}, &output), 0);
    EXPECT_EQ(output.rfind("kvengine ", 0), 0u) << output;
    // The version line also names the SDL it runs on.
    EXPECT_NE(output.find("SDL "), std::string::npos) << output;
}

// One failing start: the test name, extra arguments, how the game folder is prepared, the expected
// exit code and one expected line of standard error.
struct BadStart {
    const char* name;
    std::vector<std::string> args;  // "{game}" is the game folder, "{out}" a folder for output
    // Missing points --game at a subfolder that is never made, Empty leaves the folder empty,
    // KvbinOnly adds only a KvBin folder and Game writes a full loop game.
    enum { Missing, Empty, KvbinOnly, Game } folder;
    int exitCode;
    const char* line;  // a whole line of standard error, with the same placeholders
};

// gtest prints the case by its name instead of dumping the struct's bytes.
void PrintTo(const BadStart& c, std::ostream* os) { *os << c.name; }

class BadStarts : public CliTest, public ::testing::WithParamInterface<BadStart> {};

TEST_P(BadStarts, ExitCodeAndOneLineOnStandardError)
{
    const BadStart& c = GetParam();
    std::string folder = c.folder == BadStart::Missing ? game.str() + "/nothing" : game.str();
    if (c.folder == BadStart::KvbinOnly) fs::create_directory(game.path() / "KvBin");
    if (c.folder == BadStart::Game) writeLoopGame(game.path(), false);
    // Each placeholder is replaced everywhere, searching again from the start after each
    // replacement.
    auto fill = [&](std::string s) {
        for (auto [key, value] : {std::pair<std::string, std::string>{"{game}", folder}, {"{out}", out.str()}})
            for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
        return s;
    };
    // The base arguments make a valid three-frame run, so the case's arguments, appended after
    // them, are the only fault; a repeated option such as --frames is still parsed and rejected.
    auto s = spec({"--game", folder, "--headless", "--frames", "3"});
    // No event log is asked for here, which leaves --events to the cases that test it.
    s.eventLog = false;
    for (const auto& a : c.args) s.args.push_back(fill(a));
    auto r = test::runEngine(s);
    EXPECT_EQ(r.exitCode, c.exitCode);
    // Wrapping both sides in newlines makes this match a whole line of standard error, the first
    // line included.
    EXPECT_NE(("\n" + r.errorOutput).find("\n" + fill(c.line) + "\n"), std::string::npos) << r.errorOutput;
}

// Errors in the command line exit with 2; a missing game, missing settings or an unwritable file
// exits with 1. For clockTooLate, 4294967296 is one past the largest value the message allows.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadStarts,
    ::testing::Values(
        BadStart{"framesNotANumber", {"--frames", "abc"}, BadStart::Game, 2,
                 "kvengine: --frames needs a count of 0 or more, not \"abc\""},
        BadStart{"negativeFrames", {"--frames", "-4"}, BadStart::Game, 2,
                 "kvengine: --frames needs a count of 0 or more, not \"-4\""},
        BadStart{"valueMissing", {"--events"}, BadStart::Game, 2, "kvengine: --events needs a value"},
        BadStart{"unknownOption", {"--fullscreen"}, BadStart::Game, 2, "kvengine: unknown option --fullscreen"},
        BadStart{"unknownAnswer", {"--answer", "maybe"}, BadStart::Game, 2,
                 "kvengine: --answer takes ok, cancel, yes, no, edit, exit, not \"maybe\""},
        BadStart{"cursorOneNumber", {"--cursor", "5"}, BadStart::Game, 2,
                 "kvengine: --cursor takes X,Y (two whole numbers), not \"5\""},
        BadStart{"clockTooLate", {"--clock-start", "4294967296"}, BadStart::Game, 2,
                 "kvengine: --clock-start needs milliseconds from 0 to 4294967295, not \"4294967296\""},
        BadStart{"displayOneNumber", {"--display", "800"}, BadStart::Game, 2,
                 "kvengine: --display takes WxH (two whole numbers from 1 to 16384), not \"800\""},
        BadStart{"modeListEndsInAComma", {"--modes", "800x600,"}, BadStart::Game, 2,
                 "kvengine: --modes takes W1xH1,W2xH2,... (whole numbers from 1 to 16384), not \"800x600,\""},
        BadStart{"captureFrameZero", {"--capture-frames", "1,0"}, BadStart::Game, 2,
                 "kvengine: --capture-frames takes frame numbers from 1 and last, separated by commas, not \"1,0\""},
        BadStart{"inputMissing", {"--input", "{out}/none.jsonl"}, BadStart::Game, 2,
                 "kvengine: cannot read the input file {out}/none.jsonl"},
        BadStart{"missingFolder", {}, BadStart::Missing, 1, "kvengine: no such game folder: {game}"},
        BadStart{"emptyFolder", {}, BadStart::Empty, 1, "kvengine: {game}/ holds no game: no kvbin folder and no .kpf pack"},
        BadStart{"noSettings", {}, BadStart::KvbinOnly, 1,
                 "kvengine: error 104060: [kvbin\\kvcfg.kbn]ファイルが存在しません。 (game folder: {game}/)"},
        BadStart{"logInMissingFolder", {"--events", "{out}/none/events.jsonl"}, BadStart::Game, 1,
                 "kvengine: cannot write the event log {out}/none/events.jsonl: No such file or directory"},
        BadStart{"logOnFullDisk", {"--events", "/dev/full"}, BadStart::Game, 1,
                 "kvengine: cannot write the event log /dev/full: No space left on device"},
        BadStart{"dumpInMissingFolder", {"--dump-variables", "{out}/none/vars.json"}, BadStart::Game, 1,
                 "kvengine: cannot write {out}/none/vars.json: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// Everything after "--" goes to the game, so "--frames /kvcfg" neither overrides the two frames
// nor fails as a bad count.
TEST_F(CliTest, ArgumentsAfterTheEndOfOptionsGoToTheGame)
{
    writeLoopGame(game.path(), false);
    auto r = test::runEngine(spec({"--game", game.str(), "--headless", "--frames", "2", "--", "--frames", "/kvcfg"}));
    EXPECT_EQ(r.exitCode, 0) << r.errorOutput;
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events.back(), "{\"event\":\"exit\",\"code\":0,\"frames\":2,\"presented\":2}");
}

// SIGTERM ends a run the way closing its window does: the exit is logged,
// the variables are dumped and no lock file is left. A script that never
// waits is ended after its current command.
TEST_F(CliTest, TerminationSignalEndsTheRunCleanly)
{
    // Both variants reuse the same folders: writeLoopGame rewrites the game, and the dump is
    // removed at the end so the second pass reads only its own.
    for (bool stuck : {false, true}) {
        writeLoopGame(game.path(), stuck);
        std::string dump = out.str() + "/vars.json";
        test::BackgroundRun run(spec({"--game", game.str(), "--headless", "--dump-variables", dump}));
        ASSERT_TRUE(test::waitFor(run, "\"action\":\"created\"", 20000)) << run.errorOutput();
        // The pause lets the counter in variable 1000 rise above 0 before the signal arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        run.signal(SIGTERM);
        // 128 + SIGTERM is 143 on Linux, the code the exit event must carry as well.
        EXPECT_EQ(run.wait(20000), 128 + SIGTERM) << "stuck " << stuck;
        auto events = run.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().rfind("{\"event\":\"exit\",\"code\":143,", 0), 0u) << events.back();
        auto values = test::readVariableDump(dump);
        // The dump holds "[n]"; skipping the bracket lets atoll read the count, which shows the
        // loop ran before the stop.
        EXPECT_GT(std::atoll(values[1000].c_str() + 1), 0) << values[1000];
        EXPECT_FALSE(holdsLockFiles(runtime.path()));
        fs::remove(dump);
    }
}

// As above, but on a real SDL window served by a test X server, with a script that never waits.
TEST_F(CliTest, TerminationSignalEndsAStuckScriptInAWindow)
{
    test::XServer x;
    writeLoopGame(game.path(), true);
    auto s = spec({"--game", game.str()});
    s.env = x.env();
    test::BackgroundRun run(s);
    ASSERT_TRUE(test::waitFor(run, "\"action\":\"created\"", 20000)) << run.errorOutput();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(20000), 128 + SIGTERM);
    EXPECT_FALSE(holdsLockFiles(runtime.path()));
}

TEST_F(CliTest, KilledRunDoesNotBlockTheNextStart)
{
    writeLoopGame(game.path(), false);
    {
        test::BackgroundRun killed(spec({"--game", game.str(), "--headless"}));
        ASSERT_TRUE(test::waitFor(killed, "\"action\":\"shown\"", 20000));
        // A kill gives the engine no chance to clean up, so its lock file stays behind, as the
        // next check confirms.
        killed.kill();
    }
    EXPECT_TRUE(holdsLockFiles(runtime.path()));
    // The next start must get past the stale lock, show its window once and remove the lock on
    // exit.
    auto r = test::runEngine(spec({"--game", game.str(), "--headless", "--frames", "5"}));
    EXPECT_EQ(r.exitCode, 0) << r.errorOutput;
    EXPECT_EQ(r.find({"\"action\":\"shown\""}).size(), 1u);
    EXPECT_FALSE(holdsLockFiles(runtime.path()));
}

// A file-size limit makes writes fail instead of killing the run; the dump
// is then missing as a whole, with no partial file beside it.
TEST_F(CliTest, WriteBeyondTheFileSizeLimitFailsWithoutLeavingAPartialFile)
{
    // A 20000-element array makes a dump far larger than the limit.
    writeLoopGame(game.path(), false, 20000);
    std::string dump = out.str() + "/vars.json";
    auto s = spec({"--game", game.str(), "--headless", "--frames", "3", "--dump-variables", dump});
    s.eventLog = false;
    // sh sets the file-size limit and then execs the engine in its own place; "sh" fills $0, so
    // the engine's command line becomes "$@".
    s.wrapper = {"/bin/sh", "-c", "ulimit -f 8 && exec \"$@\"", "sh"};
    auto r = test::runEngine(s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.errorOutput.find("kvengine: cannot write " + dump + ": File too large\n"), std::string::npos)
        << r.errorOutput;
    // The output folder stays empty: neither the dump nor any file written on the way to it
    // remains.
    EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST_F(CliTest, LockFolderFallsBackOnlyToAPrivateFolder)
{
    writeLoopGame(game.path(), false);
    test::TempDir tmp;
    // The fallback lock folder is named after the user's id inside TMPDIR.
    fs::path fallback = tmp.path() / ("kv-runtime-" + std::to_string(getuid()));
    auto s = spec({"--game", game.str(), "--headless", "--frames", "2"});
    // With no runtime folder from the harness, the engine must choose one from the environment.
    s.runtimeFolder.clear();
    // XDG_RUNTIME_DIR names a file inside the game rather than a folder, which forces the
    // fallback.
    s.env = {{"TMPDIR", tmp.str()}, {"XDG_RUNTIME_DIR", game.str() + "/kvbin/kvcfg.kbn"}};

    // A runtime folder that is a file: the fallback is made, private, and
    // left empty.
    auto r = test::runEngine(s);
    EXPECT_EQ(r.exitCode, 0) << r.errorOutput;
    // Masking with perms::all and comparing with owner_all requires mode 0700 exactly.
    EXPECT_EQ(fs::status(fallback).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(fallback));

    // A fallback that others may enter, or a link, is refused.
    fs::permissions(fallback, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    r = test::runEngine(s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.errorOutput.find("kvengine: cannot take the single-instance lock: " + fallback.string() +
                                 " is not a private folder of this user"),
              std::string::npos)
        << r.errorOutput;
    // The open folder is replaced by a link to a folder that is itself private; the link is still
    // refused and nothing is made behind it.
    fs::remove(fallback);
    fs::create_directory(tmp.path() / "elsewhere");
    fs::permissions(tmp.path() / "elsewhere", fs::perms::owner_all);
    fs::create_directory_symlink(tmp.path() / "elsewhere", fallback);
    r = test::runEngine(s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(fs::is_empty(tmp.path() / "elsewhere"));
}

// The end command's restart starts the engine again with this run's engine
// options (headless, the same dump file) but without the game's arguments.
TEST_F(CliTest, RestartKeepsTheEngineOptions)
{
    test::writeGame(game.path(), {});
    tools::ScriptBuilder b;
    std::vector<tools::LabelSpec> labels{b.label("SYSTEM_START", 0)};
    tools::ScriptArgument target, argument;
    target.number = 0, target.kind = 1, target.expression = Expression().variable(1000);
    // The element read here is copied into text variable 1000, which the dump then shows as
    // "first" for this run.
    argument.number = 1, argument.kind = 3, argument.expression = Expression().element(12, {Expression().integer(1)});
    b.command(53, {target, argument});
    // The restart is taken only when variable 13 is nonzero; otherwise the plain end that follows
    // ends the run.
    b.beginIf(Expression().variable(13));
    b.end(true);
    b.endIf();
    b.end();
    tools::Declaration first;
    first.variable = 1000, first.type = 3;
    first.text.text("");
    test::writeScripts(game.path(), {b}, labels, {first});

    std::string dump = out.str() + "/vars.json";
    auto s = spec({"--game", game.str(), "--headless", "--frames", "50", "--dump-variables", dump, "first"});
    s.eventLog = false;
    auto r = test::runEngine(s);
    EXPECT_EQ(r.exitCode, 0) << r.errorOutput;
    EXPECT_EQ(r.errorOutput, "");
    std::string value = test::readVariableDump(dump)[1000];
    // The restarted copy may already have overwritten the dump before it is read, so both values
    // are accepted.
    EXPECT_TRUE(value == "[\"first\"]" || value == "[\"\"]") << value;
    // Poll for up to 1000 × 20 ms until the restarted copy, started without "first", writes its
    // dump with an empty text.
    for (int i = 0; i < 1000 && value != "[\"\"]"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        value = test::readVariableDump(dump)[1000];
    }
    EXPECT_EQ(value, "[\"\"]") << "the restarted copy did not write its dump";
    // Wait for the restarted copy to drop its lock before the temporary folders are removed;
    // nothing is asserted here.
    for (int i = 0; i < 500 && holdsLockFiles(runtime.path()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The headless clock may start just before its 32-bit wrap: a millisecond
// wait and a script timer still measure the time that passed.
TEST_F(CliTest, ClockStartAcrossTheMillisecondWrap)
{
    test::writeGame(game.path(), {});
    tools::ScriptBuilder b;
    std::vector<tools::LabelSpec> labels{b.label("SYSTEM_START", 0)};
    auto store = [&](int64_t index, const Expression& value) {
        tools::ScriptArgument target, v;
        target.number = 0, target.kind = 1, target.expression = Expression().element(1000, {Expression().integer(index)});
        v.number = 1, v.kind = 1, v.expression = value;
        b.command(53, {target, v});
    };
    auto now = Expression().element(1, {Expression().integer(0)});
    auto timer = Expression().element(1, {Expression().integer(1)});
    store(0, now);
    // The script waits 500 ms, long enough to carry the clock across the wrap.
    b.wait(0, 500);
    store(1, now);
    store(2, timer);
    b.end();
    tools::Declaration times;
    times.variable = 1000, times.dimensions = {3};
    test::writeScripts(game.path(), {b}, labels, {times});

    std::string dump = out.str() + "/vars.json";
    // 4294967000 is 296 ms short of 2^32, so the clock wraps during the wait: after about 500 ms
    // it reads near 204.
    auto r = test::runEngine(spec({"--game", game.str(), "--headless", "--frames", "200", "--clock-start", "4294967000",
                                   "--dump-variables", dump}));
    EXPECT_EQ(r.exitCode, 0) << r.errorOutput;
    auto values = test::readVariableDump(dump)[1000];
    int64_t before = 0, after = 0, elapsed = 0;
    ASSERT_EQ(std::sscanf(values.c_str(), "[%ld,%ld,%ld]", &before, &after, &elapsed), 3) << values;
    EXPECT_GE(before, 4294967000);
    EXPECT_LT(after, 1000) << "the clock wraps to small values";
    // Casting to uint32_t gives the modular difference: 204 − 4294967000 is −4294966796, which is
    // 500 modulo 2^32.
    auto waited = static_cast<uint32_t>(after - before);
    EXPECT_GE(waited, 500u);
    EXPECT_LT(waited, 600u);
    EXPECT_GE(elapsed, 500);
    EXPECT_LT(elapsed, 700);
}

}  // namespace
}  // namespace kv
