// Whole games that save and load: one run saves its variables, an image and
// a running task's state and goes on; a second run of the same game loads
// them, restores the task, and ends with the same variables.
#include "e2e/scriptgame.h"
#include "images.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kv
