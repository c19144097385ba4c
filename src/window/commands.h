// The window commands of the script language.
#pragma once

#include <cstdint>

namespace kv {

int32_t systemHandler();       // 93
int32_t windowHandler();       // 105
int32_t hideWindowHandler();   // 106
int32_t windowQueryHandler();  // 107

}  // namespace kv
