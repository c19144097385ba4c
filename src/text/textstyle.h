// The drawing settings of one font slot: what a character looks like once
// its glyph has been rendered. The defaults are those of a fresh slot.
#pragma once

#include <cstdint>

namespace kv {

constexpr int32_t maxTextSize = 256;

struct TextStyle {
    // 1: glyphs are rendered at four times the size and reduced with 4 x 4
    // coverage; any other value draws the plain 1-bit glyph.
    uint8_t antiAlias = 1;
    int32_t colour = 0xFFFFFF;  // 0xRRGGBB
    int32_t colour2 = -1;       // 0xRRGGBB, or negative for none (the gradient uses colour alone)
    uint8_t gradientKind = 1;   // 0..8
    uint8_t orientation = 0;    // 0..3 place the glyph; 4..8 draw nothing
    uint8_t drawMode = 0;       // 0 replaces the cell's pixels, nonzero composites over them
    int32_t size = 20;          // the glyph's width in pixels (and its rendering height)
    int32_t size2 = 20;         // the glyph's height in pixels
    uint8_t bold = 0;
};

}  // namespace kv
