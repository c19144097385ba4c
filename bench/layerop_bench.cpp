// Per-pixel layer operations on a 1920 x 1080 picture, each against memcpy
// of the same bytes (what any pass over the picture costs at least).
//
//   brightness_1080p   the brightness offset, in place
//   negative_1080p     the negative
//   sepia_1080p        the sepia tone
//   flip_1080p         the horizontal flip
#include "commands/layer/pixelfilters.h"
#include "core/engine.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

using namespace kv;

constexpr int32_t width = 1920, height = 1080;

// A picture of random opaque and translucent pixels.
class Picture {
public:
    Picture()
    {
        if (!allocImage(image_, width, height, true, "bench")) std::abort();
        std::mt19937 random(5);
        for (size_t i = 0; i < image_.pixelCount(); ++i) image_.pixels()[i] = random() | 0x10000000u;
    }
    Image& image() { return image_; }

private:
    Engine engine_;
    EngineScope scope_{engine_};
    Image image_;
};

void run(benchmark::State& state, const std::function<void(Image&, const PixelRect&)>& operation)
{
    Picture p;
    const PixelRect all{0, 0, width - 1, height - 1};
    for (auto _ : state) {
        operation(p.image(), all);
        benchmark::DoNotOptimize(p.image().pixels());
    }
    state.SetBytesProcessed(state.iterations() * int64_t{width} * height * 4);
}

void copy(benchmark::State& state)
{
    std::vector<uint32_t> from(static_cast<size_t>(width) * height, 0x80402010u), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * 4);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t{width} * height * 4);
    state.SetLabel("memcpy of the picture's bytes");
}

void registerAll()
{
    using benchmark::RegisterBenchmark;
    const std::pair<const char*, std::function<void(Image&, const PixelRect&)>> operations[] = {
        {"brightness_1080p", [](Image& i, const PixelRect& r) { applyColourFilter(i, r, ColourFilter::Brightness, 180); }},
        {"negative_1080p", [](Image& i, const PixelRect& r) { applyColourFilter(i, r, ColourFilter::Negative, 0); }},
        {"sepia_1080p", [](Image& i, const PixelRect& r) { applyColourFilter(i, r, ColourFilter::Sepia, 0); }},
        {"flip_1080p", flipHorizontal},
    };
    for (const auto& [name, operation] : operations) {
        RegisterBenchmark((std::string(name) + "/engine").c_str(), [operation](benchmark::State& s) { run(s, operation); })
            ->Unit(benchmark::kMillisecond);
        RegisterBenchmark((std::string(name) + "/reference").c_str(), copy)->Unit(benchmark::kMillisecond);
    }
}

const bool registered = (registerAll(), true);

}  // namespace
