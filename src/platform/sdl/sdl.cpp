// The SDL2 backend: real windows, the real clock, system message boxes.
#include "platform/platform.h"

#include <SDL.h>

#include <cstdio>
#include <map>

namespace kv::platform {

namespace {

class SdlPlatform final : public Platform {
public:
    ~SdlPlatform() override
    {
        for (auto& [id, w] : windows_) SDL_DestroyWindow(w);
        SDL_Quit();
    }

    bool init(std::string* error)
    {
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        // The engine's own handlers end a run on SIGINT and SIGTERM, even
        // while a script never lets the event loop run.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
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
            info.bits = static_cast<int>(SDL_BITSPERPIXEL(mode.format));
            if (info.bits < 24) info.bits = 32;
            info.refresh = mode.refresh_rate;
        }
        return info;
    }

    WindowId createWindow(const WindowDesc& desc) override
    {
        Uint32 flags = desc.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
        if (!desc.framed) flags |= SDL_WINDOW_BORDERLESS;
        if (desc.resizable) flags |= SDL_WINDOW_RESIZABLE;
        SDL_Window* w = SDL_CreateWindow(sjisToUtf8(desc.title).c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                         desc.width, desc.height, flags);
        if (!w) return 0;
        WindowId id = static_cast<WindowId>(SDL_GetWindowID(w));
        windows_[id] = w;
        return id;
    }

    void destroyWindow(WindowId id) override
    {
        if (auto* w = find(id)) {
            SDL_DestroyWindow(w);
            windows_.erase(id);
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

    void present(WindowId id, const uint32_t* pixels, int width, int height, int pitchBytes) override
    {
        SDL_Window* w = find(id);
        if (!w) return;
        SDL_Surface* target = SDL_GetWindowSurface(w);
        if (!target) return;
        // B, G, R, A bytes in memory are ARGB8888 as a little-endian word.
        SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), width, height, 32, pitchBytes,
                                                              SDL_PIXELFORMAT_ARGB8888);
        if (!src) return;
        SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
        if (target->w == width && target->h == height)
            SDL_BlitSurface(src, nullptr, target, nullptr);
        else
            SDL_BlitScaled(src, nullptr, target, nullptr);
        SDL_FreeSurface(src);
        SDL_UpdateWindowSurface(w);
    }

    bool pollEvent(Event& event) override
    {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            switch (e.type) {
            case SDL_QUIT:
                event = {EventType::Quit, 0};
                return true;
            case SDL_WINDOWEVENT:
                switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    event = {EventType::Close, static_cast<WindowId>(e.window.windowID)};
                    return true;
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    event = {EventType::Exposed, static_cast<WindowId>(e.window.windowID)};
                    return true;
                case SDL_WINDOWEVENT_FOCUS_GAINED:
                    event = {EventType::FocusGained, static_cast<WindowId>(e.window.windowID)};
                    return true;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    event = {EventType::FocusLost, static_cast<WindowId>(e.window.windowID)};
                    return true;
                default:
                    break;
                }
                break;
            default:
                break;
            }
        }
        return false;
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

private:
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

    SDL_Window* find(WindowId id)
    {
        auto it = windows_.find(id);
        return it == windows_.end() ? nullptr : it->second;
    }

    std::map<WindowId, SDL_Window*> windows_;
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
