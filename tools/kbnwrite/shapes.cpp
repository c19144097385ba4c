/*
 * Rasterizes shape strings into a width x height ARGB picture that starts fully transparent.
 * Shapes are applied in order, each composited over what is already drawn. Each shape is split on
 * ':' into a kind and its fields, and the fields are parsed with colour and numbers. fill and the
 * gradients blend every pixel; rect, roundrect and ellipse go through paint, which samples 16
 * points per pixel for coverage. Malformed input throws ShapeError quoting the shape.
 */
#include "shapes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>

namespace kv::tools {

namespace {

// Needs '#' followed by exactly 6 or 8 hex digits, all consumed. Six digits become opaque, so
// "#FF8000" gives 0xFFFF8000.
uint32_t colour(const std::string& text, const std::string& shape)
{
    uint32_t value = 0;
    const bool ok = (text.size() == 7 || text.size() == 9) && text[0] == '#' &&
                    std::from_chars(text.data() + 1, text.data() + text.size(), value, 16).ptr ==
                        text.data() + text.size();
    if (!ok) throw ShapeError("not a colour #RRGGBB or #AARRGGBB: \"" + text + "\" in " + shape);
    return text.size() == 7 ? 0xFF000000u | value : value;
}

// Each comma-separated part must parse fully as a finite double, and the count must match exactly.
// from_chars skips no whitespace, so "10, 20" fails.
std::vector<double> numbers(const std::string& text, size_t count, const std::string& shape)
{
    std::vector<std::string> parts = splitFields(text, ',');
    std::vector<double> out;
    for (const auto& p : parts) {
        double v = 0;
        auto [end, error] = std::from_chars(p.data(), p.data() + p.size(), v);
        if (error != std::errc() || end != p.data() + p.size() || !std::isfinite(v))
            throw ShapeError("not a number: \"" + p + "\" in " + shape);
        out.push_back(v);
    }
    if (out.size() != count) throw ShapeError(std::to_string(count) + " numbers wanted in " + shape);
    return out;
}

// `colour` over `under` with the colour's alpha scaled by coverage (0..1).
uint32_t over(uint32_t under, uint32_t colour, double coverage)
{
    // Source-over on straight (non-premultiplied) colours: the result alpha is sa + da(1 - sa),
    // and each channel is divided by it. Opaque red at coverage 0.5 over a transparent pixel gives
    // alpha 128 and red 255. Two transparent inputs give 0.
    const double sa = ((colour >> 24) & 255) / 255.0 * coverage, da = ((under >> 24) & 255) / 255.0;
    const double a = sa + da * (1 - sa);
    if (a <= 0) return 0;
    uint32_t out = static_cast<uint32_t>(std::lround(a * 255)) << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const double s = (colour >> shift) & 255, d = (under >> shift) & 255;
        out |= static_cast<uint32_t>(std::lround((s * sa + d * da * (1 - sa)) / a)) << shift;
    }
    return out;
}

// Interpolates each channel, alpha included, so t = 0 gives a and t = 1 gives b.
uint32_t mix(uint32_t a, uint32_t b, double t)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const double x = (a >> shift) & 255, y = (b >> shift) & 255;
        out |= static_cast<uint32_t>(std::lround(x + (y - x) * t)) << shift;
    }
    return out;
}

// Paints every pixel whose samples `inside` holds, each sample a 4 x 4 grid
// point of the pixel; only the bounding box x0..x1, y0..y1 is visited.
void paint(Picture& p, double x0, double y0, double x1, double y1, uint32_t c,
           const std::function<bool(double, double)>& inside)
{
    // The box is clamped to the picture, and floor and ceil include partly covered edge pixels. A
    // rect spanning x 0.5 to 2.5 visits columns 0, 1 and 2.
    const int left = std::max(0, static_cast<int>(std::floor(x0))), top = std::max(0, static_cast<int>(std::floor(y0)));
    const int right = std::min(p.width, static_cast<int>(std::ceil(x1))),
              bottom = std::min(p.height, static_cast<int>(std::ceil(y1)));
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            int hits = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) hits += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
            if (hits) {
                uint32_t& px = p.pixels[static_cast<size_t>(y) * p.width + x];
                px = over(px, c, hits / 16.0);
            }
        }
}

