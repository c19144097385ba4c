// Whole headless runs driven by --input files: small games record what
// their keys read each frame, and the event log shows drags, drops and
// gestures.
#include "assembler.h"
#include "harness/harness.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

struct InputRun : ::testing::Test {
    test::TempDir game, runtime, out;
    test::RunResult result;
    std::map<int, std::string> vars;

    // Assembles `source`, runs it for `frames` frames with `lines` as its
    // input file, and reads the variables it left.
    void run(const std::string& source, const std::vector<std::string>& lines, int frames)
    {
        kvasm::Result r = kvasm::assemble({{"main.kva", source}});
        for (const auto& e : r.errors) ADD_FAILURE() << e.format();
        for (const auto& [name, bytes] : r.files) tools::writeBinaryFile(game.str() + "/kvbin/" + name, bytes);
        const std::string input = out.str() + "/input.jsonl";
        test::writeInputScript(input, lines);
        result = test::runGame(game.str(), runtime.str(), frames, out.str() + "/vars.json", {"--input", input});
        ASSERT_EQ(result.exitCode, 0) << result.errorOutput;
        vars = test::readVariableDump(out.str() + "/vars.json");
    }
};

// Each frame i (from 0, frame i + 1) records into element i; what the
// input of frame f does is read in frame f + 1.
TEST_F(InputRun, KeysCountTheirFramesAndSlot49FreezesTheKeyboard)
{
    run(R"(
global int enter[8]
global int presses[8]
global int alt[8]
global int f10[8]
global int i = 0
while i < 8
  enter[i] = $key[13]
  presses[i] = $294
  alt[i] = $key[18]
  f10[i] = $key[121]
  if i == 5
    @49 0=0
  end
  i += 1
  wait 1
end
)",
        {R"({"frame": 2, "event": "key", "name": "enter", "down": true})",
         R"({"frame": 5, "event": "key", "vk": 13, "down": false})",
         R"({"frame": 3, "event": "key", "name": "alt", "tap": true})",
         R"({"frame": 5, "event": "key", "name": "f10", "tap": true})"},
        10);
    EXPECT_EQ(vars[1000], "[-1,-2,1,2,3,-1,-1,-1]");  // frozen after frame 6
    EXPECT_EQ(vars[1001], "[0,0,1,1,1,1,1,1]");
    EXPECT_EQ(vars[1002], "[-1,-2,-3,1,-1,-2,-2,-2]");
    EXPECT_EQ(vars[1003], "[-1,-2,-3,-4,-5,1,1,1]");
}

TEST_F(InputRun, WheelButtonsAndFocus)
{
    run(R"(
global int wheel[12]
global int left[12]
global int space[12]
global int x[12]
global int i = 0
while i < 12
  wheel[i] = $key[5]
  left[i] = $key[1]
  space[i] = $key[32]
  x[i] = $mousex
  i += 1
  wait 1
end
)",
        {R"({"frame": 2, "event": "wheel", "notches": 1})",
         R"({"frame": 3, "event": "move", "x": 900, "y": 10})",
         R"({"frame": 3, "event": "button", "button": "left", "down": true})",
         R"({"frame": 4, "event": "button", "button": "left", "down": false})",
         R"({"frame": 5, "event": "move", "x": 10, "y": 10})",
         R"({"frame": 5, "event": "button", "button": "left", "down": true})",
         R"({"frame": 6, "event": "move", "x": 900, "y": 10})",
         R"({"frame": 8, "event": "key", "name": "space", "down": true})",
         R"({"frame": 10, "event": "blur"})"},
        14);
    EXPECT_EQ(vars[1000], "[-1,-2,1,-1,-2,-3,-4,-5,-6,-7,-8,-9]");
    // Pressed outside the 640 x 480 picture: nothing; pressed inside and
    // dragged out: held.
    EXPECT_EQ(vars[1001], "[-1,-2,-3,-4,-5,1,2,3,4,5,-1,-2]");  // up once the window loses the focus
    EXPECT_EQ(vars[1002], "[-1,-2,-3,-4,-5,-6,-7,-8,1,2,-1,-2]");
    EXPECT_EQ(vars[1003], "[0,0,0,900,900,10,900,900,900,900,900,900]");
}

