// The 121 command slots: the handler a compiled command's code calls.
#pragma once

#include <array>
#include <cstdint>

namespace kv {

// No parameters: a handler reaches the running task through engine().
// 0 goes on with the task's next command; nonzero stops the task for this
// pass (-1 after a reported error).
using CommandHandler = int32_t (*)();

using CommandSlots = std::array<CommandHandler, 121>;

int32_t doNothingHandler();
int32_t unassignedSlotHandler();

// Fills the slots: the unassigned handler everywhere, then every slot of the
// registration table.
void fillCommandSlots(CommandSlots& slots);

}  // namespace kv
