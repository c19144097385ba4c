// The variable declaration list, kvbin\kvv.kbn: global variables created at
// start, a script's own variables at its first load, and the group reset.
#pragma once

#include <cstdint>
#include <span>

namespace kv {

// Reads and checks the list (every declaration inside the file, at most 8
// dimensions). 0, or 1 after reporting.
int loadVariableDeclarations();

// Creates the variables of a key: -1 the globals (scopes 1 and 3), else the
// file-local variables (scope 2) of that script. 0, or -1 after reporting.
int createDeclaredVariables(int32_t key);

// Re-creates the scope-1 variables whose group's bit is set in the mask of
// their type (bit g - 1 for group g). 0, or -1 after reporting.
int resetVariableGroups(uint8_t integerMask, uint8_t floatMask, uint8_t textMask);

// Walks a declaration list, checking each declaration against the end of
// the bytes; false when one runs past it. `visit` gets each declaration.
struct DeclarationView {
    uint8_t scope, group;
    uint16_t scriptNumber, variable;
    uint8_t type, dimensionCount;
    const uint8_t* dimensions;  // dimensionCount little-endian 32-bit sizes
    const uint8_t* value;       // 8 bytes, or the text expression
    uint16_t textLength;
};
template <typename Visit>
bool walkDeclarations(std::span<const uint8_t> bytes, Visit&& visit);

}  // namespace kv

#include "script/declarations.inl"
