// The layer operation command on hand-built commands over layers built
// in-process: hand-worked values, golden pictures of every operation,
// dispatch and errors, text, and a seeded random run of every selector.
#include "blend/blend.h"
#include "commands/layer/pixelfilters.h"
#include "commands/layeroperationfixture.h"
#include "compose/composite.h"
#include "harness/expressions.h"
#include "harness/layers.h"
#include "harness/picturecheck.h"
#include "image/layerrecord.h"
#include "text/glyphs.h"
#include "text/textstate.h"
#include "vm/commandtest.h"

#include <functional>
#include <optional>
#include <random>
#include <variant>
#include <vector>

namespace kv {
namespace {

using test::n;
using test::text;
using test::Arg;
using test::Args;
using test::LayerOperationTest;
using test::testPixel;
using test::slotOperation;
using test::slotOptions;

TEST_F(LayerOperationTest, HandWorkedValues)
{
    const std::vector<uint32_t> input = pixels("pic");
    const uint32_t opaqueWhite = 0xFFFFFFFF, opaqueBlack = 0xFF000000;

    // Brightness 128 changes nothing; 0 takes 128 from every colour byte.
    ASSERT_EQ(on({{42, 1}, {9, 128}}), 0);
    EXPECT_EQ(pixels("pic"), input);
    ASSERT_EQ(on({{42, 1}, {9, 0}}), 0);
    for (size_t i = 0; i < input.size(); ++i) {
        const uint32_t p = input[i];
        if (p >> 24 == 0) continue;
        uint32_t expected = p & 0xFF000000u;
        for (int k = 0; k < 24; k += 8) expected |= static_cast<uint32_t>(std::max(0, int(p >> k & 255) - 128)) << k;
        ASSERT_EQ(pixels("pic")[i], expected) << i;
    }

    // Negative and each flip, twice, give back the input with its alpha.
    for (uint8_t selector : {57, 44, 45}) {
        pic = leaf("pic", 37, 23, testPixel);
        ASSERT_EQ(on({{selector, 1}}), 0);
        EXPECT_NE(pixels("pic"), input) << int{selector};
        ASSERT_EQ(on({{selector, 1}}), 0);
        EXPECT_EQ(pixels("pic"), input) << int{selector};
    }

    // Sepia of black and white; binarisation splits 383 from 384.
    const struct {
        uint8_t selector;
        int64_t v;
        uint32_t in, out;
    } points[] = {
        {33, 0, opaqueBlack, 0xFF110000},  {33, 0, opaqueWhite, 0xFFFFFED2},
        {43, 128, 0xFF808080, opaqueWhite}, {43, 128, 0xFF7F8080, opaqueBlack},
        {43, 128, 0x80808080, 0x80FFFFFF},
    };
    for (const auto& p : points) {
        leaf("dot", 1, 1, [&](int, int) { return p.in; });
        ASSERT_EQ(operation({{0, std::string("dot")}, {p.selector, 1}, {9, p.v}}), 0);
        EXPECT_EQ(pixels("dot")[0], p.out) << int{p.selector} << " " << std::hex << p.in;
    }

    // Saturation and tone are the compositor's.
    for (auto [selector, v] : {std::pair<uint8_t, int64_t>{31, 40}, {31, 200}, {32, 0x40C080}}) {
        pic = leaf("pic", 37, 23, testPixel);
        ASSERT_EQ(on({{selector, 1}, {9, v}}), 0);
        for (size_t i = 0; i < input.size(); ++i) {
            if (input[i] >> 24 == 0) continue;
            const uint32_t expected = selector == 31 ? adjustPixel(input[i], 0x808080, int32_t(v))
                                                     : adjustPixel(input[i], int32_t(v), 128);
            ASSERT_EQ(pixels("pic")[i], (input[i] & 0xFF000000u) | (expected & 0xFFFFFFu)) << i;
        }
    }
}

TEST_F(LayerOperationTest, DispatchAndErrors)
{
    const std::vector<uint32_t> input = pixels("pic");
    // Two selectors: only the first in the order runs (saturation before
    // negative, though written after it).
    ASSERT_EQ(on({{57, 1}, {31, 1}, {9, 0}}), 0);
    std::vector<uint32_t> grey = input;
    for (uint32_t& p : grey)
        if (p >> 24) p = (p & 0xFF000000u) | (adjustPixel(p, 0x808080, 0) & 0xFFFFFFu);
    EXPECT_EQ(pixels("pic"), grey);

    pic = leaf("pic", 37, 23, testPixel);
    leaf("other", 4, 4, [](int, int) { return 0xFF0000FFu; });
    TreeNode* set = createCanvasSet("W0/box", 8, 8, 2);
    ASSERT_NE(set, nullptr);
    const struct {
        Args args;
        int error;
        const char* fragment;
    } refused[] = {
        {{{31, 1}, {9, 257}}, 101000, "257 は範囲外"},
        {{{42, 1}, {9, -1}}, 101000, "-1 は範囲外"},
        {{{40, 1}, {9, 16}}, 101000, "(0 ～ 15)"},
        {{{29, 0}, {12, 0}}, 101282, ""},
        {{{30, 1}, {15, 3}}, 101282, ""},
        {{{67, 1}, {1, std::string("other")}, {13, 0}}, 101281, ""},
        {{{65, 1}}, 101296, ""},
        {{{68, 1}}, 101297, ""},
        {{{34, 1}}, 101298, "over"},
        {{{36, 1}, {1, std::string("other")}}, 101298, "mix"},
        {{{34, 1}, {1, std::string("box/")}}, 101291, "W0/box"},
        {{{63, 8}, {64, 1}}, 101000, "(0 ～ 7)"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.error);
        const size_t before = errorCount();
        EXPECT_EQ(on(r.args), -1);
        ASSERT_EQ(errorCount(), before + 1);
        EXPECT_EQ(lastError(), r.error);
        EXPECT_NE(t.engine.diagnostics.errors.back().text.find(sjis(r.fragment)), std::string::npos)
            << test::utf8(t.engine.diagnostics.errors.back().text);
        EXPECT_EQ(pixels("pic"), input);
    }

    // A result layer that does not exist is made, as a leaf of order 1.
    ASSERT_EQ(on({{57, 1}, {1, std::string("made")}}), 0);
    ASSERT_NE(find("made"), nullptr);
    EXPECT_EQ(find("made")->order, 1);
    EXPECT_EQ(record("made").image.width(), 37);
    EXPECT_EQ(pixels("pic"), input);

    // A missing layer 0 is error 101230 while option switch 1 is on, and
    // nothing otherwise; an empty rectangle changes nothing.
    t.engine.core.optionSwitches[1] = 1;
    EXPECT_EQ(operation({{0, std::string("gone")}, {57, 1}}), -1);
    EXPECT_EQ(lastError(), 101230);
    t.engine.core.optionSwitches[1] = 0;
    const size_t errors = errorCount();
    EXPECT_EQ(operation({{0, std::string("gone")}, {57, 1}}), 0);
    EXPECT_EQ(on({{57, 1}, {12, 30}, {14, 10}}), 0);
    EXPECT_EQ(errorCount(), errors);
    EXPECT_EQ(pixels("pic"), input);
}

// Glyphs of the synthetic source: "A" a 3 x 3 block, any other character
// nothing; the style is the test's.
struct TextOperationTest : LayerOperationTest {
    SyntheticGlyphSource glyphs{false};

