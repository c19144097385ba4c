/*
 * Keeps the engine's window records in step with the platform's windows: it creates and releases
 * them, turns platform events into record changes, and runs the main window's size modes.
 * pumpMessages reads all platform events through handleEvent, then drains a lock-guarded queue of
 * close, quit and raise messages. Only window 0 has windowed, maximised and full-screen states,
 * kept in the shared screen state. Entering maximised or full screen saves the area sizes, and
 * leaving restores them and recomputes the output through computeOutputSize. Resizes pass through
 * the geometry rules, compared against each record's remembered outer rectangle.
 */
#include "window/windows.h"

#include "core/engine.h"
#include "core/text.h"
#include "image/layerrecord.h"
#include "window/geometry.h"

#include <algorithm>

namespace kv {

namespace {

// A platform id of 0 never matches, so an event for no window gives -1.
int indexOf(platform::WindowId id)
{
    auto& ws = engine().windows.windows;
    for (int i = 0; i < windowCount; ++i)
        if (ws[i].platformId == id && id != 0) return i;
    return -1;
}

WindowRecord& record(int index) { return engine().windows.windows[static_cast<size_t>(index)]; }

geometry::FrameExtents frameOf(const platform::FrameExtents& f) { return {f.left, f.top, f.right, f.bottom}; }

geometry::Rect outerRect(const platform::ScreenRect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

}  // namespace

// The outer rectangle kept here is the reference the next resize compares with in draggedEdges; it
// is refreshed after size handling, moves and mode changes.
void rememberOuter(WindowRecord& w)
{
    platform::WindowInfo info;
    if (w.platformId && engine().platform->windowInfo(w.platformId, info)) w.outer = info.outer;
}

namespace {

// Window 0 neither full screen nor maximised.
bool plainWindowed()
{
    const ScreenState& s = engine().windows.screen;
    return !s.fullScreen && !s.maximised;
}

// The sizes window 0 may be dragged to in plain windowed mode.
void applySizeLimits()
{
    Engine& e = engine();
    const WindowRecord& w = record(0);
    if (!w.platformId) return;
    if (!plainWindowed()) {
        // All-zero limits are set while window 0 is maximised or full screen.
        e.platform->setSizeLimits(w.platformId, 0, 0, 0, 0);
        return;
    }
    platform::WindowInfo info;
    if (!e.platform->windowInfo(w.platformId, info)) return;
    const ScreenState& s = e.windows.screen;
    const geometry::TrackingLimits limits =
        geometry::trackingLimits(w.width, w.height, frameOf(info.frame), s.monitor.width, s.monitor.height);
    const int frameW = info.frame.left + info.frame.right, frameH = info.frame.top + info.frame.bottom;
    // Limits go back to client sizes by taking the frame off again, at least 1. A saturated
    // largest side, from an unknown monitor, becomes 0. Example: a smallest outer width of 176
    // with a frame of 16 gives 160.
    auto client = [](int32_t outer, int frame) { return outer >= INT32_MAX - 1 ? 0 : std::max(1, outer - frame); };
    e.platform->setSizeLimits(w.platformId, client(limits.smallest.width, frameW), client(limits.smallest.height, frameH),
                              client(limits.largest.width, frameW), client(limits.largest.height, frameH));
}

// Lets the system window go; the record stays, marked as not made.
void releaseWindow(int index)
{
    WindowRecord& w = record(index);
    engine().platform->destroyWindow(w.platformId);
    w.platformId = 0;
    // created is set to -1 here and to 1 by createWindow, telling a released window from a live
    // one.
    w.created = -1;
    w.shown = false;
    w.active = false;
    logWindow(index, "closed");
}

void destroyWindow(int index)
{
    // A window that was never made or was already released is skipped, so a second close posts no
    // second quit.
    if (!record(index).platformId) return;
    releaseWindow(index);
    // Only the main window's end ends the run.
    if (index == 0) postMessage({WindowMessage::Kind::Quit, 0, engine().core.exitCode});
}

// The close box of a window, as its close mode says.
void closeBox(int index, bool ask)
{
    Engine& e = engine();
    WindowRecord& w = record(index);
    if (!w.platformId) return;
    // Without asking, the mode is forced to 2, which closes at once. Mode 0 only sets the screen's
    // close request and leaves the window open.
    int mode = ask ? w.closeMode : 2;
    if (mode == 0) {
        e.windows.screen.closeRequest = 1;
        return;
    }
    if (mode == 1) {
        // The cursor is shown and confirmOpen is held true while the yes/no box is up; any answer
        // but yes keeps the window.
        e.platform->showCursor(true);
        e.core.confirmOpen = true;
        platform::Answer a = messageBox(e.windows.windows[0].title, sjis("終了します。よろしいですか？"),
                                        platform::Buttons::YesNo);
        e.core.confirmOpen = false;
        if (a != platform::Answer::Yes) return;
        mode = 2;
    }
    // Closing a secondary window closes only it.
    if (mode == 2 && index == 0) e.core.quitRequested = true;
    // Any mode other than 0 and 1 reaches here and destroys the window. Only mode 2 on window 0
    // also sets quitRequested.
    destroyWindow(index);
}

void onMaximised(int index);

// Fits a resized window: window 0 in plain windowed mode keeps the game's
// aspect ratio and its picture is scaled to the new client size; a
// secondary window returns to its logical size.
void applySizeRules(int index)
{
    Engine& e = engine();
    WindowRecord& w = record(index);
    platform::WindowInfo info;
    if (!w.platformId || !e.platform->windowInfo(w.platformId, info) || info.state == platform::ShowState::Minimised)
        return;
    ScreenState& s = e.windows.screen;
    PresentState& p = e.windows.present;
    w.needsPresent = true;
    if (w.frameCorrection) {
        // The frame changed: the client area keeps its centre.
        w.frameCorrection = false;
        // Half the change in total frame width shifts the window. Example: a frame 8 wider than
        // the saved one gives dx = -4, moving the window 4 pixels left so the client keeps its
        // centre.
        const int dx = ((w.savedFrame.left + w.savedFrame.right) - (info.frame.left + info.frame.right)) / 2;
        const int dy = ((w.savedFrame.top + w.savedFrame.bottom) - (info.frame.top + info.frame.bottom)) / 2;
        e.platform->moveWindow(w.platformId, info.outer.x + dx, info.outer.y + dy);
    } else if (index == 0 && info.state == platform::ShowState::Maximised && !s.maximised && !s.fullScreen) {
        // The new size of a window being maximised may come before the news
        // that it is.
        onMaximised(0);
        return;
    } else if (index == 0 && plainWindowed()) {
        // A drag of an edge or a corner keeps the game's aspect ratio the way
        // the edge moved; then the client snaps to the ratio within the
        // monitor.
        const geometry::Rect now = outerRect(info.outer);
        // The outer rectangle remembered at the last size handling is the old side of the
        // comparison that tells which edges moved.
        const geometry::DraggedEdges edges = geometry::draggedEdges(outerRect(w.outer), now);
        geometry::Rect sized = now;
        // A pure move moves no edge, so only the snap below applies.
        if (edges.left || edges.top || edges.right || edges.bottom)
            sized = geometry::aspectSizing(w.width, w.height, now, edges, frameOf(info.frame));
        const int frameW = info.frame.left + info.frame.right, frameH = info.frame.top + info.frame.bottom;
        const geometry::Size client =
            geometry::aspectClientSize(w.width, w.height, sized.right - sized.left - frameW,
                                       sized.bottom - sized.top - frameH, s.monitor.width, s.monitor.height);
        // setSize is called only when the snapped client differs from the current one.
        if (client.width != info.clientWidth || client.height != info.clientHeight)
            e.platform->setSize(w.platformId, client.width, client.height);
        // A move is needed only when aspectSizing shifted the left or top edge.
        if (sized.left != now.left || sized.top != now.top) e.platform->moveWindow(w.platformId, sized.left, sized.top);
        // A non-positive client side leaves the previous area side in place.
        if (client.width > 0) p.areaWidth = client.width;
        if (client.height > 0) p.areaHeight = client.height;
        computeOutputSize(w.width, w.height, p.areaWidth, p.areaHeight);
        return;
    }
    if (index == 0) {
        // In maximised windowed mode the client area is taken as it is and the picture is
        // refitted; window 0's other states keep their area here.
        if (s.maximised && !s.fullScreen && (info.clientWidth != p.areaWidth || info.clientHeight != p.areaHeight)) {
            p.areaWidth = info.clientWidth;
            p.areaHeight = info.clientHeight;
            computeOutputSize(w.width, w.height, p.areaWidth, p.areaHeight);
        }
        return;
    }
    // A secondary window is set back to its logical size on every resize that changed it.
    if (info.clientWidth != w.width || info.clientHeight != w.height) e.platform->setSize(w.platformId, w.width, w.height);
}

void sizeHandling(int index)
{
    applySizeRules(index);
    // The outer rectangle is read after the rules ran, so it includes any resize or move they
    // made.
    rememberOuter(record(index));
}

// Window 0 became maximised: its picture is fitted into the new client area.
void enterMaximised()
{
    Engine& e = engine();
    ScreenState& s = e.windows.screen;
    PresentState& p = e.windows.present;
    if (s.fullScreen || s.maximised) return;
    // The flag is set before sizeHandling, so applySizeRules takes its maximised branch instead of
    // calling onMaximised again.
    s.maximised = true;
    s.savedAreaWidth = p.areaWidth;
    s.savedAreaHeight = p.areaHeight;
    s.savedOutputWidth = p.outputWidth;
    s.savedOutputHeight = p.outputHeight;
    applySizeLimits();
    sizeHandling(0);
}

// Window 0 came back from maximised: the saved sizes return.
void leaveMaximised()
{
    Engine& e = engine();
    ScreenState& s = e.windows.screen;
    PresentState& p = e.windows.present;
    if (!s.maximised || s.fullScreen) return;
    s.maximised = false;
    s.restoring = false;
    p.areaWidth = s.savedAreaWidth;
    p.areaHeight = s.savedAreaHeight;
    const WindowRecord& w = record(0);
    // The output is recomputed for the saved area, which also remakes or frees the scale buffer;
    // the saved output size is not read back.
    computeOutputSize(w.width, w.height, p.areaWidth, p.areaHeight);
    applySizeLimits();
    rememberOuter(record(0));
    record(0).needsPresent = true;
}

// A window was minimised (by the user or by the program): the request is
// stored for the scripts, and undone when the window may not be minimised.
void onMinimised(int index)
{
    Engine& e = engine();
    WindowRecord& w = record(index);
    // The request stores index + 1, so window 0's request is 1.
    e.windows.screen.minimiseRequest = index + 1;
    if (!w.minimiseAllowed) {
        // A window that may not be minimised is set back to normal, but its request stays stored.
        e.platform->setShowState(w.platformId, platform::ShowState::Normal);
        return;
    }
    w.minimised = true;
    w.active = false;
}

void onMaximised(int index)
{
    Engine& e = engine();
    WindowRecord& w = record(index);
    e.windows.screen.maximiseRequest = index + 1;
    if (!w.maximiseAllowed) {
        e.platform->setShowState(w.platformId, platform::ShowState::Normal);
        return;
    }
    // Only window 0 has a maximised mode; for a secondary window nothing else changes.
    if (index == 0) enterMaximised();
}

void onRestored(int index)
{
    WindowRecord& w = record(index);
    w.minimised = false;
    w.needsPresent = true;
    // Back from minimised, a maximised window stays maximised.
    platform::WindowInfo info;
    // Window 0 leaves maximised mode only when the platform reports it is no longer maximised; a
    // failed info query leaves the mode as it is.
    if (index == 0 && engine().platform->windowInfo(w.platformId, info) && info.state != platform::ShowState::Maximised)
        leaveMaximised();
}

void handleEvent(const platform::Event& ev)
{
    const int index = indexOf(ev.window);
    if (ev.type == platform::EventType::Quit) {
        // An application quit becomes a close of window 0 with param 0, which closeBox treats as a
        // close to be asked through the close mode.
        postMessage({WindowMessage::Kind::Close, 0, 0});
        return;
    }
    if (index < 0) return;
    WindowRecord& w = record(index);
    switch (ev.type) {
    case platform::EventType::Close: postMessage({WindowMessage::Kind::Close, index, 0}); break;
    case platform::EventType::FocusGained:
    case platform::EventType::FocusLost:
        // Focus gained while minimised does not make the window active.
        w.active = ev.type == platform::EventType::FocusGained && !w.minimised;
        w.needsPresent = true;
        break;
    case platform::EventType::Exposed:
    case platform::EventType::Shown: w.needsPresent = true; break;
    case platform::EventType::Moved:
        rememberOuter(w);
        // Moving window 0 may put it on another monitor, which the size limits and full-screen
        // choice read.
        if (index == 0) lookUpMonitor();
        break;
    case platform::EventType::Resized: sizeHandling(index); break;
    case platform::EventType::Minimised: onMinimised(index); break;
    case platform::EventType::Maximised: onMaximised(index); break;
    case platform::EventType::Restored: onRestored(index); break;
    // Every event type not handled above is passed on as input for that window.
    default: handleInputEvent(index, ev); break;
    }
}

}  // namespace

void logWindow(int index, const char* action)
{
    Engine& e = engine();
    const WindowRecord& w = record(index);
    e.diagnostics.log.window(index, action, w.title, w.width, w.height, w.shown);
}

int createWindowRecords()
{
    auto& ws = engine().windows.windows;
    for (int i = 0; i < windowCount; ++i) {
        WindowRecord& w = ws[static_cast<size_t>(i)];
        // Each record is reset to defaults, then given its index. Only window 0 may maximise, and
        // all start visible with a one-space title.
        w = WindowRecord{};
        w.index = i;
        w.maximiseAllowed = i == 0 ? 1 : 0;
        w.visible = 1;
        w.title = " ";
    }
    return 0;
}

bool createWindow(int index)
{
    Engine& e = engine();
    WindowRecord& w = record(index);
    platform::WindowDesc desc;
    desc.title = w.title;
    desc.width = w.width;
    desc.height = w.height;
    // Secondary windows are always framed, never resizable, placed at 0,0 and shown as their
    // record says. Window 0 is always created hidden.
    desc.framed = index == 0 ? w.framed : true;
    desc.resizable = index == 0 && w.resizable;
    desc.visible = index != 0 && w.visible;
    // Window 0 is topmost only when framed in screen-saver mode.
    desc.topmost = index == 0 && w.framed && e.core.screenSaverMode;
    if (index != 0) desc.position = std::pair{0, 0};
    w.platformId = e.platform->createWindow(desc);
    if (!w.platformId) return false;
    w.created = 1;
    w.shown = desc.visible;
    w.needsPresent = true;
    rememberOuter(w);
    // The record's position starts at the outer rectangle the platform reports after creation.
    w.x = w.outer.x;
    w.y = w.outer.y;
    logWindow(index, "created");
    return true;
}

int createMainWindow()
{
    Engine& e = engine();
    // A return of 1 reports that window 0 could not be made. The area starts at the logical size.
    if (!createWindow(0)) return 1;
    const WindowRecord& w = record(0);
    PresentState& p = e.windows.present;
    p.areaWidth = w.width;
    p.areaHeight = w.height;
    // The monitor is looked up before the output size and limits, since both read it.
    lookUpMonitor();
    // With the target equal to the image, Fit, Fill and Stretch give the image size, so no buffer
    // is made. The exception is an output larger than the monitor outside Fill, which becomes half
    // the monitor.
    computeOutputSize(w.width, w.height, w.width, w.height);
    applySizeLimits();
    return 0;
}

void postMessage(WindowMessage message)
{
    Engine& e = engine();
    // The queue is shared under the engine lock.
    std::lock_guard lock(e.lock);
    e.windows.queue.push_back(message);
}

bool pumpMessages()
{
    Engine& e = engine();
    platform::Event ev;
    while (e.platform->pollEvent(ev)) handleEvent(ev);
    // An activation request becomes a raise of window 0.
    if (e.windows.activation.takeRequest()) postMessage({WindowMessage::Kind::Raise, 0, 0});

    for (;;) {
        WindowMessage m;
        {
            // The lock is held only while one message is taken, so handlers can post more
            // messages, which this loop then processes.
            std::lock_guard lock(e.lock);
            if (e.windows.queue.empty()) break;
            m = e.windows.queue.front();
            e.windows.queue.pop_front();
        }
        WindowRecord& w = record(m.window);
        switch (m.kind) {
        case WindowMessage::Kind::Close: closeBox(m.window, m.param == 0); break;
        // Quit records the exit code and stops at once, leaving any later messages queued.
        case WindowMessage::Kind::Quit: e.core.exitCode = m.param; return false;
        case WindowMessage::Kind::Raise:
            if (w.platformId) {
                e.platform->raiseWindow(w.platformId);
                w.shown = true;
                w.minimised = false;
                w.needsPresent = true;
                logWindow(m.window, "raised");
            }
            break;
        }
    }
    return true;
}

void showOnFirstFrame()
{
    Engine& e = engine();
    WindowRecord& w = record(0);
    // Only show mode 1 shows window 0 here, and only while it is not shown yet.
    if (w.showMode == 1 && w.platformId && !w.shown) {
        e.platform->showWindow(w.platformId, true);
        w.shown = true;
        w.active = true;
        w.needsPresent = true;
        logWindow(0, "shown");
    }
}

void destroyWindows()
{
    Engine& e = engine();
    // Full screen is left first; windows are then released from the highest index down.
    // releaseWindow posts no quit, unlike destroyWindow.
    if (e.windows.screen.fullScreen && record(0).platformId) e.platform->setFullScreen(record(0).platformId, false, nullptr);
    for (int i = windowCount - 1; i >= 0; --i)
        if (record(i).platformId) releaseWindow(i);
}

// ---------------------------------------------------------------- screen modes

void lookUpMonitor()
{
    Engine& e = engine();
    ScreenState& s = e.windows.screen;
    const std::vector<platform::Monitor> monitors = e.platform->monitors();
    platform::WindowInfo info;
    const WindowRecord& w = record(0);
    // Without monitors, a window or its info, the first monitor is used if there is one, with
    // adapter 0.
    if (monitors.empty() || !w.platformId || !e.platform->windowInfo(w.platformId, info)) {
        if (!monitors.empty()) s.monitor = monitors.front().bounds;
        s.adapterIndex = 0;
        return;
    }
    // The monitor nearest to the window's centre.
    const int64_t cx = int64_t{info.outer.x} + info.outer.width / 2, cy = int64_t{info.outer.y} + info.outer.height / 2;
    size_t best = 0;
    int64_t bestDistance = INT64_MAX;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const platform::ScreenRect& b = monitors[i].bounds;
        const int64_t dx = std::max<int64_t>({int64_t{b.x} - cx, 0, cx - (int64_t{b.x} + b.width - 1)});
        const int64_t dy = std::max<int64_t>({int64_t{b.y} - cy, 0, cy - (int64_t{b.y} + b.height - 1)});
        const int64_t d = dx * dx + dy * dy;
        // Strict less-than keeps the earliest monitor on ties.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    s.monitor = monitors[best].bounds;
    s.adapterIndex = static_cast<int>(best);
}

bool setFullScreen(bool on)
{
    Engine& e = engine();
    ScreenState& s = e.windows.screen;
    PresentState& p = e.windows.present;
    WindowRecord& w = record(0);
    // Asking for the current state, or having no window, changes nothing and returns false.
    if (s.fullScreen == on || !w.platformId) return false;
    if (on) {
        lookUpMonitor();
        s.savedAreaWidth = p.areaWidth;
        s.savedAreaHeight = p.areaHeight;
        s.savedOutputWidth = p.outputWidth;
        s.savedOutputHeight = p.outputHeight;
        const std::vector<platform::DisplayMode> modes = e.platform->displayModes(s.adapterIndex);
        std::vector<geometry::DisplayMode> choices;
        for (const auto& m : modes) choices.push_back({m.width, m.height, m.bits, m.refresh});
        const platform::DesktopInfo desk = e.platform->desktop();
        const geometry::Size area =
            geometry::chooseFullScreenArea(choices, s.monitor.width, s.monitor.height, w.width, w.height, desk.bits,
                                           e.persistence.options.changeDisplayMode);
        // The chosen area must match a listed mode at desktop depth. When chooseFullScreenArea
        // falls back to the monitor size and no such mode is listed, full screen is refused with a
        // message.
        auto mode = std::find_if(modes.begin(), modes.end(), [&](const platform::DisplayMode& m) {
            return m.width == area.width && m.height == area.height && m.bits == desk.bits;
        });
        if (mode == modes.end()) {
            messageBox("", formatText(sjis("PC環境が %d x %d 解像度でのフルスクリーンに対応していません。"),
                                      formatArgs(area.width, area.height)));
            return false;
        }
        // A desktop-sized area passes no mode to the platform.
        const bool desktopSize = area.width == s.monitor.width && area.height == s.monitor.height;
        if (!e.platform->setFullScreen(w.platformId, true, desktopSize ? nullptr : &*mode)) {
            reportError(105210, 1);
            return false;
        }
        // The state changes only after the platform call succeeded; maximised is cleared because
        // full screen replaces it.
        s.fullScreen = true;
        s.maximised = false;
        p.areaWidth = area.width;
        p.areaHeight = area.height;
        computeOutputSize(w.width, w.height, area.width, area.height);
    } else {
        e.platform->setFullScreen(w.platformId, false, nullptr);
        s.fullScreen = false;
        s.maximised = false;
        p.areaWidth = s.savedAreaWidth;
        p.areaHeight = s.savedAreaHeight;
        computeOutputSize(w.width, w.height, p.areaWidth, p.areaHeight);
        // The monitor is looked up again once the window has left full screen.
        lookUpMonitor();
    }
    applySizeLimits();
    rememberOuter(w);
    w.needsPresent = true;
    logWindow(0, on ? "full screen" : "windowed");
    return true;
}

void setGameSize(int width, int height)
{
    Engine& e = engine();
    WindowRecord& w = record(0);
    PresentState& p = e.windows.present;
    w.width = width;
    w.height = height;
    // Maximised or full screen keeps the area and only refits the picture. Plain windowed mode
    // resizes the client to the game size and renews its limits.
    if (!plainWindowed()) {
        computeOutputSize(width, height, p.areaWidth, p.areaHeight);
    } else {
        p.areaWidth = width;
        p.areaHeight = height;
        computeOutputSize(width, height, width, height);
        if (w.platformId) e.platform->setSize(w.platformId, width, height);
        applySizeLimits();
        rememberOuter(w);
    }
    w.needsPresent = true;
}

void maximiseWindow(int index)
{
    WindowRecord& w = record(index);
    // Full-screen window 0 cannot be maximised.
    if (!w.platformId || (index == 0 && engine().windows.screen.fullScreen)) return;
    engine().platform->setShowState(w.platformId, platform::ShowState::Maximised);
    // onMaximised is called directly as well as from the platform event; enterMaximised returns
    // early when already maximised, so window 0 is not entered twice.
    onMaximised(index);
}

void restoreWindow(int index)
{
    WindowRecord& w = record(index);
    if (!w.platformId) return;
    engine().platform->setShowState(w.platformId, platform::ShowState::Normal);
    onRestored(index);
}

void minimiseWindow(int index, bool hide)
{
    Engine& e = engine();
    WindowRecord& w = record(index);
    if (!w.platformId) return;
    e.platform->setShowState(w.platformId, platform::ShowState::Minimised);
    // Hiding is a separate step after minimising.
    if (hide) e.platform->showWindow(w.platformId, false);
    onMinimised(index);
}

}  // namespace kv
