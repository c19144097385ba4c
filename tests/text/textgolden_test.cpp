// Lines drawn with the IPA fonts through the text entry point, frozen by
// golden hashes recorded after looking at the pictures. Rendered glyphs
// depend on the font library's version and on the font file, so the hashes
// name both; with another version or file the comparison is skipped.
#include "core/hash.h"
#include "core/text.h"
#include "harness/fonts.h"
#include "harness/harness.h"
#include "harness/picturecheck.h"
#include "text/fontrender.h"
#include "text/textdraw.h"
#include "text/textstate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <iterator>

namespace kv {
namespace {

constexpr const char* goldenLibraryVersion = "2.12.1";
constexpr uint64_t goldenFontChecksum = 0xdc84137dc85334c;  // FNV-1a of ipag.ttf (fonts-ipafont-gothic 00303-23)

uint64_t fileChecksum(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    return fnv1a64(bytes);
}

struct Line {
    const char* name;
    // The passes: each draws the line with these settings at the same place.
    struct Pass {
        TextStyle style;
        int64_t effect;
    };
    std::vector<Pass> passes;
    uint64_t hash;
};

TextStyle style(int32_t colour, uint8_t drawMode = 0, uint8_t antiAlias = 1)
{
    TextStyle s;
    s.size = s.size2 = 24;
    s.colour = colour;
    s.drawMode = drawMode;
    s.antiAlias = antiAlias;
    return s;
}

// Drawn through a font slot, as the engine draws: slot 0 with IPA Gothic,
// the default font of the tests' own font configuration.
TEST(TextGolden, LinesOfIpaGothic)
{
    test::useTestFonts();
    test::TestEngine t;
    if (fontLibraryVersion() != goldenLibraryVersion || fileChecksum(test::ipaGothicFile) != goldenFontChecksum)
        GTEST_SKIP() << "the hashes belong to FreeType " << goldenLibraryVersion << " and ipag.ttf 0x" << std::hex
                     << goldenFontChecksum << "; this is " << fontLibraryVersion() << " and 0x"
                     << fileChecksum(test::ipaGothicFile);
    initFonts();
    FontSlot slot = engine().text.slots[0];
    ASSERT_EQ(engine().text.fonts.font(slot.font)->regular.file, test::ipaGothicFile);
    const std::string text = sjis("かな漢字とLatin!");

    TextStyle gradient = style(0xFF0000);
    gradient.colour2 = 0x0000FF;
    gradient.gradientKind = 5;
    gradient.orientation = 1;
    const Line lines[] = {
        {"text-line", {{style(0xFFFFFF), 0}}, 0x8d3e35214dc7c085},
        // An outline or a shadow drawn first, the character laid over it;
        // all passes lay glyphs over (drawMode 0 would replace each cell).
        {"text-outline", {{style(0x000000, 1), 2}, {style(0xFFFFFF, 1), 0}}, 0x1fee257ed8ff7597},
        {"text-shadow", {{style(0x000000, 1), 12}, {style(0xFFFFFF, 1), 0}}, 0x3a0b1124941a7866},
        {"text-gradient", {{gradient, 0}}, 0x315e384b7f32f27},
        {"text-plain", {{style(0xFFFFFF, 0, 0), 0}}, 0xe936477fef87cdf1},
    };
    engine().text.renderer = std::make_unique<FontRenderer>();
    FontRenderer& renderer = *engine().text.renderer;
    for (const bool cached : {true, false}) {
        renderer.setCacheEnabled(cached);
        for (const Line& line : lines) {
            SCOPED_TRACE(line.name);
            Image image;
            ASSERT_TRUE(allocImage(image, 300, 40, true, "golden"));
            std::fill_n(image.pixels(), image.pixelCount(), 0u);
            for (const Line::Pass& pass : line.passes) {
                slot.style = pass.style;
                drawWithSlot(image, text, slot, 6, 6, pass.effect);
            }
            test::expectCanvasHash(image, line.hash, line.name);
        }
    }
    EXPECT_GT(renderer.stats().hits, 0u);
}

}  // namespace
}  // namespace kv
