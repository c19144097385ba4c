// Control flow: subroutine calls and returns, condition blocks and their
// branches, counted loops, leaving and repeating them, the label test, the
// end of the engine and the frame rate. Jump targets are command indices in
// the size fields of argument entries.
#include "vm/controlflow.h"

#include "core/engine.h"
#include "script/scripts.h"
#include "vm/arguments.h"
#include "vm/tasks.h"

namespace kv {

namespace {

// Command numbers of these handlers, as fetchArguments and the error reports take them.
constexpr uint8_t slotBranch = 11, slotEnd = 13, slotFrameRate = 28, slotCall = 43, slotBlock = 44,
                  slotLeaveBlocks = 46, slotRepeatBlock = 47, slotBlockEnd = 48, slotLabelExists = 52,
                  slotLoop = 55, slotLeaveLoops = 56, slotNextPass = 57, slotReturn = 79;

// The task the scheduler is running, or null.
TaskRecord* task() { return engine().vm.scheduler.currentTask; }

// "`this` without its `opening`": 101300.
int32_t unmatched(uint8_t command, uint8_t opening)
{
    // The command's name goes in twice, then that of the command that should have opened it.
    reportError(101300, 1, commandName(command), commandName(command), commandName(opening));
    return -1;
}

// Callers pass their maximum plus one, the depth the command would have reached.
int32_t tooDeep(uint8_t command, int limit)
{
    reportError(101600, 1, commandName(command), commandName(command), limit);
    return -1;
}

// The command's argument entries; a block command written with fewer than
// it needs is a damaged script.
bool entries(size_t needed)
{
    // Entries are read by position below, so a short list is refused (901050) before any is
    // indexed.
    const CommandContext& c = engine().vm.current;
    if (c.arguments.size() >= needed) return true;
    reportErrorPlain(901050, 1, scriptFileName(c.scriptNumber));
    return false;
}

// An entry without a decoded expression is reported (900030) and counts as 0; callers test
// evaluationFailed() after this.
int64_t evaluateEntry(const ArgumentEntry& a)
{
    DecodedExpression x;
    if (expressionOf(a, x)) return evaluateInteger(a.kind, x);
    reportError(900030, 1);
    return 0;
}

// The count argument of the leave and repeat commands: 1 when absent.
int64_t leaveCount()
{
    // A written count of 0 or less makes the callers do nothing.
    size_t p = argumentSlot(0);
    return p ? argumentAt(p).value : 1;
}

// Counts packed into a call or return word, at most 16 each.
void unpackCounts(uint16_t word, uint8_t& integers, uint8_t& floats, uint8_t& texts)
{
    // Integers come from bits 3-7 and texts from bits 9-13; floats join bits 0-2 (as the high
    // part) with bits 14-15. Word 0x4209 gives 1 integer, 5 floats and 1 text, and 31 in any field
    // is cut to 16.
    integers = static_cast<uint8_t>(std::min((word >> 3) & 31, 16));
    floats = static_cast<uint8_t>(std::min(((word & 7) << 2) | ((word >> 14) & 3), 16));
    texts = static_cast<uint8_t>(std::min((word >> 9) & 31, 16));
}

// Fills call values from the arguments: integers from `first`, floating
// values from first + 16 (evaluated here, in floating arithmetic), texts
// from first + 32. Values beyond the counts are never read, so only those
// within them are set; every presence flag is. False when a text could not
// be evaluated (reported).
bool takeValues(CallValues& v, uint16_t word, uint32_t first)
{
    unpackCounts(word, v.integerCount, v.floatCount, v.textCount);
    v.integerPresent.fill(0);
    v.floatPresent.fill(0);
    v.textPresent.fill(0);
    for (uint32_t i = 0; i < v.integerCount; ++i) {
        size_t p = argumentSlot(first + i);
        // An absent argument gives 0 with its flag cleared, so a written 0 and an absent one stay
        // apart.
        v.integers[i] = p ? argumentAt(p).value : 0;
        v.integerPresent[i] = p != 0;
    }
    for (uint32_t i = 0; i < v.floatCount; ++i) {
        size_t p = argumentSlot(first + 16 + i);
        DecodedExpression x;
        // Evaluated with kind 2 whatever the entry's kind; a missing expression gives 0.0.
        v.floats[i] = p && argumentExpression(p, x) ? evaluateFloat(2, x) : 0.0;
        v.floatPresent[i] = p != 0;
    }
    for (uint32_t i = 0; i < v.textCount; ++i) {
        size_t p = argumentSlot(first + 32 + i);
        v.texts[i].clear();
        v.textPresent[i] = p != 0;
        if (!p) continue;
        const std::string* text = argumentText(p);
        // Texts after a failed one keep their old contents, flagged absent.
        if (!text) return false;
        v.texts[i] = *text;
    }
    return true;
}

}  // namespace

int32_t callHandler()
{
    if (fetchArguments(slotCall, FetchKinds::Call) != 0) return -1;
    Engine& e = engine();
    TaskRecord* t = task();
    const CommandContext& c = e.vm.current;
    if (!t) return 0;
    size_t labelPosition = argumentSlot(0);
    if (!labelPosition) {
        reportErrorPlain(901050, 1, scriptFileName(c.scriptNumber));  // a call names its label
        return -1;
    }
    // Refused before any frame is written, so the task is unchanged.
    if (t->callDepth >= maxOpenCalls) return tooDeep(slotCall, maxOpenCalls + 1);

    // The label: a constant name resolved at load, else the entry's 16-bit
    // field (0: not resolved), else the name read now.
    const ArgumentEntry& labelEntry = c.arguments[labelPosition - 1];
    // callLabels is indexed by command index; -1 there means the label was not resolved at load.
    uint32_t index = e.vm.scheduler.currentCommandIndex;
    int32_t label = t->script && index < t->script->callLabels.size() ? t->script->callLabels[index] : -1;
    if (label < 0) {
        int32_t field = labelEntry.kind | labelEntry.op << 8;
        if (field) {
            label = field;
        } else {
            const std::string* name = argumentText(labelPosition);
            label = name ? labelNamed(*name) : -1;
            if (label < 0) return -1;
        }
    }
    CallFrame& callee = t->callFrame(t->callDepth + 1);
    // When the label is the only entry, only the counts are set, and that frame's values and flags
    // stay as they were. Otherwise parameters come from argument numbers 1-16 (integers), 17-32
    // (floats) and 33-48 (texts).
    if (c.arguments.size() == 1 && c.arguments[0].number == 0)
        unpackCounts(c.commandWord, callee.parameters.integerCount, callee.parameters.floatCount,
                     callee.parameters.textCount);
    else if (!takeValues(callee.parameters, c.commandWord, 1))
        return -1;

    // The return point is the next command; returnHandler restores it with the block and loop
    // depths saved below, dropping blocks and loops the callee left open.
    CallFrame& caller = t->callFrame(t->callDepth);
    caller.returnIndex = e.vm.scheduler.currentCommandIndex + 1;
    caller.returnScript = t->scriptNumber;
    uint32_t i = e.vm.scheduler.currentCommandIndex;
    caller.returnLine = t->script && i < t->script->lines.size() ? t->script->lines[i] : 0;
    caller.savedBlockDepth = static_cast<uint8_t>(t->blockDepth);
    caller.savedLoopDepth = static_cast<uint8_t>(t->loopDepth);

    const LabelRecord& target = labelAt(static_cast<uint32_t>(label));
    // Depth and command index change only after the script is entered, so a failure leaves them as
    // they were.
    if (enterScript(*t, target.scriptNumber) != 0) return -1;
    t->callDepth += 1;
    t->commandIndex = target.commandIndex;
    return 0;
}

int32_t returnHandler()
{
    if (fetchArguments(slotReturn) != 0) return -1;
    Engine& e = engine();
    TaskRecord* t = task();
    if (!t) return 0;
    // With no open call, a system task gets the unmatched report; any other has its tree node
    // freed, and -1 ends the command either way.
    if (t->callDepth <= 0) {
        if (t->isSystem) {
            reportError(101300, 1, commandName(slotReturn), commandName(slotReturn), commandName(slotCall));
            return -1;
        }
        if (TreeNode* node = e.vm.scheduler.currentTaskNode.get()) freeNode(node);
        return -1;
    }
    // The frame callHandler saved the return point in; values come from argument numbers 0-15,
    // 16-31 and 32-47.
    CallFrame& caller = t->callFrame(t->callDepth - 1);
    // Values returned to this depth; a return without any clears them.
    if (!e.vm.current.arguments.empty()) {
        if (!takeValues(caller.returns, e.vm.current.commandWord, 0)) return -1;
    } else {
        caller.returns.integerCount = caller.returns.floatCount = caller.returns.textCount = 0;
        caller.returns.integerPresent.fill(0);
        caller.returns.floatPresent.fill(0);
        caller.returns.textPresent.fill(0);
    }
    if (enterScript(*t, caller.returnScript) != 0) return -1;
    t->callDepth -= 1;
    t->commandIndex = caller.returnIndex;
    t->blockDepth = caller.savedBlockDepth;
    t->loopDepth = caller.savedLoopDepth;
    return 0;
}

int32_t blockBeginHandler()
{
    TaskRecord* t = task();
    if (!t || !entries(3)) return -1;
    const CommandContext& c = engine().vm.current;
    if (t->blockDepth >= maxOpenBlocks) return tooDeep(slotBlock, maxOpenBlocks + 1);
    // Pushed before the condition is tested, so a false condition's jump and the block end both
    // find it. It keeps the loop depth, this command's index (repeating comes back here to test
    // again) and the exit from entry 2.
    t->blocks[static_cast<size_t>(t->blockDepth)] = {static_cast<uint8_t>(t->loopDepth),
                                                     engine().vm.scheduler.currentCommandIndex, c.arguments[2].size};
    t->blockDepth += 1;
    int64_t condition = evaluateEntry(c.arguments[0]);
    if (evaluationFailed()) return -1;
    // Entry 1 holds the next branch's index, 0 when there is none; sizes 0 and 40 send a false
    // condition to command 40.
    if (condition == 0) t->commandIndex = c.arguments[1].size ? c.arguments[1].size : c.arguments[2].size;
    return 0;
}

int32_t branchHandler()
{
    TaskRecord* t = task();
    if (!t) return 0;
    if (t->blockDepth <= 0) return unmatched(slotBranch, slotBlock);
    const CommandContext& c = engine().vm.current;
    if (c.arguments.empty()) return 0;  // a plain else
    if (!entries(2)) return -1;
    int64_t condition = evaluateEntry(c.arguments[0]);
    if (evaluationFailed()) return -1;
    if (condition == 0)
        t->commandIndex = c.arguments[1].size ? c.arguments[1].size
                                              : t->blocks[static_cast<size_t>(t->blockDepth - 1)].exitIndex;
    return 0;
}

int32_t branchEndHandler()
{
    TaskRecord* t = task();
    if (!t) return 0;
    if (t->blockDepth <= 0) return unmatched(slotBranch, slotBlock);
    // The exit index is the block end command itself, so the depth stays and that command closes
    // the block.
    t->commandIndex = t->blocks[static_cast<size_t>(t->blockDepth - 1)].exitIndex;
    return 0;
}

int32_t blockEndHandler()
{
    TaskRecord* t = task();
    if (!t) return 0;
    if (t->blockDepth <= 0) return unmatched(slotBlockEnd, slotBlock);
    t->blockDepth -= 1;
    t->blocks[static_cast<size_t>(t->blockDepth)].exitIndex = 0;
    return 0;
}

namespace {

// Leaving blocks (46: on after the n-th innermost block's end, which closes
// it) or repeating one (47: back to its begin, which tests again).
int32_t leaveBlocks(uint8_t slot)
{
    if (fetchArguments(slot) != 0) return -1;
    TaskRecord* t = task();
    int64_t n = leaveCount();
    if (!t || n <= 0) return 0;
    // Example: depth 3 and n 2 target blocks[1]. Leaving keeps it open (depth 2) and jumps to its
    // end, which closes it. Repeating pops it too (depth 1), and its begin pushes it again. Loops
    // opened inside the target are dropped either way.
    if (n > t->blockDepth) return unmatched(slot, slotBlock);
    const BlockFrame& target = t->blocks[static_cast<size_t>(t->blockDepth - n)];
    bool repeat = slot == slotRepeatBlock;
    t->blockDepth = static_cast<int>(t->blockDepth - n + (repeat ? 0 : 1));
    t->commandIndex = repeat ? target.beginIndex : target.exitIndex;
    t->loopDepth = target.savedLoopDepth;
    return 0;
}

}  // namespace

int32_t leaveBlocksHandler() { return leaveBlocks(slotLeaveBlocks); }
int32_t repeatBlockHandler() { return leaveBlocks(slotRepeatBlock); }

int32_t loopBeginHandler()
{
    if (fetchArguments(slotLoop) != 0) return -1;
    TaskRecord* t = task();
    if (!t || !entries(2)) return -1;
    if (t->loopDepth >= maxOpenLoops) return tooDeep(slotLoop, maxOpenLoops + 1);
    const CommandContext& c = engine().vm.current;
    int64_t count = evaluateEntry(c.arguments[0]);
    if (evaluationFailed()) return -1;
    LoopFrame& l = t->loops[static_cast<size_t>(t->loopDepth)];
    // The body starts at the next command, entry 1 holds the loop end's index, and the pass
    // counter starts at 1.
    l = {static_cast<uint8_t>(t->blockDepth), engine().vm.scheduler.currentCommandIndex + 1, c.arguments[1].size, 1,
         count};
    t->loopDepth += 1;
    // Count 0 skips the body: at the loop end, iteration 0 reaches count 0 and the loop closes.
    if (count == 0) {
        l.iteration = 0;
        t->commandIndex = l.exitIndex;
    }
    return 0;
}

int32_t loopEndHandler()
{
    TaskRecord* t = task();
    if (!t) return 0;
    if (t->loopDepth <= 0) {
        reportError(108120, 1);
        return -1;
    }
    LoopFrame& l = t->loops[static_cast<size_t>(t->loopDepth - 1)];
    // Count -1 never ends here. Otherwise count 3 runs passes 1, 2 and 3: the end after pass 3
    // finds 3 >= 3 and closes. A negative count other than -1 ends after one pass.
    if (l.count != -1 && l.iteration >= l.count) {
        t->loopDepth -= 1;
        l.iteration = l.count = 0;
        l.bodyIndex = 0;
        return 0;
    }
    l.iteration += 1;
    t->commandIndex = l.bodyIndex;
    // Blocks left open in the body are dropped before each pass.
    t->blockDepth = l.savedBlockDepth;
    return 0;
}

namespace {

// Leaving loops (56) or going on with their next pass (57).
int32_t leaveLoops(uint8_t slot)
{
    if (fetchArguments(slot) != 0) return -1;
    TaskRecord* t = task();
    int64_t n = leaveCount();
    if (!t || n <= 0) return 0;
    if (n > t->loopDepth) return unmatched(slot, slotLoop);
    LoopFrame& target = t->loops[static_cast<size_t>(t->loopDepth - n)];
    // The target stays open and the jump lands on its loop end. Leaving zeroes its counters so
    // that end closes it, while a next pass keeps them so the end counts the pass as usual.
    t->loopDepth = static_cast<int>(t->loopDepth - n + 1);
    t->commandIndex = target.exitIndex;
    t->blockDepth = target.savedBlockDepth;
    if (slot == slotLeaveLoops) target.iteration = target.count = 0;
    return 0;
}

}  // namespace

int32_t leaveLoopsHandler() { return leaveLoops(slotLeaveLoops); }
int32_t nextPassHandler() { return leaveLoops(slotNextPass); }

int32_t labelExistsHandler()
{
    if (fetchArguments(slotLabelExists) != 0) return -1;
    size_t nameArg = argumentSlot(0), result = argumentSlot(1);
    // Nothing happens unless arguments 1 and 2 were both written; without a name (argument 0) the
    // label counts as absent.
    if (!argumentSlot(2) || !result) return 0;
    const std::string* name = nameArg ? argumentText(nameArg) : nullptr;
    if (nameArg && !name) return -1;
    bool exists = name && findLabel(*name) >= 0;
    const auto& r = argumentAt(result);
    const VariableRecord* v = variableAt(r.variable);
    // An unknown variable or an element outside it is left alone with 0 returned; a text variable
    // is refused (101140).
    if (!v || !validElement(r.variable, r.element)) return 0;
    switch (v->type) {
    case TypeInteger: storeInteger(r.variable, r.element, exists ? 1 : 0); return 0;
    case TypeFloat: storeFloat(r.variable, r.element, exists ? 1.0 : 0.0); return 0;
    case TypeText: reportError(101140, 1); return -1;
    default: return 0;
    }
}

int32_t endHandler()
{
    if (fetchArguments(slotEnd) != 0) return -1;
    Engine& e = engine();
    // A nonzero argument 0 also asks for a restart; quitting is always requested.
    if (size_t p = argumentSlot(0); p && argumentAt(p).value != 0) e.core.restartRequested = true;
    e.core.quitRequested = true;
    return 0;
}

int32_t frameRateHandler()
{
    if (fetchArguments(slotFrameRate) != 0) return -1;
    Engine& e = engine();
    auto& clock = e.core.clock;
    if (size_t p = argumentSlot(0)) {
        // The rate is set with the skip flag as it was before this command, because argument 1
        // changes the flag only afterwards. The counter's last count is kept in previous, and
        // counting restarts from now.
        setFrameRate(argumentAt(p).value, clock.skipAllowed);
        FpsCounter& f = e.core.fps;
        f.previous = f.count;
        f.count = 0;
        f.startTime = e.platform->timeMs();
    }
    if (size_t p = argumentSlot(1)) clock.skipAllowed = argumentAt(p).value != 0;
    return 0;
}

}  // namespace kv
