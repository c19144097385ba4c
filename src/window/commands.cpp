// The window commands of the script language: make and change a window,
// hide one, ask about one, and the system command.
#include "window/commands.h"

#include "compose/composite.h"
#include "core/engine.h"
#include "core/text.h"
#include "image/layerrecord.h"
#include "vm/arguments.h"
#include "vm/results.h"
#include "window/geometry.h"
#include "window/windows.h"

#include <algorithm>

namespace kv {

namespace {

// The argument slots that each handler below passes to fetchArguments.
constexpr uint8_t slotSystem = 93, slotWindow = 105, slotHide = 106, slotQuery = 107;


// Saturates a 64-bit value to int, e.g. 5000000000 becomes 2147483647.
int clampInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The window number at argument 0; reports 101310 when it names none.
int windowNumber()
{
    // A missing argument 0 means window 0. On a failed check, callers return their own -1 after
    // the report here.
    const int64_t n = argumentValue(0).value_or(0);
    if (n < 0 || n >= windowCount) {
        reportError(101310, 1);
        return -1;
    }
    return static_cast<int>(n);
}

// Does no bounds check; callers pass an index that windowNumber or a range check has already
// accepted.
WindowRecord& record(int index) { return engine().windows.windows[static_cast<size_t>(index)]; }

// Resizes a window so that its client area is width x height at its current
// position.
void resizeClient(WindowRecord& w, int width, int height)
{
    // Does nothing for a slot without a platform window or for a size that is not positive.
    if (w.platformId && width > 0 && height > 0) engine().platform->setSize(w.platformId, width, height);
}

// A window cut to the lit pixels of a layer.
void applyShape(WindowRecord& w, const std::string& name)
{
    auto& layers = engine().trees.layers;
    std::string path;
    const LayerRecord* r = nullptr;
    // A path that does not resolve, or that names no layer with an image, leaves the window's
    // shape unchanged.
    if (resolvePath(path, name, layers.currentPath, true) == 0)
        r = layerRecord(findNode(layers.root.get(), path, FindMode::Leaf));
    if (!w.platformId || !r || r->image.empty()) return;
    const Image& image = r->image;
    const auto* bytes = reinterpret_cast<const uint8_t*>(image.pixels());
    // The image is read as 4 bytes a pixel with a row stride of width * 4. Each
    // left/top/right/bottom rectangle becomes an x, y, width, height rectangle for the platform.
    auto rects = geometry::shapeRectangles({bytes, image.pixelCount() * 4}, image.width(), image.height(), image.width() * 4);
    if (!rects) return;
    std::vector<platform::ScreenRect> shape;
    shape.reserve(rects->size());
    for (const auto& q : *rects) shape.push_back({q.left, q.top, q.right - q.left, q.bottom - q.top});
    engine().platform->setShape(w.platformId, shape);
}

// Shows the layer set `name` in window `index`. A set without a canvas
// cannot be shown: the window is left with none and the run ends. -1 after
// a reported failure.
int showLayerSet(int index, const std::string& name)
{
    auto& layers = engine().trees.layers;
    std::string path;
    // A failed resolve returns -1 with no further report here.
    if (resolvePath(path, name, layers.currentPath) < 0) return -1;
    TreeNode* set = findNode(layers.root.get(), path, FindMode::Set);
    const LayerRecord* r = layerRecord(set);
    if (!r) {
        reportError(101250, 1, path);
        return -1;
    }
    // A set with no size or no image first clears the window's display target, so nothing stale
    // stays on screen after the message box and the failed run.
    if (r->width <= 0 || r->height <= 0 || r->image.empty()) {
        setDisplayTarget(index, nullptr);
        messageBox("", sjis("サイズが 0x0 のレイヤセットを表示対象に指定することは出来ません。"));
        failRun();
        return -1;
    }
    setDisplayTarget(index, set);
    return 0;
}

// The window's current outer rectangle and client size.
bool info(const WindowRecord& w, platform::WindowInfo& out)
{
    return w.platformId && engine().platform->windowInfo(w.platformId, out);
}

}  // namespace

// Applies the fetched arguments in a fixed order: logical size, outer sizes, creation, title and
// other properties, then the minimise, maximise and full-screen states, and finally the remembered
// outer rectangle. Returns -1 after a reported error and 0 otherwise.
int32_t windowHandler()
{
    if (fetchArguments(slotWindow) != 0) return -1;
    Engine& e = engine();
    const int index = windowNumber();
    if (index < 0) return -1;
    WindowRecord& w = record(index);
    ScreenState& s = e.windows.screen;
    const bool exists = w.created == 1 && w.platformId;
    // Window 0 ignores all size arguments while it is full-screen or maximised.
    const bool windowed = !(index == 0 && (s.fullScreen || s.maximised));

    // The logical size, applied once the outer sizes are.
    int width = w.width, height = w.height;
    if (windowed) {
        if (auto v = argumentValue(7)) width = clampInt(*v);
        if (auto v = argumentValue(8)) height = clampInt(*v);
    }
    if (exists && windowed) {
        // Arguments 9 and 10 give outer sizes. Each is turned into a client size from the stored
        // size and the monitor size, and applied before the logical size.
        for (uint32_t n : {9u, 10u}) {
            auto v = argumentValue(n);
            if (!v) continue;
            const geometry::Size c = geometry::outerSizeClient(clampInt(*v), n == 9, w.width, w.height, s.monitor.width,
                                                               s.monitor.height);
            resizeClient(w, c.width, c.height);
        }
    }
    if (width != w.width || height != w.height) {
        // The logical size must lie within 1 to 8192 on both axes.
        if (width < 1 || height < 1 || width > 8192 || height > 8192) {
            reportError(101310, 1);
            return -1;
        }
        // Window 0's size goes through setGameSize rather than its record.
        if (index == 0) {
            setGameSize(width, height);
        } else {
            w.width = width;
            w.height = height;
            if (exists) resizeClient(w, width, height);
        }
    }
    // A new window needs a title argument. A size given in arguments 7 or 8 is kept; a missing one
    // defaults to 128.
    if (!exists) {
        if (!argumentSlot(1)) {
            reportError(101320, 1);
            return -1;
        }
        if (!argumentValue(7)) w.width = 128;
        if (!argumentValue(8)) w.height = 128;
        const std::string* title = argumentText(argumentSlot(1));
        if (!title) return -1;
        // An empty title is stored as a single space.
        w.title = title->empty() ? " " : *title;
        w.alpha = 256;
        w.visible = 1;
        w.closeMode = 1;
        w.maximiseAllowed = 0;
        w.minimiseAllowed = 1;
        // A failed creation returns 0, so the script goes on without an error.
        if (!createWindow(index)) return 0;
    }
    if (size_t p = argumentSlot(1)) {
        const std::string* title = argumentText(p);
        if (!title) return -1;
        w.title = title->empty() ? " " : *title;
        e.platform->setTitle(w.platformId, w.title);
    }
    if (auto v = argumentValue(2)) w.alpha = clampInt(*v);
    if (auto v = argumentValue(3)) {
        // Any nonzero value counts as visible, and the platform is called only on a change.
        const uint8_t visible = *v != 0;
        if (visible != w.visible) {
            w.visible = visible;
            e.platform->showWindow(w.platformId, visible != 0);
            w.shown = visible != 0;
            w.needsPresent = true;
        }
    }
    if (argumentValue(4) || argumentValue(5)) {
        platform::WindowInfo now;
        if (info(w, now)) {
            // A missing coordinate keeps the window's current outer position.
            w.x = argumentValue(4) ? clampInt(*argumentValue(4)) : now.outer.x;
            w.y = argumentValue(5) ? clampInt(*argumentValue(5)) : now.outer.y;
            e.platform->moveWindow(w.platformId, w.x, w.y);
        }
    }
    if (auto v = argumentValue(6)) {
        if (*v == 3 && index == 0) {
            reportError(101310, 1);
            return -1;
        }
        // Only topmost and its removal are ours to give.
        e.platform->setTopmost(w.platformId, *v == 1);
    }
    if (auto v = argumentValue(16)) w.maximiseAllowed = *v != 0;
    if (auto v = argumentValue(17)) w.minimiseAllowed = *v != 0;
    if (auto v = argumentValue(18)) {
        // The close mode may be 0 to 2 for window 0 and 0 to 3 for the other windows.
        if (*v < 0 || *v > (index == 0 ? 2 : 3)) {
            reportError(101310, 1);
            return -1;
        }
        w.closeMode = static_cast<uint8_t>(*v);
    }
    if (auto v = argumentValue(19); v && *v != 0) e.platform->flash(w.platformId);
    if (size_t p = argumentSlot(21)) {
        const std::string* name = argumentText(p);
        if (!name || showLayerSet(index, *name) != 0) return -1;
    }
    if (size_t p = argumentSlot(23)) {
        const std::string* name = argumentText(p);
        if (!name) return -1;
        applyShape(w, *name);
    }
    if (size_t p = argumentSlot(24)) {
        const std::string* name = argumentText(p);
        if (!name) return -1;
        setDragMask(index, *name);
    }
    // Argument 12 is applied after argument 16, so it wins when both are given; only the value 1
    // allows maximising.
    if (auto v = argumentValue(12)) w.maximiseAllowed = *v == 1;
    if (auto v = argumentValue(11); v && *v == 1) e.platform->raiseWindow(w.platformId);
    // Only window 0 changes full-screen state. On success its display layer is marked for a full
    // redraw and a recompose.
    if (auto v = argumentValue(13); v && index == 0) {
        if (setFullScreen(*v != 0)) {
            if (LayerRecord* r = layerRecord(w.displayTarget.get())) {
                r->fullRedraw = 1;
                r->needsRecompose = 1;
            }
        }
    }
    if (auto v = argumentValue(14)) {
        // 1 and 2 minimise, with 2 passed on as the flag; 0 restores and repaints; other values do
        // nothing.
        if (*v == 1 || *v == 2) {
            minimiseWindow(index, *v == 2);
        } else if (*v == 0) {
            restoreWindow(index);
            if (index == 0) s.restoring = false;
            paintWindow(index);
        }
    }
    if (auto v = argumentValue(15)) {
        platform::WindowInfo now;
        // Argument 15 toggles between maximised and restored, whatever its value.
        if (info(w, now)) now.state == platform::ShowState::Maximised ? restoreWindow(index) : maximiseWindow(index);
    }
    if (auto v = argumentValue(25); v && index == 0) {
        const bool resizable = *v != 0;
        if (resizable != w.resizable) {
            w.resizable = resizable;
            platform::WindowInfo now;
            // In full screen only the flag is stored, and the platform window is left alone.
            if (!s.fullScreen && info(w, now)) {
                w.savedFrame = now.frame;
                w.frameCorrection = true;
                e.platform->setResizable(w.platformId, resizable);
            }
        }
    }
    // Every call that reaches the end records the outer rectangle.
    rememberOuter(w);
    return 0;
}

int32_t hideWindowHandler()
{
    if (fetchArguments(slotHide) != 0) return -1;
    const int64_t n = argumentValue(0).value_or(0);
    // Window 0 cannot be hidden; this case has its own error code, separate from an out-of-range
    // number.
    if (n == 0) {
        reportError(101330, 1);
        return -1;
    }
    if (n < 0 || n >= windowCount) {
        reportError(101310, 1);
        return -1;
    }
    WindowRecord& w = record(static_cast<int>(n));
    if (w.platformId) {
        engine().platform->showWindow(w.platformId, false);
        w.shown = false;
    }
    return 0;
}

int32_t windowQueryHandler()
{
    if (fetchArguments(slotQuery) != 0) return -1;
    Engine& e = engine();
    const size_t result = argumentSlot(1);
    // With no result slot there is nothing to store, and the call succeeds.
    if (!result) return 0;
    const Target t = targetOf(result);
    const int64_t n = argumentValue(0).value_or(0);
    WindowRecord* w = n >= 0 && n < windowCount ? &record(static_cast<int>(n)) : nullptr;
    // A window that is missing or not created clears the result element.
    if (!w || w->created != 1 || !w->platformId) {
        clearElement(t);
        return 0;
    }
    platform::WindowInfo now;
    e.platform->windowInfo(w->platformId, now);
    const ScreenState& s = e.windows.screen;
    // The first argument present in this list picks the answer, so the list order decides when
    // several are given: with both 14 and 16, 16 is chosen.
    const int selector = firstPresent({2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 15, 16, 14, 17});
    if (selector == 2 || selector == 17) {
        // A yes or no: into an integer or a real variable only.
        const VariableRecord* r = t.record();
        // Selector 2 answers yes for any window that got this far; selector 17 answers whether the
        // window is minimised.
        const bool yes = selector == 2 || now.state == platform::ShowState::Minimised;
        if (!r || (r->type != TypeInteger && r->type != TypeFloat)) {
            reportError(101140, 1);
            return -1;
        }
        if (r->type == TypeFloat)
            storeFloat(t.variable, t.element, yes ? 1.0 : 0.0);
        else
            storeNumber(t, yes ? 1 : 0);
        return 0;
    }
    switch (selector) {
    case 3: storeNumber(t, w->alpha); break;
    case 4: storeNumber(t, w->visible); break;
    case 5: storeNumber(t, w->active); break;
    case 6: storeTextResult(t, w->title); break;
    case 7:
        // x and y are refreshed from the platform before they are stored.
        w->x = now.outer.x;
        storeNumber(t, w->x);
        break;
    case 8:
        w->y = now.outer.y;
        storeNumber(t, w->y);
        break;
    case 10: storeNumber(t, w->width); break;
    case 11: storeNumber(t, w->height); break;
    case 12: storeNumber(t, now.clientWidth); break;
    case 13: storeNumber(t, now.clientHeight); break;
    case 15: storeNumber(t, s.fullScreen); break;
    case 16: storeNumber(t, s.maximised); break;
    case 14: storeNumber(t, s.adapterIndex); break;
    default: break;
    }
    return 0;
}

int32_t systemHandler()
{
    if (fetchArguments(slotSystem) != 0) return -1;
    Engine& e = engine();
    ScreenState& s = e.windows.screen;
    if (auto v = argumentValue(0)) {
        s.preventScreenSaver = *v != 0;
        // The screen saver is allowed unless prevention is on, and it is always allowed in
        // screen-saver mode.
        e.platform->allowScreenSaver(!s.preventScreenSaver || e.core.screenSaverMode);
    }
    // The background flag changes only while window 0 is active.
    if (auto v = argumentValue(1); v && e.windows.windows[0].active) s.runInBackground = *v != 0;
    auto width = argumentValue(2), height = argumentValue(3);
    // Both the width and the height are needed, each within 1 to 8192; otherwise the size is left
    // unchanged without an error.
    if (width && height && *width > 0 && *height > 0 && *width <= 8192 && *height <= 8192)
        setGameSize(static_cast<int>(*width), static_cast<int>(*height));
    for (int timer = 1; timer <= 4; ++timer)
        if (auto v = argumentValue(static_cast<uint32_t>(3 + timer))) switchScriptTimer(timer, *v == 1);
    return 0;
}

}  // namespace kv
