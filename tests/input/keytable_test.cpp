// The key update rule and the sign rule of a script's write.
#include "input/keytable.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(KeyTable, UpdateRuleHasFourTransitions)
{
    struct Case {
        int8_t phase;
        int64_t frames;
        bool down;
        int8_t phaseAfter;
        int64_t framesAfter;
        int64_t pressesAfter;
    };
    const Case cases[] = {
        {phaseUp, 0, false, phaseUp, -1, 7},     // never pressed: starts counting up
        {phaseUp, -3, false, phaseUp, -4, 7},    // stays up
        {phaseUp, -3, true, phaseDown, 1, 8},    // goes down: a press
        {phaseDown, 5, true, phaseDown, 6, 7},   // stays down
        {phaseDown, 5, false, phaseUp, -1, 7},   // comes up
    };
    for (const Case& c : cases) {
        KeyTable keys;
        keys.phase[300] = c.phase;
        keys.frames[300] = c.frames;
        keys.presses[300] = 7;
        keys.raw[300] = c.down ? keyDownBit : 0x7F;  // only bit 7 counts
        updateKey(keys, 300);
        EXPECT_EQ(keys.phase[300], c.phaseAfter) << int(c.phase) << " " << c.down;
        EXPECT_EQ(keys.frames[300], c.framesAfter) << int(c.phase) << " " << c.down;
        EXPECT_EQ(keys.presses[300], c.pressesAfter) << int(c.phase) << " " << c.down;
    }
}

TEST(KeyTable, WrittenFramesKeepTheSignOfThePhase)
{
    struct Case {
        int8_t phase;
        int64_t written, stored;
    };
    const Case cases[] = {{phaseUp, 5, 0}, {phaseUp, -5, -5}, {phaseUp, 0, 0}, {phaseDown, 5, 5}, {phaseDown, -5, 0}};
    for (const Case& c : cases) {
        KeyTable keys;
        keys.phase[13] = c.phase;
        keys.frames[13] = 99;
        setKeyFrames(keys, 13, c.written);
        EXPECT_EQ(keys.frames[13], c.stored) << int(c.phase) << " " << c.written;
    }
}

}  // namespace
}  // namespace kv
