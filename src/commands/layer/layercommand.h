// The layer commands scripts create and change layers with, and the option
// switches that decide some of their behaviour.
#pragma once

#include <cstdint>

namespace kv {

int32_t layerHandler();         // 1
int32_t optionSwitchHandler();  // 14

}  // namespace kv
