#include "text/textdraw.h"

#include "core/text.h"

#include <algorithm>
#include <array>
#include <optional>

namespace kv {
namespace {

// The output cell of a glyph: w x h pixels and the row scale k.
struct Cell {
    int32_t w, h, k;
};

std::optional<Cell> glyphCell(const TextStyle& style)
{
    const int32_t w = style.size, h = style.size2;
    if (w < 2 || h < 2 || w > maxTextSize || h > maxTextSize) return std::nullopt;
    const int32_t k = 100 * h / w;
    if (k == 0) return std::nullopt;
    return Cell{w, h, k};
}

// The cell's width and height as placed on the picture: a quarter turn
// swaps its sides.
struct Placed {
    int64_t width, height;
};
Placed placedSize(const Cell& cell, uint8_t orientation)
{
    const bool sideways = orientation == 1 || orientation == 3;
    return sideways ? Placed{cell.h, cell.w} : Placed{cell.w, cell.h};
}

struct Rgb {
    int32_t r, g, b;
};

Rgb rgbOf(int32_t colour) { return {(colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF}; }

// from + (to - from) x step div steps per channel, truncating toward zero.
Rgb interpolate(Rgb from, Rgb to, int32_t step, int32_t steps)
{
    return {from.r + (to.r - from.r) * step / steps, from.g + (to.g - from.g) * step / steps,
            from.b + (to.b - from.b) * step / steps};
}

uint32_t wordOf(Rgb c)
{
    return static_cast<uint32_t>(c.r & 0xFF) << 16 | static_cast<uint32_t>(c.g & 0xFF) << 8 |
           static_cast<uint32_t>(c.b & 0xFF);
}

// The colours at the cell's top-left, top-right, bottom-left and
// bottom-right corners.
struct Corners {
    Rgb p, q, s, t;
};

// The gradient kind that keeps a gradient's direction on screen once the
// glyph is turned by the orientation.
uint8_t turnedKind(uint8_t kind, uint8_t orientation)
{
    // Rows: orientations 1..3; columns: kinds 1..8. Kinds 3 and 4 run
    // across the glyph, so a half turn swaps them and a quarter turn makes
    // them run down it.
    static constexpr std::array<std::array<uint8_t, 8>, 3> remap{{
        {4, 3, 1, 2, 8, 5, 6, 7},
        {2, 1, 4, 3, 7, 8, 5, 6},
        {3, 4, 2, 1, 6, 7, 8, 5},
    }};
    if (kind < 1 || kind > 8 || orientation < 1 || orientation > 3) return kind;
    return remap[orientation - 1u][kind - 1u];
}

Corners gradientCorners(uint8_t kind, int32_t colour, int32_t colour2)
{
    const Rgb c1 = rgbOf(colour), c2 = colour2 < 0 ? c1 : rgbOf(colour2);
    const Rgb m = interpolate(c1, c2, 1, 2);
    switch (kind) {
    case 1: return {c1, c1, c2, c2};
    case 2: return {c2, c2, c1, c1};
    case 3: return {c2, c1, c2, c1};
    case 4: return {c1, c2, c1, c2};
    case 5: return {c1, m, m, c2};
    case 6: return {m, c1, c2, m};
    case 7: return {c2, m, m, c1};
    case 8: return {m, c2, c1, m};
    default: return {c1, c1, c1, c1};  // kind 0, and kinds past 8
    }
}

// Straight-alpha "over" of a colour at `alpha` onto a pixel.
uint32_t composite(uint32_t pixel, uint32_t colour, int32_t alpha)
{
    const int32_t a = static_cast<int32_t>(pixel >> 24), s = alpha + 1;
    const int32_t newAlpha = (a + s - ((a * s) >> 8) - 1) & 0xFF;
    uint32_t out = static_cast<uint32_t>(newAlpha) << 24;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int32_t d = static_cast<int32_t>((pixel >> shift) & 0xFF);
        const int32_t c = static_cast<int32_t>((colour >> shift) & 0xFF);
        out |= static_cast<uint32_t>((d + (c - d) * s / (newAlpha + 1)) & 0xFF) << shift;
    }
    return out;
}

// The colours of one output row, `from` at column 0 to `to` at column
// w - 1: from + (to - from) x c div (w - 1) per channel, stepped without
// dividing at every pixel.
void rowColours(Rgb from, Rgb to, int32_t w, uint32_t* out)
{
    if (from.r == to.r && from.g == to.g && from.b == to.b) {
        std::fill_n(out, w, wordOf(from));
        return;
    }
    // Per channel: |to - from| x c = (whole x c + part x c) with part
    // below the step count, so the quotient grows by whole, and by one
    // more each time the remainders add up past the count.
    struct Channel {
        int32_t start, sign, whole, part, offset = 0, rest = 0;
    };
    const int32_t steps = w - 1;
    const auto channel = [steps](int32_t a, int32_t b) {
        const int32_t d = b - a, m = d < 0 ? -d : d;
        return Channel{a, d < 0 ? -1 : 1, m / steps, m % steps};
    };
    const auto next = [steps](Channel& x) {
        const int32_t value = x.start + x.sign * x.offset;
        x.offset += x.whole;
        x.rest += x.part;
        if (x.rest >= steps) x.rest -= steps, ++x.offset;
        return value;
    };
    Channel r = channel(from.r, to.r), g = channel(from.g, to.g), b = channel(from.b, to.b);
    for (int32_t c = 0; c < w; ++c) out[c] = wordOf(Rgb{next(r), next(g), next(b)});
}

// For every byte, the clear bits of its high nibble in the low byte and of
// its low nibble in the high byte: the covered sub-pixels of two output
// columns, summed over rows in one addition.
inline constexpr std::array<uint16_t, 256> pairClearCounts = [] {
    std::array<uint16_t, 256> t{};
    for (size_t b = 0; b < 256; ++b)
        t[b] = static_cast<uint16_t>(nibbleClearCounts[b].high | nibbleClearCounts[b].low << 8);
    return t;
}();

// Whether a source's bitmap has the shape the style's size asks for, so
// that sampling stays inside it.
bool fitsStyle(const GlyphBitmap& glyph, const TextStyle& style)
{
    return glyph.rowBits == glyphRowBits[static_cast<size_t>(style.size)] && glyph.rows >= 0 &&
           glyph.bits.size() == glyph.rowBytes() * static_cast<size_t>(glyph.rows);
}

}  // namespace

SjisChar nextSjisChar(std::string_view text, size_t pos)
{
    if (pos >= text.size()) return {};
    const auto first = static_cast<unsigned char>(text[pos]);
    if (first == 0) return {};
    if (!isSjisLead(first)) return {first, 1};
    if (pos + 1 >= text.size() || text[pos + 1] == '\0') return {};
    return {static_cast<uint16_t>(first << 8 | static_cast<unsigned char>(text[pos + 1])), 2};
}

GlyphSize measureGlyph(const TextStyle& style, bool proportional, SjisChar ch, const GlyphBitmap& glyph)
{
    if (!glyphCell(style)) return {};
    if (!proportional) return {ch.length == 2 ? style.size : style.size / 2, style.size2};
    const int32_t factor = style.antiAlias == 1 ? 4 : 1;
    if (glyph.right < 0) return {std::clamp(glyph.advance / factor, 0, style.size), style.size2};
    return {std::min(style.size, glyph.right / factor + 4), std::min(style.size2, glyph.bottom / factor + 4)};
}

GlyphSize measureFirstChar(std::string_view text, const TextStyle& style, GlyphSource& source)
{
    const SjisChar ch = nextSjisChar(text, 0);
    if (ch.length == 0 || !glyphCell(style)) return {};
    const bool proportional = source.proportional();
    if (!proportional) return measureGlyph(style, false, ch, GlyphBitmap{});
    const GlyphBitmap* glyph = source.render(glyphRequest(style, ch.code));
    return glyph ? measureGlyph(style, true, ch, *glyph) : GlyphSize{};
}

bool drawGlyphPass(Image& image, const GlyphBitmap& glyph, const TextStyle& style, int64_t x, int64_t y)
{
    const std::optional<Cell> cell = glyphCell(style);
    if (!cell || style.orientation > 3 || image.empty() || !fitsStyle(glyph, style)) return false;
    const auto [w, h, k] = *cell;
    const Placed placed = placedSize(*cell, style.orientation);
    if (x < 0 || y < 0 || x + placed.width > image.width() || y + placed.height > image.height()) return false;

    const Corners corners = gradientCorners(turnedKind(style.gradientKind, style.orientation), style.colour, style.colour2);
    const bool antiAlias = style.antiAlias == 1;
    const size_t rowBytes = glyph.rowBytes();
    uint32_t* pixels = image.pixels();
    const auto stride = static_cast<size_t>(image.width());
    // Where output pixel (c, r) lands: a step to the next c and to the next
    // r, from the pixel of (0, 0).
    int64_t originX = x, originY = y, stepCX = 1, stepCY = 0, stepRX = 0, stepRY = 1;
    switch (style.orientation) {
    case 1: originX = x + h - 1, stepCX = 0, stepCY = 1, stepRX = -1, stepRY = 0; break;
    case 2: originX = x + w - 1, originY = y + h - 1, stepCX = -1, stepRY = -1; break;
    case 3: originY = y + w - 1, stepCX = 0, stepCY = -1, stepRX = 1, stepRY = 0; break;
    default: break;
    }

    const ptrdiff_t columnStep = static_cast<ptrdiff_t>(stepCY) * static_cast<ptrdiff_t>(stride) + stepCX;
    const auto put = [drawMode = style.drawMode](uint32_t& pixel, uint32_t colour, int32_t alpha) {
        pixel = drawMode == 0 ? static_cast<uint32_t>(alpha) << 24 | colour : composite(pixel, colour, alpha);
    };
    std::array<uint32_t, maxTextSize> colours;
    for (int32_t r = 0; r < h; ++r) {
        const int32_t sourceRow = antiAlias ? 400 * r / k : 100 * r / k;
        // A row past the bitmap leaves its output row as it was.
        if (sourceRow >= glyph.rows) continue;
        rowColours(interpolate(corners.p, corners.s, r, h - 1), interpolate(corners.q, corners.t, r, h - 1), w,
                   colours.data());
        uint32_t* out = pixels + static_cast<ptrdiff_t>(originY + stepRY * r) * static_cast<ptrdiff_t>(stride) +
                        (originX + stepRX * r);
        const uint8_t* line = glyph.bits.data() + static_cast<size_t>(sourceRow) * rowBytes;
        if (!antiAlias) {
            // A plain glyph writes its glyph pixels alone, at full alpha.
            for (int32_t c = 0; c < w; ++c, out += columnStep)
                if (((line[c / 8] >> (7 - c % 8)) & 1) == 0) put(*out, colours[static_cast<size_t>(c)], 255);
            continue;
        }
        // Four rows of sub-pixels (rows past the bitmap are uncovered); a
        // byte holds the sub-pixels of two output columns.
        const int32_t rowCount = std::min(4, glyph.rows - sourceRow);
        for (int32_t c = 0; c < w; c += 2) {
            const uint8_t* column = line + c / 2;
            uint32_t coverage;
            if (rowCount == 4) {
                coverage = pairClearCounts[column[0]] + pairClearCounts[column[rowBytes]] +
                           pairClearCounts[column[2 * rowBytes]] + pairClearCounts[column[3 * rowBytes]];
            } else {
                coverage = 0;
                for (size_t i = 0; i < static_cast<size_t>(rowCount); ++i)
                    coverage += pairClearCounts[column[i * rowBytes]];
            }
            put(*out, colours[static_cast<size_t>(c)], coverageAlpha[coverage & 0xFF]);
            out += columnStep;
            if (c + 1 == w) break;
            put(*out, colours[static_cast<size_t>(c) + 1], coverageAlpha[coverage >> 8]);
            out += columnStep;
        }
    }
    return true;
}

TextDrawResult drawText(Image& image, std::string_view text, const TextStyle& style, GlyphSource& source, int64_t x,
                        int64_t y, int64_t effect)
{
    TextDrawResult result{x};
    const std::optional<Cell> cell = glyphCell(style);
    if (!cell) return result;

    // The passes' offsets from the character's position.
    struct Offset {
        int64_t dx, dy;
    };
    std::array<Offset, 5> passes{};
    size_t passCount = 1;
    if (effect >= 1 && effect <= 10) {
        passes = {{{effect, 0}, {0, -effect}, {0, 0}, {0, effect}, {-effect, 0}}};
        passCount = 5;
    } else if (effect > 10) {
        const int64_t s = effect - 10;
        passes = {{{s, 0}, {0, s}, {s, s}}};
        passCount = 3;
    }
    const Placed placed = placedSize(*cell, style.orientation);
    const bool proportional = source.proportional();

    for (size_t pos = 0;;) {
        const SjisChar ch = nextSjisChar(text, pos);
        if (ch.length == 0) break;
        pos += ch.length;
        const GlyphBitmap* glyph = source.render(glyphRequest(style, ch.code));
        if (!glyph) break;
        for (size_t i = 0; i < passCount; ++i) {
            const int64_t px = result.x + passes[i].dx, py = y + passes[i].dy;
            if (!drawGlyphPass(image, *glyph, style, px, py)) continue;
            if (!result.wrote()) {
                result.left = px, result.top = py, result.right = px + placed.width, result.bottom = py + placed.height;
                continue;
            }
            result.left = std::min(result.left, px), result.top = std::min(result.top, py);
            result.right = std::max(result.right, px + placed.width);
            result.bottom = std::max(result.bottom, py + placed.height);
        }
        result.x += measureGlyph(style, proportional, ch, *glyph).width;
    }
    return result;
}

}  // namespace kv
