// The neighbourhood layer operations on a 1920 x 1080 picture.
//
//   blur_v<N>       the blur with v = 1, 4, 32 and 256 on one thread, against
//                   pixman doing the same separable blur: a convolution
//                   filter of the row taps into a picture, then one of the
//                   column taps from it (pad repeat, SRC)
//   blur_v<N>_pool  the same on the pool of this machine's processors
//                   (wall-clock time on both sides)
//   mosaic_1080p    the mosaic with 16 x 16 blocks, against memcpy of the
//                   picture's bytes
//   wave_1080p      both waves with amplitude 20, against memcpy
//   rotate_1080p    the rotation by 30 degrees, against memcpy
#include "commands/layer/areafilters.h"
#include "compose/workers.h"
#include "core/engine.h"
#include "pixmanref.h"
#include "platform/platform.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kv;
using bench::PixmanImage;

constexpr int32_t width = 1920, height = 1080;

const std::vector<uint32_t>& randomPixels()
{
    // Built once, on the first call, and shared by every benchmark here, so engine and reference
    // sides always start from the same pixels; the fixed seed 47 makes them the same on every run.
    static const std::vector<uint32_t> p = [] {
        std::mt19937 random(47);
        std::vector<uint32_t> v(static_cast<size_t>(width) * height);
        // OR-ing in 0xFF000000 sets the top byte of every pixel, so the whole picture is opaque.
        for (uint32_t& x : v) x = random() | 0xFF000000u;
        return v;
    }();
    return p;
}

// An engine whose pool has `workers` workers, and the picture.
class Picture {
public:
    // engine_ and scope_ are constructed in declaration order before this body runs, so
    // startWorkers and allocImage see the scope already in place; a failed allocation aborts the
    // program rather than timing an empty picture.
    explicit Picture(int32_t workers)
    {
        startWorkers(workers);
        if (!allocImage(image_, width, height, true, "bench")) std::abort();
        std::copy(randomPixels().begin(), randomPixels().end(), image_.pixels());
    }
    // The body runs before image_, scope_ and engine_ are destroyed in reverse declaration order,
    // so the workers stop while the scope still exists.
    ~Picture() { stopWorkers(); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    Image& image() { return image_; }
    // Reports the count the engine holds, not the number passed to the constructor.
    int32_t workers() const { return engine_.workers.count; }

private:
    Engine engine_;
    EngineScope scope_{engine_};
    Image image_;
};

int32_t machineWorkers() { return workerCount(platform::usableProcessors(), 4); }

const PixelRect whole{0, 0, width - 1, height - 1};

// The picture, its copy of the pixels and the worker start-up all happen before the timed loop;
// every iteration is handed the same image, so it holds whatever earlier iterations left in it.
void engineSide(benchmark::State& state, int32_t workers, const std::function<void(Image&)>& operation)
{
    Picture p(workers);
    for (auto _ : state) {
        operation(p.image());
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = p.workers();
    // Each iteration counts the whole picture at 4 bytes a pixel: 1920 * 1080 * 4 = 8,294,400
    // bytes.
    state.SetBytesProcessed(state.iterations() * int64_t{width} * height * 4);
}

void copy(benchmark::State& state)
{
    // Both buffers are filled before the loop, so only the memcpy is timed.
    std::vector<uint32_t> from(randomPixels()), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * 4);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t{width} * height * 4);
    state.SetLabel("memcpy of the picture's bytes");
}

// pixman's convolution filter of `taps` along one direction, normalised.
void setConvolution(pixman_image_t* image, const std::vector<uint32_t>& taps, bool rows)
{
    // The sum is taken in 64 bits so that the division below normalises the taps to a total of
    // about 1.0.
    uint64_t sum = 0;
    for (uint32_t t : taps) sum += t;
    std::vector<pixman_fixed_t> params;
    const auto n = static_cast<int>(taps.size());
    // pixman's convolution parameters start with the kernel's width and height in fixed point: n x
    // 1 for rows, 1 x n for columns.
    params.push_back(pixman_int_to_fixed(rows ? n : 1));
    params.push_back(pixman_int_to_fixed(rows ? 1 : n));
    // Each tap becomes t / sum in 16.16 fixed point, e.g. taps {1, 2, 1} (sum 4) give 16384, 32768
    // and 16384; the division rounds down, so the fixed-point weights can total slightly under
    // 1.0.
    for (uint32_t t : taps) params.push_back(static_cast<pixman_fixed_t>((uint64_t{t} << 16) / sum));
    pixman_image_set_filter(image, PIXMAN_FILTER_CONVOLUTION, params.data(), static_cast<int>(params.size()));
    pixman_image_set_repeat(image, PIXMAN_REPEAT_PAD);
}

