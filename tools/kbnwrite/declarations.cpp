/*
 * Serialises declarations into one buffer: a 10-byte start, an 8-byte tag and the 16-bit count,
 * then per declaration an 8-byte head, one 32-bit size per dimension and a value whose form
 * depends on the type. systemValueDeclarations builds a scope-3 list for it, one declaration per
 * variable number in each range it adds.
 */
#include "declarations.h"

#include "core/bytes.h"

#include <cstring>
#include <stdexcept>

namespace kv::tools {

std::vector<uint8_t> writeDeclarations(const std::vector<Declaration>& declarations)
{
    if (declarations.size() > 0xFFFF) throw std::invalid_argument("more than 65535 declarations");
    std::vector<uint8_t> out{'K', 'V', 'V', ' ', 'k', 'b', 'n', 'w', 0, 0};
    writeLE16(&out[8], static_cast<uint16_t>(declarations.size()));
    for (const Declaration& d : declarations) {
        if (d.dimensions.size() > 8) throw std::invalid_argument("more than 8 dimensions");
        // Head bytes: scope, group, script number (16-bit at 2), variable (16-bit at 4), type and
        // dimension count; every multi-byte field is little-endian.
        uint8_t head[8] = {d.scope, d.group, 0, 0, 0, 0, d.type, static_cast<uint8_t>(d.dimensions.size())};
        writeLE16(head + 2, d.scriptNumber);
        writeLE16(head + 4, d.variable);
        out.insert(out.end(), head, head + 8);
        for (int32_t size : d.dimensions) {
            uint8_t b[4];
            writeLE32(b, static_cast<uint32_t>(size));
            out.insert(out.end(), b, b + 4);
        }
        uint8_t value[8];
        switch (d.type) {
        case 1: writeLE64(value, static_cast<uint64_t>(d.integer)); break;
        case 2: {
            uint64_t bits;
            // The double's bit pattern is copied unchanged.
            std::memcpy(&bits, &d.real, 8);
            writeLE64(value, bits);
            break;
        }
        case 3: {
            const auto& bytes = d.text.bytes();
            if (bytes.size() > 0xFFFF) throw std::invalid_argument("a text expression longer than 65535 bytes");
            // Text is a 16-bit length and its bytes with no 8-byte value; continue skips the
            // shared insert below.
            writeLE16(value, static_cast<uint16_t>(bytes.size()));
            out.insert(out.end(), value, value + 2);
            out.insert(out.end(), bytes.begin(), bytes.end());
            continue;
        }
        // Any other type writes only the head and the dimensions.
        default: continue;
        }
        out.insert(out.end(), value, value + 8);
    }
    return out;
}

std::vector<Declaration> systemValueDeclarations()
{
    std::vector<Declaration> list;
    auto add = [&](uint16_t first, uint16_t last, uint8_t type, std::vector<int32_t> dimensions = {}) {
        // n is 32-bit so a range ending at 0xFFFF still stops; each call adds last - first + 1
        // declarations with the same dimensions, so add(2, 9, I) adds variables 2 to 9.
        for (uint32_t n = first; n <= last; ++n) {
            Declaration d;
            d.scope = 3;
            d.variable = static_cast<uint16_t>(n);
            d.type = type;
            d.dimensions = dimensions;
            if (type == 3) d.text.text("");
            list.push_back(std::move(d));
        }
    };
    constexpr uint8_t I = 1, F = 2, T = 3;
    const std::vector<int32_t> numbered{17};       // parameters and return values 1-16
    const std::vector<int32_t> joysticks{16};      // joystick e
    // 16 * 32 = 512 elements.
    const std::vector<int32_t> buttons{16 * 32};   // 32 × joystick + button
    add(0, 0, I, {16});  // now, then the start time
    add(1, 1, I, {5});   // system time, timers 1-4
    add(2, 9, I);
    add(10, 10, F);
    add(11, 11, I);
    add(12, 12, T, {9});
    add(13, 13, I);
    add(14, 14, T, {8192});  // the file list
    add(15, 15, I);
    add(48, 50, I);  // 50 and the others indirect: their index is a variable number
    add(51, 51, F);
    add(52, 52, T);
    add(53, 53, I, numbered);
    add(54, 54, F, numbered);
    add(55, 55, T, numbered);
    add(56, 60, I, numbered);
    add(61, 61, F, numbered);
    add(62, 62, T, numbered);
    add(63, 67, I, numbered);
    add(68, 68, F, numbered);
    add(69, 69, T, numbered);
    add(70, 70, I);
    add(103, 107, T);
    add(108, 121, I);
    add(122, 123, T);
    add(124, 124, I);
    add(125, 125, T);
    add(126, 126, I);
    add(127, 127, T, {256});  // the one-byte text of byte e
    add(128, 131, T);
    add(132, 143, I);
    add(144, 144, I, {1024});  // key code e
    add(145, 275, I);
    add(276, 279, I, joysticks);
    add(280, 280, I, buttons);
    add(281, 408, I);
    add(410, 413, I, joysticks);
    add(414, 414, I, buttons);
    add(415, 542, I);
    add(543, 546, I, joysticks);
    add(547, 547, I, buttons);
    return list;
}

}  // namespace kv::tools
