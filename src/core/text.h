// Engine texts are Shift-JIS bytes. Source files keep the engine's own
// Japanese texts readable in UTF-8; `sjis` converts them where they are used.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kv {

std::string sjis(std::string_view utf8);

// True for the first byte of a Shift-JIS double-byte character.
constexpr bool isSjisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// ASCII letters to lower case; double-byte characters are stepped over whole.
// Every walk over engine text steps the same way.
void lowercaseName(std::string& text);
// Replaces the single-byte character `from` by `to`, never a second byte.
void replaceChar(std::string& text, char from, char to);
// Whether two names are equal ignoring ASCII letter case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// Cuts a text to at most `limit` bytes without splitting a double-byte
// character.
void cutAt(std::string& s, size_t limit);

// One argument of a printf-style engine message.
using FormatArg = std::variant<int64_t, std::string>;

// printf-style formatting that never reads past its arguments: a missing
// argument formats as empty (or 0), a mismatched one by its own type. The
// result is cut at `limit` bytes without splitting a double-byte character.
// Knows %d %i %u %x %X %c %s %% with flags, width, precision and the length
// prefixes l, ll, h, I64 (which are ignored).
std::string formatText(std::string_view format, std::span<const FormatArg> args, size_t limit = 1023);

template <typename... Args>
std::vector<FormatArg> formatArgs(Args&&... args)
{
    std::vector<FormatArg> out;
    [[maybe_unused]] auto add = [&out](auto&& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_integral_v<T>)
            out.emplace_back(static_cast<int64_t>(a));
        else
            out.emplace_back(std::string(a));
    };
    (add(std::forward<Args>(args)), ...);
    return out;
}

}  // namespace kv
