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

// An Xvfb server for the duration of a test, when Xvfb is installed.
class XServer {
public:
    XServer()
    {
        const char* xvfb = "/usr/bin/Xvfb";
        if (!fs::exists(xvfb)) return;
        for (int n = 90 + getpid() % 50; n < 200; ++n) {
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            std::string display = ":" + std::to_string(n);
            const char* argv[] = {xvfb, display.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr};
            if (posix_spawn(&pid_, xvfb, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return;
            for (int i = 0; i < 300; ++i) {
                if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
                    display_ = display;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return;
        }
    }
    ~XServer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
    }
    // The environment that makes kvengine open real windows.
    // The system's X and D-Bus libraries keep allocations until exit, which
    // the leak checker would count against us; the headless runs check ours.
    std::map<std::string, std::string> env() const
    {
        std::map<std::string, std::string> e{{"ASAN_OPTIONS", "detect_leaks=0"}};
        if (!display_.empty())
            e["DISPLAY"] = display_;
        else
            e["SDL_VIDEODRIVER"] = "dummy";
        return e;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

bool waitFor(const test::BackgroundRun& run, std::string_view fragment, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        for (const auto& line : run.events())
            if (line.find(fragment) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(Instance, SecondStartRaisesTheFirstAndAnotherGameRunsAlongside)
{
    XServer x;
    test::TempDir game, otherGame, runtime;
    test::writeGame(game.path(), {});
    test::writeGame(otherGame.path(), {});

    test::RunSpec first;
    first.args = {"--game", game.str(), "--frames", "100000"};
    first.env = x.env();
    first.runtimeFolder = runtime.str();
    test::BackgroundRun running(first);
    ASSERT_TRUE(waitFor(running, "\"action\":\"shown\"", 20000)) << "the first copy did not show its window";

    auto start = std::chrono::steady_clock::now();
    auto second = test::runEngine(first);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_TRUE(second.find({"\"event\":\"window\""}).empty());
    EXPECT_TRUE(waitFor(running, "\"action\":\"raised\"", 5000)) << "the first copy was not raised";

    test::RunSpec other = first;
    other.args = {"--game", otherGame.str(), "--frames", "5"};
    auto alongside = test::runEngine(other);
    EXPECT_EQ(alongside.exitCode, 0);
    EXPECT_EQ(alongside.find({"\"action\":\"created\""}).size(), 1u);
    EXPECT_EQ(running.wait(0), -1) << "the first copy should still be running";
}

}  // namespace
}  // namespace kv
