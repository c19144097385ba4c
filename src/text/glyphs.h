// Rendered glyphs and where they come from. A glyph source renders one
// character into a 1-bit bitmap whose rows hold D bits, D taken from the
// font size (glyphRowBits); the bitmap has D rows. Background bits are set
// and glyph pixels are clear bits, bit 7 of a byte being its leftmost pixel.
// The drawing code reads nothing else, so the font rasteriser, a glyph cache
// in front of it and the synthetic source of the tests are interchangeable.
#pragma once

#include "text/textstyle.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kv {

// Bits per bitmap row (and rows per bitmap) for each font size 0..256:
// room for a glyph rendered at four times the size, in whole 32-bit words
// with one word to spare.
constexpr int32_t glyphRowBitsFor(int32_t size) { return 32 * ((4 * size + 32) / 32) + 32; }
inline constexpr std::array<int32_t, maxTextSize + 1> glyphRowBits = [] {
    std::array<int32_t, maxTextSize + 1> t{};
    for (int32_t s = 0; s <= maxTextSize; ++s) t[static_cast<size_t>(s)] = glyphRowBitsFor(s);
    return t;
}();

// For every byte, the clear bits of its high and of its low nibble: the
// glyph pixels among four horizontal sub-pixels.
struct NibbleCounts {
    uint8_t high, low;
};
inline constexpr std::array<NibbleCounts, 256> nibbleClearCounts = [] {
    std::array<NibbleCounts, 256> t{};
    for (int b = 0; b < 256; ++b) {
        uint8_t high = 0, low = 0;
        for (int bit = 0; bit < 4; ++bit) {
            low += ((b >> bit) & 1) == 0;
            high += ((b >> (bit + 4)) & 1) == 0;
        }
        t[static_cast<size_t>(b)] = {high, low};
    }
    return t;
}();

// The alpha of an anti-aliased pixel from its 0..16 covered sub-pixels.
inline constexpr std::array<uint8_t, 17> coverageAlpha = [] {
    std::array<uint8_t, 17> t{};
    for (int n = 0; n <= 16; ++n) t[static_cast<size_t>(n)] = static_cast<uint8_t>(18 * n < 255 ? 18 * n : 255);
    return t;
}();

struct GlyphBitmap {
    int32_t rowBits = 0;  // D: bits per row, a multiple of 32
    int32_t rows = 0;     // D as well
    std::vector<uint8_t> bits;
    // The glyph's extent: its rightmost column and bottom row holding a
    // glyph pixel, -1 for an empty glyph such as a space.
    int32_t right = -1, bottom = -1;
    // The font's advance for this character in rendering pixels; measuring
    // uses it for empty glyphs.
    int32_t advance = 0;

    size_t rowBytes() const { return static_cast<size_t>(rowBits) / 8; }
    // An empty D x D bitmap (all bits set).
    void reset(int32_t rowBitCount);
    // Clears the bit of (column, row); positions outside the bitmap are ignored.
    void markGlyphPixel(int32_t column, int32_t row);
    bool isGlyphPixel(int32_t column, int32_t row) const;
    // Sets right and bottom from the clear bits.
    void findExtent();
};

// What is asked of a source: one character (a single byte, or a Shift-JIS
// lead byte << 8 | trail byte), the rendering size (the font size, or 4 x
// the size with antiAlias 1), the bitmap's row bits for the font size, and
// whether to embolden.
struct GlyphRequest {
    uint16_t code = 0;
    int32_t renderSize = 0;
    int32_t rowBits = 0;
    bool bold = false;
};

GlyphRequest glyphRequest(const TextStyle& style, uint16_t code);

class GlyphSource {
public:
    virtual ~GlyphSource() = default;
    // Whether the font's characters have widths of their own (else
    // measuring uses the fixed-pitch rule).
    virtual bool proportional() const = 0;
    // The rendered character, valid until the next call; null after a
    // reported error (the bitmap or the font cannot be made).
    virtual const GlyphBitmap* render(const GlyphRequest& request) = 0;
};

// A source that returns the pictures it is given, the same at every
// rendering size. Characters it has not been given render empty with
// advance 0.
class SyntheticGlyphSource final : public GlyphSource {
public:
    explicit SyntheticGlyphSource(bool proportional = true) : proportional_(proportional) {}
    // `rows` drawn from the bitmap's top-left corner, '#' for a glyph pixel
    // and anything else for background; pixels past the bitmap are dropped.
    // A negative advance means the widest row's length.
    void setGlyph(uint16_t code, std::vector<std::string> rows, int32_t advance = -1);
    bool proportional() const override { return proportional_; }
    const GlyphBitmap* render(const GlyphRequest& request) override;
    // Every request so far, in order.
    const std::vector<GlyphRequest>& requests() const { return requests_; }

private:
    struct Picture {
        std::vector<std::string> rows;
        int32_t advance;
    };
    bool proportional_;
    std::map<uint16_t, Picture> pictures_;
    std::vector<GlyphRequest> requests_;
    GlyphBitmap bitmap_;
};

}  // namespace kv
