// The text subsystem's state: the font list, the eight font slots and the
// slot commands address. Slot 0 is also the engine's current text settings,
// which the query command reads and the message texts use.
#pragma once

#include "text/fontlist.h"
#include "text/textdraw.h"
#include "text/textstyle.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace kv {

constexpr size_t fontSlotCount = 8;

struct FontSlot {
    int32_t font = 0;  // font number, from 1; 0 only when no font is installed
    TextStyle style;
    GlyphSize measured;  // the last character measured with this slot
};

class FontRenderer;

struct TextState {
    TextState();
    ~TextState();
    TextState(const TextState&) = delete;
    TextState& operator=(const TextState&) = delete;

    FontList fonts;
    std::unique_ptr<FontRenderer> renderer;  // the fonts' glyphs, made on first use
    // Tests: every slot draws and measures with these glyphs instead of its
    // font.
    GlyphSource* glyphOverride = nullptr;
    std::array<FontSlot, fontSlotCount> slots{};
    size_t currentSlot = 0;

    FontSlot& current() { return slots[currentSlot]; }
    // The current text settings: slot 0's.
    const TextStyle& currentSettings() const { return slots[0].style; }
};

// Lists the installed fonts and gives every slot the default font; part of
// the run-time tables at start-up.
void initFonts();

// The size of the first character of `text` in the slot's font and
// settings; 0 x 0 for an empty text or a slot without a font.
GlyphSize measureWithSlot(const FontSlot& slot, std::string_view text);
// Draws `text` into `image` with the slot's font and settings from (x, y)
// with the passes of `effect` (drawText); nothing without a font.
TextDrawResult drawWithSlot(Image& image, std::string_view text, const FontSlot& slot, int64_t x, int64_t y,
                            int64_t effect);

}  // namespace kv
