// The engine's shared hash: 32-bit MurmurHash2, seed 0. Packs, labels,
// object trees, save files and the script key all use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kv {

uint32_t murmurHash2(std::string_view bytes, uint32_t seed = 0);
inline uint32_t murmurHash2(const uint8_t* bytes, size_t length)
{
    return murmurHash2(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

// CRC-32 of zlib and ISO-HDLC: reflected polynomial 0xEDB88320.
uint32_t crc32(const uint8_t* bytes, size_t length);

}  // namespace kv
