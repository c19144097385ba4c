// Presenting a 1920 x 1080 picture in a window: the engine's path (the
// window surface, rows copied 1:1 and only the changed rectangles sent on)
// against an SDL renderer that streams the picture into an ARGB8888 texture
// each frame. Runs on the display in DISPLAY (Xvfb serves) or, without one,
// on SDL's dummy video driver.
#include "platform/platform.h"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <cstdlib>

namespace {

constexpr int width = 1920, height = 1080;

std::vector<uint32_t> picture()
{
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    return pixels;
}

std::unique_ptr<kv::platform::Platform> openPlatform(benchmark::State& state)
{
    if (!std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "dummy", 0);
    std::string why;
    auto p = kv::platform::createSdlPlatform(&why);
    if (!p) state.SkipWithError(("no video device: " + why).c_str());
    return p;
}

void presentEngine(benchmark::State& state)
{
    auto p = openPlatform(state);
    if (!p) return;
    kv::platform::WindowDesc desc;
    desc.title = "present";
    desc.width = width, desc.height = height;
    desc.visible = true;
    kv::platform::WindowId id = p->createWindow(desc);
    auto pixels = picture();
    const kv::platform::PresentRequest request{pixels.data(), width, {0, 0, width, height}, 0, 0, true};
    for (auto _ : state) {
        p->present(id, request);
        for (kv::platform::Event e; p->pollEvent(e);) {
        }
    }
    state.SetLabel(SDL_GetCurrentVideoDriver());
    p->destroyWindow(id);
}

void presentReference(benchmark::State& state)
{
    auto p = openPlatform(state);  // SDL set up as the engine sets it up
    if (!p) return;
    SDL_Window* window = SDL_CreateWindow("present", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                          SDL_WINDOW_SHOWN);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                                        width, height)
                                    : nullptr;
    if (!texture) {
        state.SkipWithError(SDL_GetError());
    } else {
        auto pixels = picture();
        for (auto _ : state) {
            SDL_UpdateTexture(texture, nullptr, pixels.data(), width * 4);
            SDL_RenderCopy(renderer, texture, nullptr, nullptr);
            SDL_RenderPresent(renderer);
            for (SDL_Event e; SDL_PollEvent(&e);) {
            }
        }
        SDL_RendererInfo info;
        SDL_GetRendererInfo(renderer, &info);
        state.SetLabel(std::string("SDL_Renderer streaming texture, ") + info.name + " on " + SDL_GetCurrentVideoDriver());
    }
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
}

}  // namespace

BENCHMARK(presentEngine)->Name("present_1080p/engine")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(presentReference)->Name("present_1080p/reference")->UseRealTime()->Unit(benchmark::kMillisecond);
