// What query commands share: the first selector a script wrote, and the
// variable element a result goes to.
#pragma once

#include "vm/arguments.h"
#include "vm/variables.h"

#include <charconv>
#include <string>
#include <string_view>

namespace kv {

// The first of `numbers` the script wrote, or -1.
template <size_t N>
int firstPresent(const uint32_t (&numbers)[N])
{
    for (uint32_t n : numbers)
        if (argumentSlot(n)) return static_cast<int>(n);
    return -1;
}

// The variable element an argument refers to.
struct Target {
    uint32_t variable = 0;
    int64_t element = 0;
    const VariableRecord* record() const { return variableAt(variable); }
};
inline Target targetOf(size_t position)
{
    const auto& a = argumentAt(position);
    return {a.variable, a.element};
}

inline void storeNumber(const Target& t, int64_t v) { storeInteger(t.variable, t.element, v); }
// Texts go only into text variables.
inline void storeTextResult(const Target& t, const std::string& text)
{
    const VariableRecord* r = t.record();
    if (r && r->type == TypeText) storeText(t.variable, t.element, text);
}
// An answer stored by the variable's type: a number into an integer or a
// real variable, or as its decimal text into a text variable.
inline void storeNumberAnswer(const Target& t, int64_t v)
{
    const VariableRecord* r = t.record();
    if (r && r->type == TypeText)
        storeText(t.variable, t.element, std::to_string(v));
    else
        storeNumber(t, v);
}
// A text into a text variable, or the decimal number it begins with (0 when
// none) into a number variable.
inline void storeTextAnswer(const Target& t, std::string_view text)
{
    const VariableRecord* r = t.record();
    if (!r) return;
    if (r->type == TypeText) {
        storeText(t.variable, t.element, text);
        return;
    }
    int64_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    storeNumber(t, v);
}
// Clears an element: 0, 0.0 or the empty text.
inline void clearElement(const Target& t)
{
    const VariableRecord* r = t.record();
    if (!r) return;
    if (r->type == TypeText)
        storeText(t.variable, t.element, "");
    else if (r->type != TypeNone)
        storeInteger(t.variable, t.element, 0);
}

}  // namespace kv
