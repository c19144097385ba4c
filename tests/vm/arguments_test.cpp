// Argument fetch and checks, the operator helpers, and the declaration and
// assignment commands run through their handlers on a hand-built command.
#include "vm/commandtest.h"
#include "errortexts.h"
#include "expression.h"
#include "scriptdata.h"
#include "vm/arguments.h"
#include "vm/variablecommands.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

using tools::Expression;

Expression E() { return Expression(); }
Expression n(int64_t v) { return Expression().integer(v); }

// run builds a command whose argument 0 is the target, written with kind 1 and the given operator,
// and whose argument 1 is the value with its kind. It then calls the handler directly. assign uses
// slot 53 with assignHandler.
struct ArgumentsTest : test::CommandTest {
    // A declaration or assignment: the target, then the value.
    int32_t run(int32_t (*handler)(), uint8_t code, const Expression& target, const Expression& value, uint8_t kind = 1,
                uint8_t op = 0)
    {
        command(code);
        argument(0, target, 1, op);
        argument(1, value, kind);
        return handler();
    }
    int32_t assign(const Expression& target, const Expression& value, uint8_t kind = 1, uint8_t op = 0)
    {
        return run(assignHandler, 53, target, value, kind, op);
    }
};

TEST_F(ArgumentsTest, CheckCodes)
{
    struct Case {
        uint8_t code;
        int64_t value;
        int error;
        std::vector<int64_t> bounds;
    };
    // Each row gives the check code, the value, the error expected, and the bounds that checkValue
    // puts out for the message. Code 26 allows 0–639 and code 27 allows 0–479: one less than
    // window 0's 640×480 from SetUp.
    const Case cases[] = {
        {0, -5, 0, {}},
        {29, -5, 0, {}},
        {1, 0, 0, {}},
        {1, -1, 101010, {0}},
        {2, 0, 101010, {1}},
        {3, 0, 0, {}},
        {3, 1, 0, {}},
        {3, 2, 101000, {0, 1}},
        {8, (int64_t{1} << 32) + 5, 0, {}},  // only the low 32 bits are checked
        {8, 9, 101000, {0, 8}},
        {17, 127, 101000, {128, 1024}},
        {23, 8192, 0, {}},
        {23, -1, 101000, {128, 8192}},
        {24, -1, 0, {}},
        {24, 0xFFFFFF, 0, {}},
        {24, 0x1000000, 101020, {}},
        {25, 0xFFFFFF, 0, {}},
        {25, -1, 101030, {}},
        {26, 639, 0, {}},
        {26, 640, 101000, {0, 639}},
        {27, -1, 101000, {0, 479}},  // unsigned: -1 is far past the height
        {28, 3, 0, {}},
        {28, 4, 101210, {3}},
        {28, -1, 101220, {}},
    };
    for (const Case& c : cases) {
        std::vector<int64_t> bounds;
        EXPECT_EQ(checkValue(c.code, c.value, bounds), c.error) << int(c.code) << " " << c.value;
        EXPECT_EQ(bounds, c.bounds) << int(c.code) << " " << c.value;
    }
}

