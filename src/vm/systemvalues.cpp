// Values whose subsystem exists answer; the others read 0, 0.0 or the empty
// text until their subsystem wires them here.
#include "vm/systemvalues.h"

#include "core/engine.h"
#include "vm/arithmetic.h"

#include <chrono>
#include <ctime>
#include <cstdio>

namespace kv {

namespace {

// Bounds the element of values 543-547. For 543-546, e must be 0-15; for 547, e must be 0-511,
// which is 32 per joystick.
constexpr int64_t maxJoysticks = 16;

// Task parameter e (1-16) of the running task, or null.
template <typename T>
const T* taskParameter(const std::array<T, taskParameterCount> TaskRecord::*field, int64_t e)
{
    const TaskRecord* t = engine().vm.scheduler.currentTask;
    // e is 1-based, so e=1 reads array index 0. With no running task, or e outside 1 to
    // taskParameterCount, the result is null and callers return a zero value.
    if (!t || e < 1 || e > static_cast<int64_t>(taskParameterCount)) return nullptr;
    return &(t->*field)[static_cast<size_t>(e - 1)];
}

// Total physical memory, the memory load in percent and the available
// memory, in bytes, as the kernel accounts for them.
int64_t memoryValue(uint32_t number)
{
    uint64_t total = 0, available = 0;
    // Takes the MemTotal and MemAvailable lines of /proc/meminfo and converts their kB figures to
    // bytes by multiplying by 1024.
    if (FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[128];
        unsigned long long kb;
        while (std::fgets(line, sizeof line, f)) {
            if (std::sscanf(line, "MemTotal: %llu kB", &kb) == 1) total = kb * 1024;
            if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) available = kb * 1024;
        }
        std::fclose(f);
    }
    // If the file or its MemTotal line is missing, all three values read 0, and the division below
    // is never reached with a zero total.
    if (total == 0) return 0;
    // Capping available at total keeps the load between 0 and 100. If MemAvailable is missing,
    // available stays 0 and the load reads 100.
    available = std::min(available, total);
    if (number == 5) return static_cast<int64_t>(total);
    if (number == 7) return static_cast<int64_t>(available);
    // Number 6 gets the load. For example, 8 GiB total and 2 GiB available gives 100 - 25 = 75.
    // The division truncates, so a fractional load rounds up.
    return static_cast<int64_t>(100 - available * 100 / total);
}

std::string treePath(const ObjectTree& tree) { return tree.currentPath; }

// The variable element that an indirect value reads.
const VariableRecord* indirect(int64_t& element)
{
    uint32_t w;
    // Fills in the variable number and the element. The element is returned through the reference,
    // so callers index the record with the checked element.
    indirectTarget(lastReference(), w, element);
    // Variables below firstUserVariable are never read indirectly, and an out-of-range element
    // also gives null.
    const VariableRecord* r = w >= firstUserVariable ? variableAt(w) : nullptr;
    return r && validElement(w, element) ? r : nullptr;
}

}  // namespace

CallFrame* currentCallFrame()
{
    TaskRecord* t = engine().vm.scheduler.currentTask;
    if (!t) return nullptr;
    // The frame is looked up without being created, unlike TaskRecord::callFrame. A depth beyond
    // the vector, or an empty entry there, gives null.
    auto d = static_cast<size_t>(t->callDepth);
    return d < t->calls.size() ? t->calls[d].get() : nullptr;
}

namespace {

// Value e (1-16) of one kind of a call frame's parameters or return values,
// present when e is within the count of that kind.
template <typename T>
const T* callValue(bool returns, const std::array<T, 16> CallValues::*values, uint8_t CallValues::*count, int64_t e)
{
    const CallFrame* f = currentCallFrame();
    if (!f) return nullptr;
    const CallValues& v = returns ? f->returns : f->parameters;
    // e is checked against the stored count of that kind, not against 16. With 3 integer
    // parameters, e=4 gives null.
    if (e < 1 || e > v.*count) return nullptr;
    return &(v.*values)[static_cast<size_t>(e - 1)];
}

// Whether value e was given: kind 0 integer, 1 floating, 2 text, 3 any.
int64_t callPresence(bool returns, int kind, int64_t e)
{
    const CallFrame* f = currentCallFrame();
    // Checks only the presence flags for index e-1, without looking at the counts. No frame, or e
    // outside 1-16, reads 0.
    if (!f || e < 1 || e > 16) return 0;
    const CallValues& v = returns ? f->returns : f->parameters;
    auto i = static_cast<size_t>(e - 1);
    bool given[3] = {v.integerPresent[i] != 0, v.floatPresent[i] != 0, v.textPresent[i] != 0};
    return kind == 3 ? (given[0] || given[1] || given[2]) : given[kind];
}

}  // namespace

