// Variables: storage of the three types, element addressing, stores and the
// assignment operators, with the arithmetic rules of scripts.
#include "harness/harness.h"
#include "vm/arithmetic.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace kv {
namespace {

constexpr int64_t int64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();

// Each test has its own engine; SetUp grows the variable table to 1100 records so that the numbers
// 1000 to 1006 used below exist.
struct VariablesTest : ::testing::Test {
    test::TestEngine t;
    void SetUp() override { t.engine.vm.variables.variables.resize(1100); }
    // Sets the shape only, not the storage; the dimensions are zeroed before the copy so that a
    // record declared again, as 1006 is below, keeps none of its earlier shape.
    VariableRecord& declare(uint32_t number, std::initializer_list<int32_t> dims)
    {
        VariableRecord& r = *variableAt(number);
        r.dimensionCount = static_cast<uint8_t>(dims.size());
        r.dimensions.fill(0);
        std::copy(dims.begin(), dims.end(), r.dimensions.begin());
        return r;
    }
    int lastError() const { return t.engine.diagnostics.errors.empty() ? 0 : t.engine.diagnostics.errors.back().number; }
};

TEST_F(VariablesTest, ElementCountsAndAddressing)
{
    declare(1000, {2, 3});
    ASSERT_EQ(createIntegerStorage(1000, 7), 0);
    EXPECT_EQ(variableAt(1000)->elementCount, 6);
    const int64_t at12[] = {1, 2};
    // {1, 2} is the last element of the 2 x 3 array, so its index is the element count less one: 6
    // - 1 = 5.
    EXPECT_EQ(elementIndex(1000, at12), 5);
    // A subscript equal to its dimension, or fewer subscripts than dimensions, gives -1.
    const int64_t outside[] = {2, 0}, tooFew[] = {1};
    EXPECT_EQ(elementIndex(1000, outside), -1);
    EXPECT_EQ(elementIndex(1000, tooFew), -1);

    // 2000 x 2000 = 4,000,000 elements are accepted, while 2001 x 2000 = 4,002,000 fails with
    // 101100.
    declare(1001, {2000, 2000});
    EXPECT_EQ(createIntegerStorage(1001, 0), 0);
    EXPECT_EQ(variableAt(1001)->elementCount, 4000000);
    declare(1002, {2001, 2000});
    EXPECT_EQ(createIntegerStorage(1002, 0), -1);
    EXPECT_EQ(lastError(), 101100);
    declare(1003, {100000, 100000, 100000, 100000, 100000, 100000, 100000, 100000});  // no overflow on the way
    EXPECT_EQ(createFloatStorage(1003, 0), -1);
    EXPECT_EQ(lastError(), 101100);
    // A zero dimension has its own error, 101110, rather than the size error.
    declare(1004, {3, 0});
    EXPECT_EQ(createTextStorage(1004, "x"), -1);
    EXPECT_EQ(lastError(), 101110);
    EXPECT_EQ(variableAt(1004)->type, TypeNone);  // a failed creation leaves the record as it was
    declare(1005, {});
    ASSERT_EQ(createTextStorage(1005, "a"), 0);
    EXPECT_EQ(variableAt(1005)->elementCount, 1);
    // A long first text on the largest array would need 4 GB: short memory.
    declare(1006, {2000, 2000});
    EXPECT_EQ(createTextStorage(1006, std::string(1024, 'x')), -1);
    EXPECT_EQ(lastError(), 100010);
    EXPECT_EQ(variableAt(1006)->type, TypeNone);
    // Declared again with 1000 elements, the same text fits, the failed attempt having left the
    // record untyped.
    declare(1006, {1000});
    ASSERT_EQ(createTextStorage(1006, std::string(1024, 'x')), 0);
}

TEST_F(VariablesTest, StoresAndTypes)
{
    declare(1000, {3});
    ASSERT_EQ(createTextStorage(1000, "abc"), 0);
    for (int64_t i = 0; i < 3; ++i) EXPECT_EQ(*readText(1000, i), "abc");
    EXPECT_EQ(storeText(1000, 1, sjis("長い文字列")), 0);
    EXPECT_EQ(*readText(1000, 1), sjis("長い文字列"));
    EXPECT_EQ(storeTextCounted(1000, 2, "a\0b", 3), 0);
    EXPECT_EQ(readText(1000, 2)->size(), 3u);
    EXPECT_EQ(storeText(1000, 3, "x"), -1);  // outside: nothing stored, nothing said
    EXPECT_EQ(readText(1000, -1), nullptr);
    EXPECT_TRUE(t.engine.diagnostics.errors.empty());
    // A value of another type is an error, 101140, and is not converted.
    EXPECT_EQ(storeInteger(1000, 0, 5), -1);
    EXPECT_EQ(lastError(), 101140);

    declare(1001, {2});
    ASSERT_EQ(createIntegerStorage(1001, 0), 0);
    // A float stored into an integer array is truncated: -7.9 becomes -7 and NaN becomes 0.
    EXPECT_EQ(storeFloat(1001, 0, -7.9), 0);
    EXPECT_EQ(variableAt(1001)->integers[0], -7);
    EXPECT_EQ(storeFloat(1001, 1, std::nan("")), 0);
    EXPECT_EQ(variableAt(1001)->integers[1], 0);
    EXPECT_EQ(readText(1001, 0), nullptr);
    EXPECT_EQ(storeText(1001, 0, "x"), -1);
    EXPECT_EQ(lastError(), 101140);

    declare(1002, {1});
    ASSERT_EQ(createFloatStorage(1002, 1.5), 0);
    EXPECT_EQ(storeInteger(1002, 0, 3), 0);
    EXPECT_EQ(variableAt(1002)->floats[0], 3.0);
}

TEST_F(VariablesTest, IntegerOperators)
{
    declare(1000, {1});
    ASSERT_EQ(createIntegerStorage(1000, 0), 0);
    struct Case {
        int64_t start;
        uint8_t op;
        int64_t operand, expected;
    };
    // Codes as checked here: 0 assigns; 1, 2 and 3 add, subtract and multiply with wrapping (2^62
    // * 4 = 0); 4 divides toward zero, leaves the value on a zero divisor and keeps int64 min over
    // -1; 5 is the remainder with the dividend's sign, leaves the value on zero and gives 0 for
    // int64 min over -1.
    const Case cases[] = {
        {5, 0, 9, 9},           {5, 1, 3, 8},          {int64Max, 1, 1, int64Min},  {int64Min, 2, 1, int64Max},
        {1LL << 62, 3, 4, 0},   {7, 4, 2, 3},          {-7, 4, 2, -3},              {7, 4, 0, 7},
        {int64Min, 4, -1, int64Min}, {-7, 5, 2, -1},   {7, 5, -2, 1},               {7, 5, 0, 7},
        {int64Min, 5, -1, 0},   {12, 6, 10, 8},        {12, 7, 3, 15},              {12, 8, 10, 6},
        {5, 9, 1, 5},  // no such operator
    };
    // Codes 6, 7 and 8 are bitwise and, or and xor: 12 & 10 = 8, 12 | 3 = 15, 12 ^ 10 = 6. Element
    // 0 is reset for each case, so no case depends on the one before.
    for (const auto& c : cases) {
        variableAt(1000)->integers[0] = c.start;
        applyIntegerOperator(c.op, 1000, 0, c.operand);
        EXPECT_EQ(variableAt(1000)->integers[0], c.expected) << c.start << " op " << int(c.op) << " " << c.operand;
    }
    // An index past the end of a one-element array; the test only requires that the call returns.
    applyIntegerOperator(1, 1000, 1, 5);  // an invalid index is ignored
}

TEST_F(VariablesTest, FloatOperators)
{
    declare(1000, {1});
    ASSERT_EQ(createFloatStorage(1000, 0), 0);
    struct Case {
        double start;
        uint8_t op;
        double operand, expected;
    };
    // For floats, 4 divides exactly and leaves the value on a zero divisor; 5 and the bitwise
    // codes truncate both sides first, so 7.9 % 2.9 is 7 % 2 = 1, a divisor of 0.5 truncates to 0
    // and leaves 7, and 12.7 & 10.2 is 12 & 10 = 8.
    const Case cases[] = {
        {7, 0, 3.5, 3.5}, {7, 1, 0.5, 7.5}, {7, 2, 0.5, 6.5}, {7, 3, 0.5, 3.5}, {7, 4, 2, 3.5},
        {7, 4, 0, 7},     {7.9, 5, 2.9, 1}, {7, 5, 0.5, 7},   {-7.5, 5, 2, -1}, {12.7, 6, 10.2, 8},
        {12, 7, 3, 15},   {12, 8, 10, 6},
    };
    for (const auto& c : cases) {
        variableAt(1000)->floats[0] = c.start;
        applyFloatOperator(c.op, 1000, 0, c.operand);
        EXPECT_EQ(variableAt(1000)->floats[0], c.expected) << c.start << " op " << int(c.op) << " " << c.operand;
    }
}

TEST_F(VariablesTest, ResizeKeepsValues)
{
    declare(1000, {5});
    ASSERT_EQ(createIntegerStorage(1000, 4), 0);
    // Growing keeps the old values and fills the new elements with 0, not with the initial 4.
    ASSERT_EQ(resizeArray(1000, 8), 0);
    EXPECT_EQ(variableAt(1000)->integers, (std::vector<int64_t>{4, 4, 4, 4, 4, 0, 0, 0}));
    EXPECT_EQ(variableAt(1000)->dimensions[0], 8);
    ASSERT_EQ(resizeArray(1000, 2), 0);
    EXPECT_EQ(variableAt(1000)->elementCount, 2);
    // A size of 0 is refused, and 4,000,001 is one past the element limit.
    EXPECT_EQ(resizeArray(1000, 0), -1);
    EXPECT_EQ(resizeArray(1000, 4000001), -1);
    EXPECT_EQ(lastError(), 101100);
    declare(1001, {2, 2});
    ASSERT_EQ(createTextStorage(1001, "t"), 0);
    // Only one-dimensional arrays can be resized.
    EXPECT_EQ(resizeArray(1001, 3), -1);  // one dimension only
}

TEST(Arithmetic, TruncationRule)
{
    // Truncation goes toward zero, NaN gives 0, out-of-range values saturate, and -2^63, which a
    // double holds exactly, maps to int64 min.
    EXPECT_EQ(truncateToInteger(2.9), 2);
    EXPECT_EQ(truncateToInteger(-2.9), -2);
    EXPECT_EQ(truncateToInteger(std::nan("")), 0);
    EXPECT_EQ(truncateToInteger(1e300), int64Max);
    EXPECT_EQ(truncateToInteger(-1e300), int64Min);
    EXPECT_EQ(truncateToInteger(INFINITY), int64Max);
    EXPECT_EQ(truncateToInteger(-9223372036854775808.0), int64Min);
}

}  // namespace
}  // namespace kv
