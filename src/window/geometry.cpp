/*
 * Implements the window size rules with arithmetic that widens to int64 before adding or
 * multiplying, then narrows back to int32 through saturate and roundHalfUp. Every aspect
 * computation goes through logicalRatio, so a logical size with a side below 1 is treated as
 * square. trackingLimits reuses aspectClientSize for its largest size, passing the screen as both
 * the client and the monitor. aspectSizing takes the edges that draggedEdges reports, while
 * shapeRectangles stands apart and only scans pixel bytes.
 */
#include "window/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kv::geometry {
namespace {

constexpr int32_t int32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t int32Min = std::numeric_limits<int32_t>::min();

// Clamps a 64-bit intermediate to the int32 range, so a sum of three int32 values, as in framed,
// cannot wrap.
int32_t saturate(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, int32Min, int32Max));
}

// Window sizes round half up: add 0.5 and truncate toward zero.
int32_t roundHalfUp(double v)
{
    // NaN maps to 0 because casting it to an integer is undefined. Examples: 2.5 gives trunc(3.0)
    // = 3, and -2.5 gives trunc(-2.0) = -2, so negative halves round toward zero.
    if (std::isnan(v)) return 0;
    double t = std::trunc(v + 0.5);
    // The range checks come after truncation, so values beyond int32 saturate instead of reaching
    // an undefined conversion.
    if (t >= static_cast<double>(int32Max)) return int32Max;
    if (t <= static_cast<double>(int32Min)) return int32Min;
    return static_cast<int32_t>(t);
}

// Width over height of the game; a degenerate logical size counts as square
// so that neither direction divides by zero.
double logicalRatio(int32_t logicalW, int32_t logicalH)
{
    if (logicalW < 1 || logicalH < 1) return 1.0;
    return static_cast<double>(logicalW) / logicalH;
}

// A screen or monitor side of 0 or less is unknown and limits nothing.
int32_t limitTo(int32_t v, int32_t limit)
{
    return limit > 0 ? std::min(v, limit) : v;
}

// Example: a client side of 640 with borders of 8 and 8 gives 656. An INT32_MAX client side stays
// at INT32_MAX through saturate.
int32_t framed(int32_t client, int32_t before, int32_t after)
{
    return saturate(int64_t{client} + before + after);
}

}  // namespace

Size outputSize(int32_t imageW, int32_t imageH, int32_t targetW, int32_t targetH, ScaleMode mode,
                bool maximisedWindowed, int32_t monitorW, int32_t monitorH)
{
    // Widening to int64 lets w * th and h * tw be formed without overflow before the division.
    const int64_t w = imageW, h = imageH, tw = targetW, th = targetH;
    // The target is relatively wider than the image: fitting fills its height.
    const bool wide = static_cast<double>(th) <=
                      static_cast<double>(h) * static_cast<double>(tw) / (w == 0 ? 1.0 : double(w));
    // fullHeight keeps the image's ratio at the target's height and fullWidth keeps it at the
    // target's width; a zero image side falls back to the target side. Example: image 640x480 into
    // 1920x1080 is wide because 1080 <= 480*1920/640 = 1440. Fit then gives 1440x1080, and Fill
    // gives 1920 by 480*1920/640 = 1440.
    const Size fullHeight{h == 0 ? targetH : saturate(w * th / h), targetH};
    const Size fullWidth{targetW, w == 0 ? targetW : saturate(h * tw / w)};

    if (maximisedWindowed) mode = ScaleMode::Fit;
    Size out;
    switch (mode) {
    case ScaleMode::Fit: out = wide ? fullHeight : fullWidth; break;
    case ScaleMode::Fill: out = wide ? fullWidth : fullHeight; break;
    case ScaleMode::Stretch: out = {targetW, targetH}; break;
    // A stored option outside the four enumerators, once cast, behaves like None.
    default: out = {imageW, imageH}; break;
    }
    // Example: a 1440x1080 Fit output on a 1280x1024 monitor is too large both ways and becomes
    // 640x512. A Fill output is exempt and may stay larger than the monitor.
    if (mode != ScaleMode::Fill && monitorW > 0 && monitorH > 0 &&
        (out.width > monitorW || out.height > monitorH))
        out = {monitorW / 2, monitorH / 2};
    return out;
}

