// One running copy per game: a second start raises the first one's window
// and leaves; a game from another folder runs alongside. These runs use a
// real window system (an Xvfb server when there is one, else SDL's dummy
// video driver) so that the first copy lives on the real clock.
#include "harness/harness.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kv {
namespace {

namespace fs = std::filesystem;

TEST(Instance, SecondStartRaisesTheFirstAndAnotherGameRunsAlongside)
{
    test::XServer x;
    test::TempDir game, otherGame, runtime;
    test::writeGame(game.path(), {});
    test::writeGame(otherGame.path(), {});

    test::EngineLaunch first;
    first.args = {"--game", game.str(), "--frames", "100000"};
    first.env = x.env();
    first.runtimeFolder = runtime.str();
    test::BackgroundRun running(first);
    ASSERT_TRUE(test::waitFor(running, "\"action\":\"shown\"", 20000)) << "the first copy did not show its window";

    auto start = std::chrono::steady_clock::now();
    auto second = test::runEngine(first);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_TRUE(second.find({"\"event\":\"window\""}).empty());
    EXPECT_TRUE(test::waitFor(running, "\"action\":\"raised\"", 5000)) << "the first copy was not raised";

    test::EngineLaunch other = first;
    other.args = {"--game", otherGame.str(), "--frames", "5"};
    auto alongside = test::runEngine(other);
    EXPECT_EQ(alongside.exitCode, 0);
    EXPECT_EQ(alongside.find({"\"action\":\"created\""}).size(), 1u);
    EXPECT_EQ(running.wait(0), -1) << "the first copy should still be running";
}

}  // namespace
}  // namespace kv
