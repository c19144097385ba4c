// The sound commands of the script language: make, load, play and change a
// channel or a group; delete one; ask about one.
#pragma once

#include <cstdint>

namespace kv {

int32_t soundHandler();
int32_t soundDeleteHandler();
int32_t soundQueryHandler();

}  // namespace kv
