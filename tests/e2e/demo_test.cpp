// The demo game of this build, run headless as `make run` does without a
// display: its scene at frame 120 (a golden hash, recorded once the PNG was
// looked at), what its simulation computed and when its first picture was
// shown.
#include "harness/harness.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kv {
namespace {

TEST(Demo, SceneAndSimulation)
{
    test::TempDir runtime, out;
    test::EngineLaunch spec;
    spec.args = {"--game", test::binFolder() + "/../demo", "--headless", "--frames", "400", "--capture", out.str(),
                 "--capture-frames", "120", "--dump-variables", out.str() + "/vars.json"};
    spec.runtimeFolder = runtime.str();
    auto r = test::runEngine(spec);
    ASSERT_EQ(r.exitCode, 0) << r.errorOutput;
    EXPECT_TRUE(r.find({"\"event\":\"error\""}).empty());
    // The dawn sky faded in, the library, six readers at the door, nine
    // books on the shelf of the translucent panel and the sixth day's tally
    // written under them (in IPA Gothic, the tests' font).
    EXPECT_EQ(r.find({"\"event\":\"frame\"", "\"frame\":120,", "\"hash\":\"1b65722a6011f6d4\"", "\"captured\":true"})
                  .size(),
              1u)
        << "look at " << out.str() << "/w0-120.png";
    auto v = test::readVariableDump(out.str() + "/vars.json");
    EXPECT_EQ(v[1000], "[20]");  // day
    // The game ended by itself after the twentieth day.
    EXPECT_LT(std::stoi(test::jsonField(r.events.back(), "frames")), 400);
}

// A click, Enter and pad button 1 each turn the page: the day ends at once.
TEST(Demo, PressesTurnThePage)
{
    test::TempDir runtime, out;
    const std::string input = out.str() + "/input.jsonl";
    test::writeInputScript(input, {R"({"frame": 100, "event": "key", "name": "enter", "tap": true})",
                                   R"({"frame": 130, "event": "move", "x": 320, "y": 240})",
                                   R"({"frame": 130, "event": "button", "button": "left", "tap": true})",
                                   R"({"frame": 160, "event": "pad", "index": 0, "buttons": [1]})",
                                   R"({"frame": 161, "event": "pad", "index": 0})"});
    auto r = test::runGame(test::binFolder() + "/../demo", runtime.str(), 400, out.str() + "/vars.json",
                           {"--input", input});
    ASSERT_EQ(r.exitCode, 0) << r.errorOutput;
    auto v = test::readVariableDump(out.str() + "/vars.json");
    EXPECT_EQ(v[1000], "[20]");
    EXPECT_EQ(v[1007], "[3]");  // turned
}

// The first picture is logged once, at the demo's first frame, with its
// time from the process's start: within the time the run took as its parent
// saw it, on the headless backend and on a real SDL window alike.
TEST(Demo, FirstPictureTime)
{
    const test::XServer x;
    for (bool headless : {true, false}) {
        SCOPED_TRACE(headless ? "headless" : "SDL window");
        test::TempDir runtime;
        test::EngineLaunch spec;
        spec.args = {"--game", test::binFolder() + "/../demo", "--frames", "3"};
        if (headless)
            spec.args.push_back("--headless");
        else
            spec.env = x.env();
        spec.runtimeFolder = runtime.str();
        const auto start = std::chrono::steady_clock::now();
        auto r = test::runEngine(spec);
        const double parentMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(r.exitCode, 0) << r.errorOutput;
        const auto first = r.find({"\"event\":\"firstpicture\""});
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(test::jsonField(first[0], "window"), "0");
        EXPECT_EQ(test::jsonField(first[0], "frame"), "1");
        const double ms = std::stod(test::jsonField(first[0], "ms"));
        EXPECT_GT(ms, 0);
        EXPECT_LT(ms, parentMs);
    }
}

}  // namespace
}  // namespace kv
