// Pixel operations: the primitive table and the blend-kernel table that the
// compositor and the drawing commands call, in one of several builds (the
// portable reference and processor-specific variants with the same bytes).
//
// Pixels are 32-bit BGRA words, 0xAARRGGBB, straight alpha. Every row
// operation takes a pixel count; destination and sources may be unaligned.
// A destination may equal a source of the same position; partial overlap is
// not allowed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

constexpr int blendModeCount = 19;
constexpr int kernelRowCount = 4;
constexpr int32_t fullOpacity = 256;

// Row kernel: destination row, source row, mask row (rows 2 and 3: only the
// blue byte of each mask pixel is read), pixel count, opacity 0..256 (the
// kernels for opacity below 256 give the opacity-256 result at 256) and the
// mask weight table of 256 entries, each at most 256 (rows 2 and 3). Pure: it reads only its
// arguments and the read-only look-up tables.
using BlendKernel = void (*)(uint32_t* dst, const uint32_t* src, const uint32_t* mask, size_t count, int32_t opacity,
                             const int32_t* weights);

using ClearBytes = void (*)(void* dst, size_t bytes);
using FillBytes = void (*)(void* dst, size_t bytes, uint8_t value);
using FillWords = void (*)(uint32_t* dst, size_t count, uint32_t value);
using CopyBytes = void (*)(void* dst, const void* src, size_t bytes);
using RowOp = void (*)(uint32_t* dst, const uint32_t* src, size_t count);
using RowOpacityOp = void (*)(uint32_t* dst, const uint32_t* src, size_t count, int32_t opacity);
using MaskRowOp = void (*)(uint32_t* dst, const uint32_t* src, const uint32_t* mask, size_t count,
                           const int32_t* weights);
// dst = src1 blended toward src2 by the opacity (0..256).
using MixRowsOp = void (*)(uint32_t* dst, const uint32_t* src1, const uint32_t* src2, size_t count, int32_t opacity);
// dst[i] = rounded mean of the 2 x 2 block at column 2i of the two rows.
using AverageOp = void (*)(uint32_t* dst, const uint32_t* row0, const uint32_t* row1, size_t count);

// The 26 primitives, in slot order.
struct Primitives {
    ClearBytes clear;              // 0
    FillBytes fillBytes;           // 1
    FillWords fillWords;           // 2
    CopyBytes copy;                // 3
    RowOpacityOp blendOpacity;     // 4  mode 0, opaque source, all four bytes
    RowOp blendAlpha;              // 5  mode 0 by source alpha
    RowOpacityOp blendAlphaOpacity;// 6  mode 0 by source alpha x opacity
    MaskRowOp blendMask;           // 7  mode 0 by mask weight
    MixRowsOp mixRows;             // 8  two sources by an opacity
    RowOp add;                     // 9  saturating add, all bytes
    RowOpacityOp addOpacity;       // 10
    RowOp addAlpha;                // 11
    RowOpacityOp addAlphaOpacity;  // 12
    RowOp subtract;                // 13 max(0, d - s), all bytes
    RowOp multiply;                // 14
    RowOp screen;                  // 15
    RowOpacityOp screenOpacity;    // 16
    RowOp lighten;                 // 17
    RowOp darken;                  // 18
    RowOp linearBurn;              // 19
    RowOp linearLight;             // 20
    AverageOp average2x2;          // 21
    RowOp over;                    // 22 alpha-accumulating over
    RowOpacityOp overOpacity;      // 23
    RowOp over2;                   // 24 (for now the same as 22)
    RowOpacityOp over2Opacity;     // 25 (for now the same as 23)
};

struct PixelFunctions {
    const char* name;
    Primitives primitives;
    // [row][mode][opacity case]: case 1 is opacity 256, case 0 below it.
    BlendKernel kernels[kernelRowCount][blendModeCount][2];
};

// The builds. Reference is the portable oracle; the others exist only on the
// processors named and produce the reference's bytes exactly.
enum class PixelVariant { Reference, Sse2, Avx2, Neon };

struct CpuFeatures {
    // From the processor's identification (0 off x86).
    bool mmx = false, sse = false, sse2 = false, sse3 = false, ssse3 = false, sse41 = false, sse42 = false;
    bool amd3dNow = false, amd3dNowExt = false, sse4a = false, xop = false;
    // What the variants need.
    bool avx2 = false, neon = false;
};

const PixelFunctions& referenceFunctions();

struct BlendState {
    CpuFeatures cpu;
    int level = 1;  // 1 reference; 2 and 3 the best variant
    PixelVariant variant = PixelVariant::Reference;
    const PixelFunctions* functions = &referenceFunctions();  // chosen at start-up
};

CpuFeatures probeCpu();
// 1 by default; 2 with SSE allowed and present; 3 with SSE2 allowed and
// present. NEON counts as both SSE and SSE2.
int pixelLevel(const CpuFeatures& cpu, bool allowSse, bool allowSse2);
// Whether this processor runs a variant (the reference always).
bool variantAvailable(PixelVariant v, const CpuFeatures& cpu);
// The functions of one build; null when the processor cannot run it. This is
// also the hook by which tests force a variant.
const PixelFunctions* pixelFunctions(PixelVariant v);

// Start-up: probes the processor and, from the player's SSE settings, picks
// the build into engine().blend.
void selectPixelFunctions();
// Start-up: builds the look-up tables before any drawing.
void buildBlendTables();

// The kernel for a row kind and a layer's mode and opacity. A mode outside
// 0..18 draws as mode 0; opacity 256 or more takes the opacity-256 kernel.
BlendKernel blendKernel(const PixelFunctions& f, int row, int mode, int32_t opacity);

}  // namespace kv
