// Window shapes through the X Shape extension, for SDL windows on X11. Kept
// apart from the SDL backend because the X headers define names (None,
// Status, Bool) that clash with ordinary C++ code.
#pragma once

#include "platform/platform.h"

#include <vector>

struct SDL_Window;

namespace kv::platform {

// Cuts the window's client area to the union of `rects`; empty gives the
// whole window back. False where the window is not an X11 window or the
// build has no Shape extension.
bool setX11Shape(SDL_Window* window, const std::vector<ScreenRect>& rects);

}  // namespace kv::platform
