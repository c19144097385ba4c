// Whole games that save and load: one run saves its variables, an image and
// a running task's state and goes on; a second run of the same game loads
// them, restores the task, and ends with the same variables.
#include "e2e/scriptgame.h"
#include "images.h"
#include "persistence/savedata.h"
#include "plugins/register.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <thread>

namespace kv {
namespace {

using namespace test;

constexpr uint8_t slotLayer = 1, slotLoad = 54, slotSave = 86, slotTask = 95, slotTaskQuery = 97, slotLayerQuery = 4;

struct SaveGame : ScriptGame {
    void SetUp() override
    {
        ScriptGame::SetUp();
        for (const auto& [name, colour] : {std::pair{"a.bmp", 0x336699u}, {"b.bmp", 0xCC0000u}}) {
            tools::BmpSpec bmp;
            bmp.width = name[0] == 'a' ? 12 : 5;
            bmp.height = 9;
            for (int i = 0; i < bmp.width * bmp.height; ++i) bmp.pixels.push_back(colour + static_cast<uint32_t>(i));
            ASSERT_TRUE(tools::writeBinaryFile((game.path() / name).string(), tools::writeBmp(bmp)));
        }
    }
    // The task's work, in script 1 of both runs: five passes of counter 1,
    // five of counter 2 (ten each), then what the picture is.
    void taskScript()
    {
        otherLabel("work");
        other.beginLoop(n(5));
        other.command(53, {argument(0, at(1001, 1), 1, 1), argument(1, n(1))});
        other.wait(1);
        other.endLoop();
        other.beginLoop(n(5));
        other.command(53, {argument(0, at(1001, 2), 1, 1), argument(1, n(10))});
        other.wait(1);
        other.endLoop();
        int element = 0;
        for (uint8_t selector : {13, 14, 5})
            other.command(slotLayerQuery, {argument(0, text("pic"), 3), argument(selector, n(1)),
                                           argument(33, at(1002, element++))});
        other.command(slotLayerQuery, {argument(0, text("pic"), 3), argument(24, n(1)), argument(34, n(3)),
                                       argument(35, n(2)), argument(33, at(1002, element++))});
        append(other, "done");
        other.end();
    }
    void showPicture(const std::string& file, int64_t x)
    {
        b.command(slotLayer, {argument(0, text("pic"), 3), argument(46, text(file), 3), argument(6, n(1)),
                              argument(4, n(x))});
    }
    void startTask(std::optional<Expression> state = {})
    {
        std::vector<ScriptArgument> a{argument(0, text("T"), 3), argument(34, text("work"), 3)};
        if (state) a.push_back(argument(35, *state, 3));
        b.command(slotTask, std::move(a));
    }
};

TEST_F(SaveGame, ASecondRunLoadsWhatTheFirstSavedAndEndsTheSame)
{
    // Run 1: picture, task; three frames on, the task's state and the
    // variables are saved, and the game goes on.
    showPicture("a.bmp", 7);
    startTask();
    b.wait(3);
    b.command(slotTaskQuery, {argument(0, text("T"), 3), argument(19, n(1)), argument(1, at(1004, 0))});
    b.command(slotSave, {argument(2, n(1)), argument(6, n(1))});  // the integers of group 1
    b.command(slotSave, {argument(2, n(2)), argument(3, Expression().variable(1004))});
    b.command(slotSave, {argument(0, text("game"), 3), argument(2, n(3)), argument(4, text("pic"), 3)});
    idle();
    taskScript();
    auto first = run(40);
    EXPECT_TRUE(first.find({"\"event\":\"error\""}).empty()) << first.find({"\"event\":\"error\""})[0];
    const auto uninterrupted = variables();
    ASSERT_TRUE(std::filesystem::exists(game.path() / "save" / "game.sd"));
    EXPECT_EQ(uninterrupted.at(1001), "[0,5,50,0]");
    EXPECT_EQ(uninterrupted.at(1002).substr(0, 8), "[12,9,7,");
    EXPECT_EQ(trace(), "done");

    // Run 2: another picture, then everything loaded and the task restored.
    b = ScriptBuilder();
    other = ScriptBuilder();
    labels.clear();
    label("SYSTEM_START");
    showPicture("b.bmp", 1);
    b.command(slotLoad, {argument(0, text("game"), 3), argument(2, n(1))});
    b.command(slotLoad, {argument(0, text("game"), 3), argument(2, n(2)), argument(3, Expression().variable(1004))});
    b.command(slotLoad, {argument(0, text("game"), 3), argument(2, n(3)), argument(4, text("pic"), 3)});
    startTask(at(1004, 0));
    idle();
    taskScript();
    auto second = run(40);
    EXPECT_TRUE(second.find({"\"event\":\"error\""}).empty()) << second.find({"\"event\":\"error\""})[0];
    EXPECT_EQ(variables(), uninterrupted);
}


// The value every element of the saved array holds, or none when the file
// does not load or its elements differ.
std::optional<int64_t> savedState(const std::filesystem::path& file, int32_t count)
{
    TestEngine t;
    computeProgramPaths(binFolder() + "/kvengine", t.folder.str());
    loadCodecPlugins();
    t.engine.vm.variables.variables.resize(1100);
    VariableRecord& v = t.engine.vm.variables.variables[1002];
    v.dimensionCount = 1;
    v.dimensions[0] = count;
    createIntegerStorage(1002, -1);
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const int loaded = loadSavedBlock(memorySource(bytes), "big.sd", 1, {1002, std::nullopt, nullptr}, false);
    releasePlugins();
    if (loaded != 0 || v.integers.empty()) return std::nullopt;
    for (int64_t x : v.integers)
        if (x != v.integers[0]) return std::nullopt;
    return v.integers[0];
}

// A new file of a save to `file` is there.
bool writing(const std::filesystem::path& file)
{
    const std::string prefix = file.filename().string() + ".partial-";
    for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
        if (e.path().filename().string().rfind(prefix, 0) == 0) return true;
    return false;
}

TEST_F(SaveGame, AKilledSaveLeavesOneWholeState)
{
    // The game saves an array of 200,000 elements, all 1 then all 2, over
    // and over into the same block of one file.
    constexpr int32_t count = 200000;
    b.command(102, {argument(0, Expression().variable(1002)), argument(13, n(count))});
    label("top");
    for (int value : {1, 2}) {
        assign(b, Expression().whole(1002), n(value));
        b.command(slotSave, {argument(0, text("big"), 3), argument(2, n(1)), argument(3, Expression().variable(1002))});
        b.wait(1);
    }
    b.jump(text("top"));
    write();
    const auto file = game.path() / "save" / "big.sd";
    std::mt19937 random(20);
    std::set<int64_t> seen;
    for (int kill = 0; kill < 20; ++kill) {
        EngineLaunch launch;
        launch.args = {"--game", game.str(), "--headless", "--frames", "100000000"};
        launch.runtimeFolder = runtime.str();
        BackgroundRun run(launch);
        // Once the file is there: every other kill a moment anywhere in the
        // next saves (or in the start of the run), the others a moment
        // while a new file is being written beside it.
        for (int i = 0; i < 1000 && !std::filesystem::exists(file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (kill % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500000));
        } else {
            for (int i = 0; i < 20000 && !writing(file); ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        }
        run.kill();
        const auto state = savedState(file, count);
        ASSERT_TRUE(state == 1 || state == 2) << "kill " << kill;
        seen.insert(*state);
    }
    EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace kv
