/*
 * Passes each compression service to its entry in the engine's plug-in state, which is read again
 * from engine() on every call. Each wrapper turns the caller's length reference into the pointer
 * the entry takes, and answers compressionUnavailable when the entry is null. compressCapacity
 * sizes a destination buffer before zlibCompress or blockCompress runs.
 */
#include "resources/compression.h"

#include "core/engine.h"

#include <algorithm>

namespace kv {

uint32_t compressCapacity(Codec codec, uint32_t n)
{
    const PluginState& p = engine().plugins;
    if (codec == Codec::Block) return p.blockCompressedLength ? p.blockCompressedLength(n) : 0;
    if (!p.zlibCompress) return 0;
    // Both bounds are worked out in 64 bits so that n * 12 cannot wrap. For n = 10 the rule gives
    // 12 and the worst case 23, so 23 wins; for n = 1000 they give 1200 and 1013, so 1200 wins.
    uint64_t engineRule = static_cast<uint64_t>(n) * 12 / 10;
    uint64_t worstCase = static_cast<uint64_t>(n) + (n >> 12) + (n >> 14) + (n >> 25) + 13;
    // n * 12 / 10 passes UINT32_MAX only for n above about 3.58 billion; the result is capped
    // there.
    return static_cast<uint32_t>(std::min<uint64_t>(std::max(engineRule, worstCase), UINT32_MAX));
}

int32_t zlibUncompress(uint8_t* destination, uint32_t& destinationLength, const uint8_t* source, uint32_t sourceLength)
{
    auto fn = engine().plugins.zlibUncompress;
    return fn ? fn(destination, &destinationLength, source, sourceLength) : compressionUnavailable;
}

int32_t zlibCompress(uint8_t* destination, uint32_t& destinationLength, const uint8_t* source, uint32_t sourceLength,
                     int32_t level)
{
    auto fn = engine().plugins.zlibCompress;
    return fn ? fn(destination, &destinationLength, source, sourceLength, level) : compressionUnavailable;
}

int32_t blockCompress(const uint8_t* source, uint32_t sourceLength, uint8_t* destination, uint32_t& destinationLength)
{
    auto fn = engine().plugins.blockCompress;
    return fn ? fn(source, sourceLength, destination, &destinationLength) : compressionUnavailable;
}

int32_t blockUncompress(const uint8_t* source, uint32_t sourceLength, uint8_t* destination, uint32_t& destinationLength)
{
    auto fn = engine().plugins.blockUncompress;
    return fn ? fn(source, sourceLength, destination, &destinationLength) : compressionUnavailable;
}

int32_t blockUncompressedLength(const uint8_t* source, uint32_t sourceLength, uint32_t& length)
{
    auto fn = engine().plugins.blockUncompressedLength;
    return fn ? fn(source, sourceLength, &length) : compressionUnavailable;
}

}  // namespace kv
