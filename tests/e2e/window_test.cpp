// The window commands in whole runs: games written with kbnwrite make,
// change, hide and ask about windows; the variables they leave and the
// event log tell what happened.
#include "e2e/scriptgame.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace kv {
namespace {

using namespace test;
using WindowGame = ScriptGame;

// A file of timed input events, one JSON object a line.
std::string inputFile(const TempDir& folder, const std::string& lines)
{
    // The file sits in the caller's TempDir, so it is removed with that folder; the returned path
    // is what --input is given.
    const std::string path = (folder.path() / "input.jsonl").string();
    std::ofstream(path) << lines;
    return path;
}

// Command slots handed to ScriptBuilder::command; the tests go by the names only.
constexpr uint8_t slotSystem = 93, slotWindow = 105, slotHide = 106, slotQuery = 107;

// Window query: selector `selector` of window `window` into `target`.
void query(ScriptBuilder& b, int64_t window, uint8_t selector, const Expression& target)
{
    // The selector is sent as an argument whose number is the selector itself and whose value is
    // 1; argument 1 names the element that receives the answer.
    b.command(slotQuery, {argument(0, n(window)), argument(1, target), argument(selector, n(1))});
}

TEST_F(WindowGame, WindowOneIsMadeAndEverySelectorAnswers)
{
    // Makes window 1 titled "sub"; the numbers given in arguments 7, 8 and 2 come back in the
    // answers checked below.
    b.command(slotWindow, {argument(0, n(1)), argument(1, text("sub"), 3), argument(7, n(320)), argument(8, n(200)),
                           argument(2, n(200))});
    // Each pair sends one selector into one element of 1002: selector 2 of window 1 goes to
    // element 0, which must read 1, and so on up to element 11.
    const std::pair<uint8_t, int> selectors[] = {{2, 0},  {3, 1},  {4, 2},  {5, 3},  {10, 4}, {11, 5},
                                                 {12, 6}, {13, 7}, {15, 8}, {16, 9}, {14, 10}, {17, 11}};
    for (auto [selector, slot] : selectors) query(b, 1, selector, at(1002, slot));
    query(b, 1, 6, at(1004, 0));
    query(b, 1, 17, at(1003, 0));
    query(b, 2, 2, at(1002, 12));  // window 2 does not exist: cleared
    // Window 0 answers selector 10 with 640 in element 13, while window 1 answered 320.
    query(b, 0, 10, at(1002, 13));
    idle();
    auto r = run(3);
    EXPECT_EQ(r.exitCode, 0) << r.errorOutput;
    auto v = variables();
    // Elements 14 to 19 are never written by the script and stay 0.
    EXPECT_EQ(v[1002], "[1,200,1,0,320,200,320,200,0,0,0,0,0,640,0,0,0,0,0,0]");
    EXPECT_EQ(v[1004], "[\"sub\",\"\",\"\",\"\"]");
    EXPECT_EQ(v[1003], "[0,0,0,0]");
    // The comma after the id keeps windows such as 10 from matching; exactly one creation is
    // logged.
    EXPECT_EQ(r.find({"\"event\":\"window\"", "\"id\":1,", "\"action\":\"created\""}).size(), 1u) << r.events.size();
}

TEST_F(WindowGame, ErrorsOfTheWindowCommands)
{
    // One script expected to fail; error is the number the error event must carry.
    struct Case {
        const char* name;
        std::function<void(ScriptBuilder&)> script;
        int error;
    };
    const Case cases[] = {
        {"windowNumber", [](ScriptBuilder& b) { b.command(slotWindow, {argument(0, n(4)), argument(1, text("x"), 3)}); },
         101310},
        {"closeModeOfWindow0", [](ScriptBuilder& b) { b.command(slotWindow, {argument(0, n(0)), argument(18, n(3))}); },
         101310},
        {"zOrder3OfWindow0", [](ScriptBuilder& b) { b.command(slotWindow, {argument(0, n(0)), argument(6, n(3))}); },
         101310},
        {"noTitle", [](ScriptBuilder& b) { b.command(slotWindow, {argument(0, n(2))}); }, 101320},
        {"hideWindow0", [](ScriptBuilder& b) { b.command(slotHide, {argument(0, n(0))}); }, 101330},
        {"hideWindow9", [](ScriptBuilder& b) { b.command(slotHide, {argument(0, n(9))}); }, 101310},
        {"existsIntoText", [](ScriptBuilder& b) { query(b, 0, 2, at(1004, 0)); }, 101140},
    };
    // The fixture's builder and labels still hold the previous case's script, so each case starts
    // them fresh and adds the "SYSTEM_START" label the harness requires.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b = ScriptBuilder();
        labels.clear();
        label("SYSTEM_START");
        c.script(b);
        idle();
        auto r = run(3);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.find({"\"event\":\"error\",\"number\":" + std::to_string(c.error)}).size(), 1u) << r.errorOutput;
    }
}

