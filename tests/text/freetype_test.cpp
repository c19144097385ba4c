// Glyphs rendered from the IPA Gothic fonts: sizing and baseline, pitch,
// bold, the glyph cache, failures, and the Shift-JIS characters asked for.
#include "core/text.h"
#include "harness/fonts.h"
#include "harness/harness.h"
#include "platform/platform.h"
#include "text/fontrender.h"
#include "text/textdraw.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace kv {
namespace {

FontEntry fontOf(const std::string& file, uint8_t proportional, const std::string& boldFile = {})
{
    FontEntry e;
    e.faceName = file;
    e.proportional = proportional;
    e.regular.file = file;
    e.bold.file = boldFile;
    return e;
}

TextStyle styleOf(int32_t size, uint8_t antiAlias = 1, uint8_t bold = 0)
{
    TextStyle s;
    s.size = s.size2 = size;
    s.antiAlias = antiAlias;
    s.bold = bold;
    return s;
}

int glyphPixels(const GlyphBitmap& g)
{
    int n = 0;
    for (int32_t r = 0; r < g.rows; ++r)
        for (int32_t c = 0; c < g.rowBits; ++c) n += g.isGlyphPixel(c, r);
    return n;
}

// The topmost row holding a glyph pixel, -1 for none.
int32_t topRow(const GlyphBitmap& g)
{
    for (int32_t r = 0; r < g.rows; ++r)
        for (int32_t c = 0; c < g.rowBits; ++c)
            if (g.isGlyphPixel(c, r)) return r;
    return -1;
}

Image blankLine(int w, int h)
{
    Image image;
    EXPECT_TRUE(allocImage(image, w, h, true, "line"));
    std::fill_n(image.pixels(), image.pixelCount(), 0u);
    return image;
}

std::vector<uint32_t> pixelsOf(const Image& image) { return {image.pixels(), image.pixels() + image.pixelCount()}; }

struct FreeTypeGlyphs : ::testing::Test {
    test::TestEngine t;
    FontRenderer renderer;
    FontEntry gothic = fontOf(test::ipaGothicFile, 0);
    FontEntry pGothic = fontOf(test::ipaPGothicFile, 1);

