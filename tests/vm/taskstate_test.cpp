// The saved form of a task's position and stacks: a round trip with blocks,
// calls and loops open, and damaged texts refused without a change.
#include "harness/harness.h"
#include "vm/tasks.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Script 0 holds 40 commands and script 1 holds 10, so saved indexes can be checked against each
// script's length.
struct TaskStateTest : ::testing::Test {
    test::TestEngine t;
    void SetUp() override
    {
        tools::ScriptBuilder main, other;
        for (int i = 0; i < 40; ++i) main.wait(1);
        for (int i = 0; i < 10; ++i) other.wait(1);
        test::writeScripts(t.folder.path(), {main, other}, {{"SYSTEM_START", 0, 0}});
        ASSERT_TRUE(test::loadScriptData());
    }
    // Builds a task in script 1 with two blocks, one call frame and one loop open, each field
    // given a distinct value so a lost or swapped field shows in the round trip.
    TaskRecord sample()
    {
        TaskRecord task;
        EXPECT_EQ(enterScript(task, 1), 0);
        task.blockDepth = 2;
        task.blocks[0] = {1, 3, 9};
        task.blocks[1] = {0, 4, 8};
        task.callDepth = 1;
        CallFrame& f = task.callFrame(0);
        f.savedBlockDepth = 1, f.savedLoopDepth = 0, f.returnIndex = 31, f.returnScript = 0;
        task.loopDepth = 1;
        task.loops[0] = {2, 5, 7, 3, -1};
        // The return index 31 fits script 0, which the call frame returns to, and the command
        // index 6 fits script 1.
        task.textWaitPosition = 0xDEADBEEF;
        task.commandIndex = 6;
        return task;
    }
    // Returns 0 when no error has been recorded, else the number of the most recent one.
    int lastError() const { return t.engine.diagnostics.errors.empty() ? 0 : t.engine.diagnostics.errors.back().number; }
};

TEST_F(TaskStateTest, RoundTrip)
{
    TaskRecord task = sample();
    std::string text = encodeTaskState(task);
    // Only the fixed start of the text is checked here.
    EXPECT_EQ(text.substr(0, 16), "abacadaeafagahai");
    // The encoded fields use only the letters a to p, and the script's file name follows them as
    // the last 11 characters.
    EXPECT_EQ(text.find_first_not_of("abcdefghijklmnop"), text.size() - std::string("script1.kvs").size());

    TaskRecord back;
    ASSERT_EQ(restoreTaskState(back, text), 0);
    EXPECT_EQ(back.scriptNumber, 1);
    EXPECT_EQ(back.commandIndex, 6u);
    EXPECT_EQ(back.textWaitPosition, 0xDEADBEEFu);
    ASSERT_EQ(back.blockDepth, 2);
    EXPECT_EQ(back.blocks[1].beginIndex, 4u);
    EXPECT_EQ(back.blocks[0].savedLoopDepth, 1);
    ASSERT_EQ(back.callDepth, 1);
    EXPECT_EQ(back.callFrame(0).returnIndex, 31u);
    EXPECT_EQ(back.callFrame(0).savedBlockDepth, 1);
    ASSERT_EQ(back.loopDepth, 1);
    EXPECT_EQ(back.loops[0].count, -1);
    EXPECT_EQ(back.loops[0].iteration, 3);
    // Encoding the restored task gives the same text again, so no field is lost or altered on the
    // way back.
    EXPECT_EQ(encodeTaskState(back), text);

    // The script is found by name whatever its letter case.
    std::string upper = text;
    upper.replace(upper.size() - 11, 11, "SCRIPT1.KVS");
    TaskRecord again;
    EXPECT_EQ(restoreTaskState(again, upper), 0);
    EXPECT_EQ(again.scriptNumber, 1);
}

TEST_F(TaskStateTest, DamagedTextsChangeNothing)
{
    const std::string good = encodeTaskState(sample());
    const size_t nameAt = good.size() - 11;
    // Overwrites letters in place from the given position, keeping the text's length.
    auto with = [&](size_t at, const std::string& letters) { return good.substr(0, at) + letters + good.substr(at + letters.size()); };
    struct Case {
        const char* name;
        std::string text;
        int error;
    };
    // The damaged letters sit at offsets counted from the start or back from the name; all but the
    // unknown name fail with 900000, and that one fails with 102130.
    const Case cases[] = {
        {"start", with(0, "ba"), 900000},
        {"a letter outside a-p", with(20, "z"), 900000},
        {"too many blocks", with(16, "ia"), 900000},                    // 128
        {"command index past the script", with(nameAt - 16, "aaaaaaal"), 900000},  // 11 > 10
        {"return past its script", with(16 + 2 + 36 + 2 + 4, "aaaaaacj"), 900000}, // 41 > 40
        {"padding", with(16 + 2 + 36 + 2 + 12, "b"), 900000},
        {"name longer than the text", with(nameAt - 8, "aaaaaabm"), 900000},
        {"unknown script", good.substr(0, nameAt) + "nothere.kvs", 102130},
        {"cut short", good.substr(0, 30), 900000},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh sample, so one failed restore cannot hide a change made by
        // another.
        TaskRecord task = sample();
        std::string before = encodeTaskState(task);
        EXPECT_EQ(restoreTaskState(task, c.text), -1) << c.name;
        EXPECT_EQ(lastError(), c.error) << c.name;
        // A refused restore must leave every field as it was, which the unchanged encoding shows.
        EXPECT_EQ(encodeTaskState(task), before) << c.name;
    }
}

}  // namespace
}  // namespace kv