// Close modes: the close box is pressed in frame 2 through the input file.
struct CloseCase {
    const char* name;
    int window;
    int mode;
    std::vector<std::string> answers;
    int exitCode;
    bool ended;            // the run ended before its frames ran out
    const char* closeValue;  // value 119
};

TEST_F(WindowGame, CloseModes)
{
    // For instance askedYes sets mode 1 on window 0, answers "yes" to the question, and so the run
    // stops before frame 5 with 119 at 0.
    const CloseCase cases[] = {
        {"tellTheScript", 0, 0, {}, 0, false, "1"},
        {"askedNo", 0, 1, {"no"}, 0, false, "0"},
        {"askedYes", 0, 1, {"yes"}, 0, true, "0"},
        {"closes", 0, 2, {}, 0, true, "0"},
        {"secondaryWindowOnly", 1, 2, {}, 0, false, "0"},
        {"secondaryMode3", 1, 3, {}, 0, false, "0"},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        b = ScriptBuilder();
        labels.clear();
        label("SYSTEM_START");
        // A secondary window must exist before its close mode can be set; window 0 needs no
        // creation.
        if (c.window != 0)
            b.command(slotWindow, {argument(0, n(c.window)), argument(1, text("sub"), 3)});
        b.command(slotWindow, {argument(0, n(c.window)), argument(18, n(c.mode))});
        label("loop");
        // Each pass copies variable 119 into 1002[0] and the selector-2 answer into 1002[1], so
        // the values of the last pass remain.
        assign(b, at(1002, 0), Expression().variable(119));
        query(b, c.window, 2, at(1002, 1));
        increment(b, 1001);
        b.wait(1);
        b.jump(text("loop"));
        TempDir inputs;
        std::vector<std::string> extra{
            "--input", inputFile(inputs, "{\"frame\": 2, \"event\": \"close\", \"window\": " +
                                             std::to_string(c.window) + "}\n")};
        for (const auto& a : c.answers) extra.insert(extra.end(), {"--answer", a});
        auto r = run(5, extra);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.errorOutput;
        auto v = variables();
        const std::string counters = v[1001];
        // With all five frames run, 1001 starts "[5"; any other first element means the run ended
        // early.
        EXPECT_EQ(counters.substr(0, counters.find(',')) != "[5", c.ended) << counters;
        // The text between '[' and the first comma is the first element, e.g. "1" out of
        // "[1,0,...]".
        EXPECT_EQ(v[1002].substr(1, v[1002].find(',') - 1), c.closeValue) << v[1002];
        if (c.window != 0) {
            // The character after the first comma starts the selector-2 answer; it must be 0 once
            // the secondary window has closed.
            EXPECT_EQ(v[1002].substr(v[1002].find(',') + 1, 1), "0") << v[1002];  // closed
        }
    }
}

TEST_F(WindowGame, WindowOneClosedAndMadeAgain)
{
    // Window 1 is made with close mode 2 in the same command, so the close in frame 2 removes it.
    b.command(slotWindow, {argument(0, n(1)), argument(1, text("sub"), 3), argument(18, n(2))});
    label("loop");
    increment(b, 1001);
    // On the fourth pass, after that close, window 1 is made again as "again" and queried.
    b.beginIf(Expression().append(at(1001, 0)).integer(4).op('='));
    b.command(slotWindow, {argument(0, n(1)), argument(1, text("again"), 3)});
    query(b, 1, 2, at(1002, 0));
    query(b, 1, 6, at(1004, 0));
    b.endIf();
    b.wait(1);
    b.jump(text("loop"));
    TempDir inputs;
    auto r = run(6, {"--input", inputFile(inputs, "{\"frame\": 2, \"event\": \"close\", \"window\": 1}\n")});
    EXPECT_EQ(r.exitCode, 0) << r.errorOutput;
    auto v = variables();
    EXPECT_EQ(v[1002].substr(0, 3), "[1,");
    EXPECT_EQ(v[1004].substr(0, 8), "[\"again\"");
    // Two creations are logged for window 1: one at the start and one on the fourth pass.
    EXPECT_EQ(r.find({"\"event\":\"window\"", "\"id\":1,", "\"action\":\"created\""}).size(), 2u);
}

TEST_F(WindowGame, ANewGameSize)
{
    // Sets a game size of 320 by 240; selectors 10 to 13 of window 0 must then all report it,
    // instead of the 640 seen in the first test.
    b.command(slotSystem, {argument(2, n(320)), argument(3, n(240))});
    query(b, 0, 10, at(1002, 0));
    query(b, 0, 11, at(1002, 1));
    query(b, 0, 12, at(1002, 2));
    query(b, 0, 13, at(1002, 3));
    idle();
    auto r = run(2);
    EXPECT_EQ(r.exitCode, 0) << r.errorOutput;
    EXPECT_EQ(variables()[1002].substr(0, 16), "[320,240,320,240");
}

}  // namespace
}  // namespace kv
