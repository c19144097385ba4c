/*
 * Defines the per-channel byte formula of each blend mode and builds, once per process, the
 * look-up tables the pixel kernels read, together with CRC-32 values of those tables. blendFormula
 * gives modes 1 to 18 in truncating integer arithmetic, with mode 15 going through softLight's
 * square roots. buildTables fills the signed-product, product, clamp, floor and quotient tables,
 * then one 256 by 256 table for each mode 3..18 from blendFormula. blendTables builds everything
 * on its first call and returns the same object afterwards. blendTableHashes serialises each table
 * little-endian and hashes the bytes.
 */
#include "blend/tables.h"

#include "core/hash.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kv {

namespace {

int clampByte(int x) { return std::clamp(x, 0, 255); }

// 256 - d runs from 1 to 256, so root lies between 1 and 16. For example d = 128 and s = 0 give
// root 11.31, a factor of 16372 and (-128 * 16372) >> 15 = -64, so the result is 64.
int softLight(int d, int s)
{
    // E is truncated toward zero; the shifts round toward minus infinity.
    double root = std::sqrt(static_cast<double>(256 - d));
    if (s < 128) return clampByte(d + (((s - 128) * static_cast<int>(16384.0 - root)) >> 15));
    if (d <= 32) return clampByte(d + (((s - 128) * static_cast<int>(16384.0 - root * (768 - 8 * d))) >> 15));
    return clampByte(d + (((s - 128) * static_cast<int>(16384.0 - root)) >> 16));
}

}  // namespace

int blendFormula(int mode, int d, int s)
{
    switch (mode) {
    case 1: return std::min(255, d + s);
    case 2: return std::max(0, d - s);
    case 3: return s * d / 255;
    case 4:
        // This guards the division below: with d = 0, any s above 0 saturates to 255, and s = 0
        // gives 0.
        if (d == 0) return s > 0 ? 255 : 0;
        return std::min(255, 255 * s / d);
    case 5: return s + d - d * s / 255;
    case 6: return std::max(s, d);
    case 7: return std::min(s, d);
    case 8: return std::abs(s - d);
    case 9: return s + d - 2 * (s * d / 255);
    case 10:
        if (d < 128) return s * 2 * d / 255;
        if (d == 128) return s;
        // The & 255 wraps instead of clamping; for example d = 255 and s = 0 give 510 - 257 = 253.
        return (s * (512 - 2 * d) / 255 + 2 * d - 257) & 255;
    // s is at most 255, so 256 - s and s + 1 are at least 1 and neither division can divide by
    // zero.
    case 11: return std::min(255, 256 * d / (256 - s));
    case 12: return std::max(0, 255 - 256 * (255 - d) / (s + 1));
    case 13: return clampByte(s + d - 255);
    case 14:
        if (s < 128) return d * 2 * s / 255;
        if (s == 128) return d;
        return (d * (512 - 2 * s) / 255 + 2 * s - 257) & 255;
    case 15: return softLight(d, s);
    case 16:
        if (s == 0) return 0;
        // s is 1..127 here; for example s = 64 and d = 0 give -32385 / 128 = -253, which the max
        // lifts to 0.
        if (s < 128) return std::max(0, (255 * d + 510 * s - 65025) / (2 * s));
        if (s < 255) return std::min(255, 255 * d / (510 - 2 * s));
        return 255;
    case 17: return clampByte(2 * s + d - 256);
    case 18: return s < 128 ? std::min(d, 2 * s) : std::max(d, 2 * s - 255);
    // Mode 0 and any mode number outside 1..18 return the source byte.
    default: return s;
    }
}

namespace {

std::unique_ptr<BlendTables> buildTables()
{
    auto t = std::make_unique<BlendTables>();
    for (int i = 0; i <= 256; ++i) {
        for (int k = 0; k < 512; ++k) {
            // k - 255 spans -255..256 and int division truncates toward zero, so i = 128, k = 0
            // stores -127 rather than -128.
            t->p256[i][k] = static_cast<int16_t>(i * (k - 255) / 256);
            t->p255[i][k] = static_cast<int16_t>(i * (k - 255) / 255);
        }
    }
    for (int j = 0; j < 256; ++j)
        for (int k = 0; k < 256; ++k) t->product[j * 256 + k] = static_cast<uint8_t>(j * k / 255);
    // 511 entries cover every sum d + s and every difference 255 + d - s, both 0..510.
    for (int i = 0; i < 511; ++i) {
        t->clamp[i] = static_cast<uint8_t>(std::min(i, 255));
        t->floor[i] = static_cast<uint8_t>(std::max(0, i - 255));
    }
    for (int b = 0; b < 256; ++b)
        for (int i = 0; i < 256; ++i) t->quotient[b * 256 + i] = static_cast<uint16_t>(b == 0 ? 0 : 256 * i / b);
    for (int m = 3; m < 19; ++m)
        for (int s = 0; s < 256; ++s)
            for (int d = 0; d < 256; ++d)
                t->modes[m - 3][s * 256 + d] = static_cast<uint8_t>(blendFormula(m, d, s));
    return t;
}

// Each entry is written lowest byte first through uint32_t, so an int16_t of -1 contributes FF FF.
template <class Entry, size_t N>
void appendLE(std::vector<uint8_t>& bytes, const std::array<Entry, N>& entries)
{
    for (Entry e : entries)
        for (size_t b = 0; b < sizeof(Entry); ++b) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(e) >> (8 * b)));
}

template <class Entry, size_t N, size_t Rows>
void appendLE(std::vector<uint8_t>& bytes, const std::array<std::array<Entry, N>, Rows>& rows)
{
    for (const auto& row : rows) appendLE(bytes, row);
}

template <class Table>
uint32_t tableCrc(const Table& table)
{
    std::vector<uint8_t> bytes;
    appendLE(bytes, table);
    return crc32(bytes.data(), bytes.size());
}

}  // namespace

const BlendTables& blendTables()
{
    // A function-local static is initialised exactly once, even when threads race to the first
    // call; later calls return the same tables.
    static const std::unique_ptr<BlendTables> tables = buildTables();
    return *tables;
}

std::array<NamedTableHash, 22> blendTableHashes()
{
    const BlendTables& t = blendTables();
    static constexpr const char* modeNames[16] = {"mode3",  "mode4",  "mode5",  "mode6",  "mode7",  "mode8",
                                                  "mode9",  "mode10", "mode11", "mode12", "mode13", "mode14",
                                                  "mode15", "mode16", "mode17", "mode18"};
    std::array<NamedTableHash, 22> h{{{"p256", tableCrc(t.p256)},
                                      {"p255", tableCrc(t.p255)},
                                      {"product", tableCrc(t.product)},
                                      {"clamp", tableCrc(t.clamp)},
                                      {"floor", tableCrc(t.floor)},
                                      {"quotient", tableCrc(t.quotient)}}};
    // Slots 0..5 hold the fixed tables, so mode table m lands at 6 + m, filling slots 6..21.
    for (int m = 0; m < 16; ++m) h[6 + m] = {modeNames[m], tableCrc(t.modes[m])};
    return h;
}

}  // namespace kv
