// The expression evaluator, one table row per case: every opcode in each
// arithmetic, literals, references and index lists, the indirect values,
// name-only and declaration modes, and the errors.
#include "expression.h"
#include "harness/harness.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <variant>

namespace kv {
namespace {

using tools::Expression;
using Result = std::variant<int64_t, double, std::string>;

// This chooses which of evaluateInteger, evaluateFloat or evaluateText a row goes through.
enum class Eval { Integer, Float, Text };

struct Row {
    const char* name;
    Expression expression;
    Eval eval;
    uint8_t kind;
    // The variant compares its alternative as well as its value, so a row expecting int64_t fails
    // on an equal double.
    Result expected;
    int error = 0;  // the number reported, 0 none
};

// A few variables: 1000 integer [2][3] = 10 × i + j, 1001 floating 2.5,
// 1002 text "abc", 1003 integer of no storage yet, 1004 text [3].
struct ExpressionTest : ::testing::Test {
    test::TestEngine t;
    void SetUp() override
    {
        auto& vars = t.engine.vm.variables.variables;
        vars.resize(1010);
        // declare sets only the dimension count and sizes. Storage is made separately, and 1003
        // gets none.
        auto declare = [&](uint32_t n, std::initializer_list<int32_t> dims) {
            VariableRecord& r = vars[n];
            r.dimensionCount = static_cast<uint8_t>(dims.size());
            std::copy(dims.begin(), dims.end(), r.dimensions.begin());
        };
        declare(1000, {2, 3});
        ASSERT_EQ(createIntegerStorage(1000, 0), 0);
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 3; ++j) vars[1000].integers[static_cast<size_t>(i * 3 + j)] = 10 * i + j;
        declare(1001, {});
        ASSERT_EQ(createFloatStorage(1001, 2.5), 0);
        declare(1002, {});
        ASSERT_EQ(createTextStorage(1002, "abc"), 0);
        declare(1004, {3});
        ASSERT_EQ(createTextStorage(1004, "t"), 0);
        vars[1004].texts[2] = "third";
        // System values with their declared types.
        vars[10].type = TypeFloat;
        vars[12].type = TypeText;
        vars[12].dimensionCount = 1;
        vars[12].dimensions[0] = 9;
        vars[49].type = TypeInteger;
        vars[50].type = TypeInteger;
        vars[50].dimensionCount = 1;
        vars[50].dimensions[0] = 0x7FFFFFFF;
        vars[51].type = TypeFloat;
        vars[51].dimensionCount = 1;
        vars[51].dimensions[0] = 0x7FFFFFFF;
        vars[52].type = TypeText;
        vars[52].dimensionCount = 1;
        vars[52].dimensions[0] = 0x7FFFFFFF;
        vars[70].type = TypeInteger;
        // Variable 12's element 1 reads this argument.
        t.engine.core.commandArgs[1] = "arg1";
    }

