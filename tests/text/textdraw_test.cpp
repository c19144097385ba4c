// The text-drawing core with synthetic glyphs: sampling, gradients, turns,
// draw modes, passes, placement and measuring, bit-exact against values
// worked out by hand.
#include "harness/harness.h"
#include "text/glyphs.h"
#include "text/textdraw.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kv {
namespace {

constexpr uint32_t red = 0xFF0000, blue = 0x0000FF;
// red + (blue - red) div 2 per channel: 255 + (-255 div 2) = 128, 0 + 255 div 2 = 127.
constexpr uint32_t mid = 0x80007F;

std::vector<std::string> solid(int cols, int rows) { return std::vector<std::string>(rows, std::string(cols, '#')); }

// A glyph whose only pixels are its top-right and bottom-left corners: its
// extent is (cols - 1, rows - 1) though no row reaches both.
std::vector<std::string> cornersOnly(int cols, int rows)
{
    std::vector<std::string> p(rows, std::string(cols, '.'));
    p.front().back() = '#';
    p.back().front() = '#';
    return p;
}

Image picture(int w, int h, uint32_t fill = 0)
{
    Image image;
    EXPECT_TRUE(allocImage(image, w, h, true, "test"));
    std::fill_n(image.pixels(), image.pixelCount(), fill);
    return image;
}

uint32_t at(const Image& image, int x, int y) { return image.pixels()[y * image.width() + x]; }

std::vector<uint32_t> copyOf(const Image& image)
{
    return {image.pixels(), image.pixels() + image.pixelCount()};
}

std::set<std::pair<int, int>> opaquePixels(const Image& image)
{
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (at(image, x, y) >> 24 == 255) out.insert({x, y});
    return out;
}

TextStyle style(int size, int size2, uint8_t antiAlias = 1)
{
    TextStyle s;
    s.size = size;
    s.size2 = size2;
    s.antiAlias = antiAlias;
    s.gradientKind = 0;
    return s;
}

// Pictures belong to an engine.
struct TextDraw : ::testing::Test {
    test::TestEngine t;
};

// Draws one character 'A' of `source` into `image` at (x, y).
TextDrawResult drawA(Image& image, SyntheticGlyphSource& source, const TextStyle& s, int x, int y, int effect = 0)
{
    return drawText(image, "A", s, source, x, y, effect);
}

TEST(TextTables, RowBitsAndNibbleCounts)
{
    EXPECT_EQ(glyphRowBits[0], 64);
    EXPECT_EQ(glyphRowBits[20], 128);   // 32 x ((80 + 32) div 32) + 32
    EXPECT_EQ(glyphRowBits[256], 1088);  // 32 x 33 + 32
    const std::pair<int, NibbleCounts> cases[] = {{0x00, {4, 4}}, {0xF0, {0, 4}}, {0x5A, {2, 2}}, {0x8F, {3, 0}}};
    for (auto [byte, counts] : cases) {
        EXPECT_EQ(nibbleClearCounts[byte].high, counts.high) << byte;
        EXPECT_EQ(nibbleClearCounts[byte].low, counts.low) << byte;
    }
}

TEST_F(TextDraw, SamplingCoverageOfAFourByFourBlockGivesAlpha)
{
    // Size 4 x 4 with antiAlias: output column c reads rendering columns
    // 4c..4c+3 (byte c div 2, high nibble for even c), rows 4r..4r+3.
    struct Case {
        int covered, column;
        uint32_t alpha;
    };
    const Case cases[] = {{0, 0, 0}, {13, 0, 234}, {14, 1, 252}, {15, 0, 255}, {16, 1, 255}};
    for (const Case& k : cases) {
        std::vector<std::string> pattern(4, std::string(8, '.'));
        for (int i = 0; i < k.covered; ++i) pattern[i / 4][4 * k.column + i % 4] = '#';
        SyntheticGlyphSource source;
        source.setGlyph('A', pattern);
        TextStyle s = style(4, 4);
        s.colour = 0x123456;
        Image image = picture(4, 4, 0xDEADBEEF);
        drawA(image, source, s, 0, 0);
        EXPECT_EQ(at(image, k.column, 0), k.alpha << 24 | 0x123456) << k.covered;
        EXPECT_EQ(at(image, 1 - k.column, 0), 0x00123456u) << k.covered;  // the other column is uncovered
    }
}

TEST_F(TextDraw, SamplingRowsPastTheBitmap)
{
    // (w, h) = (172, 12): k = 6, output row 11 reads rows 733..736 of a
    // 736-row bitmap; the missing row counts as uncovered: 12 sub-pixels.
    // (255, 5): k = 1, row r reads from 400r; rows 3 and 4 start past the
    // 1056-row bitmap and stay as they were.
    struct Case {
        int w, h, row;
        uint32_t pixel;
    };
    const uint32_t before = 0x11223344;
    const Case cases[] = {{172, 12, 10, 0xFFFFFFFF}, {172, 12, 11, 0xD8FFFFFF},
                          {255, 5, 2, 0xFFFFFFFF},   {255, 5, 3, before}, {255, 5, 4, before}};
    for (const Case& k : cases) {
        SyntheticGlyphSource source;
        source.setGlyph('A', solid(glyphRowBits[k.w], glyphRowBits[k.w]));
        TextStyle s = style(k.w, k.h);
        s.colour = 0xFFFFFF;
        Image image = picture(k.w, k.h, before);
        ASSERT_TRUE(drawA(image, source, s, 0, 0).wrote());
        for (int x : {0, k.w - 1}) EXPECT_EQ(at(image, x, k.row), k.pixel) << k.w << " row " << k.row;
    }
}

struct GradientCase {
    uint8_t kind;
    uint32_t topLeft, topRight, bottomLeft, bottomRight, centre;
};
// Centre of a 3 x 3 cell: L = P + (S - P) div 2, Rt = Q + (T - Q) div 2,
// then L + (Rt - L) div 2, e.g. kind 5 red: L = 255 + (128 - 255) div 2 =
// 192, Rt = 128 + (0 - 128) div 2 = 64, 192 + (64 - 192) div 2 = 128.
const GradientCase gradientCases[] = {
    {0, red, red, red, red, red},
    {1, red, red, blue, blue, 0x80007F},
    {2, blue, blue, red, red, 0x7F0080},
    {3, blue, red, blue, red, 0x7F0080},
    {4, red, blue, red, blue, 0x80007F},
    {5, red, mid, mid, blue, 0x80007F},
    {6, mid, red, blue, mid, 0x80007F},
    {7, blue, mid, mid, red, 0x7F0080},
    {8, mid, blue, red, mid, 0x80007F},
};

Image drawSquareGradient(uint8_t kind, uint8_t orientation, int32_t colour2 = blue)
{
    SyntheticGlyphSource source;
    source.setGlyph('A', solid(12, 12));
    TextStyle s = style(3, 3);
    s.colour = red;
    s.colour2 = colour2;
    s.gradientKind = kind;
    s.orientation = orientation;
    Image image = picture(3, 3);
    drawA(image, source, s, 0, 0);
    return image;
}

TEST_F(TextDraw, GradientKindsAtOrientationZero)
{
    for (const GradientCase& k : gradientCases) {
        const Image image = drawSquareGradient(k.kind, 0);
        EXPECT_EQ(at(image, 0, 0), 0xFF000000 | k.topLeft) << int(k.kind);
        EXPECT_EQ(at(image, 2, 0), 0xFF000000 | k.topRight) << int(k.kind);
        EXPECT_EQ(at(image, 0, 2), 0xFF000000 | k.bottomLeft) << int(k.kind);
        EXPECT_EQ(at(image, 2, 2), 0xFF000000 | k.bottomRight) << int(k.kind);
        EXPECT_EQ(at(image, 1, 1), 0xFF000000 | k.centre) << int(k.kind);
    }
    // Without a second colour every kind is plain.
    EXPECT_EQ(copyOf(drawSquareGradient(5, 0, -1)), std::vector<uint32_t>(9, 0xFF000000 | red));
}

TEST_F(TextDraw, GradientColumnsDivideByWidthLessOne)
{
    // 5 x 3, kind 4 runs red to blue left to right: red 255 - 255c div 4,
    // blue 255c div 4 in every row.
    SyntheticGlyphSource source;
    source.setGlyph('A', solid(20, 17));
    TextStyle s = style(5, 3);
    s.colour = red;
    s.colour2 = blue;
    s.gradientKind = 4;
    Image image = picture(5, 3);
    drawA(image, source, s, 0, 0);
    const uint32_t row[] = {0xFFFF0000, 0xFFC0003F, 0xFF80007F, 0xFF4000BF, 0xFF0000FF};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(at(image, x, y), row[x]) << x << "," << y;
}

TEST_F(TextDraw, GradientTurnedGlyphsKeepTheGradientOnScreen)
{
    // Red on top and blue below stays so upside down.
    const Image upsideDown = drawSquareGradient(1, 2);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(at(upsideDown, x, 0), 0xFF000000 | red);
        EXPECT_EQ(at(upsideDown, x, 2), 0xFF000000 | blue);
    }
    // Every kind's screen corners are those it has unturned.
    for (const GradientCase& k : gradientCases)
        for (uint8_t orientation : {1, 2, 3}) {
            const Image image = drawSquareGradient(k.kind, orientation);
            EXPECT_EQ(at(image, 0, 0), 0xFF000000 | k.topLeft) << int(k.kind) << "/" << int(orientation);
            EXPECT_EQ(at(image, 2, 0), 0xFF000000 | k.topRight) << int(k.kind) << "/" << int(orientation);
            EXPECT_EQ(at(image, 0, 2), 0xFF000000 | k.bottomLeft) << int(k.kind) << "/" << int(orientation);
            EXPECT_EQ(at(image, 2, 2), 0xFF000000 | k.bottomRight) << int(k.kind) << "/" << int(orientation);
        }
}

