// A 60-character message line (kana, kanji, Latin, half-width katakana) in
// IPA Gothic at size 24 with antiAlias, drawn into a 1280 x 80 picture.
//
//   message_line       the line drawn with the glyphs in the cache (a
//                      message redrawn every frame), against FreeType
//                      loading and rendering the same 60 glyphs in 1 bit at
//                      the same rendering size
//   message_line_cold  the same line with the cache off: every glyph
//                      rendered anew, against the same reference
#include "core/engine.h"
#include "core/text.h"
#include "image/image.h"
#include "text/fontrender.h"
#include "text/textdraw.h"

#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <string>
#include <vector>

namespace {

using namespace kv;

constexpr const char* fontFile = KV_TEST_FONT_DIR "/ipag.ttf";
constexpr int32_t size = 24, renderSize = 4 * size;

const std::string& message()
{
    static const std::string text =
        sjis("「今日はいい天気ですね」と彼女は言った。Hello, world! ｶﾀｶﾅも漢字も一行に混ぜて描く速さを測る。OK?!");
    return text;
}

std::vector<uint16_t> characters()
{
    std::vector<uint16_t> out;
    for (size_t pos = 0;;) {
        const SjisChar ch = nextSjisChar(message(), pos);
        if (ch.length == 0) return out;
        out.push_back(ch.code);
        pos += ch.length;
    }
}

TextStyle messageStyle()
{
    TextStyle s;
    s.size = s.size2 = size;
    s.colour = 0xFFFFFF;
    s.colour2 = 0x8080FF;
    return s;
}

void drawLine(benchmark::State& state, bool cache)
{
    Engine engine;
    EngineScope scope(engine);
    FontRenderer renderer;
    renderer.setCacheEnabled(cache);
    FontEntry font;
    font.proportional = 0;
    font.regular.file = fontFile;
    FontGlyphSource source(renderer, font);
    Image image;
    if (!allocImage(image, 1280, 80, true, "line")) return state.SkipWithError("no picture");
    const TextStyle style = messageStyle();
    // Every character must fit, or the engine would skip some.
    const TextDrawResult first = drawText(image, message(), style, source, 8, 28, 0);
    if (characters().size() != 60 || first.x > 1280 || !engine.diagnostics.errors.empty())
        return state.SkipWithError("the line does not fit or the font failed");
    for (auto _ : state) {
        benchmark::DoNotOptimize(drawText(image, message(), style, source, 8, 28, 0));
        benchmark::ClobberMemory();
    }
    state.counters["rendered"] = static_cast<double>(renderer.stats().rasterised);
}

// FreeType alone: the 60 characters loaded and rendered in 1 bit at the
// engine's rendering size (whole pixels per em for a height of 96).
void freetypeLine(benchmark::State& state)
{
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0) return state.SkipWithError("no FreeType");
    if (FT_New_Face(library, fontFile, 0, &face) != 0) {
        FT_Done_FreeType(library);
        return state.SkipWithError("no font");
    }
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const int32_t height = os2->usWinAscent + os2->usWinDescent;
    FT_Size_RequestRec request{FT_SIZE_REQUEST_TYPE_NOMINAL, 0,
                               static_cast<FT_Long>(emSizeFor(renderSize, face->units_per_EM, height)), 0, 0};
    FT_Request_Size(face, &request);
    std::vector<char32_t> unicode;
    for (uint16_t code : characters()) unicode.push_back(unicodeOfSjis(code));
    for (auto _ : state) {
        for (char32_t c : unicode) {
            FT_Load_Char(face, c, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO);
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO);
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
        }
    }
    state.SetLabel("FreeType: FT_Load_Char and FT_Render_Glyph MONO of the 60 characters");
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

void registerAll()
{
    using benchmark::RegisterBenchmark;
    RegisterBenchmark("message_line/engine", [](benchmark::State& s) { drawLine(s, true); })
        ->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("message_line/reference", freetypeLine)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("message_line_cold/engine", [](benchmark::State& s) { drawLine(s, false); })
        ->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("message_line_cold/reference", freetypeLine)->Unit(benchmark::kMicrosecond);
}

const bool registered = (registerAll(), true);

}  // namespace
