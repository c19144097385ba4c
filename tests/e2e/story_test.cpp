// The sample visual novel of this build, played headless with scripted
// input as a player would: through both answers of its choice to the end,
// and with a quick save and load on the way. Golden hashes were recorded
// once the captured PNGs were looked at.
#include "harness/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace kv {
namespace {

// The story's globals, by their numbers (in the order story.kva and
// routines.kva declare them).
enum StoryVariable {
    scene = 1000,
    said = 1001,
    answer = 1003,
    promised = 1004,
    ending = 1005,
    saves = 1007,
    loads = 1008,
};

using Lines = std::vector<std::string>;

std::string at(int frame) { return R"({"frame": )" + std::to_string(frame) + ", "; }

std::string key(int frame, const std::string& name)
{
    return at(frame) + R"("event": "key", "name": ")" + name + R"(", "tap": true})";
}

Lines enter(int frame) { return {key(frame, "enter")}; }
Lines click(int frame) { return {at(frame) + R"("event": "button", "button": "left", "tap": true})"}; }
// Pad 0's button 1 pressed in the frame, then its stick pushed down and let
// go again.
Lines padPress(int frame)
{
    return {at(frame) + R"("event": "pad", "index": 0, "buttons": [1]})",
            at(frame + 2) + R"("event": "pad", "index": 0, "y": 1})", at(frame + 4) + R"("event": "pad", "index": 0})"};
}

// A press every six frames, made by `press`, from frame 6 on: more than the
// story needs to be read to its end.
Lines pressing(Lines (*press)(int))
{
    Lines lines;
    for (int frame = 6; frame < 600; frame += 6)
        for (std::string& line : press(frame)) lines.push_back(std::move(line));
    return lines;
}

struct StoryRun : ::testing::Test {
    static constexpr int frameLimit = 2000;
    test::TempDir game, runtime, out;
    std::map<int, std::string> vars;

    // The game is copied, so that its quick save lands in a folder of this
    // test alone.
    void SetUp() override
    {
        std::filesystem::copy(test::binFolder() + "/../story", game.path(), std::filesystem::copy_options::recursive);
    }

    // Plays the story with `input`, capturing `frames` (and the last), and
    // reads the variables it left. The run goes without an event log: the
    // log hashes every picture shown, which would take most of the run's
    // time here; the captures are hashed instead.
    void play(const Lines& input, const std::string& frames)
    {
        const std::string file = out.str() + "/input.jsonl";
        test::writeInputScript(file, input);
        for (const auto& f : std::filesystem::directory_iterator(out.path()))
            if (f.path().extension() == ".png") std::filesystem::remove(f.path());
        test::EngineLaunch run;
        run.args = {"--game", game.str(), "--headless", "--frames", std::to_string(frameLimit), "--input", file,
                     "--capture", out.str(), "--capture-frames", frames + ",last", "--dump-variables",
                     out.str() + "/vars.json"};
        run.runtimeFolder = runtime.str();
        run.eventLog = false;
        const test::RunResult r = test::runEngine(run);
        ASSERT_EQ(r.exitCode, 0) << r.errorOutput;
        EXPECT_EQ(r.errorOutput, "");  // no error reported
        // The story ended by itself after its last line, long before the limit.
        int last = 0;
        for (const auto& f : std::filesystem::directory_iterator(out.path()))
            if (f.path().extension() == ".png") last = std::max(last, std::stoi(f.path().stem().string().substr(3)));
        EXPECT_LT(last, frameLimit / 2);
        vars = test::readVariableDump(out.str() + "/vars.json");
    }

    tools::Picture capture(int frame) const
    {
        return test::readCapture(out.str() + "/w0-" + std::to_string(frame) + ".png");
    }
    std::string hashAt(int frame) const
    {
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(pictureHash(capture(frame).pixels)));
        return hash;
    }
};

// Enter reads on and takes the lit first answer: at night Mio is at the
// darkened riverbank under the stars. A mouse click reads on too, and a
// click on the second answer picks it: she is not there. So does the pad:
// its stick lights the second answer and its button takes it.
TEST_F(StoryRun, BothAnswersOfTheChoiceToTheEnd)
{
    struct Branch {
        const char* name;
        Lines input;
        int answer, promised;
        const char* ending;
        const char* hash;  // of frame 250: the night's second line
    };
    Lines mouse = pressing(click);
    mouse.insert(mouse.begin(), at(1) + R"("event": "move", "x": 320, "y": 254})");  // over answer 2
    const Branch branches[] = {
        {"Enter, first answer", pressing(enter), 1, 1, "[\"星の約束\"]",
         "a0e7f460cbb03d26"},
        {"mouse, second answer", mouse, 2, 0, "[\"また明日\"]", "f25c9cb01dd47519"},
        {"pad, second answer", pressing(padPress), 2, 0, "[\"また明日\"]", "f25c9cb01dd47519"},
    };
    for (const Branch& b : branches) {
        SCOPED_TRACE(b.name);
        play(b.input, "250");
        EXPECT_EQ(vars[answer], "[" + std::to_string(b.answer) + "]");
        EXPECT_EQ(vars[promised], "[" + std::to_string(b.promised) + "]");
        EXPECT_EQ(vars[ending], b.ending);
        EXPECT_EQ(vars[scene], "[\"night\"]");
        EXPECT_EQ(hashAt(250), b.hash) << "look at " << out.str() << "/w0-250.png";
    }
}

// L before any save does nothing. S on the rooftop's last line saves the
// story; L in the next scene takes it back there: the screen is the one
// that was saved, but for the note at the top.
TEST_F(StoryRun, QuickLoadReturnsToTheSavedLine)
{
    Lines input = pressing(enter);
    input.push_back(key(3, "l"));
    input.push_back(key(44, "s"));
    input.push_back(key(110, "l"));
    play(input, "46,113");
    EXPECT_TRUE(std::filesystem::is_regular_file(game.path() / "save" / "quick.sd"));
    EXPECT_EQ(vars[saves], "[1]");
    EXPECT_EQ(vars[loads], "[1]");
    EXPECT_EQ(vars[promised], "[1]");

    const tools::Picture saved = capture(46), loaded = capture(113);
    ASSERT_EQ(saved.pixels.size(), loaded.pixels.size());
    const size_t noteRows = 40 * static_cast<size_t>(saved.width);
    EXPECT_TRUE(std::equal(saved.pixels.begin() + noteRows, saved.pixels.end(), loaded.pixels.begin() + noteRows))
        << "look at " << out.str() << "/w0-46.png and w0-113.png";
    EXPECT_NE(saved.pixels, loaded.pixels);  // the notes differ
}

}  // namespace
}  // namespace kv
