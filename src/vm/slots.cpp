/*
 * Builds the dispatch table that maps each of the 121 command slots to the handler its commands
 * call. fillCommandSlots first points every slot at unassignedSlotHandler, then overwrites each
 * slot listed in the registrations table. A slot missing from that table therefore reports an
 * error when a command reaches it. Many slots share doNothingHandler or argumentsOnlyHandler.
 */
#include "vm/slots.h"

#include "commands/layer/layercommand.h"
#include "commands/layer/layeroperation.h"
#include "commands/layer/layerquery.h"
#include "core/engine.h"
#include "persistence/savedata.h"
#include "sound/soundcommands.h"
#include "text/textcommands.h"
#include "vm/controlflow.h"
#include "vm/tasks.h"
#include "vm/utility.h"
#include "vm/variablecommands.h"
#include "window/commands.h"

namespace kv {

// Returns 0, so the task goes straight on to its next command.
int32_t doNothingHandler() { return 0; }

int32_t unassignedSlotHandler()
{
    // Returns -1 after the report, which stops the task for this pass.
    reportError(900050, 1);
    return -1;
}

namespace {

// The slot value indexes the 121-entry array without a bounds check, so every registered slot must
// stay below 121.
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
    {15, argumentsOnlyHandler},
    {66, argumentsOnlyHandler},
    {67, argumentsOnlyHandler},
    {68, argumentsOnlyHandler},
    {76, argumentsOnlyHandler},
    {88, argumentsOnlyHandler},
    {99, argumentsOnlyHandler},
    {101, argumentsOnlyHandler},
    {51, doNothingHandler},
    {49, inputSwitchesHandler},
    {60, mathHandler},
    {61, depthPlacementHandler},
    {81, messageEndHandler},
    {94, engineInfoHandler},
    {97, taskQueryHandler},
    {98, textFileHandler},
    {102, variableUtilityHandler},
    {103, variableInfoHandler},
    {108, messageLiteralHandler},
    {112, messageValueHandler},
    {93, systemHandler},
    {1, layerHandler},
    {2, layerOperationHandler},
    {14, optionSwitchHandler},
    {105, windowHandler},
    {106, hideWindowHandler},
    {107, windowQueryHandler},
    {3, layerDeleteHandler},
    {4, layerQueryHandler},
    {26, textSettingsHandler},
    {27, textQueryHandler},
    {54, loadHandler},
    {86, saveHandler},
    {87, saveDiscardHandler},
    {89, soundHandler},
    {90, soundDeleteHandler},
    {91, soundQueryHandler},
};

}  // namespace

void fillCommandSlots(CommandSlots& slots)
{
    // The fill must run before the loop, because running it afterwards would overwrite every
    // registration with the unassigned handler.
    slots.fill(unassignedSlotHandler);
    for (const auto& r : registrations) slots[r.slot] = r.handler;
}

}  // namespace kv