Size aspectClientSize(int32_t logicalW, int32_t logicalH, int32_t clientW, int32_t clientH,
                      int32_t monitorW, int32_t monitorH)
{
    // Example: logical 800x600 gives r 1.333. A client of 1000x600 has ratio 1.667, which is
    // greater than r, so its width becomes round(1.333*600) = 800. A client of 800x900 has ratio
    // 0.889, so its height becomes round(800/1.333) = 600.
    const double r = logicalRatio(logicalW, logicalH);
    // The unchanged side is the one limited to the monitor too, so that a
    // window taller or wider than its monitor still ends at the game's ratio.
    const int32_t cW = limitTo(clientW, monitorW), cH = limitTo(clientH, monitorH);
    // A zero height after limiting counts as ratio 1, so no division by zero occurs.
    const double clientRatio = cH == 0 ? 1.0 : static_cast<double>(cW) / cH;
    Size want{cW, cH};
    if (r < clientRatio)
        want.width = roundHalfUp(r * cH);
    else
        want.height = roundHalfUp(cW / r);
    // A shortened side of 0 or less falls back to the client side as passed in, not to the
    // monitor-limited one.
    return {want.width > 0 ? want.width : clientW, want.height > 0 ? want.height : clientH};
}

namespace {

// Which of the two edges of one direction a drag moved, if the size in that
// direction changed at all.
void draggedPair(int32_t oldLow, int32_t oldHigh, int32_t newLow, int32_t newHigh, bool& low,
                 bool& high)
{
    // An unchanged size means a pure move, so no edge is reported even though both edges shifted.
    if (int64_t{oldHigh} - oldLow == int64_t{newHigh} - newLow) return;
    // The comparison below is strict, so on a tie the right or bottom edge is chosen.
    const int64_t lowMoved = std::abs(int64_t{newLow} - oldLow);
    const int64_t highMoved = std::abs(int64_t{newHigh} - oldHigh);
    (lowMoved > highMoved ? low : high) = true;
}

}  // namespace

DraggedEdges draggedEdges(const Rect& oldOuter, const Rect& newOuter)
{
    DraggedEdges e;
    draggedPair(oldOuter.left, oldOuter.right, newOuter.left, newOuter.right, e.left, e.right);
    draggedPair(oldOuter.top, oldOuter.bottom, newOuter.top, newOuter.bottom, e.top, e.bottom);
    return e;
}

Rect aspectSizing(int32_t logicalW, int32_t logicalH, const Rect& dragged, DraggedEdges edges,
                  const FrameExtents& frame)
{
    const double r = logicalRatio(logicalW, logicalH);
    // Frame totals are 64-bit, so the client sizes below may go negative without wrapping when the
    // dragged rectangle is smaller than its frame.
    const int64_t frameW = int64_t{frame.left} + frame.right;
    const int64_t frameH = int64_t{frame.top} + frame.bottom;
    const int64_t cW = int64_t{dragged.right} - dragged.left - frameW;
    const int64_t cH = int64_t{dragged.bottom} - dragged.top - frameH;
    // Both candidates are computed up front. wantW is the width the dragged height implies, and
    // wantH is the height the dragged width implies. Example: with a 4:3 logical size and a client
    // of 1000x600, wantW = 800 and wantH = 750.
    const int64_t wantW = roundHalfUp(r * static_cast<double>(cH));
    const int64_t wantH = roundHalfUp(static_cast<double>(cW) / r);

    const bool horizontal = edges.left || edges.right;
    const bool vertical = edges.top || edges.bottom;
    Rect out = dragged;
    auto heightFollows = [&] {
        // When the top edge was dragged, the top moves and the bottom stays; otherwise the bottom
        // moves.
        if (edges.top)
            out.top = saturate(dragged.bottom - frameH - wantH);
        else
            out.bottom = saturate(dragged.top + frameH + wantH);
    };
    auto widthFollows = [&] {
        if (edges.left)
            out.left = saturate(dragged.right - frameW - wantW);
        else
            out.right = saturate(dragged.left + frameW + wantW);
    };
    // Corner example from the numbers above: wantW 800 <= 1000, so the height follows and the top
    // or bottom edge is placed for a client 750 high.
    if (horizontal && vertical)
        wantW <= cW ? heightFollows() : widthFollows();
    else if (horizontal)
        heightFollows();
    else if (vertical)
        widthFollows();
    return out;
}

