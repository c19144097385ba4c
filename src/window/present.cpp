// Presenting each window's display target: recomposing it when it changed,
// scaling window 0's picture to its output, and copying it to the screen
// only when something new is to be seen.
#include "window/windows.h"

#include "compose/composite.h"
#include "core/engine.h"
#include "core/text.h"
#include "image/layerrecord.h"
#include "present/scale.h"
#include "window/geometry.h"

#include <algorithm>
#include <new>

namespace kv {

namespace {

WindowRecord& record(int index) { return engine().windows.windows[static_cast<size_t>(index)]; }

// The layer record a window shows, null when it shows nothing: hidden by
// the window command, without a display target, or with a hidden one.
LayerRecord* shownTarget(const WindowRecord& w)
{
    LayerRecord* r = layerRecord(w.displayTarget.get());
    // An empty image also counts as nothing shown, so no caller scales or copies a zero-size
    // picture.
    if (!w.visible || !r || !r->visible || r->image.empty()) return nullptr;
    return r;
}

platform::ScreenRect wholeRect(const Image& image) { return {0, 0, image.width(), image.height()}; }

void present(int index, const uint32_t* pixels, int pitch, platform::ScreenRect source, int64_t destX, int64_t destY,
             bool whole)
{
    Engine& e = engine();
    platform::PresentRequest request;
    request.pixels = pixels;
    request.pitchPixels = pitch;
    request.source = source;
    // The 64-bit destination is clamped to half the int32 range before it is narrowed to int.
    request.destX = static_cast<int>(std::clamp<int64_t>(destX, INT32_MIN / 2, INT32_MAX / 2));
    request.destY = static_cast<int>(std::clamp<int64_t>(destY, INT32_MIN / 2, INT32_MAX / 2));
    // A whole copy also asks for black outside the picture; a partial copy does not.
    request.blackOutside = whole;
    e.platform->present(record(index).platformId, request);
    // The start-up time: how long the run took to show its first picture.
    if (!e.windows.firstPictureShown) {
        // The flag is set first, so the start-up time is logged once per run.
        e.windows.firstPictureShown = true;
        e.diagnostics.log.firstPicture(index, e.core.framesStepped, platform::msSinceProcessStart());
    }
}

// Copies a window's picture, or with `whole` false only the rectangle that
// changed this frame, to the screen.
void copyPicture(int index, bool whole)
{
    Engine& e = engine();
    WindowRecord& w = record(index);
    const LayerRecord* r = shownTarget(w);
    if (!r || !w.platformId) return;
    const Image& image = r->image;
    const ScreenState& s = e.windows.screen;
    PresentState& p = e.windows.present;
    const bool windowed = !s.fullScreen && !s.maximised;
    // There is no scaling for secondary windows, when no output buffer exists, or when window 0's
    // output equals its image in plain windowed mode or unscaled full screen. computeOutputSize
    // leaves the buffer empty whenever the output equals the image.
    const bool oneToOne =
        index != 0 || p.outputBuffer.empty() ||
        (windowed && p.outputWidth == image.width() && p.outputHeight == image.height()) ||
        (s.fullScreen && p.scaleMode == 0 && p.outputWidth == image.width() && p.outputHeight == image.height());
    // In full screen and maximised, window 0 is centred in its area. Example: output 1440x1080 in
    // a 1920x1080 area gives offsets 240 and 0.
    if (index == 0 && !windowed) {
        p.offsetX = (p.areaWidth - p.outputWidth) / 2;
        p.offsetY = (p.areaHeight - p.outputHeight) / 2;
    } else {
        p.offsetX = p.offsetY = 0;
    }
    // Other windows, and window 0 in plain windowed mode, keep their layer's own position.
    const int64_t x = index == 0 && !windowed ? p.offsetX : r->x, y = index == 0 && !windowed ? p.offsetY : r->y;
    if (oneToOne) {
        platform::ScreenRect source = wholeRect(image);
        if (!whole) {
            const Rect changed{r->changedLeft, r->changedTop, r->changedRight, r->changedBottom};
            if (changed.empty()) return;
            const int64_t left = std::max<int64_t>(changed.left, 0), top = std::max<int64_t>(changed.top, 0);
            // The changed bounds are treated as inclusive and clipped to the image. Example:
            // changed columns 5 to 9 give a source 5 wide starting at x 5.
            const int64_t right = std::min<int64_t>(changed.right, image.width() - 1);
            const int64_t bottom = std::min<int64_t>(changed.bottom, image.height() - 1);
            if (left > right || top > bottom) return;
            source = {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left + 1),
                      static_cast<int>(bottom - top + 1)};
        }
        // The pitch is the image width in pixels. The destination adds the source's offset, so a
        // partial copy lands where it sits in the picture.
        present(index, image.pixels(), image.width(), source, x + source.x, y + source.y, whole);
        return;
    }
    // Window 0 scaled into its output buffer.
    const SourcePicture from{image.pixels(), image.width(), image.height(), image.width()};
    const TargetPicture to{p.outputBuffer.data(), p.outputWidth, p.outputHeight, p.outputWidth};
    // Maximised windowed mode scales bilinearly whatever the filter option says.
    if (p.bilinear || (s.maximised && !s.fullScreen)) {
        const BilinearSpans spans = wholePictureSpans(image.width(), image.height(), p.outputWidth, p.outputHeight);
        scaleBilinear(to, from, spans, bilinearOptions(e.blend.cpu, p.simdAllowed != 0));
    } else {
        // Nearest scaling gets the whole image as an inclusive source rectangle.
        scaleNearest(to, from, 0, 0, image.width() - 1, image.height() - 1);
    }
    // A scaled picture is always presented whole from the output buffer, at the centring offset.
    present(index, p.outputBuffer.data(), p.outputWidth, {0, 0, p.outputWidth, p.outputHeight}, x, y, true);
}

}  // namespace

