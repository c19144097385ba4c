/*
 * Computes the engine's 32-bit MurmurHash2 and a table-driven CRC-32. The hash folds each
 * four-byte word into a state seeded with the length, mixes in up to three leftover bytes, then
 * scrambles the result. The CRC uses four 256-entry tables built at compile time, so its main loop
 * takes four bytes per step and a second loop finishes the last zero to three.
 */
#include "core/hash.h"

#include <cstring>

namespace kv {

uint32_t murmurHash2(std::string_view bytes, uint32_t seed)
{
    constexpr uint32_t m = 0x5bd1e995;
    constexpr int r = 24;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t len = bytes.size();
    // The length enters the state before any byte, so the result depends on it directly.
    uint32_t h = seed ^ static_cast<uint32_t>(len);
    while (len >= 4) {
        uint32_t k;
        std::memcpy(&k, data, 4);  // little-endian hosts only, as the formats are
        k *= m;
        k ^= k >> r;
        k *= m;
        h *= m;
        h ^= k;
        data += 4;
        len -= 4;
    }
    // The cases fall through, so a three-byte tail mixes in all three bytes before the single
    // multiply.
    switch (len) {
    case 3: h ^= static_cast<uint32_t>(data[2]) << 16; [[fallthrough]];
    case 2: h ^= static_cast<uint32_t>(data[1]) << 8; [[fallthrough]];
    case 1:
        h ^= data[0];
        h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

namespace {

struct CrcTables {
    uint32_t t[4][256];
    constexpr CrcTables() : t{}
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 4; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};

constexpr CrcTables crcTables;

}  // namespace

uint32_t crc32(const uint8_t* p, size_t n)
{
    const auto& t = crcTables.t;
    // The register starts at all ones and is inverted at the end, so an empty input returns 0.
    uint32_t c = 0xFFFFFFFFu;
    // Four bytes a step, then the rest one by one.
    for (; n >= 4; n -= 4, p += 4) {
        c ^= static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
             (static_cast<uint32_t>(p[3]) << 24);
        c = t[3][c & 0xFF] ^ t[2][(c >> 8) & 0xFF] ^ t[1][(c >> 16) & 0xFF] ^ t[0][c >> 24];
    }
    for (; n > 0; --n, ++p) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

}  // namespace kv
