// Writes the variable declaration list (kvbin\kvv.kbn) and knows the standard
// declarations of the system values.
#pragma once

#include "expression.h"

#include <cstdint>
#include <vector>

namespace kv::tools {

struct Declaration {
    uint8_t scope = 1;  // 1 global, 2 file-local, 3 global but not reset with its group
    uint8_t group = 1;
    uint16_t scriptNumber = 0;  // the owner of a file-local variable
    uint16_t variable = 0;
    uint8_t type = 1;  // 1 integer, 2 floating, 3 text; others write no value
    std::vector<int32_t> dimensions;
    int64_t integer = 0;
    double real = 0.0;
    Expression text;  // evaluates to the initial text
};

// An 8-byte header, the 16-bit count, then the declarations back to back.
// Throws std::invalid_argument for more than 65535 declarations, more than 8
// dimensions or a text expression longer than 65535 bytes.
std::vector<uint8_t> writeDeclarations(const std::vector<Declaration>& declarations);

// Every system value a script can read, scope 3, with its type and the
// dimensions its element index spans.
std::vector<Declaration> systemValueDeclarations();

}  // namespace kv::tools