TrackingLimits trackingLimits(int32_t logicalW, int32_t logicalH, const FrameExtents& frame,
                              int32_t screenW, int32_t screenH)
{
    const double r = logicalRatio(logicalW, logicalH);
    // Example: logical 640x480 gives quarter = 120 and a smallest client of 160x120. A logical
    // side under 4 still gives a quarter of 1.
    const int32_t quarter = std::max(1, std::min(logicalW, logicalH) / 4);
    const Size smallest{std::max(1, roundHalfUp(r * quarter)), quarter};
    // With no known screen, the largest size stays INT32_MAX; framed keeps it saturated and
    // applySizeLimits reads it as no limit.
    Size largest{int32Max, int32Max};
    if (screenW > 0 && screenH > 0)
        largest = aspectClientSize(logicalW, logicalH, screenW, screenH, screenW, screenH);
    auto outer = [&](Size client) {
        return Size{framed(client.width, frame.left, frame.right),
                    framed(client.height, frame.top, frame.bottom)};
    };
    return {outer(smallest), outer(largest)};
}

Size chooseFullScreenArea(std::span<const DisplayMode> modes, int32_t monitorW, int32_t monitorH,
                          int32_t logicalW, int32_t logicalH, int32_t desktopBits,
                          bool changeDisplayMode)
{
    const Size monitor{monitorW, monitorH};
    // A zero monitor height returns before the ratio division is reached.
    if (!changeDisplayMode || monitorH == 0) return monitor;
    // The ratio is compared in truncated thousandths. 1920x1080 and 1280x720 both give 1777 and
    // match, while 1920x1200 gives 1600.
    const int64_t ratio = int64_t{monitorW} * 1000 / monitorH;
    std::optional<Size> choice;
    for (const DisplayMode& m : modes) {
        if (m.width <= 0 || m.height <= 0 || m.width < logicalW || m.height < logicalH ||
            m.bitsPerPixel != desktopBits || int64_t{m.width} * 1000 / m.height != ratio)
            continue;
        // A mode replaces the choice only when it is smaller on both sides, so a mode that is
        // narrower but not lower is passed over. The result can therefore depend on listing order.
        if (!choice || (m.width < choice->width && m.height < choice->height))
            choice = Size{m.width, m.height};
    }
    return choice.value_or(monitor);
}

Size outerSizeClient(int32_t value, bool isWidth, int32_t logicalW, int32_t logicalH,
                     int32_t screenW, int32_t screenH)
{
    const double r = logicalRatio(logicalW, logicalH);
    Size c;
    if (isWidth) {
        // Example: logical 640x480 with width 1000 on a 1280-wide screen gives height
        // round(1000/1.333) = 750.
        c.width = limitTo(value, screenW);
        c.height = roundHalfUp(c.width / r);
    } else {
        c.height = limitTo(value, screenH);
        c.width = roundHalfUp(r * c.height);
    }
    return {std::max(1, c.width), std::max(1, c.height)};
}

std::optional<std::vector<Rect>> shapeRectangles(std::span<const uint8_t> pixels, int32_t width,
                                                 int32_t height, int32_t pitch)
{
    std::vector<Rect> rects;
    // An empty picture is a valid empty shape, not a failure.
    if (width <= 0 || height <= 0) return rects;
    const int64_t rowBytes = int64_t{width} * 4;
    // A pitch shorter than one row of four-byte pixels, including a negative pitch, is refused.
    if (pitch < rowBytes) return std::nullopt;
    // The last row needs only rowBytes, not a whole pitch, so a buffer with no padding after its
    // final row is accepted. Example: 10x3 at pitch 48 needs 2*48 + 40 = 136 bytes.
    if (static_cast<uint64_t>(int64_t{height - 1} * pitch + rowBytes) > pixels.size())
        return std::nullopt;

    // Rows are scanned bottom first, but each rectangle keeps its own y, so only the order of the
    // list is bottom-up.
    for (int32_t y = height - 1; y >= 0; --y) {
        const uint8_t* row = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(pitch);
        auto lit = [row](int32_t x) {
            const uint8_t* p = row + static_cast<size_t>(x) * 4;  // B, G, R, A
            // Only the colour bytes decide; a pixel with zero RGB is left out whatever its alpha.
            return (p[0] | p[1] | p[2]) != 0;
        };
        for (int32_t x = 0; x < width;) {
            if (!lit(x)) {
                ++x;
                continue;
            }
            const int32_t start = x;
            while (x < width && lit(x)) ++x;
            // The check comes before push_back, so exactly shapeRectangleLimit rectangles are
            // allowed and one more run fails the whole shape.
            if (rects.size() == shapeRectangleLimit) return std::nullopt;
            // Right and bottom are exclusive. Example: lit pixels 3 to 6 on row 10 leave x at 7
            // and give {3, 10, 7, 11}.
            rects.push_back({start, y, x, y + 1});
        }
    }
    return rects;
}

}  // namespace kv::geometry
