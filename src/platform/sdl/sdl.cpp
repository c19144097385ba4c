// The SDL2 backend: real windows, the real clock, system message boxes.
#include "platform/platform.h"

#include "platform/presentcopy.h"
#include "platform/sdl/xshape.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace kv::platform {

namespace {

// Bits a pixel as the engine counts them: a 32-bit word with an unused
// byte is 32.
int bitsOf(Uint32 format)
{
    // Both 4-byte formats, ARGB8888 and RGB888 (the latter has an unused byte), give 32; a 2-byte
    // format such as RGB565 gives 16.
    return SDL_BYTESPERPIXEL(format) * 8;
}

ScreenRect rectOf(const SDL_Rect& r)
{
    return {r.x, r.y, r.w, r.h};
}

SDL_Rect sdlRect(const ScreenRect& r)
{
    return {r.x, r.y, r.width, r.height};
}

// Waits on the system clock, which SDL_GetTicks reads.
class SdlWaiter final : public ClockWaiter {
public:
    // The deadline is on the SDL_GetTicks clock, so it can be compared with the current tick.
    void waitUntil(uint32_t deadline) override
    {
        std::unique_lock lock(mutex_);
        // Subtracting as unsigned and then reading the result as signed survives the 32-bit tick
        // wrap. For example, ticks 0xFFFFFFF0 and deadline 0x10 give 32 ms to wait. A deadline
        // already passed gives a value of 0 or less, and then there is no wait at all.
        const auto left = static_cast<int32_t>(deadline - SDL_GetTicks());
        if (left > 0) wakeup_.wait_for(lock, std::chrono::milliseconds(left), [&] { return woken_; });
        // The wake flag is cleared on every return, whether the wait timed out, was woken or never
        // started. A wake() that lands before a wait therefore ends that next wait at once, and is
        // used up by it.
        woken_ = false;
    }

    // May be called from another thread. The flag is set under the mutex so a waiter that is about
    // to check the predicate cannot miss it.
    void wake() override
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
        wakeup_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable wakeup_;
    bool woken_ = false;
};

// The virtual-key code of a key by its position (USB usage), on the US
// layout, with the Japanese keys; 0 for keys the engine does not know.
uint8_t virtualKey(SDL_Scancode code)
{
    // The enum is compared as an int so the range tests below can rely on SDL numbering letters,
    // digits 1 to 9, F1 to F12, F13 to F24 and keypad 1 to 9 in runs. For example, SDL_SCANCODE_C
    // gives 'A' + 2 = 'C', and F3 gives 112 + 2 = 114.
    const int c = code;
    if (c >= SDL_SCANCODE_A && c <= SDL_SCANCODE_Z) return static_cast<uint8_t>('A' + (c - SDL_SCANCODE_A));
    if (c >= SDL_SCANCODE_1 && c <= SDL_SCANCODE_9) return static_cast<uint8_t>('1' + (c - SDL_SCANCODE_1));
    if (c >= SDL_SCANCODE_F1 && c <= SDL_SCANCODE_F12) return static_cast<uint8_t>(112 + (c - SDL_SCANCODE_F1));
    if (c >= SDL_SCANCODE_F13 && c <= SDL_SCANCODE_F24) return static_cast<uint8_t>(124 + (c - SDL_SCANCODE_F13));
    if (c >= SDL_SCANCODE_KP_1 && c <= SDL_SCANCODE_KP_9) return static_cast<uint8_t>(97 + (c - SDL_SCANCODE_KP_1));
    // Keys outside those runs are mapped one by one. This includes 0 and keypad 0, which SDL
    // numbers after 9 rather than before 1.
    switch (code) {
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: return 13;
    case SDL_SCANCODE_ESCAPE: return 27;
    case SDL_SCANCODE_BACKSPACE: return 8;
    case SDL_SCANCODE_TAB: return 9;
    case SDL_SCANCODE_SPACE: return 32;
    case SDL_SCANCODE_MINUS: return 189;
    case SDL_SCANCODE_EQUALS: return 187;
    case SDL_SCANCODE_LEFTBRACKET: return 219;
    case SDL_SCANCODE_RIGHTBRACKET: return 221;
    // Three different scancodes share one code, so a key sitting at this position gives the same
    // value on whichever keyboard reports it.
    case SDL_SCANCODE_BACKSLASH: case SDL_SCANCODE_NONUSHASH: case SDL_SCANCODE_INTERNATIONAL3: return 220;  // ¥
    case SDL_SCANCODE_SEMICOLON: return 186;
    case SDL_SCANCODE_APOSTROPHE: return 222;
    case SDL_SCANCODE_GRAVE: return 192;
    case SDL_SCANCODE_COMMA: return 188;
    case SDL_SCANCODE_PERIOD: return 190;
    case SDL_SCANCODE_SLASH: return 191;
    case SDL_SCANCODE_CAPSLOCK: return 20;
    case SDL_SCANCODE_PRINTSCREEN: return 44;
    case SDL_SCANCODE_SCROLLLOCK: return 145;
    case SDL_SCANCODE_PAUSE: return 19;
    case SDL_SCANCODE_INSERT: return 45;
    case SDL_SCANCODE_HOME: return 36;
    case SDL_SCANCODE_PAGEUP: return 33;
    case SDL_SCANCODE_DELETE: return 46;
    case SDL_SCANCODE_END: return 35;
    case SDL_SCANCODE_PAGEDOWN: return 34;
    case SDL_SCANCODE_RIGHT: return 39;
    case SDL_SCANCODE_LEFT: return 37;
    case SDL_SCANCODE_DOWN: return 40;
    case SDL_SCANCODE_UP: return 38;
    case SDL_SCANCODE_NUMLOCKCLEAR: return 144;
    case SDL_SCANCODE_KP_DIVIDE: return 111;
    case SDL_SCANCODE_KP_MULTIPLY: return 106;
    case SDL_SCANCODE_KP_MINUS: return 109;
    case SDL_SCANCODE_KP_PLUS: return 107;
    case SDL_SCANCODE_KP_0: return 96;
    case SDL_SCANCODE_KP_PERIOD: return 110;
    case SDL_SCANCODE_NONUSBACKSLASH: case SDL_SCANCODE_INTERNATIONAL1: return 226;  // ろ
    case SDL_SCANCODE_INTERNATIONAL4: return 28;  // 変換
    case SDL_SCANCODE_INTERNATIONAL5: return 29;  // 無変換
    case SDL_SCANCODE_APPLICATION: return 93;
    case SDL_SCANCODE_LSHIFT: return 160;
    case SDL_SCANCODE_RSHIFT: return 161;
    case SDL_SCANCODE_LCTRL: return 162;
    case SDL_SCANCODE_RCTRL: return 163;
    case SDL_SCANCODE_LALT: return 164;
    case SDL_SCANCODE_RALT: return 165;
    case SDL_SCANCODE_LGUI: return 91;
    case SDL_SCANCODE_RGUI: return 92;
    // Any scancode not listed returns 0, and translateInput then drops the key event altogether.
    default: return 0;
    }
}

// An axis of -32768..32767 as the engine's 0..65535 with the centre 0x7FFF.
uint32_t padAxis(Sint16 value)
{
    // The sum is formed in int before clamping. For example, -32768 gives -1, which clamps to 0; 0
    // gives 32767 (0x7FFF); and 32767 gives 65534, so 65535 itself is never reached.
    return static_cast<uint32_t>(std::clamp(value + 32767, 0, 65535));
}

// A pad in a slot: a game controller SDL knows the layout of, else a plain
// joystick.
struct Pad {
    // padAdded sets the controller or, only when that fails or does not apply, the joystick; never
    // both.
    SDL_GameController* controller = nullptr;
    SDL_Joystick* joystick = nullptr;
    // -1 marks a free slot; padAdded looks for that value, and closePad restores it.
    SDL_JoystickID instance = -1;
};

// Fingers on a window, from the first touch to the last lift.
struct Touch {
    struct Finger {
        // Coordinates as SDL reports them, 0 to 1 across the window; they become pixels only when
        // multiplied by the window size.
        float startX, startY, x, y;
    };
    // Keyed by SDL's finger id, so each finger keeps its own start point. The gesture ends when
    // this map is empty again.
    std::map<SDL_FingerID, Finger> down;
    // The largest number of fingers that were down at once during the gesture, reported as its
    // finger count.
    int most = 0;
    // The SDL event timestamp of the first finger down; the duration is measured from it.
    Uint32 start = 0;
    float travel = 0;  // in the window's pixels
    // The window under the first finger. Without one, no gesture is reported.
    SDL_Window* window = nullptr;
};

// Each SDL window is held in windows_ under its SDL window id. Every per-window call resolves the
// id through find and does nothing for an unknown one. init must succeed before any other call,
// which createSdlPlatform ensures.
class SdlPlatform final : public Platform {
public:
    // Audio, pads and windows are released before SDL_Quit, because each of those calls needs SDL
    // still running.
    ~SdlPlatform() override
    {
        closeAudio();
        for (Pad& p : pads_) closePad(p);
        for (auto& [id, w] : windows_) SDL_DestroyWindow(w);
        SDL_Quit();
    }

