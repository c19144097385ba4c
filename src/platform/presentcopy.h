// How a present lands on a client area, shared by the backends: the part of
// the source rectangle that is copied 1:1, and the bands around it that
// become black when the rest is blacked out.
#pragma once

#include "platform/platform.h"

#include <algorithm>
#include <vector>

namespace kv::platform {

struct PresentCopy {
    int sourceX = 0, sourceY = 0;  // in the picture
    ScreenRect dest;               // in the client area, same size as the copied part
};

// The copy of `request` clipped to a client area of `width` x `height`: the
// source is clipped to the picture's columns (0 to pitchPixels) and rows from
// 0, the destination to the client area. An empty dest copies nothing.
inline PresentCopy clipPresent(const PresentRequest& request, int width, int height)
{
    PresentCopy c;
    const ScreenRect& s = request.source;
    if (!request.pixels || request.pitchPixels <= 0 || s.width <= 0 || s.height <= 0) return c;
    // 64-bit arithmetic: a request near the int limits must not wrap.
    int64_t sx = s.x, sy = s.y, dx = request.destX, dy = request.destY, w = s.width, h = s.height;
    auto cut = [](int64_t& src, int64_t& dst, int64_t& size, int64_t srcLimit, int64_t dstLimit) {
        int64_t skip = std::max<int64_t>({0, -src, -dst});
        src += skip, dst += skip, size -= skip;
        size = std::min({size, srcLimit - src, dstLimit - dst});
    };
    cut(sx, dx, w, request.pitchPixels, width);
    cut(sy, dy, h, INT32_MAX, height);
    if (w <= 0 || h <= 0) return c;
    c.sourceX = static_cast<int>(sx);
    c.sourceY = static_cast<int>(sy);
    c.dest = {static_cast<int>(dx), static_cast<int>(dy), static_cast<int>(w), static_cast<int>(h)};
    return c;
}

// The client area outside `inner` as up to four bands: above, below, left
// and right of it. An empty `inner` gives the whole area.
inline std::vector<ScreenRect> bandsAround(const ScreenRect& inner, int width, int height)
{
    std::vector<ScreenRect> bands;
    auto add = [&](int x, int y, int w, int h) {
        if (w > 0 && h > 0) bands.push_back({x, y, w, h});
    };
    if (inner.width <= 0 || inner.height <= 0) {
        add(0, 0, width, height);
        return bands;
    }
    add(0, 0, width, inner.y);
    add(0, inner.y + inner.height, width, height - inner.y - inner.height);
    add(0, inner.y, inner.x, inner.height);
    add(inner.x + inner.width, inner.y, width - inner.x - inner.width, inner.height);
    return bands;
}

}  // namespace kv::platform