TEST_F(TextDraw, OrientationCellAndCornerPlacement)
{
    // Size 20, size2 30 at (5, 5). The plain glyph's one pixel (0, 0) is
    // output pixels (0, 0) and (0, 1) (rows r and r + 1 share source row
    // 100r div 150 = 0); they land as the turn places (c, r).
    struct Case {
        uint8_t orientation;
        int width, height;
        std::set<std::pair<int, int>> corner;
    };
    const Case cases[] = {
        {0, 20, 30, {{5, 5}, {5, 6}}},
        {1, 30, 20, {{34, 5}, {33, 5}}},  // (x + h - 1 - r, y + c)
        {2, 20, 30, {{24, 34}, {24, 33}}},  // (x + w - 1 - c, y + h - 1 - r)
        {3, 30, 20, {{5, 24}, {6, 24}}},  // (x + r, y + w - 1 - c)
    };
    for (const Case& k : cases) {
        SyntheticGlyphSource source;
        source.setGlyph('A', solid(80, 81));
        source.setGlyph('B', {"#"});
        TextStyle s = style(20, 30);
        s.orientation = k.orientation;
        Image image = picture(40, 40);
        const TextDrawResult result = drawA(image, source, s, 5, 5);
        std::set<std::pair<int, int>> cell;
        for (int y = 5; y < 5 + k.height; ++y)
            for (int x = 5; x < 5 + k.width; ++x) cell.insert({x, y});
        EXPECT_EQ(opaquePixels(image), cell) << int(k.orientation);
        EXPECT_EQ(result.right - result.left, k.width);
        EXPECT_EQ(result.bottom - result.top, k.height);

        s.antiAlias = 0;
        Image plain = picture(40, 40);
        drawText(plain, "B", s, source, 5, 5, 0);
        EXPECT_EQ(opaquePixels(plain), k.corner) << int(k.orientation);
    }
}

