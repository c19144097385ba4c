// Writes the error-text table, kvbin\kve.kbn, and knows a default table
// with a text for every error number the engine raises.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::tools {

struct ErrorText {
    int32_t number;
    std::string text;  // Shift-JIS, a printf-style format
};

// A 16-byte header (the count at offset 8), then number and NUL-terminated
// text for each entry.
std::vector<uint8_t> writeErrorTexts(const std::vector<ErrorText>& entries);

// The default texts, in Shift-JIS.
std::vector<ErrorText> defaultErrorTexts();

}  // namespace kv::tools
