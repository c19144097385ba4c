#include "vm/tasks.h"

#include "core/engine.h"
#include "core/text.h"
#include "script/scripts.h"
#include "vm/arguments.h"

#include <algorithm>
#include <cstdio>

namespace kv {

namespace {

constexpr uint8_t slotTaskCreate = 95, slotTaskEnd = 96, slotWait = 104;
constexpr uint32_t cornerCheckInterval = 1024;

// The slot handler of the command now running, for the pause wrapper.
CommandHandler pendingHandler = nullptr;

// While the engine is paused the command waits here; it runs once the pause
// ends, or the task yields to retry it when the engine is to quit.
int32_t pauseWrapper()
{
    Engine& e = engine();
    SchedulerState& s = e.vm.scheduler;
    CommandHandler handler = pendingHandler;
    while (s.paused) {
        if (!pumpMessages() || e.core.quitRequested) {
            if (s.currentTask) s.currentTask->commandIndex = s.currentCommandIndex;
            return 1;
        }
        updatePauseState();
        if (!s.paused) break;
        // No frame passes while paused: a headless run takes its input
        // file's next line as the user's next action.
        if (e.options.headless && !applyNextTimedInput()) {
            std::fprintf(stderr, "kvengine: paused in the background with no input left; the run ends\n");
            e.core.quitRequested = true;
        }
        e.platform->sleepMs(10);
    }
    return handler();
}

// A developer's way out of a script that never yields: with debug mode on,
// the mouse visiting the four screen corners offers to quit.
void checkCorners()
{
    Engine& e = engine();
    SchedulerState& s = e.vm.scheduler;
    int x = 0, y = 0;
    e.platform->cursorPosition(x, y);
    const int w = e.core.screenWidth, h = e.core.screenHeight;
    if (x <= 8 && y <= 8)
        s.cornerBits |= 1;
    else if (x <= 8 && y >= h - 9)
        s.cornerBits |= 2;
    else if (x >= w - 9 && y <= 8)
        s.cornerBits |= 4;
    else if (x >= w - 9 && y >= h - 9)
        s.cornerBits |= 8;
    if (s.cornerBits != 15) return;
    s.cornerBits = 0;
    platform::Answer a =
        messageBox(sjis("[デバッグ機能]"),
                   sjis("マウスによる画面四隅への移動を検出しました。\n\n強制的に終了します。よろしいですか？"),
                   platform::Buttons::YesNo);
    if (a == platform::Answer::Yes) e.core.quitRequested = true;
}

// Runs the task's commands until one yields or the engine is to quit.
void runCommands(TaskRecord& t)
{
    Engine& e = engine();
    SchedulerState& s = e.vm.scheduler;
    CommandContext& ctx = e.vm.current;
    const bool debug = e.settings.debugMode != 0;
    s.turnStart = s.instructionCounter;
    while (!e.core.quitRequested && t.script) {
        const ScriptRecord& script = *t.script;
        uint32_t i = t.commandIndex;
        t.commandIndex = i + 1;
        s.currentCommandIndex = i;
        ctx.scriptNumber = t.scriptNumber;
        ctx.commandIndex = i;
        CommandHandler handler;
        if (i < script.commandCount) {
            ctx.commandCode = script.commandCodes[i];
            ctx.commandWord = script.commandWords[i];
            ctx.arguments = script.argumentsOf(i);
            ctx.data = script.data;
            ctx.code = &script.code;
            handler = script.handlers[i];
        } else {
            // Past the last command: the script is cut short.
            ctx.commandCode = 0;
            ctx.commandWord = 0;
            ctx.arguments = {};
            handler = endOfScriptHandler;
        }
        if (s.paused && !e.windows.screen.runInBackground) {
            pendingHandler = handler;
            handler = pauseWrapper;
        }
        s.yieldResult = handler();
        if (++s.instructionCounter == s.watchAt && s.watch) s.watch();
        if (debug && s.instructionCounter % cornerCheckInterval == 0) checkCorners();
        if (s.yieldResult != 0) break;
    }
}

// The task tree path of a node, as scripts write it.
std::string pathOf(const TreeNode* node)
{
    std::string path;
    for (; node && node->parent; node = node->parent) path = path.empty() ? node->name : node->name + "/" + path;
    return path;
}

// Resolves a task path argument: the node (null when absent) and its path;
// false after reporting a set path.
bool resolveTaskPath(size_t position, std::string& path, TreeNode*& node)
{
    Engine& e = engine();
    SchedulerState& s = e.vm.scheduler;
    TreeNode* root = e.trees.tasks.root.get();
    if (!position) {
        node = s.currentTaskNode.get();
        path = pathOf(node);
        return true;
    }
    const std::string* text = argumentText(position);
    if (!text) return false;
    int kind = resolvePath(path, *text, e.trees.tasks.currentPath);
    if (kind < 0) return false;
    if (kind == 1) {
        reportError(101293, 1, commandName(e.vm.current.commandCode), path);
        return false;
    }
    node = findNode(root, path, FindMode::Leaf);
    return true;
}

TaskRecord& newTask(TreeNode* node)
{
    auto record = std::make_shared<TaskRecord>();
    TaskRecord& t = *record;
    node->payload = std::move(record);
    return t;
}

}  // namespace

CallFrame& TaskRecord::callFrame(int depth)
{
    auto d = static_cast<size_t>(depth);
    if (calls.size() <= d) calls.resize(d + 1);
    if (!calls[d]) calls[d] = std::make_unique<CallFrame>();
    return *calls[d];
}

void TaskRecord::clearParameters()
{
    integerParameters.fill(0);
    floatParameters.fill(0.0);
    for (auto& t : textParameters) t.clear();
}

TaskRecord* taskOf(TreeNode* node) { return node ? dynamic_cast<TaskRecord*>(node->payload.get()) : nullptr; }

int runTaskSet(TreeNode* set)
{
    Engine& e = engine();
    SchedulerState& s = e.vm.scheduler;
    // The children as the pass starts, highest order first; pinned, so that
    // a node ended during the pass stays readable until the pass is done.
    if (s.snapshots.size() <= s.level) s.snapshots.resize(s.level + 1);
    std::vector<TreeNode*>& children = s.snapshots[s.level];
    children.clear();
    for (TreeNode* c = set->lastChild; c; c = c->prevSibling) {
        pinNode(c);
        children.push_back(c);
    }
    const size_t mine = s.level++;
    for (size_t k = 0; k < s.snapshots[mine].size(); ++k) {
        TreeNode* child = s.snapshots[mine][k];
        if (child->freePending || e.core.quitRequested) continue;
        if (!s.rerunRequested && s.resumeOrder != 0) {
            if (child->order > s.resumeOrder) continue;
            s.resumeOrder = 0;
        }
        TaskRecord* t = taskOf(child);
        if (child->kind == SetNode) {
            if (!t || (t->runFlagA & t->runFlagB)) runTaskSet(child);
            continue;
        }
        if (!t || !(t->runFlagA & t->runFlagB)) continue;
        s.currentTask = t;
        s.currentTaskNode = child;
        t->lastPass = e.core.vmPasses;
        if (t->clearTextRequest) {
            // The message this task ended is cleared when it runs again.
            t->clearTextRequest = false;
            if (e.vm.message.pending) clearMessageText();
        }
        if (t->waitFrames > 0) --t->waitFrames;
        // Reached when the time is not before the wait's end, across the wrap.
        if (t->timeWait && static_cast<int32_t>(e.platform->timeMs() - t->waitUntil) >= 0) t->timeWait = false;
        if (t->waitFrames == 0 && !t->timeWait) runCommands(*t);
        s.currentTask = nullptr;
        s.currentTaskNode.reset(nullptr);
    }
    s.level = mine;
    for (TreeNode* c : s.snapshots[mine]) unpinNode(c);
    s.snapshots[mine].clear();
    return 0;
}

int runVirtualMachine()
{
    Engine& e = engine();
    SchedulerState& s = e.vm.scheduler;
    do {
        s.rerunRequested = false;
        ++e.core.vmPasses;
        runTaskSet(e.trees.tasks.root.get());
        // A resume order never hides tasks beyond the pass it was set for.
        if (!s.rerunRequested) s.resumeOrder = 0;
        if (e.core.quitRequested) return 1;
    } while (s.rerunRequested);
    return 0;
}

int enterScript(TaskRecord& task, uint32_t number)
{
    if (task.script && task.scriptNumber == number) return 0;
    if (loadScript(number) != 1) return -1;
    task.script = scriptAt(number);
    task.scriptNumber = static_cast<uint16_t>(number);
    return 0;
}

int enterLabel(TaskRecord& task, const LabelRecord& label)
{
    int blocks = label.blockDepth, loops = label.loopDepth;
    if (task.callDepth > 0) {
        const CallFrame& f = task.callFrame(task.callDepth - 1);
        blocks += f.savedBlockDepth;
        loops += f.savedLoopDepth;
    }
    if (blocks > maxOpenBlocks) {
        reportError(101600, 1, commandName(44), commandName(44), maxOpenBlocks + 1);
        return -1;
    }
    if (loops > maxOpenLoops) {
        reportError(101600, 1, commandName(55), commandName(55), maxOpenLoops + 1);
        return -1;
    }
    if (enterScript(task, label.scriptNumber) != 0) return -1;
    task.commandIndex = label.commandIndex;
    task.blockDepth = blocks;
    task.loopDepth = loops;
    return 0;
}

int startSystemTask()
{
    Engine& e = engine();
    TreeNode* node = findNode(e.trees.tasks.root.get(), "SYSTEM", FindMode::Leaf);
    if (!node) return -1;
    int32_t label = findLabel("SYSTEM_START");
    if (label < 0) {
        reportErrorPlain(108180, 1, "SYSTEM_START");
        return -1;
    }
    TaskRecord* t = taskOf(node);
    if (!t) t = &newTask(node);
    t->isSystem = true;
    // Errors of script commands name the script and line of the command.
    e.diagnostics.locateCommand = [](std::string& name, int& line) {
        const Engine& en = engine();
        const TaskRecord* task = en.vm.scheduler.currentTask;
        if (!task || !task->script) return false;
        const auto& names = en.script.files.names;
        name = task->scriptNumber < names.size() ? names[task->scriptNumber] : std::string();
        uint32_t i = en.vm.scheduler.currentCommandIndex;
        line = i < task->script->lines.size() ? static_cast<int>(task->script->lines[i]) : 0;
        return true;
    };
    return enterLabel(*t, labelAt(static_cast<uint32_t>(label)));
}

int32_t labelNamed(const std::string& name)
{
    int32_t label = findLabel(name);
    if (label < 0) reportError(108180, 1, name);
    return label;
}

int32_t waitHandler()
{
    if (fetchArguments(slotWait) != 0) return -1;
    Engine& e = engine();
    TaskRecord* t = e.vm.scheduler.currentTask;
    if (!t) return 0;
    // Any count but 0 yields: a negative frame count for good (until the
    // task is restarted or ended), a negative time until the next visit.
    size_t frames = argumentSlot(0), ms = argumentSlot(1);
    if (int64_t n = frames ? argumentAt(frames).value : 0) {
        t->waitFrames = static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
        return -1;
    }
    if (int64_t n = ms ? argumentAt(ms).value : 0) {
        t->waitUntil = e.platform->timeMs() + static_cast<uint32_t>(std::clamp<int64_t>(n, 0, INT32_MAX));
        t->timeWait = true;
        return -1;
    }
    return 0;
}

namespace {

// The label a jump's entry names: its expression read with text kind 3,
// whatever the table types it as (the jump fetches no arguments). -1 after
// a reported failure.
int32_t labelNamedBy(const ArgumentEntry& entry)
{
    DecodedExpression x;
    if (!expressionOf(entry, x)) {
        reportError(900030, 1);
        return -1;
    }
    std::string name;
    evaluateText(3, name, x);
    return evaluationFailed() ? -1 : labelNamed(name);
}

}  // namespace

int32_t jumpHandler()
{
    Engine& e = engine();
    TaskRecord* t = e.vm.scheduler.currentTask;
    const CommandContext& c = e.vm.current;
    if (!t) return 0;
    if (c.arguments.empty()) {
        reportErrorPlain(901050, 1, scriptFileName(c.scriptNumber));  // a jump names its label
        return -1;
    }
    const ArgumentEntry& a = c.arguments[0];
    int32_t label;
    if (a.size >= resolvedLabelFlag) {
        label = static_cast<int32_t>(a.size & (resolvedLabelFlag - 1));
    } else {
        label = labelNamedBy(a);
        if (label < 0) return -1;
    }
    return enterLabel(*t, labelAt(static_cast<uint32_t>(label)));
}

int32_t taskCreateHandler()
{
    if (fetchArguments(slotTaskCreate) != 0) return -1;
    Engine& e = engine();
    SchedulerState& s = e.vm.scheduler;
    std::string path;
    TreeNode* node = nullptr;
    if (!resolveTaskPath(argumentSlot(0), path, node)) return -1;

    size_t orderArg = argumentSlot(3), labelArg = argumentSlot(34);
    int64_t order = node ? node->order : 1;
    if (orderArg) {
        const auto& a = argumentAt(orderArg);
        order = std::max<int64_t>(1, applyOperator(a.op, order, a.value));
        if (node) setOrder(node, order);
    }
    if (!node && !labelArg) {
        reportError(101400, 1, commandName(slotTaskCreate), path);
        return -1;
    }
    TaskRecord* t = taskOf(node);
    if (labelArg) {
        const std::string* name = argumentText(labelArg);
        int32_t label = name ? labelNamed(*name) : -1;
        if (label < 0) return -1;
        if (!node) {
            node = createNode(e.trees.tasks.root.get(), path, LeafNode, order);
            if (!node) return -1;
        }
        if (!t) t = &newTask(node);
        // A clean start at the label.
        t->callDepth = 0;
        t->blockDepth = 0;
        t->loopDepth = 0;
        t->waitFrames = 0;
        t->timeWait = false;
        if (enterLabel(*t, labelAt(static_cast<uint32_t>(label))) != 0) return -1;
        t->clearParameters();
        for (size_t i = 0; i < 10; ++i) {
            if (size_t p = argumentSlot(static_cast<uint32_t>(4 + i))) t->integerParameters[i] = argumentAt(p).value;
            if (size_t p = argumentSlot(static_cast<uint32_t>(14 + i)))
                t->floatParameters[i] = static_cast<double>(argumentAt(p).value);
        }
    }
    if (!t) t = &newTask(node);
    if (size_t p = argumentSlot(1)) t->runFlagA = static_cast<uint8_t>(argumentAt(p).value);
    if (size_t p = argumentSlot(2)) t->runFlagB = static_cast<uint8_t>(argumentAt(p).value);
    if (size_t p = argumentSlot(35)) {
        const std::string* state = argumentText(p);
        if (!state || restoreTaskState(*t, *state) != 0) return -1;
    }
    if (argumentSlot(37)) {
        s.rerunRequested = true;
        if (orderArg) s.resumeOrder = argumentAt(orderArg).value;
    }
    return 0;
}

int32_t taskEndHandler()
{
    if (fetchArguments(slotTaskEnd) != 0) return -1;
    Engine& e = engine();
    SchedulerState& s = e.vm.scheduler;
    std::string path;
    TreeNode* node = nullptr;
    if (!resolveTaskPath(argumentSlot(0), path, node)) return -1;
    if (!node) {
        reportError(101400, 1, commandName(slotTaskEnd), path);
        return -1;
    }
    TaskRecord* t = taskOf(node);
    if (t && t->isSystem) {
        reportError(101420, 1, commandName(slotTaskEnd));
        return -1;
    }
    bool running = node == s.currentTaskNode.get();
    freeNode(node);
    return running ? -1 : 0;
}

}  // namespace kv
