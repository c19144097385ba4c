// The declaration commands (slots 25, 50, 92) and the assignment (slot 53).
#pragma once

#include <cstdint>

namespace kv {

int32_t declareFloatHandler();
int32_t declareIntegerHandler();
int32_t declareTextHandler();
int32_t assignHandler();

// Whether scripts may assign to a system value.
bool systemValueWritable(uint32_t number);

}  // namespace kv
