// System values: engine state that scripts read (and partly write) as
// variables numbered below 1000.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

int64_t systemInteger(uint32_t number, int64_t element);
double systemFloat(uint32_t number, int64_t element);
std::string systemText(uint32_t number, int64_t element);

}  // namespace kv
