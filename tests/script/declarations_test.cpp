// The declaration list writer: the layout of each type, its limits, and the
// standard system-value declarations.
#include "declarations.h"

#include <gtest/gtest.h>
#include <set>

namespace kv {
namespace {

using tools::Declaration;

TEST(DeclarationWriter, LayoutOfEachType)
{
    Declaration a;  // integer 2 × 3, -2
    a.scope = 1, a.group = 2, a.variable = 1000, a.dimensions = {2, 3}, a.integer = -2;
    Declaration b;  // floating, file-local to script 5
    b.scope = 2, b.group = 4, b.scriptNumber = 5, b.variable = 0x1234, b.type = 2, b.real = 1.5;
    Declaration c;  // text [3], "abc"
    c.variable = 1002, c.type = 3, c.dimensions = {3};
    c.text.text("abc");
    Declaration d;  // a type the engine does not create: no value
    d.variable = 1003, d.type = 9, d.dimensions = {1};

    // The list starts with the eight-character tag and a 16-bit count of 4. Each declaration then
    // gives scope, group, a 16-bit script number, a 16-bit variable (1000 as E8 03), type,
    // dimension count and each dimension as 32 bits before its value. c and d leave scope and
    // group unset, and these are written as 1, 1.
    const std::vector<uint8_t> expected = {
        'K', 'V', 'V', ' ', 'k', 'b', 'n', 'w', 4, 0,
        // a: 16 + 4 × 2 bytes
        1, 2, 0, 0, 0xE8, 0x03, 1, 2, 2, 0, 0, 0, 3, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        // b: 16 bytes, 1.5 = 0x3FF8000000000000
        2, 4, 5, 0, 0x34, 0x12, 2, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F,
        // c: 10 + 4 + L bytes, L the expression 'M', 5, 'abc' quoted
        1, 1, 0, 0, 0xEA, 0x03, 3, 1, 3, 0, 0, 0, 8, 0, 'M', 5, 0, '"', 'a', 'b', 'c', '"',
        // d: 8 + 4 bytes
        1, 1, 0, 0, 0xEB, 0x03, 9, 1, 1, 0, 0, 0};
    const auto written = tools::writeDeclarations({a, b, c, d});
    ASSERT_EQ(written.size(), expected.size());
    // Compared byte by byte, so a failure points at the first wrong offset.
    for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], expected[i]) << "byte " << i;

    Declaration deep;
    // A declaration with nine dimensions is refused.
    deep.dimensions.assign(9, 1);
    EXPECT_THROW(tools::writeDeclarations({deep}), std::invalid_argument);
    Declaration longText;
    longText.type = 3;
    longText.text.text(std::string(4000, 'a'));
    // Eighteen 4000-byte pieces joined by '+' make over 72000 bytes of expression, more than the
    // two-byte length written before c's expression can state.
    for (int i = 0; i < 17; ++i) longText.text.text(std::string(4000, 'a')).op('+');
    EXPECT_THROW(tools::writeDeclarations({longText}), std::invalid_argument);
}

TEST(DeclarationWriter, SystemValues)
{
    std::set<uint16_t> seen;
    std::map<uint16_t, const Declaration*> by;
    const auto list = tools::systemValueDeclarations();
    for (const Declaration& d : list) {
        // Every system value has a unique number below 1000 and scope 3.
        EXPECT_TRUE(seen.insert(d.variable).second) << d.variable;
        EXPECT_LT(d.variable, 1000);
        EXPECT_EQ(d.scope, 3);
        by[d.variable] = &d;
    }
    // Types and the element ranges scripts index.
    struct Case {
        uint16_t number;
        uint8_t type;
        std::vector<int32_t> dimensions;
    };
    // An empty dimensions list means a single value. Numbers 409 and 548 must be absent, and the
    // full list must still write within the limits above.
    const Case cases[] = {{0, 1, {16}},     {10, 2, {}},       {12, 3, {9}},     {14, 3, {8192}},  {53, 1, {17}},
                          {54, 2, {17}},    {55, 3, {17}},     {66, 1, {17}},    {69, 3, {17}},    {127, 3, {256}},
                          {131, 3, {}},     {144, 1, {1024}},  {280, 1, {512}},  {413, 1, {16}},   {547, 1, {512}}};
    for (const Case& c : cases) {
        ASSERT_TRUE(by.count(c.number)) << c.number;
        EXPECT_EQ(by[c.number]->type, c.type) << c.number;
        EXPECT_EQ(by[c.number]->dimensions, c.dimensions) << c.number;
    }
    EXPECT_FALSE(by.count(409));
    EXPECT_FALSE(by.count(548));
    EXPECT_NO_THROW(tools::writeDeclarations(tools::systemValueDeclarations()));
}

}  // namespace
}  // namespace kv
