// The variable utility command: number/text conversion, substrings, cutting
// out, width and case conversions, resizing, inserting and deleting
// elements of one-dimensional arrays, and the group reset.
#include "core/engine.h"
#include "core/text.h"
#include "core/textconvert.h"
#include "script/declarations.h"
#include "vm/arguments.h"
#include "vm/utility.h"

#include <cstdio>

namespace kv {

namespace {

// The slot fetched by variableUtilityHandler; the argumentSlot numbers below pick its arguments
// within it.
constexpr uint8_t slotVariableUtility = 102;

// A variable number and an element taken from an argument. record and type look the variable up on
// each call; type is TypeNone for a number past the table.
struct Ref {
    uint32_t variable = 0;
    int64_t element = 0;
    const VariableRecord* record() const { return variableAt(variable); }
    uint8_t type() const
    {
        const VariableRecord* r = record();
        return r ? r->type : static_cast<uint8_t>(TypeNone);
    }
};

Ref refAt(size_t position)
{
    const auto& a = argumentAt(position);
    return {a.variable, a.element};
}

int64_t valueOr(uint32_t number, int64_t fallback)
{
    // argumentSlot gives 0 for an absent argument, and then the fallback is returned; valueOr(4,
    // 1) with no start argument gives 1.
    size_t p = argumentSlot(number);
    return p ? argumentAt(p).value : fallback;
}

// Byte offsets of the characters of a text, a double-byte pair as one, and
// the end.
std::vector<size_t> characterStarts(const std::string& s)
{
    std::vector<size_t> starts;
    // A lead byte in the last position counts as one character. For example, the bytes A, lead,
    // trail, B give the starts 0, 1 and 3, and the end 4.
    for (size_t i = 0; i < s.size(); i += isSjisLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1)
        starts.push_back(i);
    starts.push_back(s.size());
    return starts;
}

// Converts a number to text or a text to a number; number to number, the same type on both sides,
// or an unknown variable reports 108200.
int convert(const Ref& source, const Ref& destination)
{
    uint8_t from = source.type(), to = destination.type();
    bool fromNumber = from == TypeInteger || from == TypeFloat, toNumber = to == TypeInteger || to == TypeFloat;
    if (from == TypeNone || to == TypeNone || from == to || (fromNumber && toNumber)) {
        reportError(108200, 1);
        return -1;
    }
    // An out-of-range element of a number source converts nothing and still returns 0.
    if (fromNumber && !validElement(source.variable, source.element)) return 0;
    if (from == TypeInteger) {
        storeText(destination.variable, destination.element,
                  std::to_string(source.record()->integers[static_cast<size_t>(source.element)]));
        return 0;
    }
    if (from == TypeFloat) {
        char text[512];
        // %f always gives six decimals, so 1.5 becomes "1.500000".
        std::snprintf(text, sizeof text, "%f", source.record()->floats[static_cast<size_t>(source.element)]);
        storeText(destination.variable, destination.element, text);
        return 0;
    }
    // A text that cannot be read is parsed as an empty text.
    const std::string* t = readText(source.variable, source.element);
    ParsedNumber n;
    if (!parseNumberText(t ? *t : std::string(), true, n)) {
        reportError(108210, 1);
        return -1;
    }
    // The destination is a number variable here, and the parse picks the store; storeFloat into an
    // integer variable truncates.
    if (n.floating)
        storeFloat(destination.variable, destination.element, n.real);
    else
        storeInteger(destination.variable, destination.element, n.integer);
    return 0;
}

// Substring (keep) or cut-out (remove) of `count` characters from `start`
// (counting from 1; 0 is 1).
int substring(const Ref& source, const Ref& destination, bool keep)
{
    if (source.type() != TypeText || destination.type() != TypeText) {
        reportError(108220, 1);
        return -1;
    }
    const std::string* t = readText(source.variable, source.element);
    std::string text = t ? *t : std::string();
    std::vector<size_t> starts = characterStarts(text);
    const int64_t characters = static_cast<int64_t>(starts.size()) - 1;
    // The start counts from 1, and 0 or a negative start means 1. The count defaults to 0, which
    // gives an empty substring or removes nothing.
    int64_t start = std::max<int64_t>(valueOr(4, 1), 1) - 1;
    int64_t count = valueOr(5, 0);
    // On a 5-character text a start of 5 becomes 4 and passes, leaving room for one character; a
    // start of 6 reports 120010 or 120110.
    if (start >= characters) {
        reportError(keep ? 120010 : 120110, 1);
        return -1;
    }
    if (count > characters - start) {
        reportError(keep ? 120020 : 120120, 1);
        return -1;
    }
    // A negative count passes the range check and is clamped to 0 here.
    count = std::max<int64_t>(count, 0);
    size_t from = starts[static_cast<size_t>(start)], to = starts[static_cast<size_t>(start + count)];
    // The offsets come from characterStarts, so a double-byte character is never split.
    std::string result = keep ? text.substr(from, to - from) : text.substr(0, from) + text.substr(to);
    storeText(destination.variable, destination.element, result);
    return 0;
}

// Reports through a message box instead of reportError and always returns -1.
int notOneDimensional(const char* message)
{
    messageBox(sjis("エラー"), sjis(message));
    return -1;
}

// Moves the elements of a one-dimensional array one place up from `index`
// (insert) or down onto it (delete); the freed element becomes 0 or empty.
void shiftElements(VariableRecord& r, size_t index, bool insert)
{
    // The array keeps its size: an insert drops the last element and a delete empties it. An index
    // at or past the end does nothing.
    auto shift = [&](auto& v, auto empty) {
        if (index >= v.size()) return;
        if (insert) {
            std::move_backward(v.begin() + static_cast<std::ptrdiff_t>(index), v.end() - 1, v.end());
            v[index] = empty;
        } else {
            std::move(v.begin() + static_cast<std::ptrdiff_t>(index) + 1, v.end(), v.begin() + static_cast<std::ptrdiff_t>(index));
            v.back() = empty;
        }
    };
    if (r.type == TypeInteger) shift(r.integers, int64_t{0});
    if (r.type == TypeFloat) shift(r.floats, 0.0);
    if (r.type == TypeText) shift(r.texts, std::string());
}

// Runs the resize, insert, delete and group reset in that order, each only when its argument is
// present; the first failure stops the rest.
int arrayOperations(const Ref& source)
{
    VariableRecord* r = variableAt(source.variable);
    if (size_t p = argumentSlot(13)) {
        if (!r || r->dimensionCount != 1)
            return notOneDimensional("配列サイズを変更しようとしましたが、この変数は１次元配列ではありません。");
        const auto& a = argumentAt(p);
        // applyOperator combines the current count with the argument's value under the argument's
        // operator; a result of 0 or less gets the message box.
        int64_t count = applyOperator(a.op, r->elementCount, a.value);
        if (count <= 0) return notOneDimensional("変更後の配列サイズが不正です。");
        // r stays valid after the resize, because only the record's vectors change and the table
        // does not.
        if (resizeArray(source.variable, count) != 0) return -1;
    }
    if (size_t p = argumentSlot(14)) {
        if (!r || r->dimensionCount != 1)
            return notOneDimensional("配列挿入処理をしようとしましたが、この変数は１次元配列ではありません。");
        int64_t index = argumentAt(p).value;
        // A negative index skips the shift without an error.
        if (index >= 0) shiftElements(*r, static_cast<size_t>(index), true);
    }
    if (size_t p = argumentSlot(15)) {
        if (!r || r->dimensionCount != 1)
            return notOneDimensional("配列削除処理をしようとしましたが、この変数は１次元配列ではありません。");
        int64_t index = argumentAt(p).value;
        if (index >= 0) shiftElements(*r, static_cast<size_t>(index), false);
    }
    if (argumentSlot(16)) {
        uint8_t masks[3] = {};
        // Arguments 17 to 28 set bits in three masks, four bits each; argument 22 is k = 5, which
        // sets bit 1 of masks[1].
        for (uint32_t k = 0; k < 12; ++k)
            if (argumentSlot(17 + k)) masks[k / 4] = static_cast<uint8_t>(masks[k / 4] | 1 << (k % 4));
        if (resetVariableGroups(masks[0], masks[1], masks[2]) != 0) return -1;
    }
    return 0;
}

}  // namespace

// Returns 0 or -1; without a source argument it does nothing and returns 0.
int32_t variableUtilityHandler()
{
    if (fetchArguments(slotVariableUtility) != 0) return -1;
    size_t sourceArg = argumentSlot(0), destinationArg = argumentSlot(1);
    if (!sourceArg) return 0;
    const Ref source = refAt(sourceArg);
    // Without a destination the result goes back into the source.
    const Ref destination = destinationArg ? refAt(destinationArg) : source;
    // Conversion, substring and cut-out each end the command. All the width and case conversions
    // that are present run in turn, followed by the array operations.
    if (argumentSlot(6)) return convert(source, destination) == 0 ? 0 : -1;
    if (argumentSlot(3)) return substring(source, destination, true) == 0 ? 0 : -1;
    if (argumentSlot(2)) return substring(source, destination, false) == 0 ? 0 : -1;

    using Conversion = std::string (*)(std::string_view);
    const std::pair<uint32_t, Conversion> conversions[] = {{11, toFullWidth},      {12, toHalfWidth},
                                                           {7, toUpperAscii},      {8, toUpperMultibyte},
                                                           {9, toLowerAscii},      {10, toLowerMultibyte}};
    // Each conversion reads the source again, so with a separate destination only the last one
    // present in this order shows in the result.
    for (const auto& [number, conversion] : conversions) {
        if (!argumentSlot(number)) continue;
        if (source.type() != TypeText || destination.type() != TypeText) {
            reportError(108220, 1);
            return -1;
        }
        const std::string* t = readText(source.variable, source.element);
        storeText(destination.variable, destination.element, conversion(t ? *t : std::string()));
    }
    // The array operations always act on the source, never on the destination.
    return arrayOperations(source) == 0 ? 0 : -1;
}

}  // namespace kv
