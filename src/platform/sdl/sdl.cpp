// The SDL2 backend: real windows, the real clock, system message boxes.
#include "platform/platform.h"

#include "platform/presentcopy.h"
#include "platform/sdl/xshape.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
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
    void waitUntil(uint32_t deadline) override
    {
        std::unique_lock lock(mutex_);
        const auto left = static_cast<int32_t>(deadline - SDL_GetTicks());
        if (left > 0) wakeup_.wait_for(lock, std::chrono::milliseconds(left), [&] { return woken_; });
        woken_ = false;
    }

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

class SdlPlatform final : public Platform {
public:
    ~SdlPlatform() override
    {
        closeAudio();
        for (auto& [id, w] : windows_) SDL_DestroyWindow(w);
        SDL_Quit();
    }

    bool init(std::string* error)
    {
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        // The engine's own handlers end a run on SIGINT and SIGTERM, even
        // while a script never lets the event loop run.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // Without a GPU an accelerated window framebuffer goes through a
        // software OpenGL stack that keeps some 90 MiB resident; the plain
        // framebuffer costs a copy of the window. KV_FRAMEBUFFER_ACCELERATION=1
        // lets SDL choose again.
        const char* acceleration = std::getenv("KV_FRAMEBUFFER_ACCELERATION");
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, acceleration && std::strcmp(acceleration, "1") == 0 ? "1" : "0");
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0) {
            if (error) *error = SDL_GetError();
            return false;
        }
        return true;
    }

    const char* name() const override { return "sdl"; }

    uint32_t timeMs() override { return SDL_GetTicks(); }
    void sleepMs(uint32_t ms) override { SDL_Delay(ms); }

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
            if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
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
        for (int i = 0, count = SDL_GetNumDisplayModes(monitor); i < count; ++i) {
            SDL_DisplayMode m;
            if (SDL_GetDisplayMode(monitor, i, &m) == 0) modes.push_back({m.w, m.h, bitsOf(m.format), m.refresh_rate});
        }
        return modes;
    }

    WindowId createWindow(const WindowDesc& desc) override
    {
        Uint32 flags = desc.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
        if (!desc.framed) flags |= SDL_WINDOW_BORDERLESS;
        if (desc.resizable) flags |= SDL_WINDOW_RESIZABLE;
        if (desc.topmost) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
        // SDL places the client area; the frame is known once the window
        // exists, and moveWindow then puts the outer corner where asked.
        SDL_Window* w = SDL_CreateWindow(sjisToUtf8(desc.title).c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                         desc.width, desc.height, flags);
        if (!w) return 0;
        WindowId id = static_cast<WindowId>(SDL_GetWindowID(w));
        windows_[id] = w;
        if (desc.position) moveWindow(id, desc.position->first, desc.position->second);
        return id;
    }

    void destroyWindow(WindowId id) override
    {
        if (auto* w = find(id)) {
            SDL_DestroyWindow(w);
            windows_.erase(id);
            windowed_.erase(id);
        }
    }

    void setTitle(WindowId id, std::string_view title) override
    {
        if (auto* w = find(id)) SDL_SetWindowTitle(w, sjisToUtf8(title).c_str());
    }

    void setSize(WindowId id, int width, int height) override
    {
        if (auto* w = find(id)) SDL_SetWindowSize(w, width, height);
    }

    void moveWindow(WindowId id, int x, int y) override
    {
        if (auto* w = find(id)) {
            FrameExtents f = frameOf(w);
            SDL_SetWindowPosition(w, x + f.left, y + f.top);
        }
    }

    void showWindow(WindowId id, bool shown) override
    {
        if (auto* w = find(id)) shown ? SDL_ShowWindow(w) : SDL_HideWindow(w);
    }

    void raiseWindow(WindowId id) override
    {
        if (auto* w = find(id)) {
            if (SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(w);
            SDL_ShowWindow(w);
            SDL_RaiseWindow(w);
        }
    }

    bool windowInfo(WindowId id, WindowInfo& info) override
    {
        SDL_Window* w = find(id);
        if (!w) return false;
        Uint32 flags = SDL_GetWindowFlags(w);
        int x = 0, y = 0;
        SDL_GetWindowPosition(w, &x, &y);
        SDL_GetWindowSize(w, &info.clientWidth, &info.clientHeight);
        info.frame = frameOf(w);
        info.outer = {x - info.frame.left, y - info.frame.top, info.clientWidth + info.frame.left + info.frame.right,
                      info.clientHeight + info.frame.top + info.frame.bottom};
        info.state = (flags & SDL_WINDOW_MINIMIZED)   ? ShowState::Minimised
                     : (flags & SDL_WINDOW_MAXIMIZED) ? ShowState::Maximised
                                                      : ShowState::Normal;
        info.visible = (flags & SDL_WINDOW_SHOWN) && !(flags & SDL_WINDOW_HIDDEN);
        info.focused = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
        info.fullScreen = (flags & SDL_WINDOW_FULLSCREEN) != 0;
        return true;
    }

    void setShowState(WindowId id, ShowState state) override
    {
        SDL_Window* w = find(id);
        if (!w) return;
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
        SDL_SetWindowMinimumSize(w, std::max(minWidth, 1), std::max(minHeight, 1));
        SDL_SetWindowMaximumSize(w, maxWidth > 0 ? maxWidth : open, maxHeight > 0 ? maxHeight : open);
    }

    bool setFullScreen(WindowId id, bool on, const DisplayMode* mode) override
    {
        SDL_Window* w = find(id);
        if (!w) return false;
        if (!on) {
            if (SDL_SetWindowFullscreen(w, 0) != 0) return false;
            // Not every video driver gives the window its size back; the
            // client rectangle from before is set again.
            auto saved = windowed_.find(id);
            if (saved != windowed_.end()) {
                const ScreenRect& r = saved->second;
                SDL_SetWindowSize(w, r.width, r.height);
                SDL_SetWindowPosition(w, r.x, r.y);
                windowed_.erase(saved);
            }
            return true;
        }
        ScreenRect client;
        SDL_GetWindowPosition(w, &client.x, &client.y);
        SDL_GetWindowSize(w, &client.width, &client.height);
        bool done = false;
        if (!mode) {
            done = SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
        } else {
            // Only a mode the monitor lists is asked for.
            int monitor = std::max(SDL_GetWindowDisplayIndex(w), 0);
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
        return done;
    }

    void flash(WindowId id) override
    {
#if SDL_VERSION_ATLEAST(2, 0, 16)
        if (auto* w = find(id)) SDL_FlashWindow(w, SDL_FLASH_BRIEFLY);
#else
        (void)id;
#endif
    }

    bool setShape(WindowId id, const std::vector<ScreenRect>& rects) override
    {
        SDL_Window* w = find(id);
        return w && setX11Shape(w, rects);
    }

    void allowScreenSaver(bool allowed) override { allowed ? SDL_EnableScreenSaver() : SDL_DisableScreenSaver(); }

    void present(WindowId id, const PresentRequest& request) override
    {
        SDL_Window* w = find(id);
        SDL_Surface* target = w ? SDL_GetWindowSurface(w) : nullptr;
        if (!target) return;
        PresentCopy copy = clipPresent(request, target->w, target->h);
        std::vector<SDL_Rect> changed;
        if (copy.dest.width > 0) {
            copyInto(target, request, copy);
            changed.push_back(sdlRect(copy.dest));
        }
        if (request.blackOutside) {
            for (const ScreenRect& band : bandsAround(copy.dest, target->w, target->h)) {
                SDL_Rect r = sdlRect(band);
                SDL_FillRect(target, &r, SDL_MapRGB(target->format, 0, 0, 0));
                changed.push_back(r);
            }
        }
        if (!changed.empty()) SDL_UpdateWindowSurfaceRects(w, changed.data(), static_cast<int>(changed.size()));
    }

    void blank(WindowId id) override
    {
        SDL_Window* w = find(id);
        SDL_Surface* target = w ? SDL_GetWindowSurface(w) : nullptr;
        if (!target) return;
        SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
        SDL_UpdateWindowSurface(w);
    }

    bool pollEvent(Event& event) override
    {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT) {
                event = {EventType::Quit, 0};
                return true;
            }
            if (e.type == SDL_WINDOWEVENT && translate(e.window, event)) return true;
        }
        return false;
    }

    // What the window surface shows, for the tests.
    bool readBack(WindowId id, std::vector<uint32_t>& pixels, int& width, int& height)
    {
        SDL_Window* w = find(id);
        SDL_Surface* target = w ? SDL_GetWindowSurface(w) : nullptr;
        if (!target) return false;
        width = target->w;
        height = target->h;
        pixels.resize(static_cast<size_t>(width) * height);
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
        return ask(SDL_MESSAGEBOX_INFORMATION, caption, text, choices, choices.front().answer);
    }

    Answer errorDialog(std::string_view caption, std::string_view text, EditButton edit) override
    {
        // SDL's boxes cannot grey a button out: a disabled Edit is left out.
        std::vector<Choice> choices;
        if (edit == EditButton::Enabled) choices.push_back({Answer::Edit, "編集(E)"});
        choices.push_back({Answer::Exit, "終了(X)"});
        return ask(SDL_MESSAGEBOX_ERROR, caption, text, choices, Answer::Exit);
    }

    void showCursor(bool shown) override { SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE); }

    void cursorPosition(int& x, int& y) override { SDL_GetGlobalMouseState(&x, &y); }

    AudioOpen openAudio(AudioCallback callback, AudioDevice& device) override
    {
        closeAudio();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return AudioOpen::NoDevice;
        audio_ = std::move(callback);
        SDL_AudioSpec want{}, have{};
        want.freq = 44100;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = 1024;
        want.callback = [](void* self, Uint8* stream, int bytes) {
            auto* frames = reinterpret_cast<int16_t*>(stream);
            static_cast<SdlPlatform*>(self)->audio_(std::span<int16_t>(frames, static_cast<size_t>(bytes) / 2));
        };
        want.userdata = this;
        // The device's own rate and period are taken as long as a period
        // stays within 1024 frames; the format is always 16-bit stereo.
        audioDevice_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (audioDevice_ == 0) {
            const char* why = SDL_GetError();
            AudioOpen result = why && std::strstr(why, "emory") ? AudioOpen::NoMemory
                               : SDL_GetNumAudioDevices(0) == 0 && SDL_GetCurrentAudioDriver() == nullptr
                                   ? AudioOpen::NoDevice
                                   : AudioOpen::Busy;
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            audio_ = nullptr;
            return result;
        }
        device = AudioDevice{static_cast<uint32_t>(have.freq), have.samples};
        SDL_PauseAudioDevice(audioDevice_, 0);
        return AudioOpen::Ok;
    }

    void closeAudio() override
    {
        if (audioDevice_ == 0) return;
        SDL_CloseAudioDevice(audioDevice_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audioDevice_ = 0;
        audio_ = nullptr;
    }

    std::unique_ptr<ClockWaiter> createWaiter() override { return std::make_unique<SdlWaiter>(); }

private:
    AudioCallback audio_;
    SDL_AudioDeviceID audioDevice_ = 0;

    struct Choice {
        Answer answer;
        const char* label;
    };

    // A modal box; the first choice is the default. Without a way to show it
    // (no window manager) it is said on the terminal and `unseen` answers.
    Answer ask(Uint32 kind, std::string_view caption, std::string_view text, const std::vector<Choice>& choices,
               Answer unseen)
    {
        std::vector<SDL_MessageBoxButtonData> data;
        for (size_t i = 0; i < choices.size(); ++i) {
            Uint32 flags = i == 0 ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0;
            if (choices[i].answer == Answer::Cancel || choices[i].answer == Answer::Exit || choices.size() == 1)
                flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
            data.push_back({flags, static_cast<int>(choices[i].answer), choices[i].label});
        }
        std::string c = sjisToUtf8(caption), t = sjisToUtf8(text);
        SDL_MessageBoxData box{kind, nullptr, c.c_str(), t.c_str(), static_cast<int>(data.size()), data.data(), nullptr};
        int pressed = -1;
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
        if (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN) return f;
        if (SDL_GetWindowBordersSize(w, &f.top, &f.left, &f.bottom, &f.right) != 0) return {};
        return f;
    }

    // B, G, R, A bytes in memory are ARGB8888 as a little-endian word; a
    // surface of that layout (with or without alpha) takes whole rows.
    static void copyInto(SDL_Surface* target, const PresentRequest& request, const PresentCopy& copy)
    {
        Uint32 format = target->format->format;
        const uint32_t* from = request.pixels + static_cast<size_t>(copy.sourceY) * request.pitchPixels + copy.sourceX;
        if (format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_RGB888) {
            SDL_LockSurface(target);
            auto* to = static_cast<uint8_t*>(target->pixels) + static_cast<size_t>(copy.dest.y) * target->pitch +
                       static_cast<size_t>(copy.dest.x) * 4;
            for (int y = 0; y < copy.dest.height; ++y, to += target->pitch, from += request.pitchPixels)
                std::memcpy(to, from, static_cast<size_t>(copy.dest.width) * 4);
            SDL_UnlockSurface(target);
            return;
        }
        SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(from), copy.dest.width,
                                                                 copy.dest.height, 32, request.pitchPixels * 4,
                                                                 SDL_PIXELFORMAT_ARGB8888);
        if (!source) return;
        SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
        SDL_Rect to = sdlRect(copy.dest);
        SDL_BlitSurface(source, nullptr, target, &to);
        SDL_FreeSurface(source);
    }

    bool translate(const SDL_WindowEvent& e, Event& event)
    {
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
            SDL_Window* w = find(event.window);
            FrameExtents f = w ? frameOf(w) : FrameExtents{};
            event.x = e.data1 - f.left;
            event.y = e.data2 - f.top;
            break;
        }
        default: return false;
        }
        return true;
    }

    SDL_Window* find(WindowId id)
    {
        auto it = windows_.find(id);
        return it == windows_.end() ? nullptr : it->second;
    }

    std::map<WindowId, SDL_Window*> windows_;
    std::map<WindowId, ScreenRect> windowed_;  // client rectangles before full screen
};

}  // namespace

std::unique_ptr<Platform> createSdlPlatform(std::string* error)
{
    auto p = std::make_unique<SdlPlatform>();
    if (!p->init(error)) {
        // The destructor would call SDL_Quit, which is harmless after a failed init.
        return nullptr;
    }
    return p;
}

bool sdlWindowPixels(Platform& platform, WindowId id, std::vector<uint32_t>& pixels, int& width, int& height)
{
    auto* sdl = dynamic_cast<SdlPlatform*>(&platform);
    return sdl && sdl->readBack(id, pixels, width, height);
}

std::string sdlVersion()
{
    SDL_version linked, built;
    SDL_GetVersion(&linked);
    SDL_VERSION(&built);
    char text[96];
    std::snprintf(text, sizeof text, "SDL %d.%d.%d (built with %d.%d.%d)", linked.major, linked.minor, linked.patch,
                  built.major, built.minor, built.patch);
    return text;
}

}  // namespace kv::platform
