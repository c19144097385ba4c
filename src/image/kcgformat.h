// The layout of .kcg pictures, shared by the decoder and the writer: a
// 56-byte header (integers little-endian), then part 1 and part 2.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::kcg {

constexpr size_t headerSize = 56;
constexpr uint8_t magic[4] = {'K', 'C', 'G', 0};

// Where the header's fields are; the bytes between them are not read.
constexpr size_t widthAt = 4, heightAt = 8, methodAt = 16;
constexpr size_t unpackedAt[2] = {32, 48};
constexpr size_t packedAt[2] = {36, 52};

enum Method : uint32_t { Stored = 0, Zlib = 1, Snappy = 2, Webp = 3 };

}  // namespace kv::kcg