    bool init(std::string* error)
    {
        // Hints only take effect when set before SDL_Init below, which is why they all come first.
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        // The engine's own handlers end a run on SIGINT and SIGTERM, even
        // while a script never lets the event loop run.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // Pads are read whichever window has the focus, as the engine's
        // key table expects.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        // Without a GPU an accelerated window framebuffer goes through a
        // software OpenGL stack that keeps some 90 MiB resident; the plain
        // framebuffer costs a copy of the window. KV_FRAMEBUFFER_ACCELERATION=1
        // lets SDL choose again.
        const char* acceleration = std::getenv("KV_FRAMEBUFFER_ACCELERATION");
        // Only the exact value "1" asks for acceleration; any other value, or none, sets the hint
        // to "0".
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, acceleration && std::strcmp(acceleration, "1") == 0 ? "1" : "0");
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0) {
            // The SDL error text is copied into the caller's string, which may be null.
            if (error) *error = SDL_GetError();
            return false;
        }
        return true;
    }

    const char* name() const override { return "sdl"; }

    // Milliseconds since SDL_Init in 32 bits, so the value wraps; SdlWaiter's signed difference
    // copes with this.
    uint32_t timeMs() override { return SDL_GetTicks(); }
    void sleepMs(uint32_t ms) override { SDL_Delay(ms); }

    // Reads display 0 only. If SDL cannot report it, the DesktopInfo defaults are returned
    // unchanged.
    DesktopInfo desktop() override
    {
        DesktopInfo info;
        SDL_DisplayMode mode;
        if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
            info.width = mode.w;
            info.height = mode.h;
            info.bits = bitsOf(mode.format);
            info.refresh = mode.refresh_rate;
        }
        return info;
    }

    std::vector<Monitor> monitors() override
    {
        std::vector<Monitor> list;
        for (int i = 0, count = SDL_GetNumVideoDisplays(); i < count; ++i) {
            SDL_Rect bounds{}, usable{};
            // A display whose bounds cannot be read is skipped rather than listed with zeros.
            if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
            // When the usable area is unknown, the full bounds stand in for it.
            if (SDL_GetDisplayUsableBounds(i, &usable) != 0) usable = bounds;
            const char* name = SDL_GetDisplayName(i);
            list.push_back({rectOf(bounds), rectOf(usable), name ? name : ""});
        }
        // The interface promises one: a system that names none gets the desktop.
        if (list.empty()) {
            DesktopInfo d = desktop();
            list.push_back({{0, 0, d.width, d.height}, {0, 0, d.width, d.height}, ""});
        }
        return list;
    }

    std::vector<DisplayMode> displayModes(int monitor) override
    {
        std::vector<DisplayMode> modes;
        // For an invalid monitor SDL returns a negative count, the loop does not run, and the list
        // comes back empty.
        for (int i = 0, count = SDL_GetNumDisplayModes(monitor); i < count; ++i) {
            SDL_DisplayMode m;
            if (SDL_GetDisplayMode(monitor, i, &m) == 0) modes.push_back({m.w, m.h, bitsOf(m.format), m.refresh_rate});
        }
        return modes;
    }

    WindowId createWindow(const WindowDesc& desc) override
    {
        // The flags are built from the description one by one; SDL is asked to centre the window,
        // and the requested position is applied afterwards.
        Uint32 flags = desc.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
        if (!desc.framed) flags |= SDL_WINDOW_BORDERLESS;
        if (desc.resizable) flags |= SDL_WINDOW_RESIZABLE;
        if (desc.topmost) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
        // SDL places the client area; the frame is known once the window
        // exists, and moveWindow then puts the outer corner where asked.
        SDL_Window* w = SDL_CreateWindow(sjisToUtf8(desc.title).c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                         desc.width, desc.height, flags);
        // 0 is the failure value callers get; no entry is made in windows_.
        if (!w) return 0;
        // SDL's own window id is used as the WindowId, so the windowID carried by every SDL event
        // can be looked up directly with find.
        WindowId id = static_cast<WindowId>(SDL_GetWindowID(w));
        windows_[id] = w;
        // This comes after the window is registered, because moveWindow finds the window through
        // windows_.
        if (desc.position) moveWindow(id, desc.position->first, desc.position->second);
        return id;
    }

    void destroyWindow(WindowId id) override
    {
        // The SDL window is destroyed first and then every map entry for the id. This means no
        // saved full-screen rectangle or drag test outlives it, and a reused id starts clean.
        if (auto* w = find(id)) {
            SDL_DestroyWindow(w);
            windows_.erase(id);
            windowed_.erase(id);
            dragTests_.erase(id);
        }
    }

    void setTitle(WindowId id, std::string_view title) override
    {
        // SDL takes UTF-8 titles, so the text passes through sjisToUtf8 first.
        if (auto* w = find(id)) SDL_SetWindowTitle(w, sjisToUtf8(title).c_str());
    }

    void setSize(WindowId id, int width, int height) override
    {
        if (auto* w = find(id)) SDL_SetWindowSize(w, width, height);
    }

    void moveWindow(WindowId id, int x, int y) override
    {
        if (auto* w = find(id)) {
            // The request is for the outer corner, while SDL positions the client area, so the
            // frame is added. For example, a frame of left 4 and top 30 with a request of (100,
            // 100) puts the client at (104, 130). A window not yet mapped has a zero frame and
            // lands at the client position.
            FrameExtents f = frameOf(w);
            SDL_SetWindowPosition(w, x + f.left, y + f.top);
        }
    }

    void showWindow(WindowId id, bool shown) override
    {
        // The ternary only selects which of the two void calls runs.
        if (auto* w = find(id)) shown ? SDL_ShowWindow(w) : SDL_HideWindow(w);
    }

    void raiseWindow(WindowId id) override
    {
        if (auto* w = find(id)) {
            // A minimised window is restored first, since showing and raising alone may leave it
            // iconified.
            if (SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(w);
            SDL_ShowWindow(w);
            SDL_RaiseWindow(w);
        }
    }

    bool windowInfo(WindowId id, WindowInfo& info) override
    {
        SDL_Window* w = find(id);
        // An unknown id returns false and leaves info untouched.
        if (!w) return false;
        Uint32 flags = SDL_GetWindowFlags(w);
        int x = 0, y = 0;
        SDL_GetWindowPosition(w, &x, &y);
        SDL_GetWindowSize(w, &info.clientWidth, &info.clientHeight);
        info.frame = frameOf(w);
        // The outer rectangle is the client rectangle grown by the frame on each side, the reverse
        // of what moveWindow applies.
        info.outer = {x - info.frame.left, y - info.frame.top, info.clientWidth + info.frame.left + info.frame.right,
                      info.clientHeight + info.frame.top + info.frame.bottom};
        info.state = (flags & SDL_WINDOW_MINIMIZED)   ? ShowState::Minimised
                     : (flags & SDL_WINDOW_MAXIMIZED) ? ShowState::Maximised
                                                      : ShowState::Normal;
        // Both flags are checked, so a window must be shown and also not hidden to count as
        // visible.
        info.visible = (flags & SDL_WINDOW_SHOWN) && !(flags & SDL_WINDOW_HIDDEN);
        info.focused = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
        info.fullScreen = (flags & SDL_WINDOW_FULLSCREEN) != 0;
        return true;
    }

    void setShowState(WindowId id, ShowState state) override
    {
        SDL_Window* w = find(id);
        if (!w) return;
        // Normal is reached through SDL_RestoreWindow, which undoes both minimising and
        // maximising.
        switch (state) {
        case ShowState::Normal: SDL_RestoreWindow(w); break;
        case ShowState::Minimised: SDL_MinimizeWindow(w); break;
        case ShowState::Maximised: SDL_MaximizeWindow(w); break;
        }
    }

    void setResizable(WindowId id, bool resizable) override
    {
        if (auto* w = find(id)) SDL_SetWindowResizable(w, resizable ? SDL_TRUE : SDL_FALSE);
    }

    void setFramed(WindowId id, bool framed) override
    {
        if (auto* w = find(id)) SDL_SetWindowBordered(w, framed ? SDL_TRUE : SDL_FALSE);
    }

    void setTopmost(WindowId id, bool topmost) override
    {
#if SDL_VERSION_ATLEAST(2, 0, 16)
        // Before SDL 2.0.16 there is no call for this, so the request is ignored.
        if (auto* w = find(id)) SDL_SetWindowAlwaysOnTop(w, topmost ? SDL_TRUE : SDL_FALSE);
#else
        (void)id, (void)topmost;
#endif
    }

    void setSizeLimits(WindowId id, int minWidth, int minHeight, int maxWidth, int maxHeight) override
    {
        SDL_Window* w = find(id);
        if (!w) return;
        // SDL takes no 0 for "open": the smallest size is 1 and an open
        // largest one is wider than any screen.
        constexpr int open = 16384;
        // For example, (0, 0, 0, 0) becomes a minimum of 1x1 and a maximum of 16384x16384.
        SDL_SetWindowMinimumSize(w, std::max(minWidth, 1), std::max(minHeight, 1));
        SDL_SetWindowMaximumSize(w, maxWidth > 0 ? maxWidth : open, maxHeight > 0 ? maxHeight : open);
    }

    bool setFullScreen(WindowId id, bool on, const DisplayMode* mode) override
    {
        // Returns false for an unknown window, a refused switch or, when a mode is given, a mode
        // the monitor does not list.
        SDL_Window* w = find(id);
        if (!w) return false;
        if (!on) {
            // If SDL refuses to leave full screen, the saved rectangle is kept for a later
            // attempt.
            if (SDL_SetWindowFullscreen(w, 0) != 0) return false;
            // Not every video driver gives the window its size back; the
            // client rectangle from before is set again.
            auto saved = windowed_.find(id);
            if (saved != windowed_.end()) {
                const ScreenRect& r = saved->second;
                SDL_SetWindowSize(w, r.width, r.height);
                SDL_SetWindowPosition(w, r.x, r.y);
                // The entry is dropped so the next full-screen switch records a fresh windowed
                // rectangle.
                windowed_.erase(saved);
            }
            return true;
        }
        ScreenRect client;
        // The client rectangle is read before switching, while it still describes the windowed
        // state.
        SDL_GetWindowPosition(w, &client.x, &client.y);
        SDL_GetWindowSize(w, &client.width, &client.height);
        bool done = false;
        if (!mode) {
            // With no mode given, full screen takes the desktop's current resolution.
            done = SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
        } else {
            // Only a mode the monitor lists is asked for.
            int monitor = std::max(SDL_GetWindowDisplayIndex(w), 0);
            // When the window's display index is unknown (negative), display 0 is searched. The
            // loop stops at the first listed mode equal to the request, whether or not switching
            // to it succeeds.
            for (int i = 0, count = SDL_GetNumDisplayModes(monitor); i < count && !done; ++i) {
                SDL_DisplayMode m;
                if (SDL_GetDisplayMode(monitor, i, &m) != 0) continue;
                if (DisplayMode{m.w, m.h, bitsOf(m.format), m.refresh_rate} != *mode) continue;
                done = SDL_SetWindowDisplayMode(w, &m) == 0 && SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN) == 0;
                break;
            }
        }
        // Switching between full-screen modes keeps the first windowed rectangle.
        if (done) windowed_.emplace(id, client);
        // emplace leaves an existing entry in place, so moving from one full-screen mode to
        // another still restores the first windowed rectangle.
        return done;
    }

    void flash(WindowId id) override
    {
#if SDL_VERSION_ATLEAST(2, 0, 16)
        // Before SDL 2.0.16 the request is ignored.
        if (auto* w = find(id)) SDL_FlashWindow(w, SDL_FLASH_BRIEFLY);
#else
        (void)id;
#endif
    }

    bool setShape(WindowId id, const std::vector<ScreenRect>& rects) override
    {
        SDL_Window* w = find(id);
        // An unknown window gives false without calling setX11Shape.
        return w && setX11Shape(w, rects);
    }

    void allowScreenSaver(bool allowed) override { allowed ? SDL_EnableScreenSaver() : SDL_DisableScreenSaver(); }

    void present(WindowId id, const PresentRequest& request) override
    {
        SDL_Window* w = find(id);
        // SDL_GetWindowSurface gives a surface sized to the current client area, so each present
        // clips against the window as it is now.
        SDL_Surface* target = w ? SDL_GetWindowSurface(w) : nullptr;
        if (!target) return;
        // If the request is empty or falls wholly outside the area, clipPresent returns an
        // all-zero dest, and nothing is copied.
        PresentCopy copy = clipPresent(request, target->w, target->h);
        std::vector<SDL_Rect> changed;
        if (copy.dest.width > 0) {
            copyInto(target, request, copy);
            changed.push_back(sdlRect(copy.dest));
        }
        // With nothing copied, bandsAround returns the whole client area, so the window goes
        // entirely black.
        if (request.blackOutside) {
            for (const ScreenRect& band : bandsAround(copy.dest, target->w, target->h)) {
                SDL_Rect r = sdlRect(band);
                SDL_FillRect(target, &r, SDL_MapRGB(target->format, 0, 0, 0));
                changed.push_back(r);
            }
        }
        // Only the rectangles written above are pushed to the screen; when nothing was written,
        // there is no update.
        if (!changed.empty()) SDL_UpdateWindowSurfaceRects(w, changed.data(), static_cast<int>(changed.size()));
    }

    void blank(WindowId id) override
    {
        SDL_Window* w = find(id);
        SDL_Surface* target = w ? SDL_GetWindowSurface(w) : nullptr;
        if (!target) return;
        // A null rectangle fills the whole surface.
        SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
        SDL_UpdateWindowSurface(w);
    }

    bool pollEvent(Event& event) override
    {
        SDL_Event e;
        // SDL events that do not translate are skipped, and the loop continues to the next.
        // `event` may have been overwritten by a skipped one, so it is only meaningful when this
        // returns true.
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT) {
                event = {EventType::Quit, 0};
                return true;
            }
            // Window events go to translate; everything else, including pad and touch bookkeeping,
            // goes to translateInput.
            if (e.type == SDL_WINDOWEVENT ? translate(e.window, event) : translateInput(e, event)) return true;
        }
        return false;
    }

    // SDL's game-controller subsystem also starts its joystick subsystem. Pads are only added
    // through device events that pollEvent handles.
    bool openPads() override
    {
        // The pads present now arrive as device events at the next poll.
        return SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    }

    bool readPad(int slot, PadState& state) override
    {
        // Slots outside 0 to maxPads - 1 read as absent.
        if (slot < 0 || slot >= maxPads) return false;
        const Pad& p = pads_[static_cast<size_t>(slot)];
        // The state is cleared first, so any false return leaves it all zero.
        state = PadState{};
        if (p.controller) {
            // A pad that has been unplugged but not yet removed by its device event reads as
            // absent.
            if (!SDL_GameControllerGetAttached(p.controller)) return false;
            state.x = padAxis(SDL_GameControllerGetAxis(p.controller, SDL_CONTROLLER_AXIS_LEFTX));
            state.y = padAxis(SDL_GameControllerGetAxis(p.controller, SDL_CONTROLLER_AXIS_LEFTY));
            // A button's place in this list is its bit. For example, A is bit 0, START is bit 7
            // and GUIDE is bit 10.
            static constexpr SDL_GameControllerButton order[] = {
                SDL_CONTROLLER_BUTTON_A,         SDL_CONTROLLER_BUTTON_B,          SDL_CONTROLLER_BUTTON_X,
                SDL_CONTROLLER_BUTTON_Y,         SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
                SDL_CONTROLLER_BUTTON_BACK,      SDL_CONTROLLER_BUTTON_START,      SDL_CONTROLLER_BUTTON_LEFTSTICK,
                SDL_CONTROLLER_BUTTON_RIGHTSTICK, SDL_CONTROLLER_BUTTON_GUIDE};
            for (size_t i = 0; i < std::size(order); ++i)
                if (SDL_GameControllerGetButton(p.controller, order[i])) state.buttons |= 1u << i;
            return true;
        }
        if (!p.joystick || !SDL_JoystickGetAttached(p.joystick)) return false;
        // Plain joysticks take their first two axes as x and y; a missing axis reads as 0, which
        // padAxis turns into the centre.
        state.x = padAxis(SDL_JoystickNumAxes(p.joystick) > 0 ? SDL_JoystickGetAxis(p.joystick, 0) : 0);
        state.y = padAxis(SDL_JoystickNumAxes(p.joystick) > 1 ? SDL_JoystickGetAxis(p.joystick, 1) : 0);
        // At most 32 buttons are read, because each needs its own bit in the 32-bit mask.
        for (int i = 0, n = std::min(SDL_JoystickNumButtons(p.joystick), 32); i < n; ++i)
            if (SDL_JoystickGetButton(p.joystick, i)) state.buttons |= 1u << i;
        return true;
    }

    void setDragTest(WindowId id, DragTest test) override
    {
        SDL_Window* w = find(id);
        if (!w) return;
        if (!test) {
            // A null test removes SDL's hook before the stored function is erased, so SDL never
            // holds a pointer into a freed map node.
            SDL_SetWindowHitTest(w, nullptr, nullptr);
            dragTests_.erase(id);
            return;
        }
        // The map keeps the test at one address for as long as the window has it.
        DragTest& kept = dragTests_[id] = std::move(test);
        // SDL receives the address of the map's copy. Assigning a new test to the same key keeps
        // that address, and destroyWindow drops the entry together with the window.
        SDL_SetWindowHitTest(w, &SdlPlatform::hitTest, &kept);
    }

    // A virtual pad for the tests; its device index.
    int attachVirtualPad()
    {
        // Two axes, 32 buttons and no hats, matching the axes and buttons that moveVirtualPad
        // sets. The device reaches a slot only when pollEvent handles its added event.
        return SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 32, 0);
    }

    bool moveVirtualPad(int slot, int x, int y, uint32_t buttons)
    {
        if (slot < 0 || slot >= maxPads) return false;
        const Pad& p = pads_[static_cast<size_t>(slot)];
        // A pad opened as a game controller is driven through its underlying joystick.
        SDL_Joystick* j = p.controller ? SDL_GameControllerGetJoystick(p.controller) : p.joystick;
        if (!j) return false;
        // x and y are cut to 16 bits as SDL axes require; values outside -32768 to 32767 do not
        // survive this.
        bool ok = SDL_JoystickSetVirtualAxis(j, 0, static_cast<Sint16>(x)) == 0 &&
                  SDL_JoystickSetVirtualAxis(j, 1, static_cast<Sint16>(y)) == 0;
        // Bit i of buttons drives button i. Once any call fails, ok stays false and the calls that
        // remain are skipped.
        for (int i = 0; i < 32; ++i) ok = ok && SDL_JoystickSetVirtualButton(j, i, (buttons >> i) & 1) == 0;
        return ok;
    }

    // What the window surface shows, for the tests.
    bool readBack(WindowId id, std::vector<uint32_t>& pixels, int& width, int& height)
    {
        SDL_Window* w = find(id);
        SDL_Surface* target = w ? SDL_GetWindowSurface(w) : nullptr;
        if (!target) return false;
        width = target->w;
        height = target->h;
        // One 32-bit word per pixel, with rows packed at width * 4 bytes regardless of the
        // surface's own pitch.
        pixels.resize(static_cast<size_t>(width) * height);
        // The surface is converted from whatever format it has into ARGB8888 words.
        return SDL_ConvertPixels(width, height, target->format->format, target->pixels, target->pitch,
                                 SDL_PIXELFORMAT_ARGB8888, pixels.data(), width * 4) == 0;
    }

    Answer messageBox(std::string_view caption, std::string_view text, Buttons buttons) override
    {
        std::vector<Choice> choices;
        switch (buttons) {
        case Buttons::Ok: choices = {{Answer::Ok, "OK"}}; break;
        case Buttons::OkCancel: choices = {{Answer::Ok, "OK"}, {Answer::Cancel, "キャンセル"}}; break;
        case Buttons::YesNo: choices = {{Answer::Yes, "はい"}, {Answer::No, "いいえ"}}; break;
        case Buttons::YesNoCancel:
            choices = {{Answer::Yes, "はい"}, {Answer::No, "いいえ"}, {Answer::Cancel, "キャンセル"}};
            break;
        }
        // The first choice answers when no box can be shown: OK for Ok and OkCancel, Yes for the
        // others.
        return ask(SDL_MESSAGEBOX_INFORMATION, caption, text, choices, choices.front().answer);
    }

    Answer errorDialog(std::string_view caption, std::string_view text, EditButton edit) override
    {
        // SDL's boxes cannot grey a button out: a disabled Edit is left out.
        std::vector<Choice> choices;
        // With Edit left out, Exit is the only button, and ask makes it both the Return and the
        // Escape choice.
        if (edit == EditButton::Enabled) choices.push_back({Answer::Edit, "編集(E)"});
        choices.push_back({Answer::Exit, "終了(X)"});
        // Exit answers when no box can be shown.
        return ask(SDL_MESSAGEBOX_ERROR, caption, text, choices, Answer::Exit);
    }

    void showCursor(bool shown) override { SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE); }

    // Reads desktop coordinates, not coordinates within a window.
    void cursorPosition(int& x, int& y) override { SDL_GetGlobalMouseState(&x, &y); }

    AudioOpen openAudio(AudioCallback callback, AudioDevice& device) override
    {
        // Any device already open is closed first, so at most one device and one callback are
        // live.
        closeAudio();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return AudioOpen::NoDevice;
        audio_ = std::move(callback);
        SDL_AudioSpec want{}, have{};
        want.freq = 44100;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = 1024;
        // The lambda captures nothing, so it converts to SDL's C callback, and the platform
        // reaches it through userdata.
        want.callback = [](void* self, Uint8* stream, int bytes) {
            auto* frames = reinterpret_cast<int16_t*>(stream);
            // bytes / 2 is the count of 16-bit samples, interleaved left and right. For example,
            // 1024 stereo frames are 4096 bytes and give a span of 2048.
            static_cast<SdlPlatform*>(self)->audio_(std::span<int16_t>(frames, static_cast<size_t>(bytes) / 2));
        };
        want.userdata = this;
        // The device's own rate and period are taken as long as a period
        // stays within 1024 frames; the format is always 16-bit stereo.
        audioDevice_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (audioDevice_ == 0) {
            const char* why = SDL_GetError();
            // An error text containing the checked fragment counts as out of memory. No listed
            // devices together with no running driver counts as no device, and every other failure
            // is Busy.
            AudioOpen result = why && std::strstr(why, "emory") ? AudioOpen::NoMemory
                               : SDL_GetNumAudioDevices(0) == 0 && SDL_GetCurrentAudioDriver() == nullptr
                                   ? AudioOpen::NoDevice
                                   : AudioOpen::Busy;
            // The subsystem and callback are released on failure, leaving the same state as
            // closeAudio.
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            audio_ = nullptr;
            return result;
        }
        // The caller learns the rate and period the device actually uses, which can differ from
        // 44100 and 1024.
        device = AudioDevice{static_cast<uint32_t>(have.freq), have.samples};
        // Unpausing is the last step, so the callback never runs before audio_ and the device are
        // set.
        SDL_PauseAudioDevice(audioDevice_, 0);
        return AudioOpen::Ok;
    }

    void closeAudio() override
    {
        // A device id of 0 means nothing is open, so repeated calls and the destructor's call are
        // harmless.
        if (audioDevice_ == 0) return;
        // The device is closed before audio_ is cleared, so no callback can run against an emptied
        // function.
        SDL_CloseAudioDevice(audioDevice_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audioDevice_ = 0;
        audio_ = nullptr;
    }

    // Each waiter has its own flag, so wake() on one never ends a wait on another.
    std::unique_ptr<ClockWaiter> createWaiter() override { return std::make_unique<SdlWaiter>(); }

private:
    // Called on SDL's audio thread while a device is open.
    AudioCallback audio_;
    // 0 while no device is open.
    SDL_AudioDeviceID audioDevice_ = 0;

    struct Choice {
        // Its integer value is also the SDL button id, so the pressed id converts straight back
        // into an Answer.
        Answer answer;
        // Shown as given: unlike the caption and text, labels do not pass through sjisToUtf8.
        const char* label;
    };

    // A modal box; the first choice is the default. Without a way to show it
    // (no window manager) it is said on the terminal and `unseen` answers.
    Answer ask(Uint32 kind, std::string_view caption, std::string_view text, const std::vector<Choice>& choices,
               Answer unseen)
    {
        std::vector<SDL_MessageBoxButtonData> data;
        for (size_t i = 0; i < choices.size(); ++i) {
            // Return picks the first choice.
            Uint32 flags = i == 0 ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0;
            // Escape picks Cancel or Exit, or the only button when there is just one.
            if (choices[i].answer == Answer::Cancel || choices[i].answer == Answer::Exit || choices.size() == 1)
                flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
            data.push_back({flags, static_cast<int>(choices[i].answer), choices[i].label});
        }
        std::string c = sjisToUtf8(caption), t = sjisToUtf8(text);
        SDL_MessageBoxData box{kind, nullptr, c.c_str(), t.c_str(), static_cast<int>(data.size()), data.data(), nullptr};
        int pressed = -1;
        // A failed call, or a box closed without a button (pressed stays below 0), falls back to
        // the terminal.
        if (SDL_ShowMessageBox(&box, &pressed) != 0 || pressed < 0) {
            std::fprintf(stderr, "[message box] %s: %s\n", c.c_str(), t.c_str());
            return unseen;
        }
        return static_cast<Answer>(pressed);
    }

    // The frame around the client area; none in full screen, and none
    // where the system does not say (a window not yet mapped).
    static FrameExtents frameOf(SDL_Window* w)
    {
        FrameExtents f;
        // Full-screen windows report no frame, so outer and client coincide.
        if (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN) return f;
        // If the system gives no border sizes, any partial values SDL left are discarded in favour
        // of an all-zero frame.
        if (SDL_GetWindowBordersSize(w, &f.top, &f.left, &f.bottom, &f.right) != 0) return {};
        return f;
    }

    // B, G, R, A bytes in memory are ARGB8888 as a little-endian word; a
    // surface of that layout (with or without alpha) takes whole rows.
    static void copyInto(SDL_Surface* target, const PresentRequest& request, const PresentCopy& copy)
    {
        Uint32 format = target->format->format;
        // The copy begins at the clipped source corner. For example, with sourceY 2, pitchPixels
        // 640 and sourceX 10, that is word 1290.
        const uint32_t* from = request.pixels + static_cast<size_t>(copy.sourceY) * request.pitchPixels + copy.sourceX;
        // In these two layouts each source row matches the target bytes, so rows are copied
        // directly under a lock of the surface.
        if (format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_RGB888) {
            SDL_LockSurface(target);
            auto* to = static_cast<uint8_t*>(target->pixels) + static_cast<size_t>(copy.dest.y) * target->pitch +
                       static_cast<size_t>(copy.dest.x) * 4;
            // Each side steps by its own pitch: bytes for the target and words for the source.
            for (int y = 0; y < copy.dest.height; ++y, to += target->pitch, from += request.pitchPixels)
                std::memcpy(to, from, static_cast<size_t>(copy.dest.width) * 4);
            SDL_UnlockSurface(target);
            return;
        }
        // Other formats wrap the source rows in a surface without copying them and let SDL convert
        // during the blit.
        SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(from), copy.dest.width,
                                                                 copy.dest.height, 32, request.pitchPixels * 4,
                                                                 SDL_PIXELFORMAT_ARGB8888);
        if (!source) return;
        // With blending off, the alpha byte is copied or dropped instead of mixing the picture
        // with what the window showed before.
        SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
        SDL_Rect to = sdlRect(copy.dest);
        SDL_BlitSurface(source, nullptr, target, &to);
        SDL_FreeSurface(source);
    }

    static SDL_HitTestResult hitTest(SDL_Window*, const SDL_Point* at, void* data)
    {
        // data is the address setDragTest took from dragTests_.
        const DragTest& test = *static_cast<const DragTest*>(data);
        return test(at->x, at->y) ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
    }

    static void closePad(Pad& p)
    {
        // Closing a game controller also releases its joystick, so only one of the two is closed.
        if (p.controller) SDL_GameControllerClose(p.controller);
        else if (p.joystick) SDL_JoystickClose(p.joystick);
        // Resets the instance to -1, which frees the slot.
        p = Pad{};
    }

    // A new pad takes the lowest free slot; a pad that leaves frees its own.
    void padAdded(int device)
    {
        // With all slots taken, the new pad is ignored.
        auto free = std::find_if(pads_.begin(), pads_.end(), [](const Pad& p) { return p.instance < 0; });
        if (free == pads_.end()) return;
        const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(device);
        // A device already in a slot is not added a second time.
        for (const Pad& p : pads_)
            if (p.instance == instance) return;
        Pad p;
        if (SDL_IsGameController(device)) p.controller = SDL_GameControllerOpen(device);
        // If the game-controller open fails, the pad is opened as a plain joystick instead.
        if (!p.controller) p.joystick = SDL_JoystickOpen(device);
        // A pad that cannot be opened takes no slot.
        if (!p.controller && !p.joystick) return;
        p.instance = instance;
        *free = p;
    }

    void padRemoved(SDL_JoystickID instance)
    {
        // Only the leaving pad's slot is cleared; the other pads keep their slot numbers.
        for (Pad& p : pads_)
            if (p.instance == instance) closePad(p);
    }

    void touchChanged(const SDL_TouchFingerEvent& f, Event& event, bool& complete)
    {
        // The window size converts SDL's 0 to 1 coordinates to pixels; with no window it stays 0,
        // and travel and position come out as 0.
        SDL_Window* w = SDL_GetWindowFromID(f.windowID);
        int width = 0, height = 0;
        if (w) SDL_GetWindowSize(w, &width, &height);
        if (f.type == SDL_FINGERDOWN) {
            // The first finger of a new gesture resets every field, stamping its time and window.
            if (touch_.down.empty()) touch_ = Touch{{}, 0, f.timestamp, 0, w};
            touch_.down[f.fingerId] = {f.x, f.y, f.x, f.y};
            touch_.most = std::max(touch_.most, static_cast<int>(touch_.down.size()));
            return;
        }
        auto it = touch_.down.find(f.fingerId);
        // Lifts or moves of fingers that never came down here are ignored.
        if (it == touch_.down.end()) return;
        Touch::Finger& finger = it->second;
        finger.x = f.x, finger.y = f.y;
        // Scaled to pixels. For example, a start x of 0.2, a current x of 0.5 and a width of 800
        // give dx = 240.
        const float dx = (finger.x - finger.startX) * static_cast<float>(width);
        const float dy = (finger.y - finger.startY) * static_cast<float>(height);
        // travel keeps the farthest any finger has been from its own start, not the sum of its
        // moves.
        touch_.travel = std::max(touch_.travel, std::sqrt(dx * dx + dy * dy));
        if (f.type != SDL_FINGERUP) return;
        // The gesture's place: the centre of where the fingers came down.
        float cx = 0, cy = 0;
        // Averages the start points of the fingers still down, before this one is removed.
        for (const auto& [id, down] : touch_.down) cx += down.startX, cy += down.startY;
        cx /= static_cast<float>(touch_.down.size()), cy /= static_cast<float>(touch_.down.size());
        touch_.down.erase(it);
        // Nothing is reported until the last finger lifts.
        if (!touch_.down.empty() || !touch_.window) return;
        event = {EventType::Gesture, static_cast<WindowId>(SDL_GetWindowID(touch_.window))};
        event.x = static_cast<int>(cx * static_cast<float>(width));
        event.y = static_cast<int>(cy * static_cast<float>(height));
        event.fingers = touch_.most;
        // The timestamps are unsigned, so the difference holds even if SDL's tick count has
        // wrapped.
        event.durationMs = f.timestamp - touch_.start;
        event.travel = static_cast<int>(touch_.travel);
        complete = true;
    }

    static int engineButton(Uint8 button)
    {
        // The engine's codes are 1, 2 and 4 for left, right and middle; any other button maps to 0
        // and is dropped.
        return button == SDL_BUTTON_LEFT ? 1 : button == SDL_BUTTON_RIGHT ? 2 : button == SDL_BUTTON_MIDDLE ? 4 : 0;
    }

    // Keys, the mouse, drops and touches; pads are kept here and read when
    // asked. True when `event` holds something for the engine.
    bool translateInput(SDL_Event& e, Event& event)
    {
        switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const uint8_t vk = virtualKey(e.key.keysym.scancode);
            if (!vk) return false;
            // Only the scancode is read, so the result depends on key position, not on the active
            // layout.
            event = {e.type == SDL_KEYDOWN ? EventType::KeyDown : EventType::KeyUp, static_cast<WindowId>(e.key.windowID)};
            event.code = vk;
            return true;
        }
        case SDL_MOUSEMOTION:
            event = {EventType::MouseMove, static_cast<WindowId>(e.motion.windowID), e.motion.x, e.motion.y};
            return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            const int button = engineButton(e.button.button);
            if (!button) return false;
            event = {e.type == SDL_MOUSEBUTTONDOWN ? EventType::ButtonDown : EventType::ButtonUp,
                     static_cast<WindowId>(e.button.windowID), e.button.x, e.button.y};
            event.code = button;
            return true;
        }
        case SDL_MOUSEWHEEL: {
            // Flipped wheels are negated so one direction always means the same sign. For example,
            // y = 1 with FLIPPED becomes -1.
            const int notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
            if (notches == 0) return false;
            event = {EventType::Wheel, static_cast<WindowId>(e.wheel.windowID)};
            event.code = notches;
            return true;
        }
        // A new drop starts an empty list for its window.
        case SDL_DROPBEGIN: drop_ = {EventType::Drop, static_cast<WindowId>(e.drop.windowID)}; return false;
        case SDL_DROPFILE:
            if (e.drop.file) {
                drop_.window = static_cast<WindowId>(e.drop.windowID);
                // The name is copied into the event, and SDL's buffer is then freed, as SDL leaves
                // that to the receiver.
                drop_.files.emplace_back(e.drop.file);
                SDL_free(e.drop.file);
            }
            return false;
        case SDL_DROPCOMPLETE:
            // The gathered list is moved out, and drop_ starts empty again for the next drop.
            event = std::move(drop_);
            drop_ = Event{};
            event.type = EventType::Drop;
            // A drop that brought no file names produces no event.
            return !event.files.empty();
        // Pad arrivals and removals only update the slots; the engine reads pads through readPad.
        case SDL_JOYDEVICEADDED: padAdded(e.jdevice.which); return false;
        case SDL_JOYDEVICEREMOVED: padRemoved(e.jdevice.which); return false;
        case SDL_FINGERDOWN:
        case SDL_FINGERUP:
        case SDL_FINGERMOTION: {
            bool complete = false;
            // Only the last finger lifting fills `event`.
            touchChanged(e.tfinger, event, complete);
            return complete;
        }
        default: return false;
        }
    }

    bool translate(const SDL_WindowEvent& e, Event& event)
    {
        // The window id is set before the switch, so the MOVED case can find the window.
        event = {EventType::None, static_cast<WindowId>(e.windowID)};
        switch (e.event) {
        case SDL_WINDOWEVENT_CLOSE: event.type = EventType::Close; break;
        case SDL_WINDOWEVENT_EXPOSED: event.type = EventType::Exposed; break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: event.type = EventType::FocusGained; break;
        case SDL_WINDOWEVENT_FOCUS_LOST: event.type = EventType::FocusLost; break;
        case SDL_WINDOWEVENT_MINIMIZED: event.type = EventType::Minimised; break;
        case SDL_WINDOWEVENT_MAXIMIZED: event.type = EventType::Maximised; break;
        case SDL_WINDOWEVENT_RESTORED: event.type = EventType::Restored; break;
        case SDL_WINDOWEVENT_SHOWN: event.type = EventType::Shown; break;
        case SDL_WINDOWEVENT_HIDDEN: event.type = EventType::Hidden; break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            event.type = EventType::Resized;
            event.width = e.data1;
            event.height = e.data2;
            break;
        case SDL_WINDOWEVENT_MOVED: {
            // SDL says where the client area went; the engine counts the frame.
            event.type = EventType::Moved;
            // Subtracting the frame reverses moveWindow. For example, a client at (104, 130) with
            // a frame of left 4 and top 30 reports (100, 100).
            SDL_Window* w = find(event.window);
            FrameExtents f = w ? frameOf(w) : FrameExtents{};
            event.x = e.data1 - f.left;
            event.y = e.data2 - f.top;
            break;
        }
        // Other window events return false, and pollEvent moves on.
        default: return false;
        }
        return true;
    }

    SDL_Window* find(WindowId id)
    {
        auto it = windows_.find(id);
        // nullptr for an id that was never created or has been destroyed.
        return it == windows_.end() ? nullptr : it->second;
    }

    // The owning table of SDL windows; destroyWindow and the destructor destroy what it holds.
    std::map<WindowId, SDL_Window*> windows_;
    // Set only by a successful setFullScreen and cleared once full screen is left.
    std::map<WindowId, ScreenRect> windowed_;  // client rectangles before full screen
    // std::map nodes do not move, so SDL can keep a pointer to an entry.
    std::map<WindowId, DragTest> dragTests_;
    // A slot index here is the slot number readPad and moveVirtualPad take.
    std::array<Pad, maxPads> pads_;
    // Filled between a drop's begin and its complete event.
    Event drop_;  // the names of a drop under way
    // State of the gesture in progress; only one is tracked at a time, for whichever window it
    // started in.
    Touch touch_;
};

}  // namespace

