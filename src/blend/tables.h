// The per-channel blend formulas and the look-up tables built from them once
// per process. Every table is read-only after it is built, so any number of
// threads may read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kv {

// B(d, s) of blend mode 0..18 for a destination byte d and a source byte s.
// The exact formulas (integer division truncates; >> rounds toward minus
// infinity; soft light takes floating square roots).
int blendFormula(int mode, int d, int s);

struct BlendTables {
    // Signed products: row i (0..256), entry k: i * (k - 255) / 256 rounded
    // toward zero, and / 255 truncated.
    std::array<std::array<int16_t, 512>, 257> p256, p255;
    std::array<uint8_t, 256 * 256> product;   // [j * 256 + k] = j * k / 255
    std::array<uint8_t, 511> clamp;           // [i] = min(i, 255), read at d + s
    std::array<uint8_t, 511> floor;           // [i] = max(0, i - 255), read at 255 + d - s
    std::array<uint16_t, 256 * 256> quotient; // [b * 256 + i] = 256 * i / b; row 0 is 0
    // Modes 3..18 at [mode - 3], entry [s * 256 + d]: the source byte picks the row.
    std::array<std::array<uint8_t, 256 * 256>, 16> modes;

    const uint8_t* mode(int m) const { return modes[static_cast<size_t>(m - 3)].data(); }
};

// Built on first use (start-up asks first, before any drawing).
const BlendTables& blendTables();

struct NamedTableHash {
    const char* name;
    uint32_t crc;
};
// CRC-32 of every table, entries little-endian in the order above; the mode
// tables are "mode3" .. "mode18".
std::array<NamedTableHash, 22> blendTableHashes();

}  // namespace kv
