// An executable marked as a screen saver by its appended data block: the
// screen-saver arguments and the preview window.
#include "appendeddata.h"
#include "harness/harness.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

namespace fs = std::filesystem;

// Each test runs a private copy of the engine, with the three plug-ins and a game in the same
// folder and an appended block that holds an 8×6 preview bitmap.
struct ScreenSaver : ::testing::Test {
    test::TempDir folder, runtime;
    std::string exe;

    void SetUp() override
    {
        exe = folder.str() + "/kvengine";
        fs::copy_file(test::binFolder() + "/kvengine", exe);
        for (const char* f : {"libzeduz.so", "libzudad.so", "libvezuz.so"})
            fs::copy_file(test::binFolder() + "/" + f, folder.path() / f);
        // Each pixel's value is x × 0x100 + y, so (2, 3) gives 0x203 and no two pixels share a
        // value.
        auto preview = tools::writePreviewBitmap(8, 6, [](int x, int y) { return static_cast<uint32_t>(x * 0x100 + y); });
        ASSERT_TRUE(tools::appendToExecutable(exe, tools::appendedDataBlock(0, preview)));
        tools::SettingsSpec spec;
        test::writeGame(folder.path(), spec);
    }

    test::RunResult run(std::vector<std::string> args)
    {
        test::EngineLaunch spec;
        spec.executable = exe;
        // The screen-saver argument follows the fixed headless ones.
        spec.args = {"--headless", "--frames", "3"};
        spec.args.insert(spec.args.end(), args.begin(), args.end());
        spec.runtimeFolder = runtime.str();
        return test::runEngine(spec);
    }
};

TEST_F(ScreenSaver, ConfigurationOrNoArgumentShowsTheVersion)
{
    // No argument, /c and -C all show the version box and open no window, so the case of the
    // letter does not matter.
    for (auto args : {std::vector<std::string>{}, {"/c"}, {"-C"}}) {
        auto r = run(args);
        EXPECT_EQ(r.exitCode, 0);
        auto boxes = r.find({"\"event\":\"messagebox\",\"caption\":\"情報\",\"text\":\"スクリーンセーバー\\n\\nVersion 1.00\""});
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(r.find({"\"event\":\"window\""}).empty());
    }
}

TEST_F(ScreenSaver, PasswordArgumentEndsQuietly)
{
    // /a followed by a number exits with code 0, showing neither a message box nor a window.
    auto r = run({"/a", "123"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.find({"\"event\":\"messagebox\""}).empty());
    EXPECT_TRUE(r.find({"\"event\":\"window\""}).empty());
}

TEST_F(ScreenSaver, PreviewShowsThePreviewImage)
{
    auto r = run({"/p", "1234"});
    EXPECT_EQ(r.exitCode, 0);
    // The preview takes the appended bitmap's 8×6 size, and no game window is created.
    EXPECT_EQ(r.find({"\"action\":\"preview\"", "\"width\":8", "\"height\":6"}).size(), 1u);
    EXPECT_TRUE(r.find({"\"action\":\"created\""}).empty());
}

TEST_F(ScreenSaver, OtherArgumentsRunTheGameAtScreenSize)
{
    auto r = run({"/s"});
    EXPECT_EQ(r.exitCode, 0);
    // /s opens the game window at 1920×1080, not at the game's own size, and runs all three
    // frames.
    EXPECT_EQ(r.find({"\"action\":\"created\"", "\"width\":1920", "\"height\":1080"}).size(), 1u);
    EXPECT_NE(r.events.back().find("\"frames\":3"), std::string::npos);
}

}  // namespace
}  // namespace kv
