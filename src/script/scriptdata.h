// The compiled script data the engine keeps for the whole run.
#pragma once

#include "script/commandtable.h"
#include "script/labels.h"
#include "vm/slots.h"

namespace kv {

struct ScriptState {
    CommandTable commands;
    CommandSlots slots{};
    LabelTable labels;
};

}  // namespace kv
