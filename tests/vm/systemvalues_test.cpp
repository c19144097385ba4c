// System values that read engine state, by number and element.
#include "harness/harness.h"
#include "tree/tree.h"
#include "vm/systemvalues.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Sets fixed engine state, then checks that each system value number reads it back for the given
// element, and that numbers or elements out of range yield 0 or an empty text.
TEST(SystemValues, ReadEngineState)
{
    test::TestEngine t;
    ASSERT_EQ(createDefaultTrees(), 0);
    CoreState& c = t.engine.core;
    // Number 0 reads this start date for elements 8 to 15 in field order, so element 8 gives 2026
    // and element 15 gives 250; element 16 and -1 read 0.
    c.startDate = {2026, 12, 12, 6, 13, 5, 9, 250};
    c.commandArgs[2] = "-x";
    t.engine.options.arguments = {"kvengine", "-a", "-x"};
    t.engine.settings.debugMode = 2;
    t.engine.script.commands.keyMap[3] = 77;

    struct Case {
        uint32_t number;
        int64_t e, expected;
    };
    const Case cases[] = {
        {0, 8, 2026},  {0, 15, 250},   {0, 16, 0},    {0, -1, 0},     {11, 0, 2},     {13, 0, 2},
        {49, 0, 999},  {108, 0, 555},  {126, 0, 2},   {143, 0, 0},    {415, 0, 0},    {418, 0, 77},
        {543, 1, 420}, {546, 15, 927}, {546, 16, 0},  {547, 33, 425}, {547, -1, 0},   {547, 512, 0},
    };
    // A failing case prints as number[element], so a bad row in the table can be found.
    for (const Case& k : cases) EXPECT_EQ(systemInteger(k.number, k.e), k.expected) << k.number << "[" << k.e << "]";

    // The live clock and the machine.
    EXPECT_GE(systemInteger(0, 0), 2026);
    // Elements 0 to 7 of number 0 read the live clock, so only ranges can be checked; element 7
    // stays under 1000.
    EXPECT_GE(systemInteger(0, 7), 0);
    EXPECT_LT(systemInteger(0, 7), 1000);
    // Numbers 5, 6 and 7 read the machine, so only their relations hold: a positive total, a load
    // from 0 to 100, and available no more than total.
    int64_t total = systemInteger(5, 0), load = systemInteger(6, 0), available = systemInteger(7, 0);
    EXPECT_GT(total, 0);
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
    EXPECT_LE(available, total);

    // Exact equality, so the value must be the double nearest pi.
    EXPECT_EQ(systemFloat(10, 0), 3.141592653589793);
    EXPECT_EQ(systemText(12, 2), "-x");
    // An element past the stored arguments gives an empty text rather than an error.
    EXPECT_EQ(systemText(12, 9), "");
    // Number 127 turns a character code into a one-character text; code 0 gives an empty text.
    EXPECT_EQ(systemText(127, 65), "A");
    EXPECT_EQ(systemText(127, 0), "");
    EXPECT_EQ(systemText(103, 0), c.programFolder);
    EXPECT_EQ(systemText(130, 0), t.engine.trees.tasks.currentPath);
    EXPECT_EQ(systemText(999, 0), "");
}

}  // namespace
}  // namespace kv
