// What the benchmarks of whole runs share: the screen both sides open their
// windows on, child processes and their rusage, and the bare SDL program
// that kvengine is measured against.
#pragma once

#include "platform/platform.h"

#include <SDL.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::bench {

constexpr int fps = 60;

// Where both sides open their windows: an Xvfb screen of their own (see
// test::XServer), or SDL's dummy driver when Xvfb is missing.
constexpr const char* screen = "1920x1080x24";

inline std::string videoName(const std::map<std::string, std::string>& env)
{
    return env.contains("DISPLAY") ? std::string("Xvfb ") + screen : "SDL dummy driver";
}

inline double cpuSeconds(const rusage& r)
{
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(r.ru_utime) + seconds(r.ru_stime);
}

// Runs `body` in a forked child (no exec), which exits with what it returns,
// and waits for it. The child's rusage when it exited with 0, else nothing.
inline std::optional<rusage> runForked(const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = -1;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return usage;
}

// The bare SDL program, run in a child: `env` replaces the display's
// environment, SDL is set up as the engine's platform layer sets it up (its
// hints: a plain framebuffer), a width x height window's surface is filled
// black and presented once, `presented` is called, and then SDL_PollEvent
// and SDL_Delay pace `frames` frames at 60 fps. The exit status: 0, or 1
// when no window could be opened.
inline int bareSdlLoop(int width, int height, int frames, const std::map<std::string, std::string>& env,
                       const std::function<void()>& presented = {})
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) unsetenv(name);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    const auto platform = kv::platform::createSdlPlatform(nullptr);
    if (!platform) return 1;
    SDL_Window* window =
        SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, SDL_WINDOW_SHOWN);
    SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : nullptr;
    if (!surface) return 1;
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    SDL_UpdateWindowSurface(window);
    if (presented) presented();
    const Uint64 start = SDL_GetTicks64();
    for (int frame = 1; frame <= frames; ++frame) {
        for (SDL_Event e; SDL_PollEvent(&e);) {
        }
        const Uint64 due = start + static_cast<Uint64>(frame) * 1000 / fps, now = SDL_GetTicks64();
        if (now < due) SDL_Delay(static_cast<Uint32>(due - now));
    }
    SDL_DestroyWindow(window);
    return 0;
}

}  // namespace kv::bench