    // A copy of `code` rendered in `font` with `style`.
    GlyphBitmap glyph(const FontEntry& font, const TextStyle& style, uint16_t code)
    {
        FontGlyphSource source(renderer, font);
        const GlyphBitmap* g = source.render(glyphRequest(style, code));
        EXPECT_NE(g, nullptr) << std::hex << code;
        return g ? *g : GlyphBitmap{};
    }
    std::vector<int> errorNumbers() const
    {
        std::vector<int> out;
        for (const ReportedError& e : t.engine.diagnostics.errors) out.push_back(e.number);
        return out;
    }
};

TEST(ShiftJisCharacters, ConvertThroughCp932)
{
    const std::pair<uint16_t, char32_t> cases[] = {
        {0x82A0, U'あ'}, {0x889F, U'亜'}, {0x88A4, U'愛'}, {0xB1, U'ｱ'},
        {0x5C, U'\\'},  {'A', U'A'},      {0x8140, U'　'}};
    for (auto [code, expected] : cases) EXPECT_EQ(unicodeOfSjis(code), expected) << std::hex << code;
}

TEST_F(FreeTypeGlyphs, FixedPitchOneByteCharactersTakeHalfTheSize)
{
    const TextStyle s = styleOf(24);
    const GlyphBitmap a = glyph(gothic, s, 'A'), kana = glyph(gothic, s, 0x82A0);
    EXPECT_EQ(measureGlyph(s, false, {'A', 1}, a).width, 12);
    EXPECT_EQ(measureGlyph(s, false, {0x82A0, 2}, kana).width, 24);
    // The font agrees: a one-byte character advances half as far as a
    // two-byte one and is drawn within that half.
    EXPECT_NEAR(2 * a.advance, kana.advance, 1);
    EXPECT_GT(a.right, 0);
    EXPECT_LT(a.right, 4 * 12);
}

TEST_F(FreeTypeGlyphs, ProportionalCharactersMeasureTheirOwnWidth)
{
    FontGlyphSource source(renderer, pGothic);
    for (uint8_t antiAlias : {0, 1}) {
        const TextStyle s = styleOf(24, antiAlias);
        const int32_t i = measureFirstChar("i", s, source).width, w = measureFirstChar("W", s, source).width;
        EXPECT_GT(i, 0) << int{antiAlias};
        EXPECT_LT(i + 6, w) << int{antiAlias};
        // A space has no pixels and measures its advance.
        EXPECT_GT(measureFirstChar(" ", s, source).width, 0);
    }
}

TEST_F(FreeTypeGlyphs, CharactersSitOnTheBaselineInsideTheCell)
{
    // Size 24 with antiAlias renders at 96 pixels: the ascent of the font's
    // 1802 + 401 units is about 78.5 rows.
    const TextStyle s = styleOf(24);
    const int32_t renderSize = 96, baseline = 96 * 1802 / 2203;
    const GlyphBitmap h = glyph(gothic, s, 'H'), g = glyph(gothic, s, 'g');
    // The font's capitals stand 104 units, 4.5 rows at this size, above it.
    EXPECT_NEAR(h.bottom + 1, baseline - 4.5, 1);
    EXPECT_GT(g.bottom, h.bottom + 10);  // the descender
    for (uint16_t code : {uint16_t{0x82A0}, uint16_t{0x88A4}, uint16_t{0xB1}, uint16_t{'H'}, uint16_t{'g'}}) {
        const GlyphBitmap c = glyph(gothic, s, code);
        EXPECT_GT(glyphPixels(c), 100) << std::hex << code;
        EXPECT_GT(topRow(c), 0) << std::hex << code;
        EXPECT_LT(c.bottom, renderSize) << std::hex << code;
        EXPECT_LT(c.right, code > 0xFF ? renderSize : renderSize / 2) << std::hex << code;
    }
    // Full-width characters reach down near the baseline, not past the cell.
    const GlyphBitmap kanji = glyph(gothic, s, 0x88A4);
    EXPECT_GT(kanji.bottom, baseline - 8);
    EXPECT_LT(kanji.bottom, baseline + 14);
}

TEST_F(FreeTypeGlyphs, MissingAndControlCharacters)
{
    // 0xF040 is a user-defined character: the font draws its missing-glyph
    // box; a line break draws nothing and takes no room.
    const GlyphBitmap missing = glyph(gothic, styleOf(24), 0xF040), lineBreak = glyph(gothic, styleOf(24), '\n');
    EXPECT_GT(glyphPixels(missing), 100);
    EXPECT_GT(missing.advance, 0);
    EXPECT_EQ(glyphPixels(lineBreak), 0);
    EXPECT_EQ(lineBreak.advance, 0);
}

TEST_F(FreeTypeGlyphs, BoldThickensOrUsesTheBoldFace)
{
    for (uint8_t antiAlias : {0, 1}) {
        const GlyphBitmap regular = glyph(gothic, styleOf(24, antiAlias), 0x88A4);
        const GlyphBitmap bold = glyph(gothic, styleOf(24, antiAlias, 1), 0x88A4);
        EXPECT_GT(glyphPixels(bold), glyphPixels(regular) * 11 / 10) << int{antiAlias};
        EXPECT_GT(bold.advance, regular.advance);
    }
    // A family with a bold face of its own renders bold from that face as it is.
    const FontEntry withBoldFace = fontOf(test::ipaGothicFile, 0, test::ipaPGothicFile);
    const GlyphBitmap fromBoldFace = glyph(withBoldFace, styleOf(24, 1, 1), 'W');
    EXPECT_EQ(fromBoldFace.bits, glyph(pGothic, styleOf(24), 'W').bits);
}

TEST_F(FreeTypeGlyphs, CacheGivesTheSamePixelsAndSavesRendering)
{
    const std::string text = sjis("あいう亜漢字ｱｲ ABCxyz、。");
    const auto draw = [&](const TextStyle& s) {
        FontGlyphSource source(renderer, pGothic);
        Image image = blankLine(600, 40);
        drawText(image, text, s, source, 0, 4, 1);
        return pixelsOf(image);
    };
    for (uint8_t bold : {0, 1}) {
        const TextStyle s = styleOf(24, 1, bold);
        renderer.setCacheEnabled(false);
        const std::vector<uint32_t> uncached = draw(s);
        renderer.setCacheEnabled(true);
        const uint64_t before = renderer.stats().rasterised;
        EXPECT_EQ(draw(s), uncached) << int{bold};
        const uint64_t rendered = renderer.stats().rasterised - before;
        EXPECT_EQ(rendered, 17u);  // each character once, though drawn five times for the outline
        EXPECT_EQ(draw(s), uncached);
        EXPECT_EQ(renderer.stats().rasterised - before, rendered);
    }
    // A budget of a few glyphs evicts the least recently used, pixels unchanged.
    const TextStyle s = styleOf(24);
    renderer.setCacheEnabled(false);
    const std::vector<uint32_t> uncached = draw(s);
    renderer.setCacheEnabled(true);
    renderer.setCacheBudget(3 * 160 * 160 / 8);
    EXPECT_EQ(draw(s), uncached);
    EXPECT_LE(renderer.stats().glyphs, 3u);
    EXPECT_GT(renderer.stats().evicted, 0u);
}

TEST_F(FreeTypeGlyphs, AFaceThatCannotBeOpenedIsReportedOnce)
{
    const std::string notAFont = (t.folder.path() / "broken.ttf").string();
    std::ofstream(notAFont) << "not a font";
    for (const std::string& file : {std::string("/nonexistent/font.ttf"), notAFont}) {
        t.engine.diagnostics.errors.clear();
        FontGlyphSource source(renderer, fontOf(file, 1));
        Image image = blankLine(100, 30);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(drawText(image, "AB", styleOf(20), source, 0, 0, 0).wrote());
            EXPECT_EQ(measureFirstChar("A", styleOf(20), source).width, 0);
        }
        EXPECT_EQ(errorNumbers(), std::vector<int>{102040}) << file;
    }
}

