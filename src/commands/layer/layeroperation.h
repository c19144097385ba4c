// The layer operation command: one operation on the pixels of a layer per
// call, chosen by the first selector the script wrote. docs/layer-operations.md
// lists every selector.
#pragma once

#include <cstdint>

namespace kv {

int32_t layerOperationHandler();  // 2

}  // namespace kv
