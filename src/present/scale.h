// The scalers that bring window 0's composed picture to its output size:
// nearest neighbour and bilinear, in main memory.
//
// Pixels are 32-bit BGRA words. A picture is a pointer to its first pixel,
// its size and its pitch (pixels from one row to the next, at least the
// width). A scaler writes only the pixels of its target picture; destination
// pixels that sample a place outside the source picture become 0.
#pragma once

#include "blend/blend.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv {

struct SourcePicture {
    const uint32_t* pixels = nullptr;
    int32_t width = 0, height = 0;
    int32_t pitch = 0;  // in pixels
};

struct TargetPicture {
    uint32_t* pixels = nullptr;
    int32_t width = 0, height = 0;
    int32_t pitch = 0;  // in pixels
};

// Nearest neighbour: the source rectangle left..right, top..bottom (inclusive;
// it may reach outside the source) is stretched over the whole target. With
// stepX = ((right - left + 1) << 16) / target width, target column i shows
// source column left + ((i * stepX) >> 16); rows likewise. All of it is 64-bit
// arithmetic, exact for any 32-bit inputs. The rows run as bands on the
// worker pool (pool job 11). An empty target does nothing.
void scaleNearest(const TargetPicture& target, const SourcePicture& source, int32_t left, int32_t top, int32_t right,
                  int32_t bottom);

// Where bilinear scaling samples, in hundredths of a pixel. Output column i
// samples the source at pos(i) = i * 256 * srcSpanX / (dstSpanX - 100)
// (truncated; the divisor is 100 when dstSpanX is 100), a position with 8
// fractional bits: the column is (pos >> 8) + originX / 100 (a shift that
// rounds down, a division that truncates), the fraction pos & 255; rows
// likewise. The output is
// dstSpanX / 100 by dstSpanY / 100 pixels at the target's top left corner,
// cut to the target's size.
struct BilinearSpans {
    int32_t originX = 0, originY = 0;
    int32_t srcSpanX = 0, srcSpanY = 0;
    int32_t dstSpanX = 0, dstSpanY = 0;
};

// The spans that stretch a whole `width` x `height` source over
// `outWidth` x `outHeight` pixels: the first output column samples source
// column 0 and the last column width - 1 exactly; rows likewise.
BilinearSpans wholePictureSpans(int32_t width, int32_t height, int32_t outWidth, int32_t outHeight);

struct BilinearOptions {
    PixelVariant variant = PixelVariant::Reference;  // a build this processor cannot run scales as Reference
    bool pooled = false;    // rows in bands on the worker pool (pool job 21), else on the calling thread
    bool rowReuse = true;   // one horizontal pass per source row, shared by the output rows that read it
};

// The options of window 0's paint: with `simdAllowed` (the player's setting)
// the fastest build `cpu` runs, on the pool when that build is a vector
// one; without it the reference build on the calling thread.
BilinearOptions bilinearOptions(const CpuFeatures& cpu, bool simdAllowed);

// Whether bilinear scaling has a build for `variant` that this processor runs.
bool bilinearVariantAvailable(PixelVariant variant);

// Bilinear scaling. A position's fraction f (0..255) is sharpened to
// sharpenFraction(f); each channel is then blended horizontally,
// top = (p00 (256 - fx) + p01 fx) >> 8 and bottom likewise from the row
// below, then vertically, (top (256 - fy) + bottom fy) >> 8. The neighbour
// right of the last column and below the last row is the pixel itself. An
// output of less than one pixel either way does nothing. Every build, band
// count and the row reuse give the same bytes.
void scaleBilinear(const TargetPicture& target, const SourcePicture& source, const BilinearSpans& spans,
                   const BilinearOptions& options);

// Where the outputs along one axis of a bilinear scale sample: for output
// i, the source index of the first of the two pixels blended (-1, or any
// index outside the source: the output becomes 0) and the weight 0..255 of
// the second, the pixel right of it or below it (beside the last column or
// row, the pixel itself).
struct BilinearAxis {
    std::vector<int32_t> index;
    std::vector<uint32_t> weight;
};

// Bilinear scaling at sampling places of the caller's own, with the row
// arithmetic, builds, bands and row reuse of scaleBilinear: the output is
// columns.index.size() x rows.index.size() pixels at the target's top left
// corner, cut to the target's size.
void scaleBilinearAxes(const TargetPicture& target, const SourcePicture& source, BilinearAxis columns,
                       BilinearAxis rows, const BilinearOptions& options);

// The rule of bilinear scaling, per channel: (a (256 - w) + b w) >> 8, for
// a weight w of 0..256.
inline uint32_t blendPixel(uint32_t a, uint32_t b, uint32_t w)
{
    // Two channels at a time: each sum is at most 255 x 256, within its 16 bits.
    constexpr uint32_t even = 0x00FF00FFu;
    const uint32_t low = (((a & even) * (256 - w) + (b & even) * w) >> 8) & even;
    const uint32_t high = ((a >> 8 & even) * (256 - w) + (b >> 8 & even) * w) & ~even;
    return low | high;
}

// f' = (f - 128) * 1.25 + 128, cut to 0..255 and truncated toward zero.
uint8_t sharpenFraction(uint8_t f);

}  // namespace kv
