// Frame pacing on the virtual clock: the interval with its carried fraction,
// late frames, skipped drawing, and the counters that ride along.
#include "harness/harness.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

struct PacingTest : ::testing::Test {
    static platform::HeadlessOptions startingAt(uint32_t ms)
    {
        platform::HeadlessOptions options;
        options.startTime = ms;
        return options;
    }
    test::TestEngine t{startingAt(10000)};
    platform::Platform& clock() { return *t.engine.platform; }

    void SetUp() override { t.engine.core.clock.referenceTime = clock().timeMs(); }

    // Runs one pacing step and returns how long it took on the clock.
    uint32_t paced(bool* skip = nullptr)
    {
        uint32_t before = clock().timeMs();
        bool s = framePacing();
        if (skip) *skip = s;
        return clock().timeMs() - before;
    }
};

TEST_F(PacingTest, SixtyFramesASecondCarryTheFraction)
{
    std::vector<uint32_t> lengths;
    for (int i = 0; i < 9; ++i) lengths.push_back(paced());
    // 16 2/3 ms: the carried fraction settles into 16, 17, 17.
    EXPECT_EQ(lengths, (std::vector<uint32_t>{16, 17, 16, 17, 17, 16, 17, 17, 16}));
    uint32_t total = 0;
    for (int i = 0; i < 51; ++i) total += paced();
    EXPECT_EQ(total + 16 + 17 + 16 + 17 + 17 + 16 + 17 + 17 + 16, 999u);
}

TEST_F(PacingTest, LateFramesCatchUpWithoutAnExtraPause)
{
    for (int i = 0; i < 3; ++i) paced();  // ends on the 16/17/17 rhythm
    uint32_t due = t.engine.core.clock.referenceTime;
    // A 20 ms hiccup inside the next frame.
    clock().sleepMs(20);
    bool skip = true;
    EXPECT_EQ(paced(&skip), 0u);  // late: no sleep at all
    EXPECT_FALSE(skip);
    EXPECT_EQ(t.engine.core.clock.referenceTime, due + 17);  // counted from when it was due
    // The following frame waits only for what is left of its interval, and the
    // schedule after it is the one the hiccup interrupted.
    EXPECT_EQ(paced(), 17u - (20u - 17u));
    EXPECT_EQ(clock().timeMs(), due + 17 + 17);
    EXPECT_EQ(paced(), 16u);
    EXPECT_EQ(paced(), 17u);
}

TEST_F(PacingTest, AClockThatReadsJustBeforeTheDueTimeStillWaits)
{
    for (int i = 0; i < 3; ++i) paced();
    // A clock that rounds its milliseconds reads one before the last frame's
    // due time: the frame waits until its own due time, and the schedule holds.
    auto& clk = t.engine.core.clock;
    clk.referenceTime = clock().timeMs() + 1;
    const uint32_t due = clk.referenceTime + 17;  // the fourth interval of the rhythm
    bool skip = true;
    EXPECT_EQ(paced(&skip), 18u);
    EXPECT_FALSE(skip);
    EXPECT_EQ(clk.referenceTime, due);
    EXPECT_EQ(clock().timeMs(), due);
}

TEST_F(PacingTest, StallsOfAQuarterSecondCountAsOnTime)
{
    paced();
    clock().sleepMs(300);
    bool skip = true;
    EXPECT_EQ(paced(&skip), 0u);
    EXPECT_FALSE(skip);
    EXPECT_EQ(t.engine.core.clock.referenceTime, clock().timeMs());
    EXPECT_EQ(paced(), 16u);  // a full interval from now
}

TEST_F(PacingTest, ThreeIntervalsLateSkipsOnlyWhenAllowed)
{
    paced();
    clock().sleepMs(17 + 3 * 17);  // the next frame is 17 ms, now 51 ms late
    bool skip = false;
    paced(&skip);
    EXPECT_TRUE(skip);

    setFrameRate(60, false);
    paced();
    clock().sleepMs(17 + 3 * 17);
    paced(&skip);
    EXPECT_FALSE(skip);
}

TEST_F(PacingTest, ASkippedDrawingStillStepsTheFrame)
{
    t.engine.windows.windows[0].width = 4;
    t.engine.windows.windows[0].height = 4;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(frameStep(), 0);
    uint64_t presented = t.engine.core.framesPresented;
    clock().sleepMs(68);  // the next pacing finds its 17 ms frame 3 intervals late
    ASSERT_EQ(frameStep(), 0);
    EXPECT_EQ(t.engine.core.framesPresented, presented + 1);  // this frame still draws
    ASSERT_EQ(frameStep(), 0);                                // the next one does not
    EXPECT_EQ(t.engine.core.framesPresented, presented + 1);
    EXPECT_EQ(t.engine.core.framesStepped, 5u);
    ASSERT_EQ(frameStep(), 0);
    EXPECT_EQ(t.engine.core.framesPresented, presented + 2);
}

TEST_F(PacingTest, FrameRateOfZeroOrBelowKeepsThePreviousRate)
{
    setFrameRate(30, true);
    setFrameRate(0, true);
    setFrameRate(-5, true);
    EXPECT_EQ(t.engine.core.clock.fps, 30u);
    EXPECT_EQ(paced(), 33u);
}

TEST_F(PacingTest, FramesPerSecondCounterRollsOverEachSecond)
{
    // Start on a second boundary so that the count is exact.
    t.engine.core.clock.referenceTime = 11000 - 16;
    clock().sleepMs(1000 - 16);
    for (int i = 0; i < 61; ++i) paced();
    EXPECT_EQ(t.engine.core.fps.previous, 60u);
    EXPECT_EQ(t.engine.core.fps.count, 1u);
}

TEST_F(PacingTest, ScriptTimersStopAndResume)
{
    for (auto& timer : t.engine.core.timers) timer = ScriptTimer{clock().timeMs(), true, 0};
    clock().sleepMs(100);
    EXPECT_EQ(scriptTimerValue(1), 100u);
    switchScriptTimer(2, false);
    clock().sleepMs(50);
    EXPECT_EQ(scriptTimerValue(2), 100u);  // stopped
    switchScriptTimer(2, true);
    clock().sleepMs(10);
    EXPECT_EQ(scriptTimerValue(2), 110u);  // the stopped time does not count
    EXPECT_EQ(scriptTimerValue(1), 160u);
    // A pause shifts every running timer.
    switchScriptTimer(3, false);
    shiftScriptTimers(40);
    EXPECT_EQ(scriptTimerValue(1), 120u);
    EXPECT_EQ(scriptTimerValue(3), 160u);
}

}  // namespace
}  // namespace kv
