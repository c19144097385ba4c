// The engine's shared hash: 32-bit MurmurHash2, seed 0. Packs, labels,
// object trees, save files and the script key all use it. Beside it the
// checksums and the picture hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kv {

uint32_t murmurHash2(std::string_view bytes, uint32_t seed = 0);
inline uint32_t murmurHash2(const uint8_t* bytes, size_t length)
{
    return murmurHash2(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

// 64-bit FNV-1a: the hash of presented pictures in the event log. A hash
// carried on from an earlier part continues it over more bytes.
constexpr uint64_t fnv1aBasis = 0xcbf29ce484222325ull;
inline uint64_t fnv1a64(std::span<const uint8_t> bytes, uint64_t hash = fnv1aBasis)
{
    for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3ull;
    return hash;
}

// CRC-32 of zlib and ISO-HDLC: reflected polynomial 0xEDB88320.
uint32_t crc32(const uint8_t* bytes, size_t length);

}  // namespace kv
