/*
 * Runs layer operations in place on an inclusive rectangle of an image: colour filters, flips,
 * fills and an alpha ramp. It also finds the bounds of the pixels whose alpha is above a
 * threshold. The filters and fills go through eachPixel, which stores transparentPixel whenever a
 * result's alpha is 0, or through eachColour, which keeps each pixel's alpha and swaps only its
 * low 24 bits. Tone and saturation reuse the compositor's adjustPixel.
 */
#include "commands/layer/pixelfilters.h"

#include "compose/composite.h"

#include <algorithm>

namespace kv {

namespace {

constexpr uint32_t alphaMask = 0xFF000000u;

// No alpha bits are set, and each argument must already be 0..255 or its bits spill into the next
// byte.
uint32_t rgb(int r, int g, int b) { return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b); }
int red(uint32_t p) { return static_cast<int>((p >> 16) & 255); }
int green(uint32_t p) { return static_cast<int>((p >> 8) & 255); }
int blue(uint32_t p) { return static_cast<int>(p & 255); }
int clampByte(int v) { return std::clamp(v, 0, 255); }

// Calls f on every pixel of the rectangle; the pixel becomes what f gives,
// the transparent form when its alpha is 0.
template <typename F>
void eachPixel(Image& image, const PixelRect& rect, F f)
{
    if (rect.empty()) return;
    uint32_t* pixels = image.pixels();
    const size_t stride = static_cast<size_t>(image.width());
    for (int32_t y = rect.top; y <= rect.bottom; ++y) {
        uint32_t* row = pixels + static_cast<size_t>(y) * stride;
        for (int32_t x = rect.left; x <= rect.right; ++x) {
            const uint32_t p = f(row[x]);
            // A pixel that eachColour leaves at alpha 0 is therefore also stored as
            // transparentPixel.
            row[x] = (p & alphaMask) ? p : transparentPixel;
        }
    }
}

// The pixel's colour replaced, its alpha kept.
template <typename F>
void eachColour(Image& image, const PixelRect& rect, F f)
{
    eachPixel(image, rect, [&](uint32_t p) { return (p & alphaMask) | f(p); });
}

// 1024 times the luma: the weights of the sepia tone.
int luma1024(uint32_t p) { return 117 * blue(p) + 601 * green(p) + 306 * red(p); }

}  // namespace

void applyColourFilter(Image& image, const PixelRect& rect, ColourFilter filter, int64_t v)
{
    // Clamping to ±2^24 keeps value - 128 and 3 * value well inside int.
    const int value = static_cast<int>(std::clamp<int64_t>(v, -0x1000000, 0x1000000));
    switch (filter) {
    case ColourFilter::Brightness: {
        // For example, v = 160 gives offset 32, so a red of 240 clamps to 255.
        const int offset = value - 128;
        return eachColour(image, rect, [offset](uint32_t p) {
            return rgb(clampByte(red(p) + offset), clampByte(green(p) + offset), clampByte(blue(p) + offset));
        });
    }
    case ColourFilter::Tone:
        // Brightness 128 leaves saturation alone; the mask drops adjustPixel's alpha so that
        // eachColour's kept alpha is the one used.
        return eachColour(image, rect, [value](uint32_t p) { return adjustPixel(p, value, 128) & 0xFFFFFFu; });
    case ColourFilter::Saturation:
        // A tone of 0x808080 is the neutral one that adjustPixel skips, so only saturation
        // changes.
        return eachColour(image, rect, [value](uint32_t p) { return adjustPixel(p, 0x808080, value) & 0xFFFFFFu; });
    case ColourFilter::Binarise:
        return eachColour(image, rect, [value](uint32_t p) {
            // This compares against 3v rather than dividing the sum. With v = 100, a pixel of (90,
            // 100, 120) sums to 310 >= 300 and turns white.
            return red(p) + green(p) + blue(p) >= 3 * value ? 0xFFFFFFu : 0u;
        });
    case ColourFilter::Negative: return eachColour(image, rect, [](uint32_t p) { return ~p & 0xFFFFFFu; });
    case ColourFilter::Sepia:
        return eachColour(image, rect, [](uint32_t p) {
            // Y << 10 stays below 2^31; the shifts of a negative number
            // round toward zero, and those results are clamped to 0 anyway.
            const int y = luma1024(p) << 10;
            return rgb(std::min(255, (y + 18748416) >> 20), std::max(0, (y - 287585) / (1 << 20)),
                       std::max(0, (y - 46347025) / (1 << 20)));
        });
    case ColourFilter::Greyscale:
        return eachColour(image, rect, [](uint32_t p) {
            // The weights sum to 1024, so white gives 255 * 1024 >> 10 = 255 and the grey stays
            // within a byte.
            const int y = luma1024(p) >> 10;
            return rgb(y, y, y);
        });
    case ColourFilter::SwapRedBlue: return eachColour(image, rect, [](uint32_t p) { return rgb(blue(p), green(p), red(p)); });
    case ColourFilter::AlphaToGrey:
        return eachPixel(image, rect, [](uint32_t p) {
            const int a = static_cast<int>(p >> 24);
            // Every result is opaque, so this filter never yields transparentPixel.
            return alphaMask | rgb(a, a, a);
        });
    case ColourFilter::LumaToAlpha:
        // A black pixel gets alpha 0 and is stored as transparentPixel.
        return eachPixel(image, rect, [](uint32_t p) { return static_cast<uint32_t>(luma1024(p) >> 10) << 24 | (p & 0xFFFFFFu); });
    }
}