TEST_F(FreeTypeGlyphs, ABitmapBeyondTheLargestSizeIsRefused)
{
    FontGlyphSource source(renderer, gothic);
    GlyphRequest request = glyphRequest(styleOf(256), 'A');
    ASSERT_NE(source.render(request), nullptr);
    request.rowBits += 32;
    EXPECT_EQ(source.render(request), nullptr);
    EXPECT_EQ(errorNumbers(), std::vector<int>{100010});
}

// Draws a line of kana, kanji and Latin at size 24; with KV_TEXT_PNG set
// the picture is written there as a PNG, for looking at.
TEST_F(FreeTypeGlyphs, SampleLineDraws)
{
    const std::string text = sjis("かなカナ漢字とLatin、ｶﾀｶﾅ。");
    Image image = blankLine(640, 120);
    for (int row = 0; row < 4; ++row) {
        const TextStyle s = styleOf(24, row % 2 == 0 ? 1 : 0, row >= 2 ? 1 : 0);
        FontGlyphSource source(renderer, row % 2 == 0 ? gothic : pGothic);
        const TextDrawResult r = drawText(image, text, s, source, 4, 4 + 28 * row, 0);
        EXPECT_TRUE(r.wrote());
        EXPECT_GT(r.x, 4 + 24 * 8);
    }
    if (const char* path = std::getenv("KV_TEXT_PNG")) {
        // Black text on white, from the coverage.
        std::vector<uint32_t> grey = pixelsOf(image);
        for (uint32_t& p : grey) p = 0xFF000000u | (255 - (p >> 24)) * 0x010101u;
        const std::vector<uint8_t> png = platform::encodePng(grey, image.width(), image.height(), false);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
}

}  // namespace
}  // namespace kv
