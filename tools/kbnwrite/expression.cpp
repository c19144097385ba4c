/*
 * Builds a compiled expression as a byte vector of items, each an opcode byte, a two-byte
 * little-endian operand length and the operand bytes. Every builder but append goes through item
 * and returns the same object, so calls chain in postfix order, e.g.
 * integer(2).integer(3).op('+'). element places the index expressions' bytes between its 'V' item
 * and a closing ')' item, and append copies another expression's bytes as they are.
 */
#include "expression.h"

#include "core/text.h"

#include <cstring>
#include <stdexcept>

namespace kv::tools {

Expression& Expression::item(char opcode, const uint8_t* operand, size_t length)
{
    // The length field holds only 16 bits, so a longer operand cannot be written.
    if (length > 0xFFFF) throw std::invalid_argument("operand longer than 65535 bytes");
    bytes_.push_back(static_cast<uint8_t>(opcode));
    // Length low byte first, then high byte: a 300-byte operand gets 2C 01.
    bytes_.push_back(static_cast<uint8_t>(length));
    bytes_.push_back(static_cast<uint8_t>(length >> 8));
    bytes_.insert(bytes_.end(), operand, operand + length);
    return *this;
}

Expression& Expression::integer(int64_t v)
{
    uint8_t b[8];
    // All eight bytes, least significant first. A smaller form keeps only the leading 1, 2 or 4 of
    // them, which is the two's-complement value truncated: -2 fits int8 and is written as 'B' with
    // the byte FE, and 300 is written as 'W' with 2C 01.
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    if (v >= INT8_MIN && v <= INT8_MAX) return item('B', b, 1);
    if (v >= INT16_MIN && v <= INT16_MAX) return item('W', b, 2);
    if (v >= INT32_MIN && v <= INT32_MAX) return item('I', b, 4);
    return item('L', b, 8);
}

Expression& Expression::real(double v)
{
    uint8_t b[8];
    // The double's bytes are copied in host byte order.
    std::memcpy(b, &v, 8);
    return item('F', b, 8);
}

Expression& Expression::text(std::string_view s)
{
    std::string body;
    bool present[256] = {};
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        // A lead byte with a byte after it is copied as a pair, not escaped and not marked
        // present. A trail byte equal to a quote candidate or a backslash therefore neither blocks
        // that quote nor gets escaped. A lead byte at the very end is treated as a single byte.
        if (isSjisLead(c) && i + 1 < s.size()) {
            body += s[i];
            body += s[++i];
            continue;
        }
        present[c] = true;
        // A single-byte backslash is doubled, so "a\b" becomes "a\\b".
        if (c == '\\') body += '\\';
        body += s[i];
    }
    // The quote is a byte the text never holds outside a double-byte pair.
    char quote = 0;
    // The first candidate the text lacks is used: a text holding '"' but not '\'' is quoted with
    // '\''.
    for (char candidate : {'"', '\'', '`', '|', '~', '^'})
        if (!present[static_cast<unsigned char>(candidate)]) {
            quote = candidate;
            break;
        }
    if (!quote) throw std::invalid_argument("no quote character is free");
    std::string operand = quote + body + quote;
    return item('M', reinterpret_cast<const uint8_t*>(operand.data()), operand.size());
}

Expression& Expression::op(char opcode) { return item(opcode, nullptr, 0); }

namespace {
std::string reference(char marker, uint16_t number)
{
    // Three bytes: the marker, then the number's low and high bytes.
    return std::string{marker, static_cast<char>(number & 0xFF), static_cast<char>(number >> 8)};
}
}  // namespace

Expression& Expression::variable(uint16_t number, char marker)
{
    std::string r = reference(marker, number);
    return item('H', reinterpret_cast<const uint8_t*>(r.data()), r.size());
}

Expression& Expression::element(uint16_t number, std::initializer_list<Expression> indices, char marker)
{
    return element(number, std::vector<Expression>(indices), marker);
}

Expression& Expression::element(uint16_t number, const std::vector<Expression>& indices, char marker)
{
    std::string r = reference(marker, number);
    item('V', reinterpret_cast<const uint8_t*>(r.data()), r.size());
    // The index expressions go in order between the 'V' item and the ')' item.
    for (const auto& index : indices) append(index);
    return op(')');
}

Expression& Expression::whole(uint16_t number, char marker)
{
    std::string r = reference(marker, number);
    return item('v', reinterpret_cast<const uint8_t*>(r.data()), r.size());
}

Expression& Expression::raw(char opcode, std::string_view operand)
{
    return item(opcode, reinterpret_cast<const uint8_t*>(operand.data()), operand.size());
}

Expression& Expression::append(const Expression& other)
{
    bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
    return *this;
}

}  // namespace kv::tools
