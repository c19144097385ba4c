// The size and placement rules of the windows: how the main window's picture
// is fitted into an area, how a resized main window keeps the game's aspect
// ratio, the sizes it may be dragged to, the display mode chosen for full
// screen and the rectangles of a shaped window. Pure functions of their
// arguments: no engine state, no platform calls, no error reports. Every
// function takes any int32 values without overflow or division by zero;
// results that do not fit an int32 saturate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kv::geometry {

struct Size {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const Size&) const = default;
};

// A rectangle in screen or window pixels; right and bottom are exclusive, so
// the width is right - left.
struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const Rect&) const = default;
};

// How far the window's outer rectangle reaches beyond its client area on
// each side (caption, borders, menu bar).
struct FrameExtents {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// The player's scaling choice for the main window's picture, numbered as the
// engine options store it.
enum class ScaleMode : uint8_t { None = 0, Fit = 1, Fill = 2, Stretch = 3 };

// The widest picture the output buffer is made for; the caller refuses wider
// outputs.
constexpr int32_t outputWidthLimit = 8192;

// The size the main window's picture (image) is scaled to inside a target
// area. Fit keeps the aspect ratio inside the target (also used whenever the
// window is maximised in windowed mode), Fill keeps it while covering the
// target, Stretch takes the target, None the image. Except when filling, an
// output larger than the monitor in either direction becomes half the
// monitor; a monitor of unknown size (a side of 0 or less) is not clamped to.
Size outputSize(int32_t imageW, int32_t imageH, int32_t targetW, int32_t targetH, ScaleMode mode,
                bool maximisedWindowed, int32_t monitorW, int32_t monitorH);

// The client size a user-resized main window snaps to: the client size, each
// side limited to the monitor's (a monitor side of 0 or less does not limit),
// with the side that is too long for the logical aspect ratio shortened
// (rounded half up). A side that would become 0 or less keeps the client's.
Size aspectClientSize(int32_t logicalW, int32_t logicalH, int32_t clientW, int32_t clientH,
                      int32_t monitorW, int32_t monitorH);

// The edges of the outer rectangle that a live resize moved; a corner is one
// horizontal and one vertical edge. Moving the window without changing its
// size moves no edge. When both edges of one direction moved and the size
// changed, the one that moved further is taken (the right or bottom on a tie).
struct DraggedEdges {
    bool left = false;
    bool top = false;
    bool right = false;
    bool bottom = false;
    bool operator==(const DraggedEdges&) const = default;
};
DraggedEdges draggedEdges(const Rect& oldOuter, const Rect& newOuter);

// The outer rectangle a dragged main window is given so that its client area
// keeps the logical aspect ratio. A side edge moves the other direction's
// far edge (left/right drags move the bottom, top/bottom drags the right). A
// corner: when the ratio's width for the dragged client height is no wider
// than the dragged client, the height follows the width (the corner's top or
// bottom edge moves), otherwise the width follows the height (its left or
// right edge moves). Without a dragged edge the rectangle stays as it is.
Rect aspectSizing(int32_t logicalW, int32_t logicalH, const Rect& dragged, DraggedEdges edges,
                  const FrameExtents& frame);

// The outer sizes the main window may be dragged between in windowed mode.
// Smallest: the frame plus a client a quarter of the smaller logical side
// high (at least 1) and that times the ratio wide. Largest: the frame plus
// the largest client of the logical ratio that fits the screen; an unknown
// screen (a side of 0 or less) sets no largest size (both sides saturate).
struct TrackingLimits {
    Size smallest;
    Size largest;
};
TrackingLimits trackingLimits(int32_t logicalW, int32_t logicalH, const FrameExtents& frame,
                              int32_t screenW, int32_t screenH);

struct DisplayMode {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t refreshRate = 0;
};

// The full-screen area. When the display mode may be changed: the smallest
// listed mode with the monitor's aspect ratio (width * 1000 / height in
// integers), at least the logical size both ways and the desktop's depth; a
// later mode replaces the choice only when strictly narrower and strictly
// lower, so among modes of one size the first listed wins. No such mode, or
// the mode is not to be changed: the monitor size.
Size chooseFullScreenArea(std::span<const DisplayMode> modes, int32_t monitorW, int32_t monitorH,
                          int32_t logicalW, int32_t logicalH, int32_t desktopBits,
                          bool changeDisplayMode);

// The client size a script asks for by giving the window's width (isWidth)
// or height: that side, limited to the screen (a screen side of 0 or less
// does not limit), the other side from the logical ratio. Both sides are at
// least 1.
Size outerSizeClient(int32_t value, bool isWidth, int32_t logicalW, int32_t logicalH,
                     int32_t screenW, int32_t screenH);

// The most rectangles a window shape may have.
constexpr size_t shapeRectangleLimit = 2000;

// The region of a shaped window from a BGRA picture (pitch in bytes): rows
// from the bottom up, each horizontal run of pixels that are not black (RGB;
// alpha is ignored) one rectangle one row high, in top-down window
// coordinates and in scan order. No shape (nullopt) when there would be more
// than shapeRectangleLimit rectangles or when the pixels do not hold width x
// height at that pitch. A picture with no lit pixel gives no rectangles.
std::optional<std::vector<Rect>> shapeRectangles(std::span<const uint8_t> pixels, int32_t width,
                                                 int32_t height, int32_t pitch);

}  // namespace kv::geometry
