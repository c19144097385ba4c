// The font list, the font slots and the text settings and query commands.
#include "core/text.h"
#include "harness/expressions.h"
#include "harness/fonts.h"
#include "text/fontlist.h"
#include "text/textcommands.h"
#include "vm/commandtest.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

using test::at;
using test::n;
using test::text;
using test::utf8;
using Family = platform::FontFamily;
using Spacing = Family::Spacing;

// Builds one platform family for buildFontList. The regular file path is made from the first name,
// so names needs at least one entry.
Family family(std::vector<Family::Name> names, bool japanese = false, Spacing spacing = Spacing::Unknown)
{
    Family f;
    f.names = std::move(names);
    f.coversJapanese = japanese;
    f.spacing = spacing;
    f.regularFile = "/fonts/" + f.names.front().utf8 + ".ttf";
    return f;
}

TEST(FontList, NamesFlagsAndOrder)
{
    // Five families go in. The emoji-only family loses its only name and is skipped, so four
    // entries remain. Mincho Pro and 明朝プロ stay one entry.
    const FontList list = buildFontList({
        family({{"Zeta Sans", "en"}}, false, Spacing::Proportional),
        family({{"Mincho Pro", "en"}, {"明朝プロ", "ja"}}, true, Spacing::Mono),
        // A name with no Shift-JIS counterpart is dropped; the family keeps
        // its other names.
        family({{"Emoji 😀", "en"}, {"Alpha", "de"}}, false, Spacing::Dual),
        // Nothing left: the family is skipped.
        family({{"😀", ""}}),
        family({{"Beta Cell", ""}}, false, Spacing::Charcell),
    });
    ASSERT_EQ(list.count(), 4);
    // Sorted by the Shift-JIS bytes of the face names: ASCII before kana.
    const struct {
        const char* faceName;
        // In these cases proportional is 1 only for Spacing::Proportional; Dual, Mono and Charcell
        // give 0. nonJapanese is the inverse of coversJapanese.
        uint8_t nonJapanese, proportional;
    } expected[] = {{"Alpha", 1, 0}, {"Beta Cell", 1, 0}, {"Zeta Sans", 1, 1}, {"明朝プロ", 0, 0}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Font numbers start at 1: expected[i] is font i + 1. Numbers 0 and count() + 1 give null.
        const FontEntry& e = *list.font(i + 1);
        EXPECT_EQ(e.faceName, sjis(expected[i].faceName));
        EXPECT_EQ(e.nonJapanese, expected[i].nonJapanese);
        EXPECT_EQ(e.proportional, expected[i].proportional);
    }
    EXPECT_EQ(list.font(0), nullptr);
    EXPECT_EQ(list.font(5), nullptr);
    // Any name of a family finds it.
    EXPECT_EQ(list.findByName("Mincho Pro"), 4);
    EXPECT_EQ(list.findByName(sjis("明朝プロ")), 4);
    EXPECT_EQ(list.findByName("mincho pro"), 0);
}

