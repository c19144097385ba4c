// Script tasks run by kvengine: games written with kbnwrite, read back
// through the variables the scripts leave behind (--dump-variables) and the
// event log.
#include "e2e/scriptgame.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

using namespace test;
using TasksTest = TypedScriptGame;

TEST_P(TasksTest, HigherOrderRunsFirstAndRunFlagsMustShareABit)
{
    createTask(b, {"low", "low", 10});
    createTask(b, {"high", "high", 20});
    createTask(b, {"off", "off", 30, false, 1, 2});
    idle();
    loopTask("low", "a");
    loopTask("high", "b");
    loopTask("off", "x");
    auto r = run(4);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(trace(), "bababa");  // created in frame 1, run from frame 2
}

TEST_P(TasksTest, WaitsOfOneFrameAndOfNothing)
{
    // Counter 0 before a wait of 0 frames, counter 1 after it: both count
    // every frame, so the wait did not yield; counter 2 counts the passes of
    // a task waiting 2 frames at a time.
    createTask(b, {"slow", "slow", 10});
    label("again");
    b.command(53, {argument(0, Expression().element(1001, {n(0)}), 1, 1), argument(1, n(1))});
    b.wait(0);
    b.command(53, {argument(0, Expression().element(1001, {n(1)}), 1, 1), argument(1, n(1))});
    b.wait(1);
    b.jump(text("again"));
    label("slow");
    b.command(53, {argument(0, Expression().element(1001, {n(2)}), 1, 1), argument(1, n(1))});
    b.wait(2);
    b.jump(text("slow"));
    run(7);
    EXPECT_EQ(variables()[1001], "[7,7,3,0]");  // slow ran in frames 2, 4 and 6
}

TEST_P(TasksTest, NegativeWaitsYield)
{
    // SYSTEM waits -5 ms in each pass of its loop: once a frame. The task
    // "stuck" waits -1 frames: it never runs on until SYSTEM restarts it in
    // frame 3.
    createTask(b, {"stuck", "stuck", 10});
    label("again");
    increment(b, 1001);
    b.beginIf(Expression().append(at(1001, 0)).integer(3).op('='));
    createTask(b, {"stuck", "stuck"});
    b.endIf();
    b.wait(0, -5);
    b.jump(text("again"));
    label("stuck");
    b.command(53, {argument(0, at(1001, 1), 1, 1), argument(1, n(1))});
    b.wait(-1);
    b.command(53, {argument(0, at(1001, 2), 1, 1), argument(1, n(1))});
    b.jump(text("stuck"));
    // A wait that did not yield would spin for good: the corner check ends
    // such a run instead.
    settings.debugMode = 1;
    auto r = run(6, {"--cursor", "0,0", "--cursor", "0,1079", "--cursor", "1919,0", "--cursor", "1919,1079",
                     "--answer", "yes"});
    EXPECT_TRUE(r.find({"\"event\":\"messagebox\""}).empty());
    EXPECT_TRUE(r.find({"\"event\":\"error\""}).empty());
    EXPECT_EQ(variables()[1001], "[6,2,0,0]");
}

TEST_P(TasksTest, ASavedStateRestartsATaskWhereItWas)
{
    // "w" writes a, waits, writes b. Its state, saved while it waits, starts
    // "w2" at the label and moves it on to where "w" was: w2 writes b only.
    createTask(b, {"w", "w", 10});
    b.wait(2);
    b.command(97, {argument(0, text("w"), 3), argument(1, at(1004, 0)), argument(19, n(1))});
    endTask(b, "w");
    b.command(95, {argument(0, text("w2"), 3), argument(34, text("w"), 3),
                   argument(35, Expression().element(1004, {n(0)}), 3)});
    idle();
    label("w");
    append(b, "a");
    b.wait(1000);
    append(b, "b");
    b.wait(1000);
    auto r = run(5);
    EXPECT_TRUE(r.find({"\"event\":\"error\""}).empty()) << r.find({"\"event\":\"error\""})[0];
    EXPECT_EQ(trace(), "ab");
}

TEST_P(TasksTest, RunNowAddsAPassFromTheNewTasksOrder)
{
    createTask(b, {"t20", "t20", 20});
    createTask(b, {"t10", "t10", 10});
    idle();
    label("t20");
    append(b, "b");
    createTask(b, {"t15", "t15", 15, true});
    b.wait(1);
    loopTask("t20again", "b");
    loopTask("t15", "c");
    loopTask("t10", "a");
    run(2);
    // Frame 2: t20, t10, then the extra pass skips t20, runs t15 and t10.
    EXPECT_EQ(trace(), "baca");
    run(3);
    EXPECT_EQ(trace(), "bacabca");
}

