// Control flow run by kvengine: branches, while loops, counted loops,
// leaving them, calls with parameters and return values, jumps by computed
// names, the end of the engine and the frame rate, each read back from the
// variables the game leaves.
#include "e2e/scriptgame.h"

namespace kv {
namespace {

using namespace test;
using ControlFlowTest = TypedScriptGame;

// Builds the same element as at(); the tests use it where the number addresses a system value.
Expression sys(uint16_t number, int64_t e) { return at(number, e); }
// The expression is postfix, so the copy of a is followed by v and then the '=' operator.
Expression equals(const Expression& a, int64_t v)
{
    Expression e = a;
    return e.integer(v).op('=');
}

TEST_P(ControlFlowTest, BranchesTakeEachPath)
{
    // Variable 48 counts the passes 1 to 4, so each branch is taken once, giving "abcd"; the if on
    // 0 is never entered.
    b.beginLoop(n(4));
    b.beginIf(equals(Expression().variable(48), 1));
    append(b, "a");
    b.elseIf(equals(Expression().variable(48), 2));
    append(b, "b");
    b.elseIf(equals(Expression().variable(48), 3));
    append(b, "c");
    b.otherwise();
    append(b, "d");
    b.endIf();
    b.endLoop();
    b.beginIf(n(0));
    append(b, "never");
    b.endIf();
    b.end();
    auto r = run(100);
    EXPECT_EQ(trace(), "abcd");
    // The run stops at frame 1 although 100 frames were allowed, because a script with no wait
    // reaches its end within the first frame.
    EXPECT_NE(r.events.back().find("\"frames\":1,"), std::string::npos) << r.events.back();
}

TEST_P(ControlFlowTest, WhileWithBreakAndContinue)
{
    b.beginWhile(n(1));
    // Each pass raises 1001[0] by one. Passes 1 and 3 append "x", passes 2 and 4 continue on an
    // even count, and pass 5 breaks, giving "xx!".
    assign(b, at(1001, 0), n(1), 1, 1);
    b.beginIf(equals(at(1001, 0), 5));
    b.breakWhile();
    b.endIf();
    b.beginIf(equals(Expression().append(at(1001, 0)).integer(2).op('%'), 0));
    b.continueWhile();
    b.endIf();
    append(b, "x");
    b.endWhile();
    append(b, "!");
    b.end();
    run(10);
    EXPECT_EQ(trace(), "xx!");
    EXPECT_EQ(variables()[1001], "[5,0,0,0]");
}

TEST_P(ControlFlowTest, CountedLoops)
{
    // Results in 1001: 3 runs three times, 0 never runs, −1 keeps running until its break at 4,
    // and −5 runs once.
    for (int64_t count : {3, 0, -1, -5}) {
        b.beginLoop(n(count));
        // Maps each count to its own slot: 3 to 0, 0 to 1, −1 to 2, −5 to 3.
        size_t k = count == 3 ? 0 : count == 0 ? 1 : count == -1 ? 2 : 3;
        assign(b, at(1001, static_cast<int64_t>(k)), n(1), 1, 1);
        if (count == -1) {
            b.beginIf(equals(at(1001, 2), 4));
            b.breakLoop();
            b.endIf();
        }
        b.endLoop();
    }
    // Iterations as system value 48, and the next pass.
    b.beginLoop(n(5));
    // The continue on pass 2 skips only that pass's addition.
    b.beginIf(equals(Expression().variable(48), 2));
    b.continueLoop();
    b.endIf();
    assign(b, at(1002, 0), Expression().variable(48), 1, 1);
    b.endLoop();
    b.end();
    run(10);
    EXPECT_EQ(variables()[1001], "[3,0,4,1]");
    EXPECT_EQ(variables()[1002].substr(0, 4), "[13,");  // 1 + 3 + 4 + 5
}

TEST_P(ControlFlowTest, LeavingTwoLoopsAndTwoBlocksAtOnce)
{
    b.beginLoop(n(5));
    b.beginLoop(n(5));
    assign(b, at(1001, 0), n(1), 1, 1);
    b.beginIf(equals(at(1001, 0), 3));
    // Argument 2 leaves both loops once the inner counter reaches 3, so the outer addition to
    // 1001[1] never runs.
    b.command(56, {argument(0, n(2))});
    b.endIf();
    b.endLoop();
    assign(b, at(1001, 1), n(1), 1, 1);  // skipped by leaving both loops
    b.endLoop();
    b.beginWhile(n(1));
    b.beginWhile(n(1));
    assign(b, at(1001, 2), n(1), 1, 1);
    b.beginIf(equals(at(1001, 2), 2));
    // This leaves the two whiles when the counter reaches 2, so the trace holds only "out" after
    // them.
    b.command(46, {argument(0, n(3))});
    b.endIf();
    b.endWhile();
    b.endWhile();
    append(b, "out");
    b.end();
    run(10);
    EXPECT_EQ(variables()[1001], "[3,0,2,0]");
    EXPECT_EQ(trace(), "out");
}

TEST_P(ControlFlowTest, SixtyThreeCallsAndNoMore)
{
    // "deeper" calls itself with no return; the counter stops at 63, and a single 101600 error is
    // logged.
    b.call(text("deeper"));
    b.end();
    label("deeper");
    assign(b, at(1001, 0), n(1), 1, 1);
    b.call(text("deeper"));
    auto r = run(10);
    EXPECT_EQ(variables()[1001], "[63,0,0,0]");
    EXPECT_EQ(r.find({"\"event\":\"error\",\"number\":101600"}).size(), 1u);
}

TEST_P(ControlFlowTest, ParametersAndReturnValues)
{
    b.call(text("sub"), {n(5), n(6)}, {Expression().real(1.5)}, {text("hi")});
    assign(b, at(1002, 6), sys(60, 1));
    assign(b, at(1003, 1), sys(61, 1), 2);
    assign(b, at(1004, 1), sys(62, 1), 3);
    assign(b, at(1002, 7), sys(64, 1));
    assign(b, at(1002, 8), sys(65, 2));
    assign(b, at(1002, 9), sys(63, 1));
    b.call(text("quiet"));
    assign(b, at(1002, 10), sys(64, 1));  // a return without values leaves none
    b.end();
    label("sub");
    // In the sub, elements of 53, 54 and 55 read the integer, real and text parameters (5 and 6,
    // 1.5, "hi"); after the return, 60, 61 and 62 read the returned 100, 2.5 and "ret".
    assign(b, at(1002, 0), sys(53, 1));
    assign(b, at(1002, 1), sys(53, 2));
    assign(b, at(1002, 2), sys(57, 2));
    assign(b, at(1002, 3), sys(57, 3));
    assign(b, at(1003, 0), sys(54, 1), 2);
    assign(b, at(1004, 0), sys(55, 1), 3);
    assign(b, at(1002, 4), sys(56, 1));
    // The parameter 5 plus 10 reads back as 15 at index 5.
    assign(b, sys(53, 1), n(10), 1, 1);  // parameters are writable
    assign(b, at(1002, 5), sys(53, 1));
    b.ret({n(100)}, {Expression().real(2.5)}, {text("ret")});
    label("quiet");
    b.ret();
    run(10);
    auto v = variables();
    EXPECT_EQ(v[1002], "[5,6,1,0,1,15,100,1,0,1,0,0,0,0,0,0,0,0,0,0]");
    EXPECT_EQ(v[1003], "[1.5,2.5,0,0]");
    EXPECT_EQ(v[1004], "[\"hi\",\"ret\",\"\",\"\"]");
}

TEST_P(ControlFlowTest, CallsReachEveryLabelResolvedAtLoad)
{
    // Twenty subroutines: their labels take the indices around SYSTEM_START's
    // in the label table, 0 among them, and a constant call label carries its
    // index in the entry's kind byte once loaded.
    const std::string letters = "abcdefghijklmnopqrst";
    for (char c : letters) b.call(text(std::string("sub_") + c));
    b.end();
    for (char c : letters) {
        label(std::string("sub_") + c);
        append(b, std::string(1, c));
        b.ret();
    }
    auto r = run(10);
    EXPECT_TRUE(r.find({"\"event\":\"error\""}).empty()) << r.find({"\"event\":\"error\""})[0];
    EXPECT_EQ(trace(), letters);
}

TEST_P(ControlFlowTest, AnUnknownCallLabelIsTheOnlyError)
{
    // The call to a label no script defines logs exactly one 108180 error that names it.
    b.call(text("missing"));
    auto r = run(10);
    auto errors = r.find({"\"event\":\"error\""});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("108180"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("missing"), std::string::npos) << errors[0];
}

TEST_P(ControlFlowTest, CallTextsUseIntegerArithmeticAndReturnTextsTheirOwnKind)
{
    // 7 / 2 as text, written with kind 4 (floating arithmetic): the call
    // reads its texts with kind 3, the return by each entry's kind.
    Expression half = Expression().integer(7).integer(2).op('/').op('s');
    b.command(43, {argument(0, text("sub"), 3), argument(33, half, 4)}, tools::callWord(0, 0, 1));
    assign(b, at(1004, 1), sys(62, 1), 3);
    b.end();
    label("sub");
    assign(b, at(1004, 0), sys(55, 1), 3);
    b.command(79, {argument(32, half, 4)}, tools::callWord(0, 0, 1));
    run(10);
    // The call reads 7 / 2 as the integer text "3", and the return, by its kind 4, yields
    // "3.500000".
    EXPECT_EQ(variables()[1004], "[\"3\",\"3.500000\",\"\",\"\"]");
}

TEST_P(ControlFlowTest, CallsAcrossScriptsAndReturnsFromInsideBlocks)
{
    // The ret inside the if and the loop of the other script returns straight to the caller: "far"
    // appears twice and the counter after the call reaches 2.
    b.beginLoop(n(2));
    b.call(text("far"));
    assign(b, at(1001, 0), n(1), 1, 1);
    b.endLoop();
    append(b, "back");
    b.end();
    otherLabel("far");
    append(other, "far");
    other.beginIf(n(1));
    other.beginLoop(n(3));
    other.ret();
    other.endLoop();
    other.endIf();
    run(10);
    EXPECT_EQ(trace(), "farfarback");
    EXPECT_EQ(variables()[1001], "[2,0,0,0]");
}

TEST_P(ControlFlowTest, ReturnAtDepthZero)
{
    // The task runs in the frames SYSTEM waits; SYSTEM's return at depth zero is one 101300 error,
    // while the task's return ends it before "never".
    createTask(b, {"t", "t", 10});
    b.wait(1);
    b.wait(1);
    b.ret();  // SYSTEM: an error
    label("t");
    append(b, "t");
    b.ret();  // another task: it ends
    append(b, "never");
    auto r = run(10);
    EXPECT_EQ(trace(), "t");
    EXPECT_EQ(r.find({"\"event\":\"error\",\"number\":101300"}).size(), 1u);
}

TEST_P(ControlFlowTest, JumpsByNameAndTheLabelTest)
{
    assign(b, at(1004, 2), Expression().text("tar").text("get").op('+'), 3);
    // Command 52 stores 1 into 1002[0] for the existing "target" and 0 into 1002[1] for "nowhere".
    b.command(52, {argument(0, text("target"), 3), argument(1, at(1002, 0)), argument(2, n(1))});
    b.command(52, {argument(0, text("nowhere"), 3), argument(1, at(1002, 1)), argument(2, n(1))});
    assign(b, at(1002, 1), n(5), 1, 1);  // 0 + 5: the test stored 0
    // The jump goes by the text built from "tar" and "get", so "skipped" is passed over.
    b.jump(at(1004, 2));
    append(b, "skipped");
    label("target");
    append(b, "T");
    // Jumping to a missing name logs one 108180 error naming it.
    b.jump(text("nowhere"));
    auto r = run(10);
    EXPECT_EQ(trace(), "T");
    EXPECT_EQ(variables()[1002].substr(0, 5), "[1,5,");
    EXPECT_EQ(r.find({"\"event\":\"error\",\"number\":108180", "nowhere"}).size(), 1u);
}

TEST_P(ControlFlowTest, FibonacciAndTheEnd)
{
    // With 1002[0] at 0 and 1002[1] at 1, pass i fills index i + 1; pass 18 fills the last index,
    // 19, with 4181 after 2584.
    assign(b, at(1002, 1), n(1));
    b.beginLoop(n(18));
    // fib[i + 1] = fib[i] + fib[i - 1], i the iteration
    Expression i = Expression().variable(48);
    Expression next = Expression().append(i).integer(1).op('+');
    Expression previous = Expression().append(i).integer(1).op('-');
    assign(b, Expression().element(1002, {next}),
           Expression().element(1002, {i}).element(1002, {previous}).op('+'));
    b.endLoop();
    b.end();
    auto r = run(100);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.find({"\"event\":\"error\""}).empty());
    EXPECT_NE(variables()[1002].find(",2584,4181]"), std::string::npos) << variables()[1002];
    EXPECT_TRUE(r.find({"\"event\":\"process\""}).empty());
}

TEST_P(ControlFlowTest, MessageTextReadBackThroughSystemValues)
{
    // The writer ends a two-line message and yields; a task after it reads
    // the text and its kinds; when the writer runs again the text is cleared.
    createTask(b, {"reader", "reader", 10});
    b.wait(1);
    b.messageText(sjis("一行目"));
    b.messageValue(n(12), 1);
    b.messageText("\n" + sjis("二行"));
    b.messageValue(text("x\t"), 3);
    b.messageEnd(7, 3);
    assign(b, at(1004, 2), Expression().variable(122), 3);
    b.wait(100);
    label("reader");
    assign(b, at(1004, 0), Expression().variable(122), 3);
    assign(b, at(1004, 1), Expression().variable(123), 3);
    b.wait(100);
    auto r = run(5);
    EXPECT_TRUE(r.find({"\"event\":\"error\""}).empty()) << r.find({"\"event\":\"error\""})[0];
    // The second text has one letter per character of the 10-character message, plus a closing E.
    EXPECT_EQ(variables()[1004], "[\"一行目12\\n二行x \",\"2221112211E\",\"\",\"\"]");
}

TEST_P(ControlFlowTest, FrameRateSetsThePace)
{
    // At 10 frames a second, the ten-frame wait should take about 1000 ms on the clock.
    b.command(28, {argument(0, n(10))});
    assign(b, at(1002, 0), sys(1, 0));
    b.wait(10);
    assign(b, at(1002, 1), sys(1, 0), 1);
    b.command(28, {argument(0, n(0))});  // refused: the rate stays
    b.end();
    auto r = run(100);
    std::string v = variables()[1002];
    // substr(1) skips the bracket, and stol stops at the comma; the second number starts after it.
    long first = std::stol(v.substr(1)), second = std::stol(v.substr(v.find(',') + 1));
    EXPECT_GE(second - first, 950);
    EXPECT_LE(second - first, 1100);
    EXPECT_EQ(r.find({"\"event\":\"error\",\"number\":101010"}).size(), 1u);
}

// Every test runs once for each text typing from textTypings(), named by textTypingName.
INSTANTIATE_TEST_SUITE_P(Tables, ControlFlowTest, textTypings(), textTypingName);

}  // namespace
}  // namespace kv
