/*
 * Connects the engine's font slots to the text drawing code. initFonts resets every slot to the
 * default font and a fresh style. measureWithSlot and drawWithSlot each get a glyph source through
 * slotGlyphSource: the test override when set, otherwise a source over the slot's font entry and
 * the shared renderer, which is made on first use. That source lives in the caller's local
 * optional and ends with the call.
 */
#include "text/textstate.h"

#include "core/engine.h"
#include "text/fontrender.h"

#include <optional>

namespace kv {

TextState::TextState() = default;
TextState::~TextState() = default;

void initFonts()
{
    TextState& t = engine().text;
    t.fonts = buildFontList(platform::listFontFamilies());
    const int32_t font = t.fonts.defaultFont();
    for (FontSlot& slot : t.slots) slot = FontSlot{font, TextStyle{}, {}};
    t.currentSlot = 0;
}

namespace {

// The slot's font as the drawing code reads it, held in `holder`; null
// when the slot has no font.
GlyphSource* slotGlyphSource(const FontSlot& slot, std::optional<FontGlyphSource>& holder)
{
    TextState& t = engine().text;
    if (t.glyphOverride) return t.glyphOverride;
    const FontEntry* font = t.fonts.font(slot.font);
    if (!font) return nullptr;
    if (!t.renderer) t.renderer = std::make_unique<FontRenderer>();
    return &holder.emplace(*t.renderer, *font);
}

}  // namespace

GlyphSize measureWithSlot(const FontSlot& slot, std::string_view text)
{
    std::optional<FontGlyphSource> holder;
    GlyphSource* source = slotGlyphSource(slot, holder);
    return source ? measureFirstChar(text, slot.style, *source) : GlyphSize{};
}

TextDrawResult drawWithSlot(Image& image, std::string_view text, const FontSlot& slot, int64_t x, int64_t y,
                            int64_t effect)
{
    std::optional<FontGlyphSource> holder;
    GlyphSource* source = slotGlyphSource(slot, holder);
    // Without a source the result keeps x as given and an empty area.
    return source ? drawText(image, text, slot.style, *source, x, y, effect) : TextDrawResult{x};
}

}  // namespace kv
