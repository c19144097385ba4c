// Drawing Shift-JIS text into a BGRA picture, one rendered glyph at a time.
// A glyph is size x size2 output pixels sampled from its rendering, coloured
// by a four-corner gradient, turned by the orientation, and written only
// when the whole cell lies inside the picture. docs/text.md gives the rules.
#pragma once

#include "image/image.h"
#include "text/glyphs.h"
#include "text/textstyle.h"

#include <cstdint>
#include <string_view>

namespace kv {

// One character of a text: a single byte, or a lead byte << 8 | trail byte.
// length 0 marks the end: the end of the text, a NUL byte, or a lead byte
// with no trail byte after it.
struct SjisChar {
    uint16_t code = 0;
    uint8_t length = 0;
};
SjisChar nextSjisChar(std::string_view text, size_t pos);

struct GlyphSize {
    int32_t width = 0, height = 0;
};

// The size `ch` takes in `style`: 0 x 0 when the style draws nothing (a size
// or size2 below 2, above 256, or size2 so much smaller than size that
// (100 x size2) div size is 0). A fixed-pitch font gives size (two bytes) or
// size / 2 (one byte) by size2; a proportional one the glyph's extent in
// output pixels plus 4, at most size by size2.
GlyphSize measureGlyph(const TextStyle& style, bool proportional, SjisChar ch, const GlyphBitmap& glyph);
// The size of the first character of `text`; 0 x 0 for an empty text or
// after the source failed.
GlyphSize measureFirstChar(std::string_view text, const TextStyle& style, GlyphSource& source);

// One pass of one glyph with its top-left corner at (x, y). Writes nothing
// and returns false unless the turned cell lies wholly inside `image`.
bool drawGlyphPass(Image& image, const GlyphBitmap& glyph, const TextStyle& style, int64_t x, int64_t y);

struct TextDrawResult {
    int64_t x = 0;  // where a following character would go
    // The area some pass wrote to (right and bottom exclusive); empty when
    // nothing was written. The caller marks it changed and, when anything
    // was written, gives the picture alpha.
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    bool wrote() const { return right > left; }
};

// Draws `text` character after character from (x, y), x advancing by each
// character's measured width. `effect` chooses the passes of every
// character: 0 (or below) one pass; 1..10 five passes thickened by that many
// pixels, for outlines; above 10 a drop shadow three passes offset by
// effect - 10. Stops early, the error reported, when the source fails.
TextDrawResult drawText(Image& image, std::string_view text, const TextStyle& style, GlyphSource& source, int64_t x,
                        int64_t y, int64_t effect);

}  // namespace kv
