// Start-up pieces run in-process: program paths and names, the run-time
// tables, a whole start on the headless backend, the frame thread and the
// restart.
#include "harness/harness.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace kv {
namespace {

TEST(Startup, ProgramPathsAndInstanceNames)
{
    test::TestEngine t;
    // "ソ" is 0x83 0x5C in Shift-JIS: its trail byte is a backslash that must
    // not become a separator.
    computeProgramPaths("/Opt/Games/ソフト/KvEngine", "");
    const CoreState& c = t.engine.core;
    EXPECT_EQ(c.exePathOnDisk, "/Opt/Games/ソフト/KvEngine");
    EXPECT_EQ(c.programFolderOnDisk, "/Opt/Games/ソフト/");
    EXPECT_EQ(c.exePath, sjis("\\opt\\games\\ソフト\\kvengine"));
    EXPECT_EQ(c.programFolder, sjis("\\opt\\games\\ソフト\\"));
    EXPECT_EQ(c.instanceName, sjis(":opt:games:ソフト:kvengine"));
    EXPECT_EQ(c.folderInstanceName, sjis(":opt:games:ソフト:"));

    // With --game the game is named as if the executable sat in its folder.
    computeProgramPaths("/usr/bin/kvengine", "/home/a/MyGame");
    EXPECT_EQ(c.exePathOnDisk, "/usr/bin/kvengine");
    EXPECT_EQ(c.exeFolderOnDisk, "/usr/bin/");
    EXPECT_EQ(c.programFolderOnDisk, "/home/a/MyGame/");
    EXPECT_EQ(c.instanceName, ":home:a:mygame:kvengine");
    EXPECT_EQ(c.folderInstanceName, ":home:a:mygame:");
}

TEST(Startup, RuntimeTables)
{
    platform::HeadlessOptions options;
    options.startTime = 123456;
    test::TestEngine t{options};
    initRuntimeTables();
    const CoreState& c = t.engine.core;
    EXPECT_EQ(c.scratchText, "revokira");
    for (int64_t s : c.optionSwitches) EXPECT_EQ(s, 1);
    // MT19937 with the standard initialisation, seeded with the clock.
    std::mt19937 reference(123456);
    auto random = c.random;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(random(), reference());
    // Runs once.
    t.engine.core.scratchText = "changed";
    initRuntimeTables();
    EXPECT_EQ(c.scratchText, "changed");
}

struct StartedEngine : test::TestEngine {
    explicit StartedEngine(tools::SettingsSpec spec)
    {
        writeSettings(spec);
        // The plug-ins of this build sit beside the imagined executable.
        computeProgramPaths(test::binFolder() + "/kvengine", folder.str());
    }
};

TEST(Startup, StartsWithItsWindowAndNoMessages)
{
    tools::SettingsSpec spec;
    spec.title = sjis("夜明けの図書館");
    StartedEngine t(spec);
    t.engine.options.arguments = {"kvengine", "one", "two"};
    ASSERT_EQ(initEngine(), 0);
    const Engine& e = t.engine;
    EXPECT_TRUE(e.diagnostics.messages.empty());
    EXPECT_TRUE(e.diagnostics.errors.empty());
    EXPECT_TRUE(e.plugins.zlibUncompress && e.plugins.pngPreload && e.plugins.blockUncompress);
    EXPECT_TRUE(e.plugins.webpAvailable);
    EXPECT_EQ(e.core.commandArgs[0], "kvengine");
    EXPECT_EQ(e.core.commandArgs[2], "two");
    EXPECT_EQ(e.core.commandArgs[3], "");
    EXPECT_EQ(e.core.osCode, 255);
    const auto* w = platform::headlessWindow(*t.engine.platform, e.windows.windows[0].platformId);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->title, spec.title);
    EXPECT_EQ(w->info.clientWidth, 640);
    EXPECT_FALSE(w->info.visible);  // until the first frame
    EXPECT_EQ(shutdownEngine(), 0);
}

TEST(Startup, SecondStartFromTheSameFolderIsRefused)
{
    tools::SettingsSpec spec;
    StartedEngine first(spec);
    ASSERT_EQ(initEngine(), 0);
    {
        test::TestEngine second;
        computeProgramPaths(test::binFolder() + "/other", first.folder.str());
        EXPECT_NE(initEngine(), 0);  // the folder lock is held
    }
    EngineScope back(first.engine);
    shutdownEngine();
}

TEST(Startup, FrameThreadRunsAndEndsCleanly)
{
    tools::SettingsSpec spec;
    spec.frameThreadMode = 1;
    StartedEngine t(spec);
    t.engine.options.frameLimit = 50;
    ASSERT_EQ(initEngine(), 0);
    EXPECT_TRUE(t.engine.core.frameThreadStarted);
    mainLoop();
    EXPECT_EQ(shutdownEngine(), 0);
    EXPECT_EQ(t.engine.core.framesStepped, 50u);
    EXPECT_GT(t.engine.core.framesPresented, 0u);  // presented by the window thread
    EXPECT_EQ(t.engine.core.frameThreadState, 9);
    EXPECT_FALSE(t.engine.core.frameThread.joinable());
}

TEST(Startup, RestartStartsTheExecutableAgainWithoutArguments)
{
    test::TestEngine t;
    std::string marker = t.folder.str() + "/restarted";
    std::string script = t.folder.str() + "/engine.sh";
    {
        std::ofstream f(script);
        f << "#!/bin/sh\necho \"$#\" > '" << marker << ".tmp' && mv '" << marker << ".tmp' '" << marker << "'\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    computeProgramPaths(script, "");
    t.engine.options.arguments = {"engine.sh", "an", "argument"};
    t.engine.core.restartRequested = true;
    shutdownEngine();
    for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(marker));
    EXPECT_EQ(test::readLines(marker), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace kv