TEST_F(TextDraw, DrawModeWritingAndCompositing)
{
    // Colour 0xFF8040 at pixel (0, 0) of a 4 x 4 cell. Compositing with
    // s = alpha + 1, a' = a + s - (a*s >> 8) - 1, d' = d + (c - d)*s div
    // (a' + 1): coverage 8 (alpha 144) over 0x80204060 gives a' = 128 + 145
    // - 72 - 1 = 200, red 32 + 223*145 div 201 = 192, green 64 + 64*145 div
    // 201 = 110, blue 96 - 32*145 div 201 = 73.
    struct Case {
        uint8_t antiAlias, drawMode;
        int covered;  // sub-pixels with antiAlias, else whether (0, 0) is a glyph pixel
        uint32_t before, after;
    };
    const Case cases[] = {
        {1, 1, 0, 0x00000000, 0x00FF8040},   // a transparent pixel takes the colour
        {1, 1, 16, 0xFF000000, 0xFFFF8040},
        {1, 1, 8, 0x80204060, 0xC8C06E49},
        {1, 1, 0, 0x80204060, 0x80214060},   // uncovered: alpha kept, colour moves by (c - d) div (a + 1)
        {1, 0, 0, 0x80204060, 0x00FF8040},   // replaced, uncovered pixels too
        {1, 0, 8, 0x80204060, 0x90FF8040},
        {0, 1, 1, 0x80204060, 0xFFFF8040},   // a plain glyph pixel at full alpha
        {0, 1, 0, 0x80204060, 0x80204060},   // outside the glyph nothing changes
        {0, 0, 1, 0x80204060, 0xFFFF8040},
        {0, 0, 0, 0x80204060, 0x80204060},
    };
    for (const Case& k : cases) {
        std::vector<std::string> pattern(4, std::string(4, '.'));
        if (k.antiAlias == 1)
            for (int i = 0; i < k.covered; ++i) pattern[i / 4][i % 4] = '#';
        else if (k.covered)
            pattern[0][0] = '#';
        SyntheticGlyphSource source;
        source.setGlyph('A', pattern);
        TextStyle s = style(4, 4, k.antiAlias);
        s.colour = 0xFF8040;
        s.drawMode = k.drawMode;
        Image image = picture(4, 4, k.before);
        drawA(image, source, s, 0, 0);
        EXPECT_EQ(at(image, 0, 0), k.after) << int(k.antiAlias) << int(k.drawMode) << " " << k.covered;
    }
}

