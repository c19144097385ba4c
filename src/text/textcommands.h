// The text settings command, which configures a font slot, and the text
// query command, which reads the settings back, names fonts and measures a
// character.
#pragma once

#include <cstdint>

namespace kv {

int32_t textSettingsHandler();  // 26
int32_t textQueryHandler();     // 27

}  // namespace kv