std::unique_ptr<Platform> createSdlPlatform(std::string* error)
{
    auto p = std::make_unique<SdlPlatform>();
    // A failed init gives null, and the error text is left in *error when that is given.
    if (!p->init(error)) {
        // The destructor would call SDL_Quit, which is harmless after a failed init.
        return nullptr;
    }
    return p;
}

bool sdlWindowPixels(Platform& platform, WindowId id, std::vector<uint32_t>& pixels, int& width, int& height)
{
    // The cast gives null for other backends, so this returns false for them.
    auto* sdl = dynamic_cast<SdlPlatform*>(&platform);
    return sdl && sdl->readBack(id, pixels, width, height);
}

namespace {

bool pushEvent(SDL_Event& e)
{
    // SDL_PushEvent returns 1 only when the event was queued; 0 (filtered) and errors both give
    // false.
    return SDL_PushEvent(&e) == 1;
}

}  // namespace

bool sdlPushKey(Platform& platform, WindowId id, int scancode, bool down)
{
    // The event goes into SDL's own queue and comes back through pollEvent and translateInput like
    // a real key.
    if (!dynamic_cast<SdlPlatform*>(&platform)) return false;
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = static_cast<Uint32>(id);
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    // The key symbol is derived from the scancode for completeness; virtualKey reads only the
    // scancode.
    e.key.keysym.sym = SDL_GetKeyFromScancode(e.key.keysym.scancode);
    return pushEvent(e);
}

