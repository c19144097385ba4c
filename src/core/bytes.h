// Little-endian reads and writes: every integer in the engine's files.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kv {

// The bytes are promoted to int before shifting, so nothing overflows; bytes 0x34, 0x12 give
// 0x1234.
inline uint16_t readLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t readLE32(const uint8_t* p)
{
    // Each byte is widened to uint32_t first, because shifting a promoted int left by 24 would
    // overflow for bytes of 0x80 and above.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
// The high word is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
// undefined.
inline uint64_t readLE64(const uint8_t* p) { return readLE32(p) | (static_cast<uint64_t>(readLE32(p + 4)) << 32); }

inline void writeLE16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void writeLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void writeLE64(uint8_t* p, uint64_t v)
{
    writeLE32(p, static_cast<uint32_t>(v));
    writeLE32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Arrays of 4- or 8-byte values (integers, doubles) to and from
// little-endian bytes: one copy on a little-endian machine.
template <typename T>
void writeLEArray(uint8_t* out, const T* values, size_t n)
{
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    if constexpr (std::endian::native == std::endian::little) {
        // With n of 0, memcpy is never called, so an empty array may come with null pointers.
        if (n) std::memcpy(out, values, n * sizeof(T));
    } else {
        for (size_t i = 0; i < n; ++i) {
            // The value's bits are copied into an integer, so a double is written by its bit
            // pattern without breaking aliasing rules.
            std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t> bits;
            std::memcpy(&bits, &values[i], sizeof(T));
            if constexpr (sizeof(T) == 4) writeLE32(out + 4 * i, bits);
            else writeLE64(out + 8 * i, bits);
        }
    }
}
template <typename T>
void readLEArray(T* values, const uint8_t* in, size_t n)
{
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    if constexpr (std::endian::native == std::endian::little) {
        if (n) std::memcpy(values, in, n * sizeof(T));
    } else {
        for (size_t i = 0; i < n; ++i) {
            // Both arms of the conditional have type uint64_t, so a 4-byte value is read widened
            // and narrowed back on the next line.
            auto bits = sizeof(T) == 4 ? uint64_t{readLE32(in + 4 * i)} : readLE64(in + 8 * i);
            auto narrow = static_cast<std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>(bits);
            std::memcpy(&values[i], &narrow, sizeof(T));
        }
    }
}

}  // namespace kv
