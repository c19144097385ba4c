/*
 * Width and case conversions of Shift-JIS text, driven by lookup tables built from UTF-8 character
 * lists converted through sjis. mapCharacters splits a text into single bytes and double-byte
 * codes and passes each to a callback. toFullWidth, toHalfWidth and the four case functions each
 * supply their own pair of callbacks. The tables are built once, on the first call to tables(),
 * and are only read after that. caseMap searches fixed code ranges on every call instead.
 */
#include "core/textconvert.h"

#include "core/text.h"

#include <array>
#include <cstdint>
#include <unordered_map>

namespace kv {

namespace {

// Full-width forms of ASCII 0x20-0x7E, in order.
constexpr const char* fullAscii =
    "　！”＃＄％＆’（）＊＋，－．／０１２３４５６７８９：；＜＝＞？"
    "＠ＡＢＣＤＥＦＧＨＩＪＫＬＭＮＯＰＱＲＳＴＵＶＷＸＹＺ［￥］＾＿"
    "｀ａｂｃｄｅｆｇｈｉｊｋｌｍｎｏｐｑｒｓｔｕｖｗｘｙｚ｛｜｝￣";
// Full-width forms of the half-width katakana 0xA1-0xDF, in order.
constexpr const char* fullKana =
    "。「」、・ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン゛゜";
// Bases that take the voiced mark (0xDE) and their voiced forms; the same
// for the semi-voiced mark (0xDF).
constexpr const char* voicedBase = "カキクケコサシスセソタチツテトハヒフヘホウ";
// Each marked list is paired index by index with its base list, so both lists must hold the same
// number of characters.
constexpr const char* voiced = "ガギグゲゴザジズゼゾダヂヅデドバビブベボヴ";
constexpr const char* semiVoicedBase = "ハヒフヘホ";
constexpr const char* semiVoiced = "パピプペポ";

// The double-byte characters of a UTF-8 text, as 16-bit Shift-JIS codes.
std::vector<uint16_t> codes(const char* utf8)
{
    // Each character is assumed to convert to two bytes. Pairs are taken in order, and an odd last
    // byte is dropped.
    std::string s = sjis(utf8);
    std::vector<uint16_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<uint16_t>(static_cast<unsigned char>(s[i]) << 8 | static_cast<unsigned char>(s[i + 1])));
    return out;
}

struct Tables {
    // 95 entries, from 0x7E - 0x20 + 1.
    std::array<uint16_t, 95> ascii{};  // 0x20-0x7E to full width
    // 63 entries, from 0xDF - 0xA1 + 1.
    std::array<uint16_t, 63> kana{};   // 0xA1-0xDF to full width
    std::unordered_map<uint16_t, uint16_t> voice, semiVoice;  // base to marked
    std::unordered_map<uint16_t, std::string> half;           // full width to half-width bytes
    Tables()
    {
        auto a = codes(fullAscii), k = codes(fullKana);
        // Only as many codes as the conversion produced are copied; any remaining entries stay
        // zero.
        std::copy(a.begin(), a.end(), ascii.begin());
        std::copy(k.begin(), k.end(), kana.begin());
        // half is the reverse of both arrays. emplace keeps the first entry for a code, so when
        // two bytes share a full-width code, the lower byte wins.
        for (size_t i = 0; i < ascii.size(); ++i) half.emplace(ascii[i], std::string(1, static_cast<char>(0x20 + i)));
        for (size_t i = 0; i < kana.size(); ++i)
            half.emplace(kana[i], std::string(1, static_cast<char>(0xA1 + i)));
        auto vb = codes(voicedBase), v = codes(voiced), sb = codes(semiVoicedBase), s = codes(semiVoiced);
        for (size_t i = 0; i < vb.size(); ++i) {
            voice.emplace(vb[i], v[i]);
            // A voiced full-width character maps back to two half-width bytes: its base's byte
            // followed by the mark byte 0xDE.
            half.emplace(v[i], half[vb[i]] + '\xDE');
        }
        for (size_t i = 0; i < sb.size(); ++i) {
            semiVoice.emplace(sb[i], s[i]);
            half.emplace(s[i], half[sb[i]] + '\xDF');
        }
    }
};

const Tables& tables()
{
    // A function-local static is built on the first call, and the language makes that
    // initialisation happen once even across threads.
    static const Tables t;
    return t;
}

void put(std::string& out, uint16_t code)
{
    // The high byte is written first, matching how codes() and mapCharacters assemble codes.
    out += static_cast<char>(code >> 8);
    out += static_cast<char>(code & 0xFF);
}

// Walks the characters: `single` for a byte, `pair` for a double-byte code.
template <typename Single, typename Pair>
std::string mapCharacters(std::string_view s, Single&& single, Pair&& pair)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        // A lead byte at the very end has no second byte, so it goes to single.
        if (isSjisLead(c) && i + 1 < s.size()) {
            pair(out, static_cast<uint16_t>(c << 8 | static_cast<unsigned char>(s[i + 1])));
            ++i;
        } else {
            // single receives the input index so that toFullWidth can look at the byte before a
            // mark.
            single(out, c, i);
        }
    }
    return out;
}

