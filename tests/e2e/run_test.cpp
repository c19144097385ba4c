// Whole runs of kvengine on game folders written by our tools, read back
// through the event log.
#include "errortexts.h"
#include "harness/harness.h"

#include <chrono>
#include <fstream>
#include <thread>
#include <gtest/gtest.h>

namespace kv {
namespace {

namespace fs = std::filesystem;

// Runs the engine headless on the game folder; extra arguments follow --game and --headless, and
// an empty exe is handed to runEngine as it is.
struct RunTest : ::testing::Test {
    test::TempDir game, runtime;
    test::RunResult run(std::vector<std::string> extra, const std::string& exe = "")
    {
        test::EngineLaunch spec;
        spec.executable = exe;
        spec.args = {"--game", game.str(), "--headless"};
        spec.args.insert(spec.args.end(), extra.begin(), extra.end());
        spec.runtimeFolder = runtime.str();
        return test::runEngine(spec);
    }
};

TEST_F(RunTest, RunsTheRequestedFramesInItsWindow)
{
    tools::SettingsSpec spec;
    spec.gameWidth = 800;
    spec.gameHeight = 600;
    spec.title = sjis("夜明けの図書館");
    test::writeGame(game.path(), spec);
    // The trailing words "script" and "arguments" must be accepted without an error or message
    // box.
    auto r = run({"--frames", "90", "script", "arguments"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.find({"\"event\":\"window\"", "\"action\":\"created\"", "\"title\":\"夜明けの図書館\"",
                      "\"width\":800", "\"height\":600"}).size(), 1u);
    // The window is shown exactly once.
    EXPECT_EQ(r.find({"\"action\":\"shown\""}).size(), 1u);
    EXPECT_TRUE(r.find({"\"event\":\"error\""}).empty());
    EXPECT_TRUE(r.find({"\"event\":\"messagebox\""}).empty());
    ASSERT_FALSE(r.events.empty());
    // The whole exit event is matched, so it has to report 90 frames counted, 90 presented and no
    // further field.
    EXPECT_EQ(r.events.back(), "{\"event\":\"exit\",\"code\":0,\"frames\":90,\"presented\":90}");
}

TEST_F(RunTest, FrameThreadModeRunsAndEnds)
{
    tools::SettingsSpec spec;
    // Mode 1 is accepted; the frameThread2 case below shows that 2 is refused.
    spec.frameThreadMode = 1;
    test::writeGame(game.path(), spec);
    auto r = run({"--frames", "120"});
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_FALSE(r.events.empty());
    // rfind at position 0 is a starts-with test: only the code and frame count are pinned, leaving
    // later fields such as presented free in this mode.
    EXPECT_EQ(r.events.back().rfind("{\"event\":\"exit\",\"code\":0,\"frames\":120,", 0), 0u) << r.events.back();
}

// One parameter case: the width, frame-thread mode and title length to write, and the error number
// expected.
struct BadSettings {
    const char* name;
    int32_t width;
    uint32_t frameThread;
    size_t titleBytes;
    int error;  // 0: starts
};

// Test names print the case name, not its bytes.
void PrintTo(const BadSettings& c, std::ostream* os) { *os << c.name; }

// Takes BadSettings as its parameter while keeping RunTest's folders and run helper.
class RunSettings : public RunTest, public ::testing::WithParamInterface<BadSettings> {};

TEST_P(RunSettings, StartOrNumberedError)
{
    const BadSettings& c = GetParam();
    tools::SettingsSpec spec;
    spec.gameWidth = c.width;
    spec.frameThreadMode = c.frameThread;
    spec.title = std::string(c.titleBytes, 'T');
    // Every other setting stays at the SettingsSpec default, so each case changes only these
    // values.
    test::writeGame(game.path(), spec);
    auto r = run({"--frames", "3"});
    // Exit code 1 for any case with an error number, 0 otherwise.
    EXPECT_EQ(r.exitCode, c.error ? 1 : 0);
    auto errors = r.find({"\"event\":\"error\""});
    if (c.error) {
        ASSERT_EQ(errors.size(), 1u);
        // The error event has to carry the expected number followed directly by severity 1.
        EXPECT_NE(errors[0].find("\"number\":" + std::to_string(c.error) + ",\"severity\":1"), std::string::npos);
        EXPECT_TRUE(r.find({"\"action\":\"created\""}).empty());
        // A refused settings file ends the run before its first frame, and no window is created.
        EXPECT_NE(r.events.back().find("\"frames\":0"), std::string::npos);
        // The error is shown in the error dialog, without Edit outside debug mode.
        EXPECT_EQ(r.find({"\"event\":\"dialog\",\"caption\":\"KIRAVO Debug Info.\"", "\"edit\":\"absent\""}).size(), 1u);
    } else {
        EXPECT_TRUE(errors.empty());
        EXPECT_NE(r.events.back().find("\"frames\":3"), std::string::npos);
    }
}

// Titles of 128 bytes start and titles of 129 are refused, which puts the limit at 128; width 127
// and frame-thread mode 2 give the same error number. The lambda names each instance after its
// case.
INSTANTIATE_TEST_SUITE_P(Cases, RunSettings,
                         ::testing::Values(BadSettings{"width127", 127, 0, 4, 901020},
                                           BadSettings{"frameThread2", 640, 2, 4, 901020},
                                           BadSettings{"title129", 640, 0, 129, 901000},
                                           BadSettings{"title128", 640, 0, 128, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunTest, MissingSettingsFileIsReported)
{
    // kvbin exists but kvcfg.kbn does not, so the run gets as far as opening the settings file.
    fs::create_directory(game.path() / "kvbin");
    auto r = run({"--frames", "3"});
    EXPECT_EQ(r.exitCode, 1);
    auto errors = r.find({"\"event\":\"error\",\"number\":104060,\"severity\":1"});
    ASSERT_EQ(errors.size(), 1u);
    // The text is matched as it appears in the JSON log: the literal's four backslashes are one
    // escaped backslash in the path, and \\n is the escaped line break inside the message.
    EXPECT_NE(errors[0].find("[kvbin\\\\kvcfg.kbn]ファイルが\\n存在しません。"), std::string::npos) << errors[0];
}

TEST_F(RunTest, EveryScriptDataFileIsReadAtStart)
{
    for (const char* name : {"kvc.kbn", "kvt.kbn", "kvt_list.kbn", "kvv.kbn", "kvl.kbn"}) {
        // Each pass first writes a complete game again, so exactly one file is missing per pass.
        test::writeGame(game.path(), {});
        std::filesystem::remove(game.path() / "kvbin" / name);
        auto r = run({"--frames", "3"});
        auto errors = r.find({"\"event\":\"error\",\"number\":104060,\"severity\":1"});
        ASSERT_EQ(errors.size(), 1u) << name;
        // The error names the missing file together with its folder, for example kvbin\kvt.kbn.
        EXPECT_NE(errors[0].find(std::string("kvbin\\\\") + name), std::string::npos) << errors[0];
        EXPECT_NE(r.events.back().find("\"frames\":0"), std::string::npos) << name;
    }
}

TEST_F(RunTest, DamagedErrorTableEndsTheRunWithItsError)
{
    test::writeGame(game.path(), {});
    auto table = tools::writeErrorTexts({{555001, "unterminated"}});
    // Dropping the final byte leaves the table truncated, and this has to be reported as error
    // 104010 naming kve.kbn.
    table.pop_back();
    ASSERT_TRUE(tools::writeBinaryFile(game.str() + "/kvbin/kve.kbn", table));
    auto r = run({"--frames", "3"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.find({"\"event\":\"error\",\"number\":104010,\"severity\":1", "kve.kbn"}).size(), 1u);
    // Exactly one dialog is shown, and the run stops before any frame.
    EXPECT_EQ(r.find({"\"event\":\"dialog\""}).size(), 1u);
    EXPECT_NE(r.events.back().find("\"frames\":0"), std::string::npos);
}

TEST_F(RunTest, InfoShowsTheLicenceNoticeAndEnds)
{
    test::writeGame(game.path(), {});
    // /INFO replaces --frames, so only the notice can end the run.
    auto r = run({"/INFO"});
    EXPECT_EQ(r.exitCode, 0);
    auto boxes = r.find({"\"event\":\"dialog\",\"caption\":\"License Information\""});
    ASSERT_EQ(boxes.size(), 1u);
    for (const char* library : {"libpng", "libjpeg-turbo", "libwebp"})
        EXPECT_NE(boxes[0].find(library), std::string::npos) << library;
    // No window event of any kind appears.
    EXPECT_TRUE(r.find({"\"event\":\"window\""}).empty());
}

TEST_F(RunTest, SettingsProgramIsStartedOrMissed)
{
    test::writeGame(game.path(), {});
    test::TempDir exeFolder;
    // A private copy of the engine in a folder of its own, so no settings program sits beside it
    // until the test writes one.
    fs::copy_file(test::binFolder() + "/kvengine", exeFolder.path() / "kvengine");
    std::string exe = exeFolder.str() + "/kvengine";

    auto missing = run({"/kvcfg"}, exe);
    EXPECT_EQ(missing.exitCode, 1);
    // Exit code 1 and a message box naming エンジン設定 as not found.
    EXPECT_EQ(missing.find({"\"event\":\"messagebox\"", "エンジン設定 が見つかりません。"}).size(), 1u);

    std::string marker = exeFolder.str() + "/started";
    {
        std::ofstream f(exeFolder.path() / "エンジン設定");
        // The script writes its arguments to a temporary file and then renames it, so the marker
        // appears only when complete and the polling below never reads a half-written line.
        f << "#!/bin/sh\necho \"$@\" > '" << marker << ".tmp' && mv '" << marker << ".tmp' '" << marker << "'\n";
    }
    // owner_all gives the owner read, write and execute permission, so the script can be started.
    fs::permissions(exeFolder.path() / "エンジン設定", fs::perms::owner_all);
    auto started = run({"/kvcfg"}, exe);
    EXPECT_EQ(started.exitCode, 0);
    EXPECT_EQ(started.find({"\"event\":\"process\"", "\"started\":true"}).size(), 1u);
    // The started program runs on its own after the engine returns, so the test waits for the
    // marker for up to 500 × 10 ms, which is five seconds.
    for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The engine passes /kvcfg on as the program's only argument.
    EXPECT_EQ(test::readLines(marker), std::vector<std::string>{"/kvcfg"});
    EXPECT_TRUE(started.find({"\"event\":\"window\""}).empty());
}

TEST_F(RunTest, MissingPluginsAreShownAndOnlyTheBlockCodecIsRequired)
{
    test::writeGame(game.path(), {});
    test::TempDir exeFolder;
    // The copy has no plug-in libraries beside it.
    fs::copy_file(test::binFolder() + "/kvengine", exeFolder.path() / "kvengine");
    std::string exe = exeFolder.str() + "/kvengine";

    // No plug-ins at all: three messages, and no start without the block codec.
    auto none = run({"--frames", "2"}, exe);
    EXPECT_EQ(none.exitCode, 1);
    // Each message has an empty caption and the DLL text, one message per library.
    EXPECT_EQ(none.find({"\"event\":\"messagebox\",\"caption\":\"\"", "DLL エラーです。"}).size(), 3u);
    EXPECT_EQ(none.find({"VEZUZ.DLL エラーです。"}).size(), 1u);
    // Without the libraries the run exits with code 1 before creating a window.
    EXPECT_TRUE(none.find({"\"action\":\"created\""}).empty());
    EXPECT_NE(none.events.back().find("\"frames\":0"), std::string::npos);

    // Without zlib only: its message, and the game runs.
    for (const char* f : {"libzudad.so", "libvezuz.so"}) fs::copy_file(test::binFolder() + "/" + f, exeFolder.path() / f);
    // The run goes on but does not count as clean.
    auto noZlib = run({"--frames", "2"}, exe);
    // Only libzeduz.so is missing now: its message alone is shown and the game runs its two
    // frames, yet the exit code is still 1.
    EXPECT_EQ(noZlib.exitCode, 1);
    auto boxes = noZlib.find({"\"event\":\"messagebox\""});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("ZEDUZ.DLL エラーです。"), std::string::npos);
    EXPECT_EQ(noZlib.find({"\"action\":\"created\""}).size(), 1u);
    EXPECT_NE(noZlib.events.back().find("\"frames\":2"), std::string::npos);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// A severity-1 error raised while the scripts load (a goto whose label
// expression is damaged) ends the run, even with no frame limit.
TEST_F(RunTest, SevereErrorWhileLoadingEndsTheRun)
{
    test::writeGame(game.path(), {});
    tools::ScriptBuilder b;
    // SYSTEM_START at the start of script 0 is where the run begins; after a wait of one frame,
    // the jump's label is evaluated.
    std::vector<tools::LabelSpec> labels{b.label("SYSTEM_START", 0)};
    b.wait(1);
    // raw builds the jump's label expression from a single raw byte and nothing else.
    b.jump(tools::Expression().raw('\x7f', ""));
    test::writeScripts(game.path(), {b}, labels);
    test::EngineLaunch spec;
    // No --frames is given, so nothing but the error can end the run.
    spec.args = {"--game", game.str(), "--headless"};
    spec.runtimeFolder = runtime.str();
    test::BackgroundRun run(spec);
    // The run has to end by itself with code 1 within wait's limit of 20000.
    EXPECT_EQ(run.wait(20000), 1) << "the run did not end";
    auto events = run.events();
    ASSERT_FALSE(events.empty());
    // The error appears exactly once, with severity 1.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& l) { return l.find("\"number\":900030,\"severity\":1") != std::string::npos; }),
              1);
    // The final event has to be the exit with code 1.
    EXPECT_EQ(events.back().rfind("{\"event\":\"exit\",\"code\":1,", 0), 0u) << events.back();
}

}  // namespace
}  // namespace kv