TEST_F(TextDraw, PassesOutlinesAndShadows)
{
    // A 2 x 2 plain cell whose only glyph pixel is its top-left one.
    struct Case {
        int effect, x, y;
        std::set<std::pair<int, int>> pixels;
        int64_t left, top, right, bottom;
    };
    const Case cases[] = {
        {0, 10, 10, {{10, 10}}, 10, 10, 12, 12},
        {-4, 10, 10, {{10, 10}}, 10, 10, 12, 12},
        {3, 10, 10, {{13, 10}, {10, 7}, {10, 10}, {10, 13}, {7, 10}}, 7, 7, 15, 15},
        {10, 10, 10, {{20, 10}, {10, 0}, {10, 10}, {10, 20}, {0, 10}}, 0, 0, 22, 22},
        {12, 10, 10, {{12, 10}, {10, 12}, {12, 12}}, 10, 10, 14, 14},  // a shadow 2 right and down
        {3, 1, 10, {{4, 10}, {1, 7}, {1, 10}, {1, 13}}, 1, 7, 6, 15},  // the pass at x = -2 is left out
    };
    for (const Case& k : cases) {
        SyntheticGlyphSource source;
        source.setGlyph('A', {"#"});
        Image image = picture(23, 23);
        const TextDrawResult result = drawA(image, source, style(2, 2, 0), k.x, k.y, k.effect);
        EXPECT_EQ(opaquePixels(image), k.pixels) << k.effect;
        EXPECT_EQ(result.left, k.left) << k.effect;
        EXPECT_EQ(result.top, k.top) << k.effect;
        EXPECT_EQ(result.right, k.right) << k.effect;
        EXPECT_EQ(result.bottom, k.bottom) << k.effect;
    }
}

TEST_F(TextDraw, PlacementOnlyWholeCellsInsideAreDrawn)
{
    // A 4 x 6 cell in a 10 x 10 picture; turned a quarter it is 6 x 4.
    struct Case {
        uint8_t orientation;
        int x, y;
        bool drawn;
    };
    const Case cases[] = {
        {0, 6, 4, true},  {0, 7, 4, false}, {0, 6, 5, false}, {0, -1, 0, false}, {0, 0, -1, false},
        {1, 4, 6, true},  {1, 5, 6, false}, {1, 4, 7, false}, {2, 6, 4, true},   {2, 7, 4, false},
        {3, 4, 6, true},  {3, 4, 7, false},
    };
    SyntheticGlyphSource source;
    source.setGlyph('A', solid(4, 6));
    for (const Case& k : cases) {
        TextStyle s = style(4, 6, 0);
        s.orientation = k.orientation;
        Image image = picture(10, 10, 0x01020304);
        const std::vector<uint32_t> before = copyOf(image);
        const GlyphBitmap* glyph = source.render(glyphRequest(s, 'A'));
        EXPECT_EQ(drawGlyphPass(image, *glyph, s, k.x, k.y), k.drawn) << int(k.orientation) << " " << k.x << "," << k.y;
        EXPECT_EQ(copyOf(image) != before, k.drawn);
    }
}

TEST_F(TextDraw, PlacementStylesThatDrawNothing)
{
    // Sizes below 2, above 256, k = (100 x size2) div size = 0 and the
    // orientations past 3. Only the last keep advancing (fixed pitch: half
    // the size for 'A').
    struct Case {
        int size, size2;
        uint8_t orientation;
        int64_t advance;
    };
    const Case cases[] = {{0, 4, 0, 0},   {1, 4, 0, 0}, {4, 0, 0, 0}, {4, 1, 0, 0},
                          {201, 2, 0, 0}, {257, 4, 0, 0}, {4, 4, 4, 2}, {4, 4, 8, 2}};
    for (const Case& k : cases) {
        SyntheticGlyphSource source(false);
        source.setGlyph('A', solid(1100, 1100));
        TextStyle s = style(k.size, k.size2);
        s.orientation = k.orientation;
        Image image = picture(300, 300, 0x01020304);
        const std::vector<uint32_t> before = copyOf(image);
        const TextDrawResult result = drawA(image, source, s, 7, 0);
        EXPECT_FALSE(result.wrote()) << k.size << "x" << k.size2;
        EXPECT_EQ(result.x, 7 + k.advance) << k.size << "x" << k.size2;
        EXPECT_TRUE(copyOf(image) == before) << k.size << "x" << k.size2;
        EXPECT_EQ(measureFirstChar("A", s, source).width, k.advance) << k.size << "x" << k.size2;
    }
}