bool computeOutputSize(int width, int height, int targetWidth, int targetHeight)
{
    Engine& e = engine();
    PresentState& p = e.windows.present;
    const ScreenState& s = e.windows.screen;
    const geometry::Size out =
        geometry::outputSize(width, height, targetWidth, targetHeight, static_cast<geometry::ScaleMode>(p.scaleMode),
                             s.maximised && !s.fullScreen, s.monitor.width, s.monitor.height);
    // The buffer is needed only when the picture is scaled.
    const bool scaled = out.width != width || out.height != height;
    // Example: scaling 640x480 to 1440x1080 needs 1,555,200 pixels, while an unscaled output needs
    // none.
    const size_t needed = scaled ? static_cast<size_t>(std::max(out.width, 0)) * static_cast<size_t>(std::max(out.height, 0)) : 0;
    // When the size and buffer already match, nothing is reallocated and no error is reported
    // again.
    if (out.width == p.outputWidth && out.height == p.outputHeight && p.outputBuffer.size() == needed) return true;
    p.outputWidth = out.width;
    p.outputHeight = out.height;
    // The old buffer is dropped before the width check. A refused size therefore leaves window 0
    // presented one to one, because copyPicture treats an empty buffer as unscaled.
    p.outputBuffer = {};
    if (out.width > geometry::outputWidthLimit) {
        messageBox("", formatText(sjis("ＣＧサイズが大きすぎます。X=%d, Y=%d"), formatArgs(out.width, out.height)));
        reportError(100010, 1);
        return false;
    }
    if (!scaled || out.width <= 0 || out.height <= 0) return true;
    try {
        // Fills the buffer with 0xFF000000, which is black with full alpha in a BGRA pixel, so
        // uncovered parts show black.
        p.outputBuffer.assign(needed, 0xFF000000u);
    } catch (const std::bad_alloc&) {
        // On allocation failure the new output size stays recorded alongside an empty buffer.
        reportError(104030, 1, "", out.width, out.height);
        return false;
    }
    return true;
}

bool displayDrawable()
{
    const WindowState& ws = engine().windows;
    // Outside full screen a window can always be drawn; in full screen only while window 0 has
    // focus.
    return !ws.screen.fullScreen || ws.windows[0].active;
}

int updateWindow(int index)
{
    const WindowRecord& w = record(index);
    if (!shownTarget(w)) return 0;
    // Composition runs only for windows that show something, and -1 reports a failed compose.
    return composeWindow(index) ? 0 : -1;
}

void presentWindow(int index)
{
    Engine& e = engine();
    WindowRecord& w = record(index);
    if (!w.platformId || !w.shown) return;
    const LayerRecord* r = shownTarget(w);
    if (!r) {
        // A window that shows nothing is black, once and on every expose.
        if (w.needsPresent || !w.blanked) e.platform->blank(w.platformId);
        w.blanked = true;
        w.needsPresent = false;
        return;
    }
    // After blanking or a present request the picture is copied whole; otherwise only the changed
    // rectangle is copied.
    const bool whole = w.needsPresent || w.blanked;
    w.blanked = false;
    w.needsPresent = false;
    // changedLeft beyond changedRight means nothing changed this frame.
    if (!whole && r->changedLeft > r->changedRight) return;
    copyPicture(index, whole);
}

void paintWindow(int index)
{
    // Nothing is painted once a quit was requested.
    if (engine().core.quitRequested) return;
    record(index).needsPresent = true;
    presentWindow(index);
}

}  // namespace kv