// A case range: `count` letters from `upper` map to `count` from `lower`;
// Cyrillic lower case skips 0x847F.
uint16_t caseMap(uint16_t code, bool toUpper)
{
    struct Range {
        uint16_t upper, lower, count;
    };
    // The third range, which starts at 0x8440, is the one the code treats as Cyrillic.
    static constexpr Range ranges[] = {{0x8260, 0x8281, 26}, {0x839F, 0x83BF, 24}, {0x8440, 0x8470, 33}};
    // For i = 14 this gives 0x847E, and for i = 15 it gives 0x8480, stepping over 0x847F.
    auto cyrillicLower = [](int i) { return static_cast<uint16_t>(0x8470 + i + (i >= 15 ? 1 : 0)); };
    for (const Range& r : ranges) {
        bool cyrillic = r.upper == 0x8440;
        // Up to 83 pairs are scanned linearly; a code found in no range is returned unchanged.
        for (int i = 0; i < r.count; ++i) {
            auto lower = cyrillic ? cyrillicLower(i) : static_cast<uint16_t>(r.lower + i);
            auto upper = static_cast<uint16_t>(r.upper + i);
            if (toUpper && code == lower) return upper;
            if (!toUpper && code == upper) return lower;
        }
    }
    return code;
}

std::string caseConvert(std::string_view s, bool toUpper, bool multibyte)
{
    // Only ASCII letters change among single bytes. With multibyte false, every double-byte code
    // is written back as it was.
    return mapCharacters(
        s,
        [&](std::string& out, unsigned char c, size_t) {
            if (toUpper && c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
            if (!toUpper && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
            out += static_cast<char>(c);
        },
        [&](std::string& out, uint16_t code) { put(out, multibyte ? caseMap(code, toUpper) : code); });
}

}  // namespace

std::string toFullWidth(std::string_view s)
{
    const Tables& t = tables();
    return mapCharacters(
        s,
        [&](std::string& out, unsigned char c, size_t i) {
            // Printable ASCII becomes double-byte; for example, 'A' (0x41) takes t.ascii[0x21].
            if (c >= 0x20 && c <= 0x7E) return put(out, t.ascii[c - 0x20]);
            // Bytes outside printable ASCII and 0xA1-0xDF are copied as they are.
            if (c < 0xA1 || c > 0xDF) return void(out += static_cast<char>(c));
            // The mark bytes have full-width forms of their own in this table, and those forms are
            // used when no join happens.
            uint16_t code = t.kana[c - 0xA1];
            // A following mark joins the katakana before it.
            if ((c == 0xDE || c == 0xDF) && out.size() >= 2) {
                // The last two output bytes are read as the code to be marked.
                uint16_t previous = static_cast<uint16_t>(static_cast<unsigned char>(out[out.size() - 2]) << 8 |
                                                          static_cast<unsigned char>(out.back()));
                const auto& marks = c == 0xDE ? t.voice : t.semiVoice;
                auto it = marks.find(previous);
                // A join needs a base with a marked form as the last output code, and an input
                // byte of at least 0xA6 just before the mark; otherwise the mark gets its own
                // full-width form.
                bool afterKana = i > 0 && static_cast<unsigned char>(s[i - 1]) >= 0xA6;
                if (it != marks.end() && afterKana) {
                    // The base's two bytes are dropped and replaced by the single marked code.
                    out.resize(out.size() - 2);
                    return put(out, it->second);
                }
            }
            put(out, code);
        },
        [&](std::string& out, uint16_t code) { put(out, code); });
}

std::string toHalfWidth(std::string_view s)
{
    const Tables& t = tables();
    return mapCharacters(
        s, [](std::string& out, unsigned char c, size_t) { out += static_cast<char>(c); },
        [&](std::string& out, uint16_t code) {
            // Codes with no half-width entry pass through as two bytes.
            auto it = t.half.find(code);
            if (it != t.half.end())
                out += it->second;
            else
                put(out, code);
        });
}

std::string toUpperAscii(std::string_view s) { return caseConvert(s, true, false); }
std::string toLowerAscii(std::string_view s) { return caseConvert(s, false, false); }
std::string toUpperMultibyte(std::string_view s) { return caseConvert(s, true, true); }
std::string toLowerMultibyte(std::string_view s) { return caseConvert(s, false, true); }

}  // namespace kv