std::array<int64_t, 8> localDateFields()
{
    const auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    // The milliseconds come from the remainder of the epoch time, so they range 0-999.
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    // tm_year counts from 1900 and tm_mon from 0, so both are shifted to calendar values.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_wday,
            local.tm_hour,        local.tm_min,     local.tm_sec,  ms};
}

int64_t systemInteger(uint32_t number, int64_t e)
{
    Engine& en = engine();
    const CoreState& c = en.core;
    switch (number) {
    case 0:
        // Elements 0-7 give the local time now. Elements 8-15 give the stored start date in the
        // same order.
        if (e >= 0 && e < 8) return localDateFields()[static_cast<size_t>(e)];
        return e >= 8 && e < 16 ? c.startDate[static_cast<size_t>(e - 8)] : 0;
    // Element 0 gives the platform clock in milliseconds. Elements 1-4 select a script timer; any
    // other element reads 0.
    case 1: return e == 0 ? en.platform->timeMs() : (e >= 1 && e <= 4) ? scriptTimerValue(static_cast<int>(e)) : 0;
    case 2: return c.osCode;
    case 4: return en.settings.soundMode > 0 ? 1 : 0;
    case 5:
    case 6:
    case 7: return memoryValue(number);
    case 9: return en.persistence.projectFolderReadOnly ? 1 : 0;
    case 11: return en.settings.debugMode;
    case 13: {
        // The first argument entry is not counted. An empty list gives -1, which the clamp raises
        // to 0.
        int64_t n = static_cast<int64_t>(en.options.arguments.size()) - 1;
        return std::clamp<int64_t>(n, 0, 8);
    }
    case 49: return 999;
    case 50: {
        const VariableRecord* r = indirect(e);
        if (!r) return 0;
        // A floating element is converted with truncateToInteger. Text variables read 0.
        return r->type == TypeInteger ? r->integers[static_cast<size_t>(e)]
               : r->type == TypeFloat ? truncateToInteger(r->floats[static_cast<size_t>(e)])
                                      : 0;
    }
    case 48: {
        const TaskRecord* t = en.vm.scheduler.currentTask;
        // Reads the iteration of the innermost open loop, at index loopDepth-1. Outside any loop
        // it reads 0.
        return t && t->loopDepth > 0 ? t->loops[static_cast<size_t>(t->loopDepth - 1)].iteration : 0;
    }
    case 53:
    case 60: {
        // Number 60 reads the frame's returned values; number 53 reads its parameters.
        const int64_t* v = callValue(number == 60, &CallValues::integers, &CallValues::integerCount, e);
        return v ? *v : 0;
    }
    case 56: return callPresence(false, 3, e);
    case 57:
    case 58:
    // 57, 58 and 59 map to kinds 0, 1 and 2, so 58 asks whether floating parameter e was given. 56
    // and 63 accept any kind.
    case 59: return callPresence(false, static_cast<int>(number - 57), e);
    case 63: return callPresence(true, 3, e);
    case 64:
    case 65:
    case 66: return callPresence(true, static_cast<int>(number - 64), e);
    case 67: {
        const int64_t* v = taskParameter(&TaskRecord::integerParameters, e);
        return v ? *v : 0;
    }
    case 70: {
        // Values below firstUserVariable read 0. The negative check keeps the cast to uint32_t
        // from wrapping.
        if (e < firstUserVariable) return 0;
        const VariableRecord* r = e < 0 ? nullptr : variableAt(static_cast<uint32_t>(e));
        return r ? r->type : 0;
    }
    case 108: return 555;
    case 109: return static_cast<int64_t>(c.framesStepped);
    case 110: return static_cast<int64_t>(c.vmPasses);
    case 111: return scriptTimerValue(1);
    case 112: return en.persistence.saveFolderKind;
    case 114: return c.screenBits;
    case 115: return c.screenWidth;
    case 116: return c.screenHeight;
    case 117: return en.windows.screen.maximiseRequest;
    case 118: return en.windows.screen.minimiseRequest;
    case 119: return en.windows.screen.closeRequest;
    case 120: return en.windows.screen.doubleClickRequest;
    case 121: return en.persistence.options.optionFlag10;
    case 124: return en.script.files.projectValue;
    case 126: return en.trees.tasks.root ? en.trees.tasks.root->childCount : 0;
    case 132: return en.windows.screen.lastMenuCommand;
    case 543:
    case 544:
    case 545:
    // For example, number 545 with e=2 gives 384 + 72 + 2 = 458.
    case 546: return e >= 0 && e < maxJoysticks ? 384 + 36 * e + (number - 543) : 0;
    // For example, e=33 falls in group 1 at position 1, giving 388 + 36 + 1 = 425.
    case 547: return e >= 0 && e < 32 * maxJoysticks ? 388 + 36 * (e / 32) + (e % 32) : 0;
    default:
        // The key codes of the key-map entries.
        if (number >= 415 && number <= 542) return en.script.commands.keyMap[number - 415];
        if (number >= 133 && number <= 414) return inputSystemValue(number, e);
        return 0;
    }
}