TEST(FontList, DefaultFontPreference)
{
    // Each row's installed names are ranked by preference: the first row's last name beats the
    // other three. With no preferred name, the first font in sort order (here Mono before Serif)
    // is the default. An empty list gives 0.
    const struct {
        std::vector<const char*> installed;
        const char* expected;  // face name, or null for no font
    } cases[] = {
        {{"標準明朝", "ＭＳ 明朝", "IPAGothic", "ＭＳ ゴシック"}, "ＭＳ ゴシック"},
        {{"標準明朝", "ＭＳ 明朝", "IPAGothic"}, "ＭＳ 明朝"},
        {{"標準明朝", "ＭＳ Ｐゴシック"}, "ＭＳ Ｐゴシック"},
        {{"Serif", "IPAGothic"}, "IPAGothic"},
        {{"Serif", "Mono"}, "Mono"},  // font 1
        {{}, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<Family> families;
        for (const char* name : c.installed) families.push_back(family({{name, ""}}));
        const FontList list = buildFontList(families);
        const int32_t n = list.defaultFont();
        if (!c.expected) {
            EXPECT_EQ(n, 0);
            continue;
        }
        ASSERT_NE(list.font(n), nullptr) << c.expected;
        EXPECT_EQ(list.font(n)->faceName, sjis(c.expected));
    }
}

// The tests' own fonts: IPA P Gothic is font 1 ("IPA Pゴシック" sorts
// before "IPAゴシック"), IPA Gothic font 2 and the default.
struct TextCommandTest : test::CommandTest {
    // Variable numbers of a one-element integer array and a one-element text array; each query
    // writes its answer into element 0 of one of them.
    static constexpr uint16_t integers = 1000, texts = 1001;

    // The test fonts are selected before the base SetUp, and initFonts runs after it, so the
    // engine's font list and slots are built from the tests' own fonts.
    void SetUp() override
    {
        test::useTestFonts();
        CommandTest::SetUp();
        initFonts();
        // Each variable gets one dimension of size 1 before its storage is created. Creation
        // returns 0 on success.
        for (auto [v, type] : {std::pair{integers, TypeInteger}, {texts, TypeText}}) {
            VariableRecord& r = *variableAt(v);
            r.dimensionCount = 1;
            r.dimensions[0] = 1;
            ASSERT_EQ(type == TypeText ? createTextStorage(v, "") : createIntegerStorage(v, 0), 0);
        }
    }

    // One argument of command 26: its position, its value and the operator sent with it, 0 unless
    // given.
    struct Setting {
        uint8_t position;
        int64_t value;
        uint8_t op = 0;
    };
    // Runs command 26 on the given slot, or sends no slot argument when none is given. It returns
    // run()'s result: 0 when accepted, -1 when refused.
    int32_t settings(std::optional<int64_t> slot, const std::vector<Setting>& values)
    {
        command(26);
        if (slot) argument(0, n(*slot));
        for (const Setting& s : values) argument(s.position, n(s.value), 1, s.op);
        return run();
    }
    // Runs command 27. The font number goes at position 0 if given, the selector at its own
    // position, measured text at 17 and the result element at 18.
    int32_t query(uint8_t selector, int64_t value = 1, uint16_t result = integers,
                  std::optional<int64_t> font = std::nullopt, const char* measured = nullptr)
    {
        command(27);
        if (font) argument(0, n(*font));
        argument(selector, n(value));
        if (measured) argument(17, text(measured), 3);
        argument(18, at(result, 0));
        return run();
    }
    // Asks with value 1 about the current slot's font and reads the answer from integers[0].
    int64_t ask(uint8_t selector)
    {
        EXPECT_EQ(query(selector), 0);
        return variableAt(integers)->integers[0];
    }
    const TextState& state() const { return t.engine.text; }
};

TEST_F(TextCommandTest, InstalledFontsAndDefault)
{
    ASSERT_EQ(state().fonts.count(), 2);
    EXPECT_EQ(state().fonts.font(1)->faceName, sjis("IPA Pゴシック"));
    EXPECT_EQ(state().fonts.font(2)->faceName, sjis("IPAゴシック"));
    EXPECT_EQ(state().fonts.font(1)->proportional, 1);
    EXPECT_EQ(state().fonts.font(2)->proportional, 0);  // dual spacing
    // Every slot starts on font 2, the default.
    for (const FontSlot& slot : state().slots) EXPECT_EQ(slot.font, 2);

    EXPECT_EQ(ask(11), 2);
    // Selector 1 into a text variable gives the face name of the current slot's font, or of the
    // font given at position 0.
    ASSERT_EQ(query(1, 1, texts), 0);
    EXPECT_EQ(variableAt(texts)->texts[0], sjis("IPAゴシック"));
    ASSERT_EQ(query(1, 1, texts, 1), 0);
    EXPECT_EQ(variableAt(texts)->texts[0], sjis("IPA Pゴシック"));
    ASSERT_EQ(query(13, 1, integers, 1), 0);
    EXPECT_EQ(variableAt(integers)->integers[0], 0);
}

TEST_F(TextCommandTest, EverySettingRoundTrips)
{
    // Position of the settings command, value, operator; the query's
    // selector and what it answers.
    const struct {
        uint8_t position;
        int64_t value;
        uint8_t op;
        uint8_t selector;
        int64_t expected;
    } cases[] = {
        {3, 0, 0, 2, 0},           {3, 7, 0, 2, 7},           {3, 2, 1, 2, 9},  // antiAlias is any byte
        {4, 0x123456, 0, 3, 0x123456}, {4, 0x1000000, 0, 3, 0xFFFFFF}, {4, 5, 2, 3, 0xFFFFFA},
        {5, 0xABCDEF, 0, 4, 0xABCDEF}, {5, -1, 0, 4, -1},     {5, -5, 0, 4, -1},
        {6, 5, 0, 5, 5},           {6, 9, 0, 5, 8},           {6, 4, 1, 5, 8},
        {7, 3, 0, 6, 3},           {7, 8, 0, 6, 8},
        {8, 1, 0, 7, 1},           {8, 2, 0, 7, 1},
        {9, 24, 0, 8, 24},         {9, 300, 0, 8, 256},       {9, 10, 2, 8, 246}, {9, 300, 2, 8, 0},
        {10, 30, 0, 9, 30},        {10, 3, 3, 9, 90},
        {11, 1, 0, 10, 1},         {11, 0, 0, 10, 0},
    };
    // Cases run in order on slot 0, each starting from the previous value. Op 1 adds (7 + 2 = 9),
    // op 2 subtracts (0xFFFFFF - 5) and op 3 multiplies (30 x 3 = 90), and the result is then
    // clamped. For example, size 246 - 300 gives 0, size 300 gives 256, colour 0x1000000 gives
    // 0xFFFFFF and second colour -5 gives -1.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << int{c.position} << " value " << c.value);
        ASSERT_EQ(settings(0, {{c.position, c.value, c.op}}), 0);
        EXPECT_EQ(ask(c.selector), c.expected);
    }
    EXPECT_EQ(ask(12), 0);
    EXPECT_EQ(errorCount(), 0u);
}