bool sdlPushButton(Platform& platform, WindowId id, int button, bool down, int x, int y)
{
    if (!dynamic_cast<SdlPlatform*>(&platform)) return false;
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = static_cast<Uint32>(id);
    // Takes SDL button numbers; engineButton later drops any button other than left, right and
    // middle.
    e.button.button = static_cast<Uint8>(button);
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x, e.button.y = y;
    return pushEvent(e);
}

bool sdlPushWheel(Platform& platform, WindowId id, int notches)
{
    if (!dynamic_cast<SdlPlatform*>(&platform)) return false;
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = static_cast<Uint32>(id);
    e.wheel.y = notches;
    // NORMAL direction passes the notches through translateInput unchanged.
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    return pushEvent(e);
}

int sdlAttachVirtualPad(Platform& platform)
{
    auto* sdl = dynamic_cast<SdlPlatform*>(&platform);
    // -1 when the platform is not SDL; otherwise whatever SDL_JoystickAttachVirtual returns.
    return sdl ? sdl->attachVirtualPad() : -1;
}

bool sdlMoveVirtualPad(Platform& platform, int slot, int x, int y, uint32_t buttons)
{
    auto* sdl = dynamic_cast<SdlPlatform*>(&platform);
    return sdl && sdl->moveVirtualPad(slot, x, y, buttons);
}

bool sdlDetachVirtualPad(Platform& platform, int device)
{
    // device is the index attachVirtualPad returned; the pad's slot is freed when pollEvent
    // handles the removal.
    return dynamic_cast<SdlPlatform*>(&platform) && SDL_JoystickDetachVirtual(device) == 0;
}

std::string sdlVersion()
{
    SDL_version linked, built;
    // The linked library can differ from the headers built against, so both versions are reported.
    SDL_GetVersion(&linked);
    SDL_VERSION(&built);
    char text[96];
    // snprintf truncates into the 96 bytes rather than overrunning them.
    std::snprintf(text, sizeof text, "SDL %d.%d.%d (built with %d.%d.%d)", linked.major, linked.minor, linked.patch,
                  built.major, built.minor, built.patch);
    return text;
}

}  // namespace kv::platform