double systemFloat(uint32_t number, int64_t e)
{
    if (number == 10) return 3.141592653589793;
    if (number == 54 || number == 61) {
        // Number 61 reads returned values; number 54 reads parameters.
        const double* v = callValue(number == 61, &CallValues::floats, &CallValues::floatCount, e);
        return v ? *v : 0.0;
    }
    if (number == 68) {
        const double* v = taskParameter(&TaskRecord::floatParameters, e);
        return v ? *v : 0.0;
    }
    if (number == 51) {
        const VariableRecord* r = indirect(e);
        if (!r) return 0.0;
        // An integer element is widened to double. Text variables read 0.0.
        return r->type == TypeFloat     ? r->floats[static_cast<size_t>(e)]
               : r->type == TypeInteger ? static_cast<double>(r->integers[static_cast<size_t>(e)])
                                        : 0.0;
    }
    return 0.0;
}

std::string systemText(uint32_t number, int64_t e)
{
    const Engine& en = engine();
    const CoreState& c = en.core;
    switch (number) {
    // Elements 0-8 are valid; any other element gives the empty text.
    case 12: return e >= 0 && e <= 8 ? c.commandArgs[static_cast<size_t>(e)] : std::string();
    case 52: {
        const VariableRecord* r = indirect(e);
        // Only text variables answer; number variables give the empty text rather than their value
        // as text.
        return r && r->type == TypeText ? r->texts[static_cast<size_t>(e)] : std::string();
    }
    case 122: return en.vm.message.text;
    case 123: return en.vm.message.kinds;
    case 55:
    case 62: {
        const std::string* v = callValue(number == 62, &CallValues::texts, &CallValues::textCount, e);
        return v ? *v : std::string();
    }
    case 69: {
        const std::string* v = taskParameter(&TaskRecord::textParameters, e);
        return v ? *v : std::string();
    }
    case 125: {
        // The name of the running task's node, or empty between tasks.
        const TreeNode* node = en.vm.scheduler.currentTaskNode.get();
        return node ? node->name : std::string();
    }
    case 103:
    case 104: return c.programFolder;
    case 105: return en.persistence.saveFolder;
    case 106: return c.appDataFolder;
    case 107: return c.documentsFolder;
    // The one-character text whose byte is e, so e=65 gives "A". Anything outside 1-255 is empty.
    case 127: return e >= 1 && e <= 255 ? std::string(1, static_cast<char>(e)) : std::string();
    // Each of 128-131 copies the current path of its own tree.
    case 128: return treePath(en.trees.layers);
    case 129: return treePath(en.trees.sounds);
    case 130: return treePath(en.trees.tasks);
    case 131: return treePath(en.trees.menus);
    default: return {};
    }
}

}  // namespace kv
