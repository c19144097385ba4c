// Expressions the tests write into games with kbnwrite's builders: a text,
// a whole number, and an element of an array variable.
#pragma once

#include "expression.h"

#include <cstdint>
#include <string>

namespace kv::test {

inline tools::Expression text(const std::string& s) { return tools::Expression().text(s); }
inline tools::Expression n(int64_t v) { return tools::Expression().integer(v); }
inline tools::Expression at(uint16_t variable, int64_t index)
{
    return tools::Expression().element(variable, {n(index)});
}

}  // namespace kv::test
