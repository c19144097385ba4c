// Writes pictures in the engine's own format, .kcg: a 56-byte header, then
// the BGRA pixels in two parts packed separately (the first part the upper
// half of the rows, with the middle row when the count is odd).
#pragma once

#include "image/kcgformat.h"
#include "picture.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kv::tools {

// The fields of a file, so that tests can write broken ones too.
struct KcgFile {
    std::array<uint8_t, 4> magic{kcg::magic[0], kcg::magic[1], kcg::magic[2], kcg::magic[3]};
    int32_t width = 0, height = 0;
    uint32_t method = kcg::Stored;
    std::array<uint32_t, 2> unpackedSize{};
    std::array<std::vector<uint8_t>, 2> part;  // as stored
};

// Packs the picture with `method`: stored, zlib (level 9), Snappy, or a
// lossless WebP stream per part that keeps every pixel's bytes. Throws
// std::runtime_error for a method above 3, a side above 8192 or a codec
// failure.
KcgFile packKcg(const Picture& picture, uint32_t method);

// The file: the header (packed sizes are the parts' lengths), then both parts.
std::vector<uint8_t> writeKcg(const KcgFile& file);

inline std::vector<uint8_t> writeKcg(const Picture& picture, uint32_t method)
{
    return writeKcg(packKcg(picture, method));
}

}  // namespace kv::tools
