// The layer operations that read one pixel for each pixel they write, on a
// rectangle of a picture: colour filters, flips, fills and the alpha ramp.
// docs/layer-operations.md gives every formula. A pixel left fully
// transparent is stored as transparentPixel, as after a load.
#pragma once

#include "image/image.h"

#include <cstdint>

namespace kv {

// Inclusive bounds inside the picture.
struct PixelRect {
    int32_t left = 0, top = 0, right = -1, bottom = -1;
    int32_t width() const { return right - left + 1; }
    int32_t height() const { return bottom - top + 1; }
    bool empty() const { return right < left || bottom < top; }
};

enum class ColourFilter : uint8_t {
    Brightness,   // each colour byte + v - 128
    Tone,         // the compositor's tone with toneColour v
    Saturation,   // the compositor's saturation with k = v
    Binarise,     // 255 when r + g + b >= 3v, else 0
    Negative,     // 255 - c
    Sepia,
    Greyscale,    // group A, sub-kind 10
    SwapRedBlue,  // group A, sub-kind 11
    AlphaToGrey,  // group A, sub-kind 12: the colour becomes the alpha's grey, opaque
    LumaToAlpha,  // group B: the alpha becomes the colour's luma
};
void applyColourFilter(Image& image, const PixelRect& rect, ColourFilter filter, int64_t v);

void flipHorizontal(Image& image, const PixelRect& rect);
void flipVertical(Image& image, const PixelRect& rect);

// Fill kind 1: opaque colour v; 2: colour v, alpha kept; 3: v as a whole
// 0xAARRGGBB pixel.
void fillRect(Image& image, const PixelRect& rect, int kind, int64_t v);
// The alpha ramps from 0 to 255 across the rectangle: direction 0 left to
// right, 1 right to left, 2 top to bottom, 3 bottom to top (v & 3).
void alphaRamp(Image& image, const PixelRect& rect, int64_t v);

// The smallest rectangle holding every pixel whose alpha is above
// `threshold`; empty when none is.
PixelRect opaqueBounds(const Image& image, int32_t threshold);

}  // namespace kv