void flipHorizontal(Image& image, const PixelRect& rect)
{
    if (rect.empty()) return;
    for (int32_t y = rect.top; y <= rect.bottom; ++y) {
        auto row = image.row(y);
        std::reverse(row.begin() + rect.left, row.begin() + rect.right + 1);
    }
}

void flipVertical(Image& image, const PixelRect& rect)
{
    if (rect.empty()) return;
    // The two rows move toward each other until they meet; the middle row of an odd height stays
    // put.
    for (int32_t top = rect.top, bottom = rect.bottom; top < bottom; ++top, --bottom) {
        auto a = image.row(top), b = image.row(bottom);
        std::swap_ranges(a.begin() + rect.left, a.begin() + rect.right + 1, b.begin() + rect.left);
    }
}

void fillRect(Image& image, const PixelRect& rect, int kind, int64_t v)
{
    // Kinds 1 and 2 use only v's colour bits; kind 3 uses v's low 32 bits, alpha included. Any
    // other kind changes nothing.
    const auto colour = static_cast<uint32_t>(v) & 0xFFFFFFu;
    switch (kind) {
    case 1: return eachPixel(image, rect, [colour](uint32_t) { return alphaMask | colour; });
    case 2: return eachColour(image, rect, [colour](uint32_t) { return colour; });
    case 3: return eachPixel(image, rect, [v](uint32_t) { return static_cast<uint32_t>(v); });
    default: return;
    }
}

void alphaRamp(Image& image, const PixelRect& rect, int64_t v)
{
    if (rect.empty()) return;
    const int direction = static_cast<int>(v & 3);
    const bool across = direction < 2;
    // The step count is the span minus one, so the last pixel reaches 255. For width 5, steps is 4
    // and i = 0..4 gives 0, 63, 127, 191, 255.
    const int64_t steps = (across ? rect.width() : rect.height()) - 1;
    for (int32_t y = rect.top; y <= rect.bottom; ++y) {
        auto row = image.row(y);
        for (int32_t x = rect.left; x <= rect.right; ++x) {
            int64_t i = across ? x - rect.left : y - rect.top;
            if (direction & 1) i = steps - i;
            // A one-pixel span has steps 0, which would divide by zero, so it gets 255 instead.
            const auto a = static_cast<uint32_t>(steps == 0 ? 255 : 255 * i / steps);
            const uint32_t p = a << 24 | (row[x] & 0xFFFFFFu);
            row[x] = a ? p : transparentPixel;
        }
    }
}

PixelRect opaqueBounds(const Image& image, int32_t threshold)
{
    // The inverted start lets the first hit set every bound through min and max; with no hit,
    // right stays -1 and the result is empty.
    PixelRect r{image.width(), image.height(), -1, -1};
    for (int32_t y = 0; y < image.height(); ++y) {
        const uint32_t* row = image.pixels() + static_cast<size_t>(y) * static_cast<size_t>(image.width());
        for (int32_t x = 0; x < image.width(); ++x) {
            if (static_cast<int32_t>(row[x] >> 24) <= threshold) continue;
            r.left = std::min(r.left, x);
            r.right = std::max(r.right, x);
            r.top = std::min(r.top, y);
            // Rows are scanned from top to bottom, so the last row with a hit is the bottom one.
            r.bottom = y;
        }
    }
    return r;
}

}  // namespace kv
