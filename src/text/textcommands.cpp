/*
 * Implements the handlers of commands 26 and 27 on the engine's text state. The settings handler
 * fetches its arguments, may pick the font slot to change, applies each given argument to that
 * slot's font and style in a fixed order, and then always points currentSlot back at slot 0. The
 * query handler answers the first selector it finds in its order of checks into the result target.
 * Font numbers given to either command pass through checkFontNumber.
 */
#include "text/textcommands.h"

#include "core/engine.h"
#include "vm/arguments.h"
#include "vm/results.h"

namespace kv {

namespace {

// The command numbers, passed to fetchArguments and reported with value errors.
constexpr uint8_t slotSettings = 26, slotQuery = 27;

// Text settings arguments.
enum : uint32_t {
    argSlot = 0, argFont = 1, argFaceName = 2, argAntiAlias = 3, argColour = 4, argColour2 = 5, argGradient = 6,
    argOrientation = 7, argDrawMode = 8, argSize = 9, argSize2 = 10, argBold = 11,
};
// Text query arguments beside the selectors 1-15.
constexpr uint32_t argQueryFont = 0, argQueryText = 17, argResult = 18;

constexpr int64_t colourLimit = 0xFFFFFF;

// A font number checked against the list: 0, or -1 after reporting why it
// names no font.
int checkFontNumber(uint8_t slot, uint32_t argument, int64_t number)
{
    const int32_t count = engine().text.fonts.count();
    // With 3 fonts, 0 reports 101010 with least value 1 and 4 reports 101240 against the count 3;
    // only 1..3 pass.
    if (number < 1) {
        const int64_t least[] = {1};
        reportValueError(101010, slot, argument, number, least);
        return -1;
    }
    if (number > count) {
        reportError(101240, 1, number, count);
        return -1;
    }
    return 0;
}

// The settings of one slot from the command's arguments; -1 after a
// reported error, with the settings before it kept.
int applySettings(FontSlot& slot)
{
    const TextState& t = engine().text;
    if (const size_t p = argumentSlot(argFont)) {
        const auto& a = argumentAt(p);
        // The operator combines the argument with the slot's present font, so the combined result
        // is what gets checked.
        const int64_t number = applyOperator(a.op, slot.font, a.value);
        if (checkFontNumber(slotSettings, argFont, number) != 0) return -1;
        slot.font = static_cast<int32_t>(number);
    }
    if (const size_t p = argumentSlot(argFaceName)) {
        const std::string* name = argumentText(p);
        if (!name) return -1;
        // A name that findByName does not match gives 0 and leaves the font as set so far.
        if (const int32_t n = t.fonts.findByName(*name)) slot.font = n;
    }
    TextStyle& s = slot.style;
    auto setByte = [](uint8_t& field, uint32_t number, int64_t lo, int64_t hi) {
        // The field changes only when limitedArgument yields a value; the field's present value is
        // passed to it.
        if (const auto v = limitedArgument(number, field, lo, hi)) field = static_cast<uint8_t>(*v);
    };
    auto setInt = [](int32_t& field, uint32_t number, int64_t lo, int64_t hi) {
        if (const auto v = limitedArgument(number, field, lo, hi)) field = static_cast<int32_t>(*v);
    };
    // antiAlias is kept as given: any byte, 1 meaning on.
    if (const size_t p = argumentSlot(argAntiAlias)) {
        const auto& a = argumentAt(p);
        // The cast keeps the low byte, so a result of 257 is stored as 1 and turns anti-aliasing
        // on.
        s.antiAlias = static_cast<uint8_t>(applyOperator(a.op, s.antiAlias, a.value));
    }
    setInt(s.colour, argColour, 0, colourLimit);
    // colour2 -1 means none: the gradient then uses colour alone.
    setInt(s.colour2, argColour2, -1, colourLimit);
    setByte(s.gradientKind, argGradient, 0, 8);
    setByte(s.orientation, argOrientation, 0, 8);
    setByte(s.drawMode, argDrawMode, 0, 1);
    setInt(s.size, argSize, 0, maxTextSize);
    setInt(s.size2, argSize2, 0, maxTextSize);
    setByte(s.bold, argBold, 0, 1);
    return 0;
}

}  // namespace

int32_t textSettingsHandler()
{
    if (fetchArguments(slotSettings) != 0) return -1;
    TextState& t = engine().text;
    if (const auto slot = argumentValue(argSlot)) {
        if (*slot < 0 || *slot >= static_cast<int64_t>(fontSlotCount)) {
            const int64_t bounds[] = {0, static_cast<int64_t>(fontSlotCount - 1)};
            reportValueError(101000, slotSettings, argSlot, *slot, bounds);
            return -1;
        }
        t.currentSlot = static_cast<size_t>(*slot);
    }
    const int result = applySettings(t.current());
    // Reset after applySettings whether or not it failed, so a chosen slot lasts only for this
    // command.
    t.currentSlot = 0;
    return result;
}

int32_t textQueryHandler()
{
    if (fetchArguments(slotQuery) != 0) return -1;
    const size_t result = argumentSlot(argResult);
    // Without a result argument there is nowhere to answer, so nothing is read or measured.
    if (!result) return 0;
    const Target target = targetOf(result);
    TextState& t = engine().text;
    const TextStyle& s = t.currentSettings();
    auto answer = [&](int64_t v) {
        storeNumberAnswer(target, v);
        return 0;
    };
    auto selected = [](uint32_t number) { return argumentValue(number) == 1; };

    // Selectors 2-10 read the current settings.
    const int64_t settings[] = {s.antiAlias, s.colour,      s.colour2, s.gradientKind, s.orientation,
                                s.drawMode,  s.size,        s.size2,   s.bold};
    // Selector 2 answers antiAlias and 10 answers bold; selectors 2-10 count when present at all,
    // while 1, 11 and 13 must equal 1.
    for (uint32_t n = 2; n <= 10; ++n)
        if (argumentSlot(n)) return answer(settings[n - 2]);
    if (selected(11)) return answer(t.fonts.count());
    if (argumentSlot(12)) return answer(0);
    if (argumentSlot(14) || argumentSlot(15)) {
        std::string text;
        if (const size_t p = argumentSlot(argQueryText)) {
            const std::string* value = argumentText(p);
            if (!value) return -1;
            text = *value;
        }
        FontSlot& slot = t.current();
        // Without a text argument an empty string is measured; the measurement is kept in the slot
        // as well as answered.
        slot.measured = measureWithSlot(slot, text);
        return answer(argumentSlot(14) ? slot.measured.width : slot.measured.height);
    }
    if (selected(1) || selected(13)) {
        const int64_t number = argumentValue(argQueryFont).value_or(t.current().font);
        if (checkFontNumber(slotQuery, argQueryFont, number) != 0) return -1;
        // Reached only with number in 1..count, after the check.
        const FontEntry& font = *t.fonts.font(number);
        if (selected(1))
            storeTextAnswer(target, font.faceName);
        else
            answer(font.nonJapanese);
    }
    // A query naming no selector stores nothing and still succeeds.
    return 0;
}

}  // namespace kv
