// The layer operations that read a neighbourhood for each pixel they write:
// the blurs, the mosaic, the waves and the rotation. Each works on a
// rectangle of a picture and reads from a copy of it, never from pixels it
// has already written; the rows run in bands on the worker pool.
// docs/layer-operations.md gives every rule. A pixel left fully transparent
// is stored as transparentPixel, as after a load.
#pragma once

#include "commands/layer/pixelfilters.h"
#include "image/image.h"

#include <cstdint>
#include <vector>

namespace kv {

// The blurs: separable weighted averages, along the rows and then along the
// columns, of symmetric kernels whose weights never grow with the distance
// from the centre. Positions outside the rectangle read its edge.
enum class BlurKind : uint8_t {
    Blur,         // 2r + 1 taps, r = max(v, 1): a flat middle of 512 for
                  // c = 2r div 8 taps each side, halving by one step per tap beyond
    Rows,         // the same kernel along the rows only
    Columns,      // along the columns only
    Soft,         // 512 halved once every max(1, r div 8) taps out from the centre
    SoftRows,     // the soft kernel along the rows only
    SoftColumns,  // along the columns only
    Halving,      // 512 halved once per tap out from the centre, both ways
};

struct BlurKernel {
    std::vector<uint32_t> weights;  // 2r + 1 taps, the centre at r
    bool rows = true, columns = true;
    int32_t radius() const { return static_cast<int32_t>(weights.size() / 2); }
};
// The kernel of `kind` for the operation value v (the radius is max(v, 1),
// v above 256 counting as 256).
BlurKernel blurKernel(BlurKind kind, int64_t v);

struct BlurOptions {
    // Running box sums over the kernel's steps (the same bytes as the plain
    // loop over every tap, which is kept as the reference).
    bool runningSums = true;
};

// Each output byte is the weighted sum of the bytes under the kernel,
// divided (rounding down) by the sum of the weights; the pass along the
// rows stores bytes, which the pass along the columns reads. With
// `averageAlpha` false the alpha byte of every pixel is kept.
void blur(Image& image, const PixelRect& rect, const BlurKernel& kernel, bool averageAlpha, BlurOptions options = {});

// v x v blocks centred on the rectangle, each the rounded mean of its
// pixels inside the rectangle (all four bytes); v <= 1 changes nothing.
void mosaic(Image& image, const PixelRect& rect, int64_t v);

enum class WaveKind : uint8_t { Rows, Columns, Both };
// Row y (counted from the rectangle's top) fetches from round(v sin(u + y))
// columns to the right (Rows), column x from round(v sin(u + x)) rows down
// (Columns), or both; fetch positions are limited to the rectangle.
void wave(Image& image, const PixelRect& rect, WaveKind kind, int64_t v, int64_t u);

// The rectangle turned clockwise by v / 10 degrees about its centre,
// sampled bilinearly in 1/256 pixel; places that come from outside it
// become transparent.
void rotate(Image& image, const PixelRect& rect, int64_t v);
// Whether the rotation by v may leave transparent places: any angle but a
// multiple of 180 degrees.
bool rotationLeavesGaps(int64_t v);

// sin(t / 10 degrees) in 1/65536 units, rounded to nearest, for any t.
int32_t sineTenths(int64_t t);
// The same in 1/256 units, rounded to nearest: the rotation's tables.
int32_t sine256(int64_t t);

}  // namespace kv