void pixmanBlur(benchmark::State& state, int64_t v)
{
    // The taps come from the same blurKernel the engine side is given.
    const std::vector<uint32_t> taps = blurKernel(BlurKind::Blur, v).weights;
    PixmanImage src(randomPixels(), PIXMAN_a8r8g8b8, width, height);
    PixmanImage across(std::vector<uint32_t>(randomPixels().size()), PIXMAN_a8r8g8b8, width, height);
    PixmanImage dst(std::vector<uint32_t>(randomPixels().size()), PIXMAN_a8r8g8b8, width, height);
    setConvolution(src.image, taps, true);
    // A filter applies when its image is the source of a composite, so the column filter is set on
    // across, which is the source of the second pass.
    setConvolution(across.image, taps, false);
    for (auto _ : state) {
        // The row pass reads src into across, and the column pass then reads across into dst.
        pixman_image_composite32(PIXMAN_OP_SRC, src.image, nullptr, across.image, 0, 0, 0, 0, 0, 0, width, height);
        pixman_image_composite32(PIXMAN_OP_SRC, across.image, nullptr, dst.image, 0, 0, 0, 0, 0, 0, width, height);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t{width} * height * 4);
    state.SetLabel("pixman: convolution of the row taps, then of the column taps, pad repeat, SRC");
}

void registerAll()
{
    using benchmark::RegisterBenchmark;
    for (const int64_t v : {1, 4, 32, 256}) {
        const std::string name = "blur_v" + std::to_string(v);
        // blurKernel is called inside the lambda, so building the kernel is part of each timed
        // iteration.
        const auto blurOf = [v](Image& image) { blur(image, whole, blurKernel(BlurKind::Blur, v), true); };
        const auto reference = [v](benchmark::State& s) { pixmanBlur(s, v); };
        RegisterBenchmark((name + "/engine").c_str(), [blurOf](benchmark::State& s) { engineSide(s, 1, blurOf); })
            ->Unit(benchmark::kMillisecond);
        RegisterBenchmark((name + "/reference").c_str(), reference)->Unit(benchmark::kMillisecond);
        RegisterBenchmark((name + "_pool/engine").c_str(), [blurOf](benchmark::State& s) {
            // machineWorkers is evaluated when the benchmark runs, not when it is registered.
            engineSide(s, machineWorkers(), blurOf);
        })->Unit(benchmark::kMillisecond)->UseRealTime();
        // The same reference function is registered again with UseRealTime, so both sides of the
        // pool row are compared in wall-clock time.
        RegisterBenchmark((name + "_pool/reference").c_str(), reference)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    const std::pair<const char*, std::function<void(Image&)>> operations[] = {
        {"mosaic_1080p", [](Image& image) { mosaic(image, whole, 16); }},
        {"wave_1080p", [](Image& image) { wave(image, whole, WaveKind::Both, 20, 0); }},
        {"rotate_1080p", [](Image& image) { rotate(image, whole, 300); }},
    };
    for (const auto& [name, operation] : operations) {
        RegisterBenchmark((std::string(name) + "/engine").c_str(), [operation](benchmark::State& s) {
            engineSide(s, 1, operation);
        })->Unit(benchmark::kMillisecond);
        // Every operation in this list gets memcpy of the picture as its reference.
        RegisterBenchmark((std::string(name) + "/reference").c_str(), copy)->Unit(benchmark::kMillisecond);
    }
}

// The comma expression runs registerAll during static initialisation, before main starts the
// benchmarks.
const bool registered = (registerAll(), true);

}  // namespace
