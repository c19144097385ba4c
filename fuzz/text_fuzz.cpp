// Arbitrary bytes as a text drawn with arbitrary settings into a small
// picture: 20 bytes of settings, 32 bytes of a glyph picture given to every
// character of the text, then the text. Nothing outside the area drawText
// reports may change. Bit 2 of the antiAlias byte draws the text's own
// glyphs from IPA Gothic instead.
#include "core/engine.h"
#include "text/fontrender.h"
#include "text/textdraw.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Setup {
    Setup() : scope(engine), font(ipaGothic()) {}
    kv::Engine engine;
    kv::EngineScope scope;
    kv::FontRenderer renderer;
    kv::FontEntry font;

    static kv::FontEntry ipaGothic()
    {
        kv::FontEntry e;
        e.regular = {KV_FUZZ_FONT, 0};
        e.proportional = 0;
        return e;
    }
};

constexpr size_t settingsBytes = 20, pictureBytes = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    if (size < settingsBytes + pictureBytes) return 0;
    const uint8_t* b = data;
    kv::TextStyle style;
    style.size = b[0] == 255 ? 257 : b[0] % 64;
    style.size2 = b[1] == 255 ? 257 : b[1] % 64;
    style.antiAlias = b[2] % 3;
    style.colour = b[3] << 16 | b[4] << 8 | b[5];
    style.colour2 = b[9] & 1 ? -1 : b[6] << 16 | b[7] << 8 | b[8];
    style.gradientKind = b[10] % 10;
    style.orientation = b[11] % 9;
    style.drawMode = b[12] % 2;
    style.bold = b[13] & 1;
    const int64_t effect = static_cast<int8_t>(b[14]);
    const int64_t x = static_cast<int8_t>(b[15]), y = static_cast<int8_t>(b[16]);
    const int width = 1 + b[17] % 96, height = 1 + b[18] % 96;

    // The glyph: the 32 bytes as a 16 x 16 bit tile repeated over the
    // rendering size.
    const uint8_t* tile = data + settingsBytes;
    const int extent = (style.antiAlias == 1 ? 4 : 1) * (style.size > 0 && style.size <= 256 ? style.size : 1) + 3;
    std::vector<std::string> picture(static_cast<size_t>(extent), std::string(static_cast<size_t>(extent), '.'));
    for (int r = 0; r < extent; ++r)
        for (int c = 0; c < extent; ++c)
            if ((tile[(r % 16) * 2 + (c % 16) / 8] >> (7 - c % 8)) & 1) picture[r][c] = '#';
    const std::string_view text(reinterpret_cast<const char*>(data + settingsBytes + pictureBytes),
                                size - settingsBytes - pictureBytes);
    kv::SyntheticGlyphSource synthetic(b[19] & 1);
    for (size_t pos = 0;;) {
        const kv::SjisChar ch = kv::nextSjisChar(text, pos);
        if (ch.length == 0) break;
        pos += ch.length;
        synthetic.setGlyph(ch.code, picture, b[19] >> 1);
    }
    kv::FontGlyphSource font(setup.renderer, setup.font);
    kv::GlyphSource& source = b[2] & 4 ? static_cast<kv::GlyphSource&>(font) : synthetic;

    kv::Image image;
    if (!kv::allocImage(image, width, height, true, "fuzz")) __builtin_trap();
    for (size_t i = 0; i < image.pixelCount(); ++i) image.pixels()[i] = static_cast<uint32_t>(i * 0x9E3779B9u);
    const std::vector<uint32_t> before(image.pixels(), image.pixels() + image.pixelCount());
    const kv::TextDrawResult result = kv::drawText(image, text, style, source, x, y, effect);
    if (result.x < x) __builtin_trap();
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px) {
            const size_t i = static_cast<size_t>(py) * width + px;
            const bool inside = px >= result.left && px < result.right && py >= result.top && py < result.bottom;
            if (image.pixels()[i] != before[i] && !inside) __builtin_trap();
        }
    return 0;
}
