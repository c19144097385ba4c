// The compiled script data the engine keeps for the whole run.
#pragma once

#include "script/commandtable.h"
#include "script/labels.h"
#include "script/scripts.h"
#include "vm/arguments.h"
#include "vm/expression.h"
#include "vm/slots.h"
#include "vm/tasks.h"
#include "vm/utility.h"
#include "vm/variables.h"

namespace kv {

struct ScriptState {
    CommandTable commands;
    CommandSlots slots{};
    LabelTable labels;
    ScriptFiles files;
};

struct VmState {
    VariableState variables;
    EvaluatorState evaluator;
    CommandContext current;  // the command whose handler runs now
    ArgumentTables arguments;
    SchedulerState scheduler;
    MessageTextBuffer message;
};

}  // namespace kv
