#include "vm/slots.h"

#include "core/engine.h"
#include "vm/controlflow.h"
#include "vm/tasks.h"
#include "vm/variablecommands.h"

namespace kv {

int32_t doNothingHandler() { return 0; }

int32_t unassignedSlotHandler()
{
    reportError(900050, 1);
    return -1;
}

namespace {

struct SlotRegistration {
    uint8_t slot;
    CommandHandler handler;
};

// One line per slot with a handler; every other slot reports 900050.
constexpr SlotRegistration registrations[] = {
    {0, doNothingHandler},
    {9, doNothingHandler},
    {77, doNothingHandler},
    {80, doNothingHandler},
    {82, doNothingHandler},
    {83, doNothingHandler},
    {84, doNothingHandler},
    {25, declareFloatHandler},
    {50, declareIntegerHandler},
    {53, assignHandler},
    {92, declareTextHandler},
    {42, jumpHandler},
    {95, taskCreateHandler},
    {96, taskEndHandler},
    {104, waitHandler},
    {11, branchHandler},
    {13, endHandler},
    {28, frameRateHandler},
    {43, callHandler},
    {44, blockBeginHandler},
    {45, branchEndHandler},
    {46, leaveBlocksHandler},
    {47, repeatBlockHandler},
    {48, blockEndHandler},
    {52, labelExistsHandler},
    {55, loopBeginHandler},
    {56, leaveLoopsHandler},
    {57, nextPassHandler},
    {58, loopEndHandler},
    {79, returnHandler},
};

}  // namespace

void fillCommandSlots(CommandSlots& slots)
{
    slots.fill(unassignedSlotHandler);
    for (const auto& r : registrations) slots[r.slot] = r.handler;
}

}  // namespace kv