TEST_F(ArgumentsTest, FetchFillsThePositionsAndStopsAtTheFirstFailedCheck)
{
    // The third field of each entry is the argument's check code: b's 3 allows only 0 or 1, as in
    // CheckCodes.
    t.engine.script.commands.commands[120] = {
        "TESTCMD", {{"a", ValueNumber, 0}, {"b", ValueNumber, 3}, {"c", ValueNumber, 0}, {"d", ValueText, 3}}};
    command(120);
    ASSERT_EQ(fetchArguments(120), 0);
    // With no argument entries, every position's slot is 0.
    for (uint32_t k = 0; k < argumentNumbers; ++k) EXPECT_EQ(argumentSlot(k), 0u);

    // Written out of order, with a variable reference and a text that the
    // range check does not apply to.
    VariableRecord& v = *variableAt(1000);
    v.dimensionCount = 1;
    v.dimensions = {4};
    // Variable 1000 becomes one dimension of 4 integers, each 6, so element 2 of it reads 6.
    ASSERT_EQ(createIntegerStorage(1000, 6), 0);
    command(120);
    argument(3, E().text("text"), 3);
    argument(0, E().element(1000, {n(2)}), 1, 4);
    argument(1, n(1));
    ASSERT_EQ(fetchArguments(120), 0);
    // Slots number the arguments from 1 in the order they were written. Argument 3, written first,
    // gets 1 and argumentAt(1) holds its text, while argument 2 was not written and keeps 0.
    EXPECT_EQ(argumentSlot(3), 1u);
    EXPECT_EQ(argumentSlot(0), 2u);
    EXPECT_EQ(argumentSlot(1), 3u);
    EXPECT_EQ(argumentSlot(2), 0u);
    EXPECT_EQ(argumentAt(1).text, "text");
    const auto& a = argumentAt(2);
    EXPECT_EQ(a.value, 6);
    // The entry's operator, the variable, the element and the index count are kept alongside the
    // value.
    EXPECT_EQ(a.op, 4);
    EXPECT_EQ(a.variable, 1000u);
    EXPECT_EQ(a.element, 2);
    EXPECT_EQ(a.indexCount, 1);

    // The second of three fails its check: the third, malformed, is never read.
    command(120);
    argument(0, n(5));
    argument(1, n(2));
    argument(2, E().raw('?', ""));
    // The fetch stops at b's failed range check, so the malformed third argument reports nothing:
    // exactly one error.
    EXPECT_EQ(fetchArguments(120), -1);
    ASSERT_EQ(errorCount(), 1u);
    EXPECT_EQ(lastError(), 101000);
    const std::string& shown = t.engine.diagnostics.errors.back().text;
    // The message is converted with test::utf8 before searching. It names the command and the
    // argument, the value, and the bounds.
    for (const char* part : {"TESTCMD の b", "値 2 ", "(0 ～ 1)"}) EXPECT_NE(test::utf8(shown).find(part), std::string::npos) << test::utf8(shown);
}

TEST_F(ArgumentsTest, TextsByTheKindTheFetchGivesThemWhateverTheirType)
{
    // 7 / 2 as text, written with kind 4: floating arithmetic, unless the
    // call's rule reads it with kind 3. Argument 0's kind byte is 0, as a
    // call label's is when it was not resolved at load.
    t.engine.script.commands.commands[120] = {
        "TESTCMD", {{"a", ValueNumber, 0}, {"b", ValueText, 0}, {"c", ValueRaw, 0}, {"d", ValueNumber, 0}}};
    const Expression half = E().integer(7).integer(2).op('/').op('s');
    struct Case {
        FetchKinds kinds;
        const char* text;
    };
    // The Entry fetch reads each argument by its own kind byte 4 and gives "3.500000". The Call
    // fetch reads them with kind 3 and gives "3". This holds whether the declared type is text,
    // raw or number.
    for (const Case& c : {Case{FetchKinds::Entry, "3.500000"}, Case{FetchKinds::Call, "3"}}) {
        command(120);
        argument(1, half, 4);
        argument(2, half, 4);
        argument(3, half, 4);
        ASSERT_EQ(fetchArguments(120, c.kinds), 0);
        for (size_t p = 1; p <= 3; ++p) {
            const std::string* text = argumentText(p);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(*text, c.text) << p;
        }
    }
    command(120);
    // Under the Call fetch, a text in argument 0 with kind byte 0 is read as text with no error.
    argument(0, E().text("name"), 0);
    EXPECT_EQ(fetchArguments(120, FetchKinds::Call), 0);
    EXPECT_EQ(errorCount(), 0u);
    ASSERT_NE(argumentText(1), nullptr);
    EXPECT_EQ(*argumentText(1), "name");
    EXPECT_EQ(fetchArguments(120), 0);  // by its own kind byte, 0 is no evaluator
    EXPECT_EQ(lastError(), 900030);
}

