// The compiled script data the engine keeps for the whole run.
#pragma once

#include "script/commandtable.h"
#include "script/labels.h"
#include "vm/expression.h"
#include "vm/slots.h"
#include "vm/variables.h"

namespace kv {

struct ScriptState {
    CommandTable commands;
    CommandSlots slots{};
    LabelTable labels;
};

struct VmState {
    VariableState variables;
    EvaluatorState evaluator;
};

}  // namespace kv
