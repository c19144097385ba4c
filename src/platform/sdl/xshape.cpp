/*
 * Cuts an SDL window on X11 to a set of rectangles, or gives it its whole area back. It reaches
 * the X display and window through SDL's window-manager info, checks that the server has the Shape
 * extension, then replaces the bounding shape in one request and flushes it. Without X11 and Shape
 * support in the build, it only returns false.
 */
#include "platform/sdl/xshape.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>

#if defined(KV_HAVE_XSHAPE) && defined(SDL_VIDEO_DRIVER_X11)
#include <X11/extensions/shape.h>
#define KV_XSHAPE 1
#endif

namespace kv::platform {

bool setX11Shape(SDL_Window* window, const std::vector<ScreenRect>& rects)
{
#ifdef KV_XSHAPE
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo needs the caller's SDL version filled in before the call.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    Display* display = info.info.x11.display;
    int eventBase = 0, errorBase = 0;
    if (!XShapeQueryExtension(display, &eventBase, &errorBase)) return false;
    ::Window xwindow = info.info.x11.window;
    if (rects.empty()) {
        // A None mask with ShapeSet removes the bounding shape, so the whole window shows again.
        XShapeCombineMask(display, xwindow, ShapeBounding, 0, 0, None, ShapeSet);
    } else {
        std::vector<XRectangle> xrects;
        xrects.reserve(rects.size());
        for (const ScreenRect& r : rects) {
            // X rectangles are 16-bit; a rectangle beyond that range is cut.
            if (r.width <= 0 || r.height <= 0) continue;
            xrects.push_back({static_cast<short>(std::clamp(r.x, -32768, 32767)),
                              static_cast<short>(std::clamp(r.y, -32768, 32767)),
                              static_cast<unsigned short>(std::min(r.width, 65535)),
                              static_cast<unsigned short>(std::min(r.height, 65535))});
        }
        // ShapeSet replaces the old shape rather than adding to it. Unsorted is passed because the
        // rectangles come in the caller's order. If every rectangle had no area, zero rectangles
        // are sent.
        XShapeCombineRectangles(display, xwindow, ShapeBounding, 0, 0, xrects.data(), static_cast<int>(xrects.size()),
                                ShapeSet, Unsorted);
    }
    // Sends the queued shape request to the server now instead of waiting for a later Xlib call.
    XFlush(display);
    return true;
#else
    (void)window, (void)rects;
    return false;
#endif
}

}  // namespace kv::platform