void draw(Picture& p, const std::string& shape)
{
    // splitFields always returns at least one field, so f[0] exists. want checks the exact field
    // count, and its message counts only the fields after the kind.
    const std::vector<std::string> f = splitFields(shape, ':');
    const std::string& kind = f[0];
    auto want = [&](size_t n) {
        if (f.size() != n) throw ShapeError("\"" + shape + "\": " + kind + " takes " + std::to_string(n - 1) + " fields");
    };
    if (kind == "fill") {
        want(2);
        const uint32_t c = colour(f[1], shape);
        for (uint32_t& px : p.pixels) px = over(px, c, 1);
    } else if (kind == "vgradient" || kind == "hgradient") {
        want(3);
        const uint32_t a = colour(f[1], shape), b = colour(f[2], shape);
        const bool vertical = kind[0] == 'v';
        // Dividing by size - 1 makes the last row or column exactly b. The minimum of 1 avoids
        // dividing by zero on a 1-pixel side.
        const int span = std::max(1, (vertical ? p.height : p.width) - 1);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                uint32_t& px = p.pixels[static_cast<size_t>(y) * p.width + x];
                px = over(px, mix(a, b, static_cast<double>(vertical ? y : x) / span), 1);
            }
    } else if (kind == "rect") {
        want(3);
        // The fields are x, y, width and height, tested half-open. A negative size gives an empty
        // box.
        const auto n = numbers(f[1], 4, shape);
        paint(p, n[0], n[1], n[0] + n[2], n[1] + n[3], colour(f[2], shape), [&](double x, double y) {
            return x >= n[0] && x < n[0] + n[2] && y >= n[1] && y < n[1] + n[3];
        });
    } else if (kind == "roundrect") {
        want(3);
        const auto n = numbers(f[1], 5, shape);
        // The radius is capped at half the width and height. A point counts as inside when it lies
        // within r of the rectangle shrunk by r, which rounds only the corners.
        const double r = std::min({n[4], n[2] / 2, n[3] / 2});
        paint(p, n[0], n[1], n[0] + n[2], n[1] + n[3], colour(f[2], shape), [&](double x, double y) {
            if (x < n[0] || x >= n[0] + n[2] || y < n[1] || y >= n[1] + n[3]) return false;
            const double cx = std::clamp(x, n[0] + r, n[0] + n[2] - r), cy = std::clamp(y, n[1] + r, n[1] + n[3] - r);
            return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
        });
    } else if (kind == "ellipse") {
        want(3);
        const auto n = numbers(f[1], 4, shape);
        // The fields are the centre and the two radii. The bounding box is the centre plus and
        // minus the radii.
        if (n[2] <= 0 || n[3] <= 0) throw ShapeError("radii must be above 0 in " + shape);
        paint(p, n[0] - n[2], n[1] - n[3], n[0] + n[2], n[1] + n[3], colour(f[2], shape), [&](double x, double y) {
            const double dx = (x - n[0]) / n[2], dy = (y - n[1]) / n[3];
            return dx * dx + dy * dy <= 1;
        });
    } else {
        throw ShapeError("unknown shape \"" + kind + "\" in " + shape);
    }
}

}  // namespace

// Always returns at least one field. Empty text gives one empty field, and "a::b" gives "a", ""
// and "b".
std::vector<std::string> splitFields(const std::string& text, char separator)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
        out.push_back(text.substr(start, at - start));
    out.push_back(text.substr(start));
    return out;
}

Picture drawShapes(int width, int height, const std::vector<std::string>& shapes)
{
    // Both sides are limited to 1-8192. Pixels start at 0, which is fully transparent.
    if (width < 1 || height < 1 || width > 8192 || height > 8192)
        throw ShapeError("a picture is 1 to 8192 pixels each way, not " + std::to_string(width) + " x " +
                         std::to_string(height));
    Picture p{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height, 0)};
    for (const auto& s : shapes) draw(p, s);
    return p;
}

}  // namespace kv::tools
