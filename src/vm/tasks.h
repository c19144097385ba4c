// Script tasks and the scheduler: tasks are leaves of the task tree, each
// with its position in a script, its waits and its block, call and loop
// stacks. Once per frame every runnable task runs commands until one yields.
#pragma once

#include "tree/tree.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

struct ArgumentEntry;
struct ScriptRecord;
struct LabelRecord;

constexpr int maxOpenBlocks = 127;
constexpr int maxOpenCalls = 63;
constexpr int maxOpenLoops = 63;
constexpr size_t taskParameterCount = 16;

struct BlockFrame {
    uint8_t savedLoopDepth = 0;
    uint32_t beginIndex = 0;
    uint32_t exitIndex = 0;
};

struct LoopFrame {
    uint8_t savedBlockDepth = 0;
    uint32_t bodyIndex = 0;
    uint32_t exitIndex = 0;
    int64_t iteration = 0;
    int64_t count = 0;  // -1 endless
};

// Values passed to a subroutine or returned from it: 1-16 of each kind.
struct CallValues {
    std::array<int64_t, 16> integers{};
    std::array<double, 16> floats{};
    std::array<std::string, 16> texts;
    std::array<uint8_t, 16> integerPresent{}, floatPresent{}, textPresent{};
    uint8_t integerCount = 0, floatCount = 0, textCount = 0;
};

struct CallFrame {
    uint8_t savedBlockDepth = 0, savedLoopDepth = 0;
    uint32_t returnIndex = 0;
    uint16_t returnScript = 0;
    uint32_t returnLine = 0;
    CallValues parameters, returns;
};

struct TaskRecord : NodePayload {
    uint64_t lastPass = 0;
    bool isSystem = false;
    bool clearTextRequest = false;
    uint32_t textWaitPosition = 0, textWaitValue = 0;
    uint8_t runFlagA = 1, runFlagB = 1;
    // Frames still to wait, counted down per visit; a negative count never
    // runs out: the task waits until it is restarted or ended.
    int32_t waitFrames = 0;
    bool timeWait = false;  // waiting until waitUntil (ms)
    uint32_t waitUntil = 0;
    uint32_t commandIndex = 0;
    const ScriptRecord* script = nullptr;
    uint16_t scriptNumber = 0;
    int blockDepth = 0, callDepth = 0, loopDepth = 0;
    // Block and loop frames live with the task; call frames, which carry
    // parameters and return values, are made on first use.
    std::array<BlockFrame, maxOpenBlocks + 1> blocks{};
    std::array<LoopFrame, maxOpenLoops + 1> loops{};
    std::vector<std::unique_ptr<CallFrame>> calls;
    std::array<int64_t, taskParameterCount> integerParameters{};
    std::array<double, taskParameterCount> floatParameters{};
    std::array<std::string, taskParameterCount> textParameters;

    // The call frame of a depth, made when first needed.
    CallFrame& callFrame(int depth);
    void clearParameters();
};

struct SchedulerState {
    TaskRecord* currentTask = nullptr;
    NodeRef currentTaskNode;
    uint32_t currentCommandIndex = 0;
    int32_t yieldResult = 0;
    bool rerunRequested = false;
    int64_t resumeOrder = 0;
    bool paused = false;  // window 0 inactive in a game that does not run in the background
    uint32_t pausedSince = 0;
    // Every command run; turnStart is the count when the running task's
    // turn began. A harness that wants to catch a task that never yields
    // sets watchAt (0: never) and watch, which is called when the count
    // reaches watchAt and may move watchAt on or set the quit flag.
    uint64_t instructionCounter = 0;
    uint64_t turnStart = 0;
    uint64_t watchAt = 0;
    void (*watch)() = nullptr;
    uint8_t cornerBits = 0;
    std::vector<std::vector<TreeNode*>> snapshots;  // per set nesting level, kept between passes
    size_t level = 0;
};

// The task record of a node (null for a node without one).
TaskRecord* taskOf(TreeNode* node);

// One scheduler pass over a set of the task tree; always 0.
int runTaskSet(TreeNode* set);
// The passes of one frame step: repeated while a command asks for a rerun.
// 1 when the engine is to quit.
int runVirtualMachine();
// Starts "SYSTEM" at "SYSTEM_START"; -1 when the node is missing.
int startSystemTask();
// Makes script n the task's script, loading it when needed; -1 after a
// reported failure.
int enterScript(TaskRecord& task, uint32_t number);
// Continues the task at a label with the label's depths on top of the
// current call frame's; -1 after a reported failure.
int enterLabel(TaskRecord& task, const LabelRecord& label);

// The label a name names; -1 after reporting 108180.
int32_t labelNamed(const std::string& name);

// Handlers of this part.
int32_t taskCreateHandler();  // slot 95
int32_t taskEndHandler();     // slot 96
int32_t waitHandler();        // slot 104
int32_t jumpHandler();        // slot 42

// The text form of a task's position and stacks, and its restoring; the
// restore validates everything and changes nothing unless all is valid
// (900000, or 102130 for a script name no script has). 0 or -1.
std::string encodeTaskState(const TaskRecord& task);
int restoreTaskState(TaskRecord& task, std::string_view text);

}  // namespace kv
