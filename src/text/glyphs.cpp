/*
 * Builds and inspects the 1-bit glyph bitmaps and forms glyph requests from a text style. reset
 * makes an empty square bitmap, markGlyphPixel and isGlyphPixel clear and test single pixels, and
 * findExtent must run after the last mark so that right and bottom match the bits.
 * SyntheticGlyphSource::render chains all three on one reused bitmap, drawing the pictures
 * registered by setGlyph.
 */
#include "text/glyphs.h"

#include <algorithm>
#include <cstring>

namespace kv {

void GlyphBitmap::reset(int32_t rowBitCount)
{
    rowBits = rowBitCount;
    rows = rowBitCount;
    // Every bit starts set, as background; advance is left unchanged, so callers set it
    // themselves.
    bits.assign(rowBytes() * static_cast<size_t>(rows), 0xFF);
    right = bottom = -1;
}

void GlyphBitmap::markGlyphPixel(int32_t column, int32_t row)
{
    if (column < 0 || row < 0 || column >= rowBits || row >= rows) return;
    // Column 10 falls in byte 1 of its row, with mask 0x80 >> 2 = 0x20.
    bits[static_cast<size_t>(row) * rowBytes() + static_cast<size_t>(column / 8)] &=
        static_cast<uint8_t>(~(0x80u >> (column % 8)));
}

bool GlyphBitmap::isGlyphPixel(int32_t column, int32_t row) const
{
    if (column < 0 || row < 0 || column >= rowBits || row >= rows) return false;
    return (bits[static_cast<size_t>(row) * rowBytes() + static_cast<size_t>(column / 8)] & (0x80u >> (column % 8))) == 0;
}

void GlyphBitmap::findExtent()
{
    right = bottom = -1;
    const size_t stride = rowBytes();
    for (int32_t row = 0; row < rows; ++row) {
        const uint8_t* line = bits.data() + static_cast<size_t>(row) * stride;
        // Rows are whole 32-bit words: blank words are passed over whole.
        size_t end = stride;
        for (uint32_t word; end >= 4; end -= 4) {
            std::memcpy(&word, line + end - 4, 4);
            if (word != 0xFFFFFFFFu) break;
        }
        // The first byte from the right with a clear bit holds the row's rightmost pixel; rows go
        // top to bottom, so the last such row becomes bottom.
        for (size_t b = end; b-- > 0;) {
            if (line[b] == 0xFF) continue;
            bottom = row;
            // The lowest clear bit of the byte is its rightmost glyph pixel.
            int bit = 0;
            while ((line[b] >> bit) & 1) ++bit;
            // Byte 2 holding 0xFB has bit 2 clear, giving column 16 + 7 - 2 = 21; right keeps the
            // largest over all rows.
            right = std::max(right, static_cast<int32_t>(b * 8) + 7 - bit);
            break;
        }
    }
}

GlyphRequest glyphRequest(const TextStyle& style, uint16_t code)
{
    // Clamping keeps the glyphRowBits index in range. Size 20 with antiAlias 1 gives renderSize 80
    // and rowBits 32 x ((80 + 32) / 32) + 32 = 128.
    const int32_t size = std::clamp(style.size, 0, maxTextSize);
    return {code, style.antiAlias == 1 ? 4 * size : size, glyphRowBits[static_cast<size_t>(size)], style.bold != 0};
}

void SyntheticGlyphSource::setGlyph(uint16_t code, std::vector<std::string> rows, int32_t advance)
{
    if (advance < 0) {
        size_t widest = 0;
        for (const std::string& r : rows) widest = std::max(widest, r.size());
        advance = static_cast<int32_t>(widest);
    }
    // A code given again replaces its earlier picture.
    pictures_[code] = {std::move(rows), advance};
}

const GlyphBitmap* SyntheticGlyphSource::render(const GlyphRequest& request)
{
    requests_.push_back(request);
    bitmap_.reset(request.rowBits);
    bitmap_.advance = 0;
    if (auto it = pictures_.find(request.code); it != pictures_.end()) {
        const Picture& picture = it->second;
        // Picture rows and columns past the request's D x D bitmap are skipped.
        const size_t rowCount = std::min(picture.rows.size(), static_cast<size_t>(bitmap_.rows));
        for (size_t r = 0; r < rowCount; ++r) {
            const std::string& line = picture.rows[r];
            for (size_t c = 0; c < line.size() && c < static_cast<size_t>(bitmap_.rowBits); ++c)
                if (line[c] == '#') bitmap_.markGlyphPixel(static_cast<int32_t>(c), static_cast<int32_t>(r));
        }
        bitmap_.advance = picture.advance;
    }
    bitmap_.findExtent();
    // The pointer always refers to the one member bitmap, overwritten by the next render, and is
    // never null.
    return &bitmap_;
}

}  // namespace kv
