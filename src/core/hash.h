// The engine's shared hash: 32-bit MurmurHash2, seed 0. Packs, labels,
// object trees, save files and the script key all use it.
#pragma once

#include <cstdint>
#include <string_view>

namespace kv {

uint32_t murmurHash2(std::string_view bytes, uint32_t seed = 0);

}  // namespace kv
