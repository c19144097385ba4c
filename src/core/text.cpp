/*
 * Byte-level helpers for Shift-JIS engine texts. lowercaseName, replaceChar and cutAt test each
 * byte with isSjisLead and step over a double-byte character whole, so only single-byte characters
 * are changed or counted. formatText builds printf-style output from a variant argument list, one
 * conversion at a time, and trims the result through cutAt.
 */
#include "core/text.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

namespace kv {

std::string sjis(std::string_view utf8) { return platform::utf8ToSjis(utf8); }

void lowercaseName(std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (isSjisLead(c)) {
            // Skipping the second byte matters because second bytes may fall in 'A'-'Z' and must
            // not be lowercased.
            ++i;
        } else if (c >= 'A' && c <= 'Z') {
            text[i] = static_cast<char>(c + 32);
        }
    }
}

void replaceChar(std::string& text, char from, char to)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (isSjisLead(static_cast<unsigned char>(text[i])))
            ++i;
        else if (text[i] == from)
            text[i] = to;
    }
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // Texts of different lengths fail at once; otherwise each byte pair is folded to ASCII lower
    // case and compared.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

void cutAt(std::string& s, size_t limit)
{
    // A text already within the limit is left untouched.
    if (s.size() <= limit) return;
    size_t i = 0;
    while (i < limit) {
        // A lead byte counts as two bytes. If that pair would cross the limit, the loop stops
        // before it. With "ab" plus one double-byte character and a limit of 3, the steps are
        // 0→1→2, the pair needs 4 > 3, and the text is resized to 2.
        size_t step = isSjisLead(static_cast<unsigned char>(s[i])) ? 2 : 1;
        if (i + step > limit) break;
        i += step;
    }
    s.resize(i);
}

std::string formatText(std::string_view format, std::span<const FormatArg> args, size_t limit)
{
    std::string out;
    size_t next = 0;
    // The loop stops once the output exceeds the limit; the final cutAt trims any overshoot.
    for (size_t i = 0; i < format.size() && out.size() <= limit; ++i) {
        char c = format[i];
        if (c != '%') {
            out += c;
            // A lead byte is copied with its second byte, so that byte is never examined as a '%'.
            if (isSjisLead(static_cast<unsigned char>(c)) && i + 1 < format.size()) out += format[++i];
            continue;
        }
        // The position of '%' is kept so that an unfinished or unknown conversion can be copied
        // back verbatim.
        size_t start = i++;
        std::string spec = "%";
        while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) spec += format[i++];
        while (i < format.size() && format[i] >= '0' && format[i] <= '9' && spec.size() < 8) spec += format[i++];
        if (i < format.size() && format[i] == '.') {
            spec += format[i++];
            while (i < format.size() && format[i] >= '0' && format[i] <= '9' && spec.size() < 12) spec += format[i++];
        }
        while (i < format.size() && (format[i] == 'l' || format[i] == 'h')) ++i;
        if (format.substr(i, 3) == "I64") i += 3;
        // A specification that runs off the end is copied as text; "50%" stays "50%".
        if (i >= format.size()) {
            out.append(format.substr(start));
            break;
        }
        char conv = format[i];
        if (conv == '%') {
            out += '%';
            continue;
        }
        // A missing argument leaves arg null, but next still advances, so later conversions keep
        // their positions.
        const FormatArg* arg = next < args.size() ? &args[next] : nullptr;
        char buf[128];
        switch (conv) {
        case 'd': case 'i': case 'u': case 'x': case 'X': case 'c': {
            ++next;
            long long v = 0;
            // A string argument given to an integer conversion formats as 0.
            if (arg && std::holds_alternative<int64_t>(*arg)) v = std::get<int64_t>(*arg);
            // Every integer conversion gets the "ll" length, matching the long long passed to
            // snprintf.
            std::string f = spec + (conv == 'c' ? "c" : conv == 'u' ? "llu" : conv == 'x' ? "llx" : conv == 'X' ? "llX" : "lld");
            if (conv == 'c')
                std::snprintf(buf, sizeof buf, f.c_str(), static_cast<int>(v & 0xFF));
            else
                std::snprintf(buf, sizeof buf, f.c_str(), v);
            out += buf;
            break;
        }
        case 's': {
            ++next;
            std::string s;
            // An integer argument given to %s is written in decimal; a missing argument gives an
            // empty text.
            if (arg) s = std::holds_alternative<std::string>(*arg) ? std::get<std::string>(*arg) : std::to_string(std::get<int64_t>(*arg));
            // Width and precision apply to bytes, as they did for the engine's
            // Shift-JIS texts.
            size_t dot = spec.find('.');
            if (dot != std::string::npos) {
                // The number after '.' bounds the bytes kept: "%.3s" keeps 3, and "%.s" keeps
                // none.
                size_t prec = static_cast<size_t>(std::atoi(spec.c_str() + dot + 1));
                cutAt(s, prec);
            }
            // The width is read after the '%' and one leading '-': "%-5s" reads 5, and "%05s" also
            // reads 5 but pads with spaces.
            size_t width = static_cast<size_t>(std::atoi(spec.c_str() + 1 + (spec.size() > 1 && spec[1] == '-')));
            bool left = spec.find('-') != std::string::npos;
            // Padding counts bytes and uses spaces; a '-' flag anywhere puts the padding on the
            // right.
            if (s.size() < width) s = left ? s + std::string(width - s.size(), ' ') : std::string(width - s.size(), ' ') + s;
            out += s;
            break;
        }
        default:
            // Unknown conversion: shown as written.
            out.append(format.substr(start, i - start + 1));
        }
    }
    // With the default limit, at most 1023 bytes are returned.
    cutAt(out, limit);
    return out;
}

}  // namespace kv