    Result evaluate(const Row& row)
    {
        const auto& b = row.expression.bytes();
        switch (row.eval) {
        case Eval::Integer: return evaluateInteger(row.kind, b.data(), b.size());
        case Eval::Float: return evaluateFloat(row.kind, b.data(), b.size());
        case Eval::Text: {
            std::string out = "<none>";
            evaluateText(row.kind, out, b.data(), b.size());
            return out;
        }
        }
        // Reached only for an Eval value outside the three cases.
        return int64_t{0};
    }
};

Expression E() { return Expression(); }
Expression n(int64_t v) { return Expression().integer(v); }
constexpr int64_t int64Min = std::numeric_limits<int64_t>::min();
// 1 pushed `count` times, then added up.
Expression deepSum(int count)
{
    Expression e;
    for (int i = 0; i < count; ++i) e.integer(1);
    // There are count pushes and count − 1 adds, so the stack grows to count deep before the first
    // add.
    for (int i = 1; i < count; ++i) e.op('+');
    return e;
}

TEST_F(ExpressionTest, Table)
{
    // Integer division and remainder truncate toward zero: -7/2 is -3 and -7%2 is -1. Both give 0
    // when dividing by 0. INT64_MIN / -1 stays INT64_MIN, and max + 1 wraps. Logic: 12 'A' 10 is
    // 8, 'O' 1 makes 9, and '^' 3 makes 10. Negate: 5 'R' gives -5, ×2 gives -10, and −1 gives
    // -11. The reference row packs variable 1000 in the high 32 bits and element 1×3 + 1 = 4 in
    // the low bits.
    const Row rows[] = {
        // constants in every form
        {"byte", E().integer(-5), Eval::Integer, 1, int64_t{-5}},
        {"word", E().integer(3000), Eval::Integer, 1, int64_t{3000}},
        {"int", E().integer(-100000), Eval::Integer, 1, int64_t{-100000}},
        {"long", E().integer(int64Min), Eval::Integer, 1, int64Min},
        {"real in integer arithmetic", E().real(-2.75), Eval::Integer, 1, int64_t{-2}},
        {"real", E().real(2.75), Eval::Float, 2, 2.75},
        // a floating value becomes an integer toward zero; NaN gives 0, a
        // value beyond the 64-bit range the nearest end
        {"NaN in integer arithmetic", E().real(std::nan("")), Eval::Integer, 1, int64_t{0}},
        {"huge real in integer arithmetic", E().real(1e300), Eval::Integer, 1, std::numeric_limits<int64_t>::max()},
        {"-infinity by integer kind 2", E().real(-INFINITY), Eval::Integer, 2, int64Min},
        {"huge decimal text", E().text("99999999999999999999.5").op('i'), Eval::Integer, 1,
         std::numeric_limits<int64_t>::max()},
        {"long as floating", E().integer(1LL << 40), Eval::Float, 2, 1099511627776.0},
        // arithmetic
        {"7/2", E().integer(7).integer(2).op('/'), Eval::Integer, 1, int64_t{3}},
        {"-7/2", E().integer(-7).integer(2).op('/'), Eval::Integer, 1, int64_t{-3}},
        {"-7%2", E().integer(-7).integer(2).op('%'), Eval::Integer, 1, int64_t{-1}},
        {"7/0", E().integer(7).integer(0).op('/'), Eval::Integer, 1, int64_t{0}},
        {"7%0", E().integer(7).integer(0).op('%'), Eval::Integer, 1, int64_t{0}},
        {"min/-1", E().integer(int64Min).integer(-1).op('/'), Eval::Integer, 1, int64Min},
        {"min%-1", E().integer(int64Min).integer(-1).op('%'), Eval::Integer, 1, int64_t{0}},
        {"wrap", E().integer(std::numeric_limits<int64_t>::max()).integer(1).op('+'), Eval::Integer, 1, int64Min},
        {"7/2 floating", E().integer(7).integer(2).op('/'), Eval::Float, 2, 3.5},
        {"7/2 integer kind 2", E().integer(7).integer(2).op('/'), Eval::Integer, 2, int64_t{3}},
        {"7/2 floating kind 1", E().integer(7).integer(2).op('/'), Eval::Float, 1, 3.0},
        {"7/2 floating kind 6", E().integer(7).integer(2).op('/'), Eval::Float, 6, 3.5},
        {"7%2 floating keeps 7", E().integer(7).integer(2).op('%'), Eval::Float, 2, 7.0},
        {"7/0 floating", E().integer(7).integer(0).op('/'), Eval::Float, 2, 0.0},
        {"and/or/xor", E().integer(12).integer(10).op('A').integer(1).op('O').integer(3).op('^'), Eval::Integer, 1,
         int64_t{10}},
        {"xor floating drops", E().integer(12).integer(10).op('^'), Eval::Float, 2, 12.0},
        {"compare", E().integer(3).integer(4).op('<').integer(4).integer(4).op('S').op('&'), Eval::Integer, 1, int64_t{1}},
        {"greater", E().integer(3).integer(4).op('>').integer(4).integer(3).op('Z').op('|'), Eval::Integer, 1, int64_t{1}},
        {"not equal floating", E().real(0.5).real(0.25).op('!'), Eval::Float, 2, 1.0},
        {"negate", E().integer(5).op('R').integer(2).op('*').integer(1).op('-'), Eval::Integer, 1, int64_t{-11}},
        {"separator", E().integer(5).op(','), Eval::Integer, 1, int64_t{5}},
        // texts
        {"literal", E().text("hello"), Eval::Text, 3, std::string("hello")},
        {"escapes", E().raw('M', "'a\\\\b\\nc\\td\\q'"), Eval::Text, 3, std::string("a\\b\nc\tdq")},
        {"escaped quote ends", E().raw('M', "'a\\'b'"), Eval::Text, 3, std::string("a")},
        {"shift-jis with quote byte", E().raw('M', "`\x83`x`"), Eval::Text, 3, std::string("\x83`x")},
        {"builder quoting", E().text(sjis("ソ'\"`\\")), Eval::Text, 3, sjis("ソ'\"`\\")},
        {"concatenate", E().text("ab").text("cd").op('+'), Eval::Text, 3, std::string("abcd")},
        {"too long to join", E().text(std::string(2000, 'a')).text(std::string(2100, 'b')).op('+'), Eval::Text, 3,
         std::string(2000, 'a')},
        {"text equal", E().text("ab").text("ab").op('='), Eval::Integer, 1, int64_t{1}},
        {"number to text", E().integer(-42).op('s'), Eval::Text, 3, std::string("-42")},
        {"floating to text", E().real(1.5).op('s'), Eval::Text, 4, std::string("1.500000")},
        {"text to number", E().text("123").op('i').integer(1).op('+'), Eval::Integer, 1, int64_t{124}},
        {"hex text", E().text("0x1F").op('i'), Eval::Integer, 1, int64_t{31}},
        {"decimal text", E().text("-2.5").op('i'), Eval::Float, 2, -2.5},
        {"decimal text truncated", E().text("2.9").op('i'), Eval::Integer, 1, int64_t{2}},
        {"empty text", E().text("").op('i'), Eval::Integer, 1, int64_t{0}},
        {"no text in slot 0", E().integer(3), Eval::Text, 3, std::string("<none>")},
        // variables
        {"element 0", E().variable(1000), Eval::Integer, 1, int64_t{0}},
        {"element 1,2", E().element(1000, {n(1), n(2)}), Eval::Integer, 1, int64_t{12}},
        {"computed index", E().element(1000, {n(2).integer(1).op('-'), n(1)}).integer(1).op('+'), Eval::Integer, 1,
         int64_t{12}},
        {"index in floating mode", E().element(1000, {n(3).integer(2).op('/'), n(0)}), Eval::Float, 2, 10.0},
        {"floating variable", E().variable(1001), Eval::Float, 2, 2.5},
        {"floating variable truncated", E().variable(1001), Eval::Integer, 1, int64_t{2}},
        {"text variable", E().variable(1002).text("d").op('+'), Eval::Text, 3, std::string("abcd")},
        {"text element", E().element(1004, {n(2)}), Eval::Text, 3, std::string("third")},
        {"no storage reads 0", E().variable(1003), Eval::Integer, 1, int64_t{0}},
        {"reference", E().element(1000, {n(1), n(1)}, '`'), Eval::Integer, 1, int64_t{(1000LL << 32) | 4}},
        {"whole variable", E().whole(1000).integer(5).op('+'), Eval::Integer, 1, int64_t{5}},
        // system values
        {"pi", E().variable(10), Eval::Float, 2, 3.141592653589793},
        {"999", E().variable(49), Eval::Integer, 1, int64_t{999}},
        {"argument 1", E().element(12, {n(1)}), Eval::Text, 3, std::string("arg1")},
        {"undeclared system value", E().variable(300), Eval::Integer, 1, int64_t{0}},
        {"type of 1002", E().element(70, {n(1002)}), Eval::Integer, 1, int64_t{3}},
        {"indirect element", E().element(50, {n(1000), n(1), n(0)}), Eval::Integer, 1, int64_t{10}},
        // right after a reference to an element: without indices it reads nothing
        {"indirect value alone", E().variable(50), Eval::Integer, 1, int64_t{0}},
        {"indirect whole variable", E().element(51, {n(1001)}), Eval::Float, 2, 2.5},
        {"indirect text", E().element(52, {n(1004), n(2)}), Eval::Text, 3, std::string("third")},
        {"indirect integer of a text variable", E().element(50, {n(1002)}), Eval::Integer, 1, int64_t{0}},
        // integer code whose values are not all integers: the integer path
        // gives way to the full walk
        {"floating variable in integer code", E().variable(1001).integer(1).op('+'), Eval::Integer, 1, int64_t{3}},
        {"no storage in integer code", E().variable(1003).integer(1).op('+'), Eval::Integer, 1, int64_t{1}},
        {"system integer in integer code", E().variable(49).integer(1).op('+'), Eval::Integer, 1, int64_t{1000}},
        {"missing index reads 0", E().element(1000, {n(1)}).integer(1).op('+'), Eval::Integer, 1, int64_t{11}},
        {"deeper than the integer path", deepSum(40), Eval::Integer, 1, int64_t{40}},
        // errors
        {"unknown opcode", E().integer(1).op('?'), Eval::Integer, 1, int64_t{1}, 900030},
        {"text plus number", E().text("a").integer(1).op('+'), Eval::Integer, 1, int64_t{0}, 160010},
        {"text equals number", E().text("a").integer(1).op('='), Eval::Integer, 1, int64_t{0}, 160010},
        {"index at the size", E().element(1000, {n(2), n(0)}), Eval::Integer, 1, int64_t{0}, 107010},
        {"negative index", E().element(1000, {n(0), n(-1)}), Eval::Integer, 1, int64_t{0}, 107010},
        {"too many indices", E().element(1000, {n(0), n(0), n(0)}), Eval::Integer, 1, int64_t{0}, 107010},
        {"text index", E().element(1000, {E().text("1"), n(0)}), Eval::Integer, 1, int64_t{0}, 160010},
        {"undeclared variable", E().variable(1050), Eval::Integer, 1, int64_t{0}, 108010},
        {"indirect count", E().element(50, {n(1000), n(1)}), Eval::Integer, 1, int64_t{0}, 107020},
        {"indirect outside", E().element(50, {n(1000), n(2), n(0)}), Eval::Integer, 1, int64_t{0}, 107010},
        {"indirect to nothing", E().element(50, {n(1003), n(0)}), Eval::Integer, 1, int64_t{0}, 108010},
        {"not a number", E().text("12a").op('i'), Eval::Integer, 1, int64_t{0}, 108210},
        {"0x alone", E().text("0x").op('i'), Eval::Integer, 1, int64_t{0}, 108210},
        {"integer kind 0", E().integer(1), Eval::Integer, 0, int64_t{0}, 900030},
        {"floating kind 5", E().integer(1), Eval::Float, 5, 0.0, 900030},
        {"text kind 5", E().text("x"), Eval::Text, 5, std::string("<none>"), 900030},
    };
    // Each row with the integer path and with the full walk alone: the same
    // result, error and reference.
    for (const Row& row : rows) {
        // Slot 0 holds the reference left by the full walk and slot 1 the one left by the integer
        // path.
        LastReference references[2];
        for (bool integerPath : {true, false}) {
            // Turning the integer path off forces the full walk, so both evaluators face every
            // row.
            setIntegerPath(integerPath);
            // Clearing the errors first ensures the error checked below belongs to this evaluation
            // alone.
            t.engine.diagnostics.errors.clear();
            Result got = evaluate(row);
            // The integer path is turned back on at once, so later rows and tests start from it.
            setIntegerPath(true);
            EXPECT_EQ(got, row.expected) << row.name << (integerPath ? "" : ", full walk");
            int error = t.engine.diagnostics.errors.empty() ? 0 : t.engine.diagnostics.errors.back().number;
            EXPECT_EQ(error, row.error) << row.name;
            // evaluationFailed must agree with whether an error was reported.
            EXPECT_EQ(evaluationFailed(), row.error != 0) << row.name;
            references[integerPath] = lastReference();
        }
        const LastReference &a = references[0], &b = references[1];
        // Only the first min(indexCount, maxIndices) indices are compared, since entries past them
        // may hold values left over from earlier evaluations.
        EXPECT_TRUE(a.variable == b.variable && a.element == b.element && a.indexCount == b.indexCount &&
                    a.marker == b.marker && a.whole == b.whole &&
                    std::equal(a.indices.begin(), a.indices.begin() + std::min<size_t>(a.indexCount, maxIndices),
                               b.indices.begin()))
            << row.name;
    }
}

TEST_F(ExpressionTest, MalformedByteCodeIsRefused)
{
    const std::vector<std::vector<uint8_t>> cases = {
        {'B', 0, 0},                           // an operand shorter than its opcode needs
        {'I', 2, 0, 1, 2},
        {'B', 5, 0, 1},                        // an item running past the expression
        {'B', 1},                              // a cut item header
        {'M', 3, 0, '\'', 'a', 'b'},           // no closing quote
        {'M', 2, 0, '\'', 0x83},               // a lead byte last
        {'M', 2, 0, '\'', '\\'},               // a backslash last
        {'+', 0, 0},                           // nothing to add
        {')', 0, 0},                           // no index list open
        {'H', 2, 0, 'r', 0},                   // a cut reference
        {'R', 0, 0},
    };
    // Each case must report exactly one error, numbered 900030, so the evaluation stops at its
    // first bad item.
    for (const auto& bytes : cases) {
        t.engine.diagnostics.errors.clear();
        evaluateInteger(1, bytes.data(), bytes.size());
        ASSERT_EQ(t.engine.diagnostics.errors.size(), 1u) << bytes[0];
        EXPECT_EQ(t.engine.diagnostics.errors[0].number, 900030) << bytes[0];
    }
    // 1025 pushes overflow the stack; a literal of 4096 bytes is too long.
    Expression deep;
    // 1025 pushes of 1 with no operator overflow the evaluation stack.
    for (int i = 0; i < 1025; ++i) deep.integer(1);
    t.engine.diagnostics.errors.clear();
    evaluateInteger(1, deep.bytes().data(), deep.bytes().size());
    EXPECT_EQ(t.engine.diagnostics.errors.at(0).number, 900030);
    Expression longText = E().text(std::string(4096, 'x'));
    t.engine.diagnostics.errors.clear();
    std::string out;
    // A 4096-byte literal is refused as too long.
    evaluateText(3, out, longText.bytes().data(), longText.bytes().size());
    EXPECT_EQ(t.engine.diagnostics.errors.at(0).number, 900030);
    // Nine nested index lists.
    Expression nested = E().integer(0);
    // Each round wraps the previous expression as the index of 1004, which gives nine index lists,
    // one inside the next.
    for (int i = 0; i < 9; ++i) nested = E().element(1004, {nested});
    t.engine.diagnostics.errors.clear();
    evaluateInteger(1, nested.bytes().data(), nested.bytes().size());
    EXPECT_EQ(t.engine.diagnostics.errors.at(0).number, 900030);
}

TEST_F(ExpressionTest, NameOnlyAndDeclarationModes)
{
    setNameOnlyMode(true);
    auto label = E().text("SCENE").text("_1").op('+');
    std::string out;
    // In name-only mode an all-literal text still evaluates, and the return of 7 is the length of
    // "SCENE_1".
    EXPECT_EQ(evaluateText(3, out, label.bytes().data(), label.bytes().size()), 7u);
    EXPECT_EQ(out, "SCENE_1");
    EXPECT_FALSE(nameOnlyFailed());
    auto computed = E().text("SCENE").variable(1000).op('s').op('+');
    evaluateText(3, out, computed.bytes().data(), computed.bytes().size());
    // Reading a variable only sets nameOnlyFailed; no error is reported.
    EXPECT_TRUE(nameOnlyFailed());
    EXPECT_TRUE(t.engine.diagnostics.errors.empty());
    // The mode is turned off before the next part so it doesn't affect those evaluations.
    setNameOnlyMode(false);

    setDeclarationMode(true);
    auto declared = E().element(1007, {n(3), n(4).integer(1).op('+')});
    // Variable 1007 has no declaration, yet declaration mode records its number and its evaluated
    // indices, 3 and 4 + 1 = 5, without an error.
    evaluateInteger(1, declared.bytes().data(), declared.bytes().size());
    const LastReference& r = lastReference();
    EXPECT_EQ(r.variable, 1007u);
    ASSERT_EQ(r.indexCount, 2);
    EXPECT_EQ(r.indices[0], 3);
    EXPECT_EQ(r.indices[1], 5);
    auto plain = E().variable(1008);
    evaluateInteger(1, plain.bytes().data(), plain.bytes().size());
    EXPECT_EQ(lastReference().variable, 1008u);
    EXPECT_EQ(lastReference().indexCount, 0);
    // With declaration mode off, references are recorded from normal reads, as checked below.
    setDeclarationMode(false);
    EXPECT_TRUE(t.engine.diagnostics.errors.empty());

    auto target = E().element(1000, {n(1), n(2)});
    evaluateInteger(1, target.bytes().data(), target.bytes().size());
    EXPECT_EQ(lastReference().variable, 1000u);
    // Element (1, 2) of the 2×3 variable is 1×3 + 2 = 5.
    EXPECT_EQ(lastReference().element, 5);
    EXPECT_FALSE(lastReference().whole);
    auto whole = E().whole(1001);
    evaluateInteger(1, whole.bytes().data(), whole.bytes().size());
    EXPECT_TRUE(lastReference().whole);
}

}  // namespace
}  // namespace kv