TEST_F(ArgumentsTest, OperatorHelpers)
{
    struct Case {
        char helper;  // 'a' plain, 'c' clamped 0-100, 'm' minimum 10
        uint8_t op;
        int64_t current, operand, expected;
    };
    const Case cases[] = {
        {'a', 0, 5, 9, 9},     {'a', 1, 5, 9, 14},     {'a', 2, 5, 9, -4},  {'a', 3, 5, 9, 45},
        {'a', 4, 7, 2, 3},     {'a', 4, 7, 0, 7},      {'a', 5, 7, 2, 7},   {'a', 4, INT64_MIN, -1, INT64_MIN},
        {'c', 1, 90, 20, 100}, {'c', 0, 90, 500, 500}, {'c', 2, 5, 20, 0},  {'c', 3, 60, 2, 100},
        {'c', 4, 50, 0, 50},   {'c', 4, 50, -5, 0},    {'m', 1, 5, -20, -15}, {'m', 2, 15, 20, 10},
        {'m', 4, 50, 0, 50},   {'m', 0, 5, -3, -3},
    };
    // In the plain helper, dividing by 0 keeps the current value, and INT64_MIN / -1 gives
    // INT64_MIN. The clamped helper bounds 90+20 to 100 and 50 / -5 to 0, but a plain set of 500
    // stays 500. The minimum helper raises 15−20 to 10, but leaves an add of −20 and a plain set
    // as they are.
    for (const Case& c : cases) {
        int64_t got = c.helper == 'a'   ? applyOperator(c.op, c.current, c.operand)
                      : c.helper == 'c' ? applyOperatorClamped(c.op, c.current, c.operand, 0, 100)
                                        : applyOperatorMin(c.op, c.current, c.operand, 10);
        EXPECT_EQ(got, c.expected) << c.helper << int(c.op) << " " << c.current << " " << c.operand;
    }
}

TEST_F(ArgumentsTest, DeclarationsCreateStorage)
{
    // A 2×3 declaration gives 6 elements, each set to the initial value 7.
    ASSERT_EQ(run(declareIntegerHandler, 50, E().element(1000, {n(2), n(3)}), n(7)), 0);
    const VariableRecord& a = *variableAt(1000);
    EXPECT_EQ(a.type, TypeInteger);
    EXPECT_EQ(a.elementCount, 6);
    EXPECT_EQ(a.integers[5], 7);
    ASSERT_EQ(assign(E().element(1000, {n(1), n(2)}), n(9)), 0);
    // Element (1, 2) is at 1×3 + 2 = 5.
    EXPECT_EQ(a.integers[5], 9);  // (1, 2) is element 5 of 2 × 3

    EXPECT_EQ(run(declareIntegerHandler, 50, E().element(1001, {n(2000), n(2000)}), n(0)), 0);
    EXPECT_EQ(variableAt(1001)->elementCount, 4000000);
    // 2000×2000 = 4,000,000 elements are accepted; 2001×2000 = 4,002,000 are refused with an
    // error.
    EXPECT_EQ(run(declareIntegerHandler, 50, E().element(1002, {n(2001), n(2000)}), n(0)), -1);
    EXPECT_EQ(lastError(), 101100);

    // Kind 2 evaluates 7/2 in floating arithmetic, so each of the 3 elements gets 3.5.
    ASSERT_EQ(run(declareFloatHandler, 25, E().element(1003, {n(3)}), n(7).integer(2).op('/'), 2), 0);
    EXPECT_EQ(variableAt(1003)->floats[2], 3.5);
    ASSERT_EQ(run(declareTextHandler, 92, E().variable(1004), E().text("hi"), 3), 0);
    EXPECT_EQ(*readText(1004, 0), "hi");
    // The initial value may read the variable's earlier life.
    ASSERT_EQ(run(declareIntegerHandler, 50, E().element(1000, {n(4)}), E().element(1000, {n(1), n(2)})), 0);
    // Before the new storage is made, the old element (1, 2) reads 9, so the re-declared element 3
    // holds 9.
    EXPECT_EQ(variableAt(1000)->integers[3], 9);
}

