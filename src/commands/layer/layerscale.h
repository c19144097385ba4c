// Scaling a rectangle of a picture, given in hundredths of a pixel, to a
// size given in hundredths, by one of five methods. docs/layer-operations.md
// gives every rule; the same arguments give the same bytes on every machine,
// for every build, band count and pool size.
#pragma once

#include "present/scale.h"

#include <array>
#include <cstdint>

namespace kv {

enum class ScaleMethod : uint8_t {
    Nearest = 10,       // the window scaler's nearest neighbour
    Bilinear = 21,      // the window scaler's bilinear, sharpened
    Bicubic = 31,       // cubic convolution, neighbour reads held in the picture
    FastBilinear = 41,  // bilinear at pixel centres, 8.8 fixed point, not sharpened
    Window = 51,        // area average shrinking, Lanczos-3 enlarging, edges mirrored
};

// A source rectangle in hundredths of a pixel with right and bottom
// inclusive: it covers [left, right + 100) x [top, bottom + 100), so the
// picture's last column and row, times 100, give the whole picture.
struct FineRect {
    int64_t left = 0, top = 0, right = -1, bottom = -1;
    bool empty() const { return right < left || bottom < top; }
};

// Coordinates of a rectangle are held within +-fineLimit.
inline constexpr int64_t fineLimit = 1'000'000'000;

// Scales `rect` of `source` over widthFine x heightFine hundredths of
// output (each 100..819299): the target's top left widthFine / 100 x
// heightFine / 100 pixels are written. An output pixel whose source lies
// outside the source picture becomes 0. `options` chooses the bilinear
// build (21, 41) and whether the rows run in bands on the pool (pool jobs
// 21 and 41 for the bilinears, row bands of the resampler for 31 and 51;
// nearest, pool job 11, always does). An empty rectangle writes nothing.
void scaleRectangle(const TargetPicture& target, const SourcePicture& source, FineRect rect, int64_t widthFine,
                    int64_t heightFine, ScaleMethod method, const BilinearOptions& options);

// The cubic-convolution kernel: entry k is 256 w(k / 256) for k = 0..512,
// in 1/65536 units, which hold every entry exactly.
const std::array<int32_t, 513>& cubicTable();

}  // namespace kv
