// Shift-JIS conversion at the boundary, the lower-casing walk and the
// bounded message formatter.
#include "harness/harness.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(Text, ShiftJisConversionRoundTrips)
{
    // Known bytes: "終了" is 8F 49 97 B9, the full-width tilde 81 60.
    EXPECT_EQ(sjis("終了～"), "\x8F\x49\x97\xB9\x81\x60");
    std::string text = "終了します。よろしいですか？ ＣＧサイズ ｶﾅ abc";
    EXPECT_EQ(platform::sjisToUtf8(sjis(text)), text);
    // What Shift-JIS cannot hold becomes '?', and a broken byte too.
    EXPECT_EQ(sjis("a😀b"), "a?b");
    EXPECT_EQ(platform::sjisToUtf8("a\x81"), "a?");
}

TEST(Text, LowercaseStepsOverDoubleByteCharacters)
{
    // 0x83 0x41 is "ア": its trail byte is an 'A' that must stay.
    std::string s = "ABC\x83\x41Z";
    lowercaseName(s);
    EXPECT_EQ(s, "abc\x83\x41z");
}

TEST(Text, FormatterNeverReadsPastItsArguments)
{
    struct Case {
        const char* format;
        std::vector<FormatArg> args;
        const char* expected;
    };
    const Case cases[] = {
        {"X=%d, Y=%d", {int64_t{640}, int64_t{480}}, "X=640, Y=480"},
        {"[%s] %d%%", {std::string("a.png"), int64_t{-5}}, "[a.png] -5%"},
        {"%s and %s", {std::string("one")}, "one and "},  // missing argument
        {"%d", {std::string("text")}, "0"},                 // mismatched types
        {"%s", {int64_t{42}}, "42"},
        {"%5d|%-4s|%04x|%X", {int64_t{7}, std::string("ab"), int64_t{255}, int64_t{255}}, "    7|ab  |00ff|FF"},
        {"%I64d %ld %lld", {int64_t{1} << 40, int64_t{2}, int64_t{3}}, "1099511627776 2 3"},
        {"%.2s|%c", {std::string("abcdef"), int64_t{'Q'}}, "ab|Q"},
        {"100%", {}, "100%"},
        {"%q", {}, "%q"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatText(c.format, c.args), c.expected) << c.format;
}

TEST(Text, FormatterCutsWithoutSplittingACharacter)
{
    std::string wide = sjis("あいうえお");  // 10 bytes
    std::vector<FormatArg> args{wide};
    EXPECT_EQ(formatText("x%s", args, 6), "x" + sjis("あい"));
    EXPECT_EQ(formatText(std::string(5000, 'a'), {}, 1023).size(), 1023u);
}

}  // namespace
}  // namespace kv