TEST_F(TextDraw, MeasureProportionalAndFixedPitch)
{
    struct Case {
        bool proportional;
        uint8_t antiAlias;
        int size, size2;
        std::vector<std::string> glyph;
        int32_t advance;
        uint16_t code;
        int width, height;
    };
    const Case cases[] = {
        // min(size, right div 4 + 4), min(size2, bottom div 4 + 4): 29 div 4 + 4, 49 div 4 + 4.
        {true, 1, 20, 20, cornersOnly(30, 50), -1, 'A', 11, 16},
        {true, 1, 20, 20, solid(80, 80), -1, 'A', 20, 20},
        {true, 0, 20, 30, cornersOnly(10, 7), -1, 'A', 13, 10},  // without antiAlias the extent is not divided
        {true, 1, 20, 20, {}, 40, ' ', 10, 20},                  // empty: the advance, and size2
        {false, 1, 21, 30, solid(4, 4), -1, 'A', 10, 30},        // one byte: half the size
        {false, 1, 21, 30, solid(4, 4), -1, 0x82A0, 21, 30},
        {true, 1, 1, 20, solid(4, 4), -1, 'A', 0, 0},
        {false, 1, 20, 1, solid(4, 4), -1, 0x82A0, 0, 0},
    };
    for (const Case& k : cases) {
        SyntheticGlyphSource source(k.proportional);
        source.setGlyph(k.code, k.glyph, k.advance);
        TextStyle s = style(k.size, k.size2, k.antiAlias);
        const std::string text = k.code > 0xFF ? std::string{char(k.code >> 8), char(k.code & 0xFF)} : std::string(1, char(k.code));
        const GlyphSize size = measureFirstChar(text, s, source);
        EXPECT_EQ(size.width, k.width) << k.code << " " << k.size;
        EXPECT_EQ(size.height, k.height) << k.code << " " << k.size;
    }
    SyntheticGlyphSource source;
    EXPECT_EQ(measureFirstChar("", style(20, 20), source).width, 0);
}

TEST_F(TextDraw, WalkCharactersAdvanceAndShiftJisPairs)
{
    // Size 10 plain: 'A' measures 5 + 4 = 9, the two-byte 0x82A0 10 (9 + 4
    // capped); the lone lead byte at the end is skipped.
    SyntheticGlyphSource source;
    source.setGlyph('A', cornersOnly(6, 10));
    source.setGlyph(0x82A0, cornersOnly(10, 10));
    Image image = picture(60, 20);
    const TextDrawResult result = drawText(image, "A\x82\xA0" "A\x82", style(10, 10, 0), source, 5, 2, 0);
    EXPECT_EQ(result.x, 5 + 9 + 10 + 9);
    std::vector<uint16_t> codes;
    for (const GlyphRequest& r : source.requests()) codes.push_back(r.code);
    EXPECT_EQ(codes, (std::vector<uint16_t>{'A', 0x82A0, 'A'}));
    // Each 'A' has its bottom-left pixel where its cell starts.
    EXPECT_EQ(at(image, 5, 11) >> 24, 255u);
    EXPECT_EQ(at(image, 24, 11) >> 24, 255u);

    // A NUL ends the text; a fixed-pitch font advances half the size for a
    // single byte and the size for a pair.
    SyntheticGlyphSource fixed(false);
    EXPECT_EQ(drawText(image, std::string_view("A\0A", 3), style(10, 10), fixed, 0, 0, 0).x, 5);
    EXPECT_EQ(drawText(image, "A\x82\xA0", style(10, 10), fixed, 0, 0, 0).x, 15);

    // What the source is asked: four times the size with antiAlias, rows of
    // D bits for the font size, and bold.
    TextStyle s = style(20, 20);
    s.bold = 1;
    const GlyphRequest aa = glyphRequest(s, 'A');
    EXPECT_EQ(aa.renderSize, 80);
    EXPECT_EQ(aa.rowBits, 128);
    EXPECT_TRUE(aa.bold);
    s.antiAlias = 2;  // anything but 1 renders plain
    EXPECT_EQ(glyphRequest(s, 'A').renderSize, 20);
}

}  // namespace
}  // namespace kv