    void SetUp() override
    {
        LayerOperationTest::SetUp();
        glyphs.setGlyph('A', {"###", "###", "###"});
        t.engine.text.glyphOverride = &glyphs;
        for (FontSlot& slot : t.engine.text.slots) {
            slot.style.antiAlias = 0;
            slot.style.size = slot.style.size2 = 4;  // a one-byte character advances 2
            slot.style.colour = 0x00FF00;
        }
    }
};

TEST_F(TextOperationTest, PassesAndWhatFollows)
{
    auto greenAt = [&](const std::string& layer) {
        std::vector<std::pair<int, int>> out;
        const Image& image = record(layer).image;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixels()[y * image.width() + x] == 0xFF00FF00u) out.push_back({x, y});
        return out;
    };
    // Each pass is a 3 x 3 block: one; five apart from each other; three
    // overlapping ones of 21 pixels together.
    for (auto [effect, cells] : {std::pair<int64_t, size_t>{0, 9}, {3, 45}, {12, 21}}) {
        SCOPED_TRACE(effect);
        leaf("msg", 20, 12, [](int, int) { return 0u; });
        ASSERT_EQ(operation({{0, std::string("msg")}, {64, 1}, {11, std::string("A")}, {16, 5}, {17, 4},
                             {9, effect}}),
                  0);
        const auto green = greenAt("msg");
        EXPECT_EQ(green.size(), cells);
        EXPECT_EQ(record("msg").hasAlpha, 1);
        // Corners of the passes: the character at (5, 4); the outline's
        // copies 3 to the right and to the left; the shadow's 2 to the
        // right, and its far corner.
        const std::pair<int, int> corners[][2] = {{{5, 4}, {7, 6}}, {{8, 4}, {2, 4}}, {{7, 4}, {9, 8}}};
        for (const auto& corner : corners[effect == 0 ? 0 : effect == 3 ? 1 : 2])
            EXPECT_NE(std::find(green.begin(), green.end(), corner), green.end()) << corner.first << "," << corner.second;
    }