TEST_F(InputRun, PadsOnceSwitchedOn)
{
    run(R"(
global int up[7]
global int down[7]
global int button32[7]
global int other[7]
global int i = 0
@49 1=1
while i < 7
  up[i] = $padup[1]
  down[i] = $paddown[1]
  button32[i] = $padbutton[32 * 1 + 31]
  other[i] = $key[384 + 35]
  i += 1
  wait 1
end
)",
        {R"({"frame": 2, "event": "pad", "index": 1, "y": -1, "buttons": [32]})",
         R"({"frame": 4, "event": "pad", "index": 1, "y": 0, "buttons": [32]})",
         R"({"frame": 6, "event": "pad", "index": 1, "unplug": true})"},
        9);
    // The pads' state is read as the frame begins.
    EXPECT_EQ(vars[1000], "[0,1,2,-1,-2,-3,-4]");
    EXPECT_EQ(vars[1001], "[0,-1,-2,-3,-4,-5,-6]");
    EXPECT_EQ(vars[1002], "[0,1,2,3,4,-1,-2]");
    EXPECT_EQ(vars[1003], "[0,-1,-2,-3,-4,-5,-6]");  // pad 0 is not plugged in
}

// A game that stops in the background waits, its timers held, until its
// window has the focus again; a headless run takes the input file's next
// line as the user's next action meanwhile.
TEST_F(InputRun, AForegroundGamePausesWhileItsWindowIsInactive)
{
    const std::string game = R"(
global int timer[6]
global int i = 0
wait 1
@93 1=0
while i < 6
  timer[i] = $clock[1]
  i += 1
  wait 1
end
)";
    run(game, {R"({"frame": 3, "event": "blur"})", R"({"frame": 40, "event": "focus"})"}, 10);
    // The timer moves at most a frame's 17 ms between frames: the paused
    // time is not counted.
    std::vector<int64_t> timer;
    std::string list = vars[1000].substr(1);
    for (size_t at = 0; at < list.size(); at = list.find_first_of(",]", at) + 1) timer.push_back(std::stoll(list.substr(at)));
    ASSERT_EQ(timer.size(), 6u) << vars[1000];
    for (size_t k = 1; k < timer.size(); ++k) EXPECT_LE(timer[k] - timer[k - 1], 17) << vars[1000];
    EXPECT_TRUE(result.find({"\"event\":\"error\""}).empty());

    // With nothing left to bring the window back, the run ends.
    run(game, {R"({"frame": 3, "event": "blur"})"}, 10);
    EXPECT_NE(result.errorOutput.find("paused in the background with no input left"), std::string::npos);
}

TEST_F(InputRun, DropsAndGesturesAreLogged)
{
    std::filesystem::create_directory(out.path() / "saves");
    run(R"(
global int left[4]
global int i = 0
while i < 4
  left[i] = $key[1]
  i += 1
  wait 1
end
)",
        {R"({"frame": 1, "event": "drop", "files": [")" + out.str() + R"(/saves"]})",
         R"({"frame": 2, "event": "gesture", "x": 30, "y": 40, "fingers": 2, "duration": 100})"},
        6);
    // Names the engine's way, a folder ending in '\' (each doubled in the JSON log).
    std::string folder;
    for (char c : out.str() + "/saves/") folder += c == '/' ? std::string("\\\\") : std::string(1, c);
    const auto drops = result.find({"\"event\":\"drop\""});
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0], "{\"event\":\"drop\",\"window\":0,\"files\":[\"" + folder + "\"]}");
    // The touch plug-in beside kvengine takes a two-finger tap as a click.
    EXPECT_EQ(result.find({"Gesture."}).size(), 1u);
    EXPECT_EQ(vars[1000], "[-1,-2,1,-1]");
}

}  // namespace
}  // namespace kv
