// The compression services, through the ZEDUZ (zlib) and VEZUZ (block codec)
// plug-ins. A service whose entry is missing answers `compressionUnavailable`
// and the caller reports its own error.
#pragma once

#include <cstdint>

namespace kv {

constexpr int32_t compressionUnavailable = -1000;

enum class Codec { Zlib, Block };

// The destination room compression needs for n bytes: the block codec's
// own worst case, or for zlib n x 12 / 10 raised to zlib's worst case so that
// small or incompressible data still fits. 0 when the codec is missing.
uint32_t compressCapacity(Codec codec, uint32_t n);

// zlib's uncompress and compress2 results: 0, -3 data, -4 memory, -5 room.
int32_t zlibUncompress(uint8_t* destination, uint32_t& destinationLength, const uint8_t* source, uint32_t sourceLength);
int32_t zlibCompress(uint8_t* destination, uint32_t& destinationLength, const uint8_t* source, uint32_t sourceLength,
                     int32_t level);
// The block codec: 0 success, anything else failure. Uncompression never
// writes past destinationLength.
int32_t blockCompress(const uint8_t* source, uint32_t sourceLength, uint8_t* destination, uint32_t& destinationLength);
int32_t blockUncompress(const uint8_t* source, uint32_t sourceLength, uint8_t* destination, uint32_t& destinationLength);
// The length the block codec's data unpacks to, read from its header
// without unpacking: 0, or failure.
int32_t blockUncompressedLength(const uint8_t* source, uint32_t sourceLength, uint32_t& length);

}  // namespace kv
