// The engine's own command-line options: the values they leave behind.
#include "core/options.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Prepends "kvengine" as the program name and passes the strings to parseRunOptions as an
// argc/argv pair. The argv pointers point into args, which is held by value, so they stay valid
// for the whole call. The error text is discarded; only the ParseResult is returned.
ParseResult parse(std::vector<std::string> args, RunOptions& options)
{
    args.insert(args.begin(), "kvengine");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    std::string error;
    return parseRunOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(Options, HeadlessMonitorCaptureAndInput)
{
    RunOptions o;
    ASSERT_EQ(parse({"--headless", "--display", "1280x720", "--modes", "1280x720,800x600", "--capture", "frames",
                     "--capture-frames", "1,30,last", "--input", "in.jsonl", "/kvcfg"},
                    o),
              ParseResult::Run);
    EXPECT_EQ(o.displayWidth, 1280);
    EXPECT_EQ(o.displayHeight, 720);
    // Both modes come out with 32 and 60 as their last two fields, although only width and height
    // are given.
    EXPECT_EQ(o.modes, (std::vector<platform::DisplayMode>{{1280, 720, 32, 60}, {800, 600, 32, 60}}));
    // "last" is not stored as a frame number. It sets captureLast, so the list holds only 1 and
    // 30.
    EXPECT_EQ(o.captureFrames, (std::vector<uint64_t>{1, 30}));
    EXPECT_TRUE(o.captureLast);
    // Paths are absolute, so that a restarted run finds them again.
    EXPECT_EQ(o.capturePath.front(), '/');
    EXPECT_EQ(o.inputPath.substr(o.inputPath.size() - 9), "/in.jsonl");
    // Only the program name and the positional argument are kept; every option and its value are
    // dropped.
    EXPECT_EQ(o.arguments, (std::vector<std::string>{"kvengine", "/kvcfg"}));
    EXPECT_EQ(o.engineArguments.size(), 11u);

    // Without "last" only the listed frames are written; without the option the last frame is.
    RunOptions listed, plain;
    ASSERT_EQ(parse({"--capture-frames", "7"}, listed), ParseResult::Run);
    EXPECT_FALSE(listed.captureLast);
    ASSERT_EQ(parse({}, plain), ParseResult::Run);
    EXPECT_TRUE(plain.captureLast && plain.captureFrames.empty() && plain.modes.empty());
    // Without --display the width falls back to 1920.
    EXPECT_EQ(plain.displayWidth, 1920);

    // The rejected values are a zero width, a missing side, an extra part, a side of 16385 and a
    // wrong separator. Each is also rejected as the second entry of --modes, so a valid first
    // entry does not rescue the list.
    for (const char* bad : {"0x600", "800x", "x600", "800x600x2", "16385x1", "800*600"}) {
        RunOptions o2;
        EXPECT_EQ(parse({"--display", bad}, o2), ParseResult::Error) << bad;
        EXPECT_EQ(parse({"--modes", std::string("640x480,") + bad}, o2), ParseResult::Error) << bad;
    }
    // A word that merely starts with "last" is refused, as are empty entries and negative numbers.
    for (const char* bad : {"", ",", "1,,2", "first", "-1", "lastly"}) {
        RunOptions o2;
        EXPECT_EQ(parse({"--capture-frames", bad}, o2), ParseResult::Error) << bad;
    }
}

}  // namespace
}  // namespace kv
