// Headless runs driven by an input script and seen through their captures:
// the PNG files hold what the window showed, the event log names each
// presented picture by its hash.
#include "harness/harness.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

namespace fs = std::filesystem;

struct CaptureRun : ::testing::Test {
    test::TempDir game, runtime, out;
    void SetUp() override
    {
        tools::SettingsSpec spec;
        spec.gameWidth = 400;
        spec.gameHeight = 300;
        test::writeGame(game.path(), spec);
    }
    test::RunResult run(std::vector<std::string> extra, bool headless = true)
    {
        test::EngineLaunch spec;
        spec.args = {"--game", game.str(), "--frames", "6"};
        if (headless) spec.args.push_back("--headless");
        spec.args.insert(spec.args.end(), extra.begin(), extra.end());
        spec.runtimeFolder = runtime.str();
        return test::runEngine(spec);
    }
    std::string input(const std::vector<std::string>& lines) const
    {
        std::string path = out.str() + "/input.jsonl";
        test::writeInputScript(path, lines);
        return path;
    }
};

TEST_F(CaptureRun, ResizeFromTheInputScriptReachesTheCapture)
{
    auto r = run({"--display", "1280x720", "--capture", out.str() + "/frames", "--capture-frames", "2,last", "--input",
                  input({R"({"frame": 3, "event": "resize", "width": 500, "height": 350})",
                         R"({"frame": 4, "event": "windowmove", "x": 10, "y": 20})"})});
    ASSERT_EQ(r.exitCode, 0) << r.errorOutput;
    struct Shot {
        const char* file;
        int width, height;
    };
    for (Shot s : {Shot{"w0-2.png", 400, 300}, Shot{"w0-6.png", 500, 375}}) {
        SCOPED_TRACE(s.file);
        tools::Picture png = test::readCapture(out.str() + "/frames/" + s.file);
        EXPECT_EQ(png.width, s.width);
        EXPECT_EQ(png.height, s.height);
        // The log's line for the captured frame hashes the same pixels.
        std::string frame = std::string(s.file).substr(3, 1);
        auto lines = r.find({"\"event\":\"frame\"", "\"frame\":" + frame + ",", "\"captured\":true"});
        ASSERT_EQ(lines.size(), 1u);
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(pictureHash(png.pixels)));
        EXPECT_EQ(test::jsonField(lines[0], "hash"), hash);
        EXPECT_EQ(test::jsonField(lines[0], "width"), std::to_string(s.width));
    }
    // The resize at frame 3 (a drag of the bottom-right corner) is seen by
    // the engine after that frame, which keeps the game's 4:3 with the
    // width leading; frame 4 presents again.
    EXPECT_EQ(r.find({"\"event\":\"frame\"", "\"frame\":4,", "\"width\":500", "\"captured\":false"}).size(), 1u);
    EXPECT_EQ(fs::exists(out.path() / "frames" / "w0-3.png"), false);
}

TEST_F(CaptureRun, BadInputAndMissingHeadlessAreCommandLineErrors)
{
    auto r = run({"--input", input({R"({"frame": 1, "event": "close"})", R"({"frame": 2, "event": "resize"})"})});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.errorOutput, "kvengine: " + out.str() + "/input.jsonl:2: \"resize\" needs \"width\" from 1 to 16384\n");
    EXPECT_TRUE(r.events.empty());

    r = run({"--capture", out.str()}, false);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.errorOutput.rfind("kvengine: --capture needs --headless\n", 0), 0u) << r.errorOutput;
}

TEST_F(CaptureRun, CloseFromTheInputScriptEndsTheRun)
{
    auto r = run({"--input", input({R"({"frame": 2, "event": "close", "window": 0})"})});
    EXPECT_EQ(r.exitCode, 0) << r.errorOutput;
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(test::jsonField(r.events.back(), "frames"), "2");
}

}  // namespace
}  // namespace kv
