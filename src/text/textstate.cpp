#include "text/textstate.h"

#include "core/engine.h"
#include "text/fontrender.h"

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

std::unique_ptr<GlyphSource> slotGlyphSource(const FontSlot& slot)
{
    TextState& t = engine().text;
    const FontEntry* font = t.fonts.font(slot.font);
    if (!font) return nullptr;
    if (!t.renderer) t.renderer = std::make_unique<FontRenderer>();
    return std::make_unique<FontGlyphSource>(*t.renderer, *font);
}

GlyphSize measureWithSlot(const FontSlot& slot, std::string_view text)
{
    const auto source = slotGlyphSource(slot);
    return source ? measureFirstChar(text, slot.style, *source) : GlyphSize{};
}

TextDrawResult drawWithSlot(Image& image, std::string_view text, const FontSlot& slot, int64_t x, int64_t y,
                            int64_t effect)
{
    const auto source = slotGlyphSource(slot);
    return source ? drawText(image, text, slot.style, *source, x, y, effect) : TextDrawResult{x};
}

}  // namespace kv