TEST_F(TextCommandTest, SlotsFontsAndErrors)
{
    // Another slot changes only itself; the current slot is 0 again after.
    ASSERT_EQ(settings(3, {{9, 40}, {1, 1}}), 0);
    // Slot 3 takes the size and font from one command, while slot 0 keeps size 20 and font 2.
    EXPECT_EQ(state().slots[3].style.size, 40);
    EXPECT_EQ(state().slots[3].font, 1);
    EXPECT_EQ(state().currentSlot, 0u);
    EXPECT_EQ(ask(8), 20);
    EXPECT_EQ(state().slots[0].font, 2);

    // By face name, any name of the family; an unknown one changes nothing.
    for (const char* name : {"IPAPGothic", "Nothing Such", "IPAゴシック"}) {
        command(26);
        argument(0, n(5));
        argument(2, text(sjis(name)), 3);
        ASSERT_EQ(run(), 0);
        // The names run in order on slot 5. The unknown name leaves font 1, set by the name before
        // it.
        EXPECT_EQ(state().slots[5].font, std::string(name) == "IPAGothic" || std::string(name) == "IPAゴシック" ? 2 : 1)
            << name;
    }

    const struct {
        std::optional<int64_t> slot;
        std::vector<Setting> values;
        int error;
        const char* arguments;
    } refused[] = {
        {0, {{1, 0}}, 101010, "値 0 は 1 以上"},
        {0, {{1, 3}}, 101240, "番号 3 は登録数 2 を"},
        {0, {{1, 1, 1}}, 101240, "番号 3 は登録数 2 を"},  // font 2 + 1
        {8, {{9, 99}}, 101000, "値 8 は範囲外です。\n(0 ～ 7)"},
        {-1, {{9, 99}}, 101000, "値 -1 は範囲外です。\n(0 ～ 7)"},
    };
    // A refused command adds exactly one error and returns -1, and slot 0 keeps font 2 and size
    // 20. In the slot 8 and -1 cases the size 99 is not applied, and the {1, 1, 1} case adds 1 to
    // font 2, giving 3, which is past the list's 2 entries.
    for (const auto& r : refused) {
        SCOPED_TRACE(r.error);
        const size_t before = errorCount();
        EXPECT_EQ(settings(r.slot, r.values), -1);
        ASSERT_EQ(errorCount(), before + 1);
        EXPECT_EQ(lastError(), r.error);
        EXPECT_NE(t.engine.diagnostics.errors.back().text.find(sjis(r.arguments)), std::string::npos)
            << utf8(t.engine.diagnostics.errors.back().text);
        EXPECT_EQ(state().slots[0].font, 2);
        EXPECT_EQ(state().slots[0].style.size, 20);
    }
    // The query refuses a font number outside the list the same way.
    EXPECT_EQ(query(1, 1, texts, 0), -1);
    EXPECT_EQ(lastError(), 101010);
    EXPECT_EQ(query(13, 1, integers, 3), -1);
    EXPECT_EQ(lastError(), 101240);
}

TEST_F(TextCommandTest, MeasuresTheFirstCharacter)
{
    // Selector 14 answers the width and 15 the height of the first character of the text sent at
    // position 17.
    auto measure = [&](uint8_t selector, const char* text) {
        EXPECT_EQ(query(selector, 1, integers, std::nullopt, text), 0);
        return variableAt(integers)->integers[0];
    };
    // IPA Gothic is fixed pitch: half the size for one byte, the size for
    // two; the height is size2.
    ASSERT_EQ(settings(0, {{9, 24}, {10, 30}}), 0);
    // At size 24 only "W" of "Wi" is measured: one byte on a fixed-pitch font is 24 / 2 = 12. A
    // two-byte character is 24, and the height is size2, 30. The last result is also kept in the
    // slot's measured field.
    EXPECT_EQ(measure(14, "Wi"), 12);
    EXPECT_EQ(measure(14, sjis("漢字").c_str()), 24);
    EXPECT_EQ(measure(15, "W"), 30);
    EXPECT_EQ(state().slots[0].measured.width, 12);
    EXPECT_EQ(state().slots[0].measured.height, 30);
    // Empty text measures 0.
    EXPECT_EQ(measure(14, ""), 0);
    // IPA P Gothic measures each glyph: "i" is narrower than "W".
    ASSERT_EQ(settings(0, {{1, 1}}), 0);
    // Slot 0 now uses font 1, which measures each glyph, so widths differ per character but stay
    // within the size, 24.
    const int64_t i = measure(14, "i"), w = measure(14, "W");
    EXPECT_GT(i, 0);
    EXPECT_LT(i, w);
    EXPECT_LE(w, 24);
}

}  // namespace
}  // namespace kv
