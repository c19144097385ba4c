// System values: engine state that scripts read (and partly write) as
// variables numbered below 1000.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kv {

// Year, month, day, day of the week (0 Sunday), hour, minute, second and
// milliseconds of the local time now.
std::array<int64_t, 8> localDateFields();

struct CallFrame;
// The call frame of the running task's current depth: its parameters and
// the values returned to it. Null when there is none.
CallFrame* currentCallFrame();

int64_t systemInteger(uint32_t number, int64_t element);
double systemFloat(uint32_t number, int64_t element);
std::string systemText(uint32_t number, int64_t element);

}  // namespace kv
