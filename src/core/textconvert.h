// Width and case conversions of Shift-JIS texts by tables of our own, the
// same on every machine: half-width ASCII and katakana to full width and
// back (a katakana with a voiced or semi-voiced mark is one full-width
// character), and upper and lower case of ASCII letters alone or also of
// the full-width Latin, Greek and Cyrillic letters.
#pragma once

#include <string>
#include <string_view>

namespace kv {

std::string toFullWidth(std::string_view sjis);
std::string toHalfWidth(std::string_view sjis);
// ASCII letters only; double-byte characters are left whole.
std::string toUpperAscii(std::string_view sjis);
std::string toLowerAscii(std::string_view sjis);
// ASCII and the double-byte letters that have a case.
std::string toUpperMultibyte(std::string_view sjis);
std::string toLowerMultibyte(std::string_view sjis);

}  // namespace kv