TEST_F(ArgumentsTest, AssignmentOperatorsAndTypes)
{
    ASSERT_EQ(run(declareIntegerHandler, 50, E().element(1000, {n(2)}), n(10)), 0);
    ASSERT_EQ(run(declareFloatHandler, 25, E().element(1001, {n(2)}), n(1)), 0);
    ASSERT_EQ(run(declareTextHandler, 92, E().variable(1002), E().text("abc"), 3), 0);

    // Operator 4 by 0 leaves the element at 10, with the handler still returning 0.
    EXPECT_EQ(assign(E().element(1000, {n(0)}), n(0), 1, 4), 0);  // divide by 0
    EXPECT_EQ(variableAt(1000)->integers[0], 10);
    EXPECT_EQ(assign(E().element(1000, {n(1)}), n(3), 1, 5), 0);
    EXPECT_EQ(variableAt(1000)->integers[1], 1);
    // With only 2 elements, index 5 fails the evaluation, so the handler returns -1.
    EXPECT_EQ(assign(E().element(1000, {n(5)}), n(3)), -1);  // outside: the evaluation fails
    EXPECT_EQ(lastError(), 107010);

    // An element always takes floating arithmetic; the whole variable takes
    // the kind as written.
    EXPECT_EQ(assign(E().element(1001, {n(1)}), n(7).integer(2).op('/')), 0);
    EXPECT_EQ(variableAt(1001)->floats[1], 3.5);
    EXPECT_EQ(assign(E().element(1001, {n(1)}), E().real(0.5), 2, 5), 0);  // remainder by 0.5 keeps it
    EXPECT_EQ(variableAt(1001)->floats[1], 3.5);
    EXPECT_EQ(assign(E().whole(1001), n(7).integer(2).op('/')), 0);
    // Kind 1 makes 7/2 give 3, and assigning to the whole variable writes that to every element.
    EXPECT_EQ(variableAt(1001)->floats[0], 3.0);
    EXPECT_EQ(variableAt(1001)->floats[1], 3.0);

    // Texts: set, append, and any other operator refused.
    EXPECT_EQ(assign(E().variable(1002), E().text("d"), 3, 1), 0);
    EXPECT_EQ(*readText(1002, 0), "abcd");
    // Operator 1 appends to the text; operator 2 is refused with an error.
    EXPECT_EQ(assign(E().variable(1002), E().text("x"), 3, 2), -1);
    EXPECT_EQ(lastError(), 101140);
    ASSERT_EQ(assign(E().variable(1002), E().text(std::string(4000, 'a')), 3), 0);
    // The 95 characters encode to a 100-byte expression.
    ASSERT_EQ(E().text(std::string(95, 'b')).bytes().size(), 100u);
    // The append would make 4095 characters. It is not applied, although the handler returns 0.
    EXPECT_EQ(assign(E().variable(1002), E().text(std::string(95, 'b')), 3, 1), 0);
    EXPECT_EQ(readText(1002, 0)->size(), 4000u);
    // A short expression that gives a long text is refused as well.
    EXPECT_EQ(assign(E().variable(1002), E().text(std::string(60, 'c')).text(std::string(60, 'c')).op('+'), 3, 1), 0);
    EXPECT_EQ(readText(1002, 0)->size(), 4000u);
}

TEST_F(ArgumentsTest, AssignmentToSystemValues)
{
    ASSERT_EQ(run(declareIntegerHandler, 50, E().element(1000, {n(2), n(2)}), n(4)), 0);
    ASSERT_EQ(run(declareTextHandler, 92, E().element(1001, {n(2)}), E().text("t"), 3), 0);
    auto& vars = t.engine.vm.variables.variables;
    vars[10].type = TypeFloat;
    vars[49].type = TypeInteger;
    for (uint32_t k : {50u, 51u, 52u}) {
        vars[k].type = k == 50 ? TypeInteger : k == 51 ? TypeFloat : TypeText;
        vars[k].dimensionCount = 1;
        // Variables 50–52 get one huge dimension so they can take a variable number and its
        // indices as their index list.
        vars[k].dimensions[0] = 0x7FFFFFFF;
    }
    vars[128].type = TypeText;

    // Indirect: the operator applies to the addressed element.
    EXPECT_EQ(assign(E().element(50, {n(1000), n(1), n(1)}), n(3), 1, 1), 0);
    // The list (1000, 1, 1) addresses element 1×2 + 1 = 3 of variable 1000, and operator 1 adds 3
    // to its 4.
    EXPECT_EQ(variableAt(1000)->integers[3], 7);
    EXPECT_EQ(assign(E().element(52, {n(1001), n(1)}), E().text("u"), 3), 0);
    EXPECT_EQ(*readText(1001, 1), "u");
    // Text through 52 into the integer variable 1000 is refused.
    EXPECT_EQ(assign(E().element(52, {n(1000), n(0), n(0)}), E().text("u"), 3), -1);
    EXPECT_EQ(lastError(), 108230);

    EXPECT_EQ(assign(E().variable(128), E().text(":/bg"), 3), 0);
    // The text is stored exactly as written, with no path resolution.
    EXPECT_EQ(t.engine.trees.layers.currentPath, ":/bg");

    size_t before = errorCount();
    // Variable 10 is typed floating, so the assignment returns 0 and changes nothing.
    EXPECT_EQ(assign(E().variable(10), E().real(3.0), 2), 0);  // a floating value: nothing happens
    EXPECT_EQ(errorCount(), before);
    // Variable 49, typed integer, refuses the assignment with an error.
    EXPECT_EQ(assign(E().variable(49), n(1)), -1);
    EXPECT_EQ(lastError(), 101150);
}

}  // namespace
}  // namespace kv