TEST_P(TasksTest, EndingAndCreatingDuringAPassRunsEveryOtherTaskOnce)
{
    createTask(b, {"a", "a", 30});
    createTask(b, {"b", "b", 20});
    createTask(b, {"c", "c", 10});
    idle();
    label("a");
    append(b, "a");
    endTask(b, "b");
    createTask(b, {"d", "d", 25});
    b.wait(1);
    loopTask("aloop", "a");
    loopTask("b", "b");
    loopTask("c", "c");
    loopTask("d", "d");
    run(3);
    EXPECT_EQ(trace(), "acadc");
}

TEST_P(TasksTest, TaskParametersAndNameAreSystemValues)
{
    b.command(95, {argument(0, text("worker"), 3), argument(34, text("worker"), 3), argument(4, n(7)),
                   argument(5, n(-3)), argument(14, n(2))});
    idle();
    label("worker");
    for (int k = 0; k < 3; ++k)
        b.command(53, {argument(0, Expression().element(1001, {n(k)})),
                       argument(1, Expression().element(67, {n(k + 1)}))});
    b.command(53, {argument(0, Expression().element(1001, {n(3)})),
                   argument(1, Expression().element(68, {n(1)}).integer(10).op('*'), 2)});
    b.command(53, {argument(0, Expression().variable(1000)), argument(1, Expression().variable(125), 3)});
    b.wait(1000);
    run(3);
    EXPECT_EQ(variables()[1001], "[7,-3,0,20]");
    EXPECT_EQ(trace(), "worker");
}

TEST_P(TasksTest, EndingTheRunningTaskStopsItAtOnce)
{
    createTask(b, {"once", "once", 10});
    idle();
    label("once");
    append(b, "x");
    endTask(b);
    append(b, "y");
    b.wait(1);
    auto r = run(4);
    EXPECT_EQ(trace(), "x");
    EXPECT_TRUE(r.find({"\"event\":\"error\""}).empty());
}

TEST_P(TasksTest, SystemCannotBeEnded)
{
    endTask(b, "SYSTEM");
    append(b, "after");
    auto r = run(4);
    EXPECT_EQ(r.find({"\"event\":\"error\",\"number\":101420,\"severity\":1"}).size(), 1u);
    EXPECT_EQ(trace(), "");
}

TEST_P(TasksTest, AnUnassignedSlotStopsTheRun)
{
    append(b, "a");
    b.command(16);  // a slot without a handler
    append(b, "b");
    auto r = run(4);
    EXPECT_EQ(r.find({"\"event\":\"error\",\"number\":900050,\"severity\":1"}).size(), 1u);
    EXPECT_EQ(trace(), "a");
}

TEST_P(TasksTest, RunningPastTheLastCommandStopsWithAnError)
{
    append(b, "a");
    auto r = run(4);
    EXPECT_EQ(r.find({"\"event\":\"error\",\"number\":901050", "kvt00000.kbn"}).size(), 1u);
    EXPECT_EQ(trace(), "a");
}

TEST_P(TasksTest, UnknownTaskAndLabelAreReported)
{
    createTask(b, {"nobody", ""});
    auto r = run(2);
    EXPECT_EQ(r.find({"\"event\":\"error\",\"number\":101400", "nobody"}).size(), 1u);
    ScriptBuilder other;
    b = other;
    labels.clear();
    label("SYSTEM_START");
    createTask(b, {"t", "missing"});
    r = run(2);
    EXPECT_EQ(r.find({"\"event\":\"error\",\"number\":108180", "missing"}).size(), 1u);
}

TEST_P(TasksTest, FourCornersInDebugModeOfferToQuit)
{
    settings.debugMode = 1;
    label("spin");
    increment(b, 1001);
    b.jump(text("spin"));  // never yields
    auto r = run(100, {"--cursor", "0,0", "--cursor", "0,1079", "--cursor", "1919,0", "--cursor", "1919,1079",
                       "--answer", "yes"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.find({"\"event\":\"messagebox\"", "[デバッグ機能]", "\"answer\":\"yes\""}).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Tables, TasksTest, textTypings(), textTypingName);

}  // namespace
}  // namespace kv