    // Slot 2's size, chosen by 63, then 34 places a 4 x 4 layer where the
    // text ended: three characters of width 3 from x = 2 end at 11.
    t.engine.text.slots[2].style.size = 6;
    leaf("msg", 20, 12, [](int, int) { return 0xFF000000u; });
    leaf("icon", 4, 4, [](int, int) { return 0xFFFF0000u; });
    ASSERT_EQ(operation({{0, std::string("icon")}, {1, std::string("msg")}, {63, 2}, {64, 1},
                         {11, std::string("AAA")}, {16, 2}, {17, 1}, {34, 1}}),
              0);
    const Image& msg = record("msg").image;

    for (int x = 0; x < 20; ++x) EXPECT_EQ(msg.pixels()[2 * 20 + x] == 0xFFFF0000u, x >= 11 && x < 15) << x;
    EXPECT_EQ(t.engine.text.currentSlot, 2u);
    // Without a selector the font slot goes back to 0.
    ASSERT_EQ(operation({{0, std::string("msg")}}), 0);
    EXPECT_EQ(t.engine.text.currentSlot, 0u);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Every selector with random values and rectangles over layers of every
// kind (1 x 1, new, shrunk, a set): nothing the sanitizers object to, and
// every picture keeps the size its record states.
TEST_F(LayerOperationTest, RandomOperationsStaySound)
{
    std::mt19937 random(20261213);
    auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(random); };
    leaf("dot", 1, 1, [](int, int) { return 0xFF102030u; });
    leaf("shrunk", 9, 7, testPixel);
    record("shrunk").sourceWidth = 30;  // larger than its picture
    record("shrunk").sourceHeight = 40;
    ASSERT_NE(createCanvasSet("W0/box", 12, 10, 3), nullptr);
    leaf("box/in", 5, 5, testPixel);
    const char* layers[] = {"pic", "dot", "shrunk", "box/", "fresh1", "fresh2"};
    const int64_t extremes[] = {-1, 0, 1, 2, 15, 16, 255, 256, 257, 0xFFFFFF, 0x1000000, int64_t{1} << 40, INT64_MAX, INT64_MIN};
    auto value = [&] { return pick(0, 3) == 0 ? extremes[pick(0, std::size(extremes) - 1)] : pick(-5, 300); };
    for (int i = 0; i < 3000; ++i) {
        Args args{{0, std::string(layers[pick(0, 5)])}, {static_cast<uint8_t>(pick(24, 70)), pick(0, 3)}};
        if (pick(0, 1)) args.push_back({1, std::string(layers[pick(0, 5)])});
        if (pick(0, 3) == 0) args.push_back({2, std::string(layers[pick(0, 5)])});
        for (uint8_t p : {9, 10, 16, 17})
            if (pick(0, 1)) args.push_back({p, value()});
        for (uint8_t p : {12, 13, 14, 15})
            if (pick(0, 3) == 0) args.push_back({p, pick(-50, 60)});
        if (pick(0, 2) == 0) args.push_back({11, std::string("AB")});
        operation(args);
        if (i % 100 == 0) t.engine.text.currentSlot = 0;
    }
    for (const char* name : {"pic", "dot", "shrunk", "fresh1", "fresh2"}) {
        const TreeNode* node = find(name);
        if (!node) continue;
        const LayerRecord& r = *layerRecord(node);
        if (r.image.empty()) continue;
        EXPECT_EQ(r.width, r.image.width()) << name;
        EXPECT_EQ(r.height, r.image.height()) << name;
    }
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Every operation of the command on the test picture, frozen by the hash
// of the layer it changes; a mismatch writes that picture beside the tests.
TEST_F(LayerOperationTest, GoldenPictures)
{
    const std::string result = "result";
    const struct {
        const char* name;
        Args args;
        const char* changed;  // the layer whose picture is hashed
        uint64_t hash;
    } cases[] = {
        {"op-saturation-40", {{31, 1}, {9, 40}}, "pic",0x1cd4514a59741c69},
        {"op-saturation-220", {{31, 1}, {9, 220}}, "pic",0x2ead03206f96d137},
        {"op-tone", {{32, 1}, {9, 0x40C080}}, "pic",0x53425455a72e0d54},
        {"op-sepia", {{33, 1}}, "pic",0x4a2ec765b138a19c},
        {"op-brightness", {{42, 1}, {9, 200}}, "pic",0xd4c4c4a3789b3e02},
        {"op-binarise", {{43, 1}, {9, 100}}, "pic",0xc5c6713c935a41dc},
        {"op-flip-vertical", {{44, 1}}, "pic",0x4901e056cdfb47fc},
        {"op-flip-horizontal", {{45, 1}, {12, 5}, {14, 30}}, "pic",0x218371e33b2e3ff0},
        {"op-negative", {{57, 1}, {13, 4}, {15, 15}}, "pic",0xd573cf8b98eb187c},
        {"op-fill", {{58, 1}, {9, 0x3366CC}, {12, 6}, {13, 3}, {14, 20}, {15, 12}}, "pic",0x81d3678f05cd64b2},
        {"op-fill-colour", {{59, 1}, {9, 0xFF0000}, {12, 6}, {14, 30}}, "pic",0x728a37681072023a},
        {"op-fill-pixel", {{60, 2}, {9, 0x80FFFF00}, {13, 6}, {15, 16}}, "pic",0xd53f05ff701587c7},
        {"op-alpha-ramp", {{61, 2}, {9, 0}}, "pic",0x7edd2a983bf0c6fd},
        {"op-group-a-grey", {{29, 0}}, "pic",0xd7b99d94a61a6af7},
        {"op-group-a-swap", {{29, 1}}, "pic",0xc12bc8fcf8862eb8},
        {"op-group-a-alpha", {{29, 2}}, "pic",0xb1b152c66a51de00},
        {"op-group-b", {{30, 1}}, "pic",0xf73c7c0be597d686},
        {"op-over", {{34, 1}, {1, result}, {16, 4}, {17, 3}}, "result",0x678f739a6233fdb3},
        {"op-accumulate", {{35, 1}, {1, result}, {16, -3}, {17, 5}, {9, 200}}, "result",0xcce469410d0dfd0d},
        {"op-mix", {{36, 1}, {1, result}, {2, std::string("stripes")}, {9, 96}}, "result",0xab299dcb91675bc0},
        {"op-add", {{38, 1}, {1, result}, {16, 2}}, "result",0x1aba378197614c2e},
        {"op-multiply", {{39, 1}, {1, result}, {17, 2}}, "result",0x1144b6de3be7ebe7},
        {"op-crop", {{40, 1}, {9, 10}}, "pic",0x9f17663611cea35c},
        {"op-resize", {{41, 1}, {16, 50}, {17, 12}}, "pic",0x66d8593007a49325},
        {"op-copy", {{65, 1}, {1, result}}, "result",0x4765b0008e6f174c},
        {"op-swap", {{67, 1}, {1, result}}, "pic",0x73cb5d75f1223ee5},
        {"op-rect-into-result", {{42, 1}, {9, 40}, {1, result}, {12, 10}, {13, 5}, {14, 25}, {15, 18}}, "result",0xc5594f53610abf91},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pic = leaf("pic", 37, 23, testPixel);
        // The receiving layer: opaque dark blue; the second source: stripes.
        leaf(result, 30, 20, [](int, int) { return 0xFF202060u; });
        leaf("stripes", 37, 23, [](int x, int) { return x % 4 < 2 ? 0xFFFFFFFFu : 0x80FF0000u; });
        Args args = c.args;
        args.insert(args.begin(), {0, std::string("pic")});
        ASSERT_EQ(operation(args), 0);
        EXPECT_EQ(errorCount(), 0u);
        test::expectCanvasHash(record(c.changed).image, c.hash, c.name);
    }
}

}  // namespace
}  // namespace kv
