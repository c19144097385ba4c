// The utility commands on hand-built commands: mathematical functions and
// random numbers, the integer formula, the variable utility and information
// commands, engine and task information, text files into arrays, and the
// slot table itself.
#include "core/hash.h"
#include "vm/commandtest.h"
#include "vm/tasks.h"
#include "vm/utility.h"

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

namespace kv {
namespace {

using tools::Expression;

// Shorthands for an integer constant, one element of a variable, and a text constant as command
// arguments.
Expression n(int64_t v) { return Expression().integer(v); }
Expression at(uint16_t v, int64_t i) { return Expression().element(v, {n(i)}); }
Expression text(const std::string& s) { return Expression().text(s); }

// 1000 integer [10], 1001 floating [4], 1002 text [4], 1003 integer 2 × 2.
struct UtilityTest : test::CommandTest {
    void SetUp() override
    {
        CommandTest::SetUp();
        // Sets the dimension count and sizes before storage is created, since creation sizes the
        // storage from them.
        auto shape = [&](uint32_t v, std::initializer_list<int32_t> dims) {
            VariableRecord& r = *variableAt(v);
            r.dimensionCount = static_cast<uint8_t>(dims.size());
            std::copy(dims.begin(), dims.end(), r.dimensions.begin());
        };
        shape(1000, {10});
        ASSERT_EQ(createIntegerStorage(1000, 0), 0);
        shape(1001, {4});
        ASSERT_EQ(createFloatStorage(1001, 0), 0);
        shape(1002, {4});
        ASSERT_EQ(createTextStorage(1002, ""), 0);
        shape(1003, {2, 2});
        ASSERT_EQ(createIntegerStorage(1003, 0), 0);
    }
    VariableRecord& var(uint32_t v) { return *variableAt(v); }
};

// A formula that parses nothing gives 0, an unknown name such as x counts as 0, and an unclosed
// parenthesis is read as closed, so "7-(2*3" gives 1.
TEST(IntegerFormula, Table)
{
    const std::pair<const char*, int64_t> cases[] = {
        {"", 0},           {"2*x", 0},          {"7-(2*3", 1},     {"1+2*3", 7},     {"-5+2", -3},
        {"10/0", 10},      {"-7%2", -1},        {"7/2", 3},        {" 4 \t* 5\n+1", 20}, {"(1+2)*(3+4)", 21},
        {"+8", 8},         {"3-", 3},           {"((((2))))", 2},
        {"99999999999999999999", INT64_MAX},  // a number past 64 bits saturates
    };
    // Division by zero leaves the left operand (10/0 gives 10), % follows the sign of the dividend
    // (-7%2 gives -1), whitespace of any kind is skipped, and a trailing operator is ignored.
    for (auto [formula, value] : cases) EXPECT_EQ(integerFormula(formula), value) << formula;
    // 5000 open parentheses exceed the nesting the formula accepts, and the whole formula gives 0.
    EXPECT_EQ(integerFormula(std::string(5000, '(') + "1"), 0);  // too deep: nothing
}

// Command 60 writes into argument 0 the result of the function whose selector argument is set to
// 1, taking x from argument 1 and y from argument 2; for example selector 19 with 2 and 10 gives
// 1024, and selector 18 with 1000 gives 3.
TEST_F(UtilityTest, MathematicalFunctions)
{
    struct Case {
        uint8_t selector;
        double x, y, expected;
    };
    const Case cases[] = {
        {4, 0.5, 0, std::sin(0.5)},   {7, 0.5, 0, std::cos(0.5)},   {10, 0.5, 0, std::tan(0.5)},
        {5, 0.5, 0, std::asin(0.5)},  {8, 0.5, 0, std::acos(0.5)},  {6, 0.5, 0, std::sinh(0.5)},
        {9, 0.5, 0, std::cosh(0.5)},  {13, 0.5, 0, std::tanh(0.5)}, {11, 2.0, 0, std::log(2.0)},
        {12, 1.0, -1.0, std::atan2(1.0, -1.0)}, {14, 2.25, 0, 2.25}, {16, 1.0, 0, std::exp(1.0)},
        {17, 1.0, 0, std::atan(1.0)}, {18, 1000.0, 0, 3.0},         {19, 2.0, 10.0, 1024.0},
        {15, -2.5, 0, 2.0},  // kind 1: integer arithmetic, so -2.5 reads as -2
    };
    for (const Case& c : cases) {
        command(60);
        argument(0, at(1001, 0));
        // The third value is the argument's kind: 1 integer, 2 floating, 3 text; selector 15 gets
        // x as an integer.
        argument(1, Expression().real(c.x), c.selector == 15 ? 1 : 2);
        argument(2, Expression().real(c.y), 2);
        argument(c.selector, n(1));
        ASSERT_EQ(run(), 0) << int(c.selector);
        // Compared within 1e-12, so the library functions need not match to the last bit.
        EXPECT_NEAR(var(1001).floats[0], c.expected, 1e-12) << int(c.selector);
    }
    // Integer results: the CRC of a text and the integer formula.
    command(60);
    argument(0, at(1000, 0));
    argument(3, text("123456789"), 3);
    argument(21, n(1));
    ASSERT_EQ(run(), 0);
    // 0xCBF43926 is the standard CRC-32 check value for the text "123456789".
    EXPECT_EQ(var(1000).integers[0], 0xCBF43926);
    command(60);
    argument(0, at(1000, 1));
    argument(3, text("7-(2*3"), 3);
    argument(22, n(1));
    ASSERT_EQ(run(), 0);
    // The same formula as in the table gives the same 1 through the command.
    EXPECT_EQ(var(1000).integers[1], 1);
}

TEST_F(UtilityTest, RandomNumbers)
{
    // Selector 20 of command 60 draws an integer from low in argument 2 to high in argument 1,
    // inclusive, into 1000[0].
    auto draw = [&](int64_t low, int64_t high) {
        command(60);
        argument(0, at(1000, 0));
        argument(1, n(high));
        argument(2, n(low));
        argument(20, n(1));
        EXPECT_EQ(run(), 0);
        return var(1000).integers[0];
    };
    // The same seed, the same numbers.
    t.engine.core.random.seed(12345);
    std::vector<int64_t> first;
    for (int i = 0; i < 20; ++i) first.push_back(draw(1, 6));
    // Reseeding with the same value must repeat all 20 draws in order.
    t.engine.core.random.seed(12345);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(draw(1, 6), first[static_cast<size_t>(i)]);

    // Uniform over 1-10: chi-square with 9 degrees of freedom under 27.88
    // (p = 0.001) over 10,000 draws.
    std::array<int, 10> counts{};
    for (int i = 0; i < 10000; ++i) {
        int64_t v = draw(1, 10);
        ASSERT_GE(v, 1);
        ASSERT_LE(v, 10);
        ++counts[static_cast<size_t>(v - 1)];
    }
    double chi = 0;
    // Each of the 10 values is expected 1000 times in 10,000 draws.
    for (int c : counts) chi += (c - 1000.0) * (c - 1000.0) / 1000.0;
    EXPECT_LT(chi, 27.88);

    // The full 64-bit range and ranges wider than 32 bits work.
    std::set<int64_t> seen;
    // The range from INT64_MIN to INT64_MAX is 2^64 values wide, which does not fit an int64_t;
    // more than 45 distinct values from 50 draws shows the draws still spread over it.
    for (int i = 0; i < 50; ++i) seen.insert(draw(INT64_MIN, INT64_MAX));
    EXPECT_GT(seen.size(), 45u);
    int64_t wide = draw(0, int64_t{1} << 40);
    EXPECT_GE(wide, 0);
    // None of the draws, including the widest ranges, may record an error.
    EXPECT_TRUE(t.engine.diagnostics.errors.empty());
}

// Command 102 works on the text in 1002[0] and writes into element 1 of the destination; argument
// 6 converts between types, 3 takes a substring and 2 cuts one out, each with start 4 and count 5.
TEST_F(UtilityTest, ConversionsAndSubstrings)
{
    struct Case {
        const char* name;
        std::string source;  // into text 1002[0]
        std::vector<std::pair<uint8_t, int64_t>> args;
        uint16_t destination;  // 1000 integer, 1001 floating, 1002 text (element 1)
        std::string expected;  // the destination as text, or the error number
        int error = 0;
    };
    const Case cases[] = {
        {"hex", "0x1F", {{6, 1}}, 1000, "31"},
        {"decimal", "-42", {{6, 1}}, 1000, "-42"},
        {"floating", "-2.5", {{6, 1}}, 1001, "-2.5"},
        {"double byte ends", "12" + sjis("あ"), {{6, 1}}, 1000, "12"},
        {"bad character", "12a", {{6, 1}}, 1000, "", 108210},
        {"same type", "x", {{6, 1}}, 1002, "", 108200},
        {"substring", "abc", {{3, 1}, {4, 2}, {5, 1}}, 1002, "b"},
        {"substring from 0", "abc", {{3, 1}, {4, 0}, {5, 2}}, 1002, "ab"},
        {"substring of a pair", sjis("あいう"), {{3, 1}, {4, 2}, {5, 1}}, 1002, sjis("い")},
        {"start past the end", "abc", {{3, 1}, {4, 4}, {5, 1}}, 1002, "", 120010},
        {"too few characters", "abc", {{3, 1}, {4, 2}, {5, 3}}, 1002, "", 120020},
        {"cut out", "abcdef", {{2, 1}, {4, 2}, {5, 2}}, 1002, "adef"},
        {"cut past the end", "abc", {{2, 1}, {4, 9}, {5, 1}}, 1002, "", 120110},
        {"full width", "Ab1 " + std::string("\xB6\xDE\xCA\xDF\xB1"), {{11, 1}}, 1002, sjis("Ａｂ１　ガパア")},
        {"half width", sjis("Ａｂ１　ガパア、"), {{12, 1}}, 1002, "Ab1 \xB6\xDE\xCA\xDF\xB1\xA4"},
        {"upper ascii", "ab" + sjis("ａβ"), {{7, 1}}, 1002, "AB" + sjis("ａβ")},
        {"upper wide", "ab" + sjis("ａβб"), {{8, 1}}, 1002, "AB" + sjis("ＡΒБ")},
        {"lower wide", "AB" + sjis("ＡΒБ"), {{10, 1}}, 1002, "ab" + sjis("ａβб")},
    };
    for (const Case& c : cases) {
        var(1002).texts[0] = c.source;
        command(102);
        argument(0, at(1002, 0));
        argument(1, at(c.destination, 1));
        for (auto [number, value] : c.args) argument(number, n(value));
        int32_t result = run();
        if (c.error) {
            EXPECT_EQ(result, -1) << c.name;
            EXPECT_EQ(lastError(), c.error) << c.name;
            continue;
        }
        ASSERT_EQ(result, 0) << c.name;
        // Renders whichever destination was used as text, so every case compares one expected
        // string.
        std::string got = c.destination == 1000   ? std::to_string(var(1000).integers[1])
                          : c.destination == 1001 ? (std::ostringstream() << var(1001).floats[1]).str()
                                                  : var(1002).texts[1];
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // Numbers to texts; without a destination the result replaces the source.
    var(1000).integers[2] = -7;
    command(102);
    argument(0, at(1000, 2));
    argument(1, at(1002, 2));
    argument(6, n(1));
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(var(1002).texts[2], "-7");
    // With no destination argument, the substring of "hello" from 2 for 3 characters replaces the
    // source itself.
    var(1002).texts[3] = "hello";
    command(102);
    argument(0, at(1002, 3));
    argument(3, n(1));
    argument(4, n(2));
    argument(5, n(3));
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(var(1002).texts[3], "ell");
}

TEST_F(UtilityTest, ArrayResizeInsertDelete)
{
    ASSERT_EQ(resizeArray(1000, 5), 0);
    var(1000).integers = {1, 2, 3, 4, 5};
    // Runs command 102 on element 0 of v with one integer argument; op is passed as the argument's
    // fourth value.
    auto utility = [&](uint16_t v, uint8_t number, int64_t value, uint8_t op = 0) {
        command(102);
        argument(0, at(v, 0));
        argument(number, n(value), 1, op);
        return run();
    };
    // Selector 13 with op 1 adds 3 elements to the 5, filling them with 0; without op it sets the
    // size outright.
    ASSERT_EQ(utility(1000, 13, 3, 1), 0);
    EXPECT_EQ(var(1000).integers, (std::vector<int64_t>{1, 2, 3, 4, 5, 0, 0, 0}));
    ASSERT_EQ(utility(1000, 13, 3), 0);
    // Selector 14 inserts a 0 at the given element and keeps the size, so {1, 2, 3} becomes {0, 1,
    // 2}.
    ASSERT_EQ(utility(1000, 14, 0), 0);
    EXPECT_EQ(var(1000).integers, (std::vector<int64_t>{0, 1, 2}));
    // Selector 15 deletes the given element and adds a 0 at the end, so the size stays 3.
    ASSERT_EQ(utility(1000, 15, 0), 0);
    EXPECT_EQ(var(1000).integers, (std::vector<int64_t>{1, 2, 0}));
    ASSERT_EQ(utility(1000, 14, 7), 0);  // outside: nothing
    EXPECT_EQ(var(1000).integers, (std::vector<int64_t>{1, 2, 0}));
    // With op 2 the size would drop from 3 by 3 to 0 elements, which is refused.
    EXPECT_EQ(utility(1000, 13, 3, 2), -1);  // 0 elements
    EXPECT_EQ(utility(1000, 13, 4000001), -1);
    EXPECT_EQ(lastError(), 101100);
    // Resizing, inserting and deleting work only on one-dimensional arrays.
    EXPECT_EQ(utility(1003, 14, 0), -1);  // two dimensions
    EXPECT_EQ(t.engine.diagnostics.messages.size(), 2u);
}

TEST_F(UtilityTest, VariableInformation)
{
    // The texts are set so that element 1 is the smallest, "a" is smaller than "b", and element 0
    // begins with a double-byte character.
    var(1002).texts = {sjis("あa"), "", "b", "a"};
    var(1000).integers[4] = 9;
    var(1001).floats[2] = NAN;
    struct Case {
        const char* name;
        uint16_t source;
        int64_t element;
        std::vector<std::pair<uint8_t, Expression>> args;
        int64_t expected;
        int error = 0;
    };
    // Command 103 writes the selected fact about argument 0 into 1000[9]; search takes its value
    // from argument 17, 18 or 19 and its start from 20, returning -1 when nothing is found.
    const Case cases[] = {
        {"type", 1001, 0, {{2, n(1)}}, 2},
        {"width of a pair", 1002, 0, {{3, n(1)}}, 2},
        {"width of nothing", 1002, 1, {{3, n(1)}}, 0, 101450},
        {"dimensions", 1003, 0, {{4, n(1)}}, 2},
        {"size 2", 1003, 0, {{6, n(1)}}, 2},
        {"characters", 1002, 0, {{13, n(1)}}, 2},
        {"characters of a number", 1000, 0, {{13, n(1)}}, 0, 108220},
        {"search integer", 1000, 0, {{14, n(1)}, {17, n(9)}}, 4},
        {"search from past it", 1000, 0, {{14, n(1)}, {17, n(9)}, {20, n(5)}}, -1},
        {"search not a number", 1001, 0, {{14, n(1)}, {18, n(0)}}, 0},
        {"search text", 1002, 0, {{14, n(1)}, {19, text("b")}}, 2},
        {"smallest text", 1002, 0, {{15, n(1)}}, 1},
        {"smallest from 2", 1002, 0, {{15, n(1)}, {20, n(2)}}, 3},
        {"code of a pair", 1002, 0, {{16, n(1)}}, 0x82A0},
        {"code of a byte", 1002, 3, {{16, n(1)}}, 'a'},
    };
    for (const Case& c : cases) {
        // The result is reset before each case, so a command that wrote nothing cannot pass on the
        // last case's value.
        var(1000).integers[9] = 12345;
        command(103);
        argument(0, at(c.source, c.element));
        argument(1, at(1000, 9));
        // The text to search for, argument 19, is passed with the text kind; all other arguments
        // are integers.
        for (const auto& [number, e] : c.args) argument(number, e, number == 19 ? 3 : 1);
        int32_t result = run();
        if (c.error) {
            EXPECT_EQ(result, -1) << c.name;
            EXPECT_EQ(lastError(), c.error) << c.name;
            continue;
        }
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_EQ(var(1000).integers[9], c.expected) << c.name;
    }
}

TEST_F(UtilityTest, EngineAndTaskInformation)
{
    ScriptFiles& f = t.engine.script.files;
    f.names = {"main.kvs", "sub.kvs"};
    f.values = {5, 7};
    // Command 94 writes into argument 5 the fact chosen by the selector for the script file number
    // in argument 4; numbers count from 1.
    auto info = [&](uint8_t selector, uint16_t result, int64_t number) {
        command(94);
        argument(selector, n(1));
        argument(4, n(number));
        argument(5, at(result, 0));
        return run();
    };
    // Selector 1 gives the number of script files, 2 the value of the numbered file, and 0 its
    // name; file 3 does not exist and gives an empty name.
    ASSERT_EQ(info(1, 1000, 0), 0);
    EXPECT_EQ(var(1000).integers[0], 2);
    ASSERT_EQ(info(2, 1000, 2), 0);
    EXPECT_EQ(var(1000).integers[0], 7);
    ASSERT_EQ(info(0, 1002, 1), 0);
    EXPECT_EQ(var(1002).texts[0], "main.kvs");
    ASSERT_EQ(info(0, 1002, 3), 0);
    EXPECT_EQ(var(1002).texts[0], "");

    ASSERT_EQ(createDefaultTrees(), 0);
    // Attaches a task record to the SYSTEM node and makes it the current task, so command 97 reads
    // this record when no path is given.
    TreeNode* system = findNode(t.engine.trees.tasks.root.get(), "SYSTEM", FindMode::Leaf);
    auto record = std::make_shared<TaskRecord>();
    record->runFlagB = 3;
    record->blockDepth = 2;
    record->textWaitPosition = 77;
    system->payload = record;
    t.engine.vm.scheduler.currentTask = record.get();
    t.engine.vm.scheduler.currentTaskNode = system;
    auto query = [&](uint8_t selector, uint16_t result, const char* path = nullptr) {
        command(97);
        if (path) argument(0, text(path), 3);
        argument(1, at(result, 1));
        argument(selector, n(1));
        return run();
    };
    // Several expected numbers mirror the record's fields: selector 4 gives runFlagB 3, 12 gives
    // textWaitPosition 77, and 16 gives blockDepth 2.
    const std::pair<uint8_t, int64_t> numbers[] = {{2, 1}, {3, 1}, {4, 3}, {5, 100}, {12, 77}, {16, 2}, {17, 0}};
    for (auto [selector, expected] : numbers) {
        ASSERT_EQ(query(selector, 1000), 0);
        EXPECT_EQ(var(1000).integers[1], expected) << int(selector);
    }
    var(1000).integers[1] = 5;
    // A path that names no task clears the result to 0 rather than leaving the 5 written before.
    ASSERT_EQ(query(2, 1000, "nobody"), 0);
    EXPECT_EQ(var(1000).integers[1], 0);  // no such task: the result is cleared
    // Selector 19 writes the task's encoded state, which begins with the same letters as a saved
    // task state.
    ASSERT_EQ(query(19, 1002), 0);
    EXPECT_EQ(var(1002).texts[1].substr(0, 16), "abacadaeafagahai");
    ASSERT_EQ(query(19, 1000), 0);  // a state goes only into a text
    EXPECT_EQ(var(1000).integers[1], 0);
}

TEST_F(UtilityTest, TextFileLinesIntoAnArray)
{
    // Writes a two-line file, lines ended by CRLF and the last with no line end.
    std::filesystem::create_directories(t.folder.path() / "data");
    std::ofstream(t.folder.path() / "data" / "lines.txt", std::ios::binary) << "a\r\nb";
    VariableRecord& ten = var(1002);
    ten.dimensions[0] = 10;
    ASSERT_EQ(createTextStorage(1002, "x"), 0);
    command(98);
    // The path is given in a different letter case from the file on disk and still finds it.
    argument(0, text("DATA/Lines.txt"), 3);
    argument(1, at(1002, 0));
    ASSERT_EQ(run(), 0);
    // Elements 0 and 1 take the lines, elements 2 and 3 are emptied, and element 4 keeps the "x"
    // fill.
    EXPECT_EQ(std::vector<std::string>(ten.texts.begin(), ten.texts.begin() + 5),
              (std::vector<std::string>{"a\r", "b\r", "", "", "x"}));
    // A one-element array takes only the first line, and the run ends without an error.
    ten.dimensions[0] = 1;
    ASSERT_EQ(createTextStorage(1002, "x"), 0);
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(ten.texts, (std::vector<std::string>{"a\r"}));
    command(98);
    argument(0, text("missing.txt"), 3);
    argument(1, at(1002, 0));
    EXPECT_EQ(run(), -1);
    // A missing file makes the command fail with 104060.
    EXPECT_EQ(lastError(), 104060);
}

TEST_F(UtilityTest, DepthPlacement)
{
    VariableRecord& a = var(1004);
    a.dimensionCount = 1, a.dimensions[0] = 8;
    ASSERT_EQ(createIntegerStorage(1004, 0), 0);
    VariableRecord& b = var(1005);
    b.dimensionCount = 1, b.dimensions[0] = 35;
    ASSERT_EQ(createFloatStorage(1005, 0), 0);
    // Command 61 reads its settings from 1004 and writes the placement into elements 31 to 34 of
    // 1005, as x, y and the two sizes.
    auto place = [&] {
        command(61);
        argument(0, at(1004, 0));
        argument(1, at(1005, 0));
        EXPECT_EQ(run(), 0);
        return std::vector<double>(b.floats.begin() + 31, b.floats.end());
    };
    // A fixed placement: position less the anchor's share, the given size.
    a.integers[7] = 1;
    b.floats[13] = 100, b.floats[14] = 50, b.floats[16] = 50, b.floats[17] = 200, b.floats[18] = 10, b.floats[19] = 4;
    // The sizes 50 and 200 pass through from elements 16 and 17 unchanged.
    EXPECT_EQ(place(), (std::vector<double>{95, 42, 50, 200}));
    // A depth 100 units nearer doubles the scale of what follows it.
    a.integers = {0, 1, 2, 0, 0, 10, 20, 0};
    b.floats.assign(35, 0.0);
    b.floats[16] = b.floats[17] = 100;
    b.floats[5] = 100;  // Z
    b.floats[13] = 3, b.floats[14] = 4, b.floats[20] = b.floats[21] = 100;
    // S1 = S2 = 2; x = 10 × 0.5 + (3 × 1 − 0) × 2, y = 20 × 0.5 + 4 × 2.
    EXPECT_EQ(place(), (std::vector<double>{11, 18, 200, 200}));
}

TEST_F(UtilityTest, InputSwitchesAndTheCursor)
{
    // Command 49 takes the keyboard switch from argument 0 and the mouse switch from argument 2.
    auto switches = [&](int64_t keyboard, int64_t mouse) {
        command(49);
        argument(0, n(keyboard));
        argument(2, n(mouse));
        EXPECT_EQ(run(), 0);
    };
    // Only the low byte of each switch counts, so 0x100 switches the keyboard off.
    switches(0x100, 0);  // the low byte
    EXPECT_EQ(t.engine.input.switches.keyboard, 0);
    EXPECT_FALSE(platform::headlessCursorShown(*t.engine.platform));
    switches(1, 2);  // any value but 0 switches the mouse on, and the cursor with it
    EXPECT_TRUE(platform::headlessCursorShown(*t.engine.platform));
    // 0x200 has a low byte of 0, so it switches the mouse and the cursor off.
    switches(1, 0x200);
    EXPECT_FALSE(platform::headlessCursorShown(*t.engine.platform));
    switches(1, 1);
    EXPECT_TRUE(platform::headlessCursorShown(*t.engine.platform));
}

TEST_F(UtilityTest, EverySlotHasItsHandler)
{
    const CommandSlots& slots = t.engine.script.slots;
    // These slots are bound to the handler that does nothing at all.
    for (uint8_t s : {0, 9, 77, 80, 82, 83, 84, 51}) EXPECT_EQ(slots[s], doNothingHandler) << int(s);
    for (uint8_t s : {15, 66, 67, 68, 76, 88, 99, 101}) EXPECT_EQ(slots[s], argumentsOnlyHandler) << int(s);
    // No slot in the table may be null, so any command code can be dispatched.
    for (size_t s = 0; s < slots.size(); ++s) EXPECT_NE(slots[s], nullptr) << s;
    // An argument-only slot checks its arguments and does nothing else.
    t.engine.script.commands.commands[15].arguments = {{"flag", ValueNumber, 3}};
    command(15);
    argument(0, n(1));
    EXPECT_EQ(run(), 0);
    // The second run reuses command 15 with argument 0 replaced, and 2 fails the check with
    // 101000.
    argument(0, n(2));
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(lastError(), 101000);
    // Code 16 is unassigned: 900050.
    command(16);
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(lastError(), 900050);
}

}  // namespace
}  // namespace kv
