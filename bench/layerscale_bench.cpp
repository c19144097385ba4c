// The layer operation command's scaling methods on a whole picture, each
// against pixman doing a like scale of a premultiplied copy (pad repeat,
// SRC) in the same process.
//
//   nearest_720p_1080p[_pool]   method 10 against pixman's nearest filter
//   bilinear_720p_1080p[_pool]  method 21 against pixman's bilinear filter
//   fixed_720p_1080p[_pool]     method 41 against pixman's bilinear filter
//   bicubic_720p_1080p[_pool]   method 31 against pixman's separable
//                               convolution with the cubic kernel
//   window_1080p_540p[_pool]    method 51 shrinking (an area average two
//                               pixels wide) against pixman's separable
//                               convolution sampling with a box as wide
//   window_720p_1080p           method 51 enlarging (Lanczos-3) against
//                               pixman's separable Lanczos-3
// The _pool runs use the pool of this machine's processors, wall-clock
// time on both sides.
#include "blend/blend.h"
#include "commands/layer/layerscale.h"
#include "compose/workers.h"
#include "core/engine.h"
#include "pixmanref.h"
#include "platform/platform.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace kv;
using bench::PixmanImage;
using bench::premultiplied;

struct Sizes {
    int32_t srcW, srcH, dstW, dstH;
};
constexpr Sizes up{1280, 720, 1920, 1080}, down{1920, 1080, 960, 540};

std::vector<uint32_t> randomPixels(const Sizes& s)
{
    std::mt19937 random(11);
    std::vector<uint32_t> v(static_cast<size_t>(s.srcW) * static_cast<size_t>(s.srcH));
    for (uint32_t& x : v) x = random();
    return v;
}

int32_t machineWorkers() { return workerCount(platform::usableProcessors(), 4); }

void engineScale(benchmark::State& state, ScaleMethod method, Sizes s, int32_t workers)
{
    Engine engine;
    EngineScope scope(engine);
    startWorkers(workers);
    const std::vector<uint32_t> source = randomPixels(s);
    std::vector<uint32_t> out(static_cast<size_t>(s.dstW) * static_cast<size_t>(s.dstH));
    BilinearOptions options = bilinearOptions(probeCpu(), true);
    options.pooled = workers > 1;
    const FineRect whole{0, 0, (int64_t{s.srcW} - 1) * 100, (int64_t{s.srcH} - 1) * 100};
    for (auto _ : state) {
        scaleRectangle({out.data(), s.dstW, s.dstH, s.dstW}, {source.data(), s.srcW, s.srcH, s.srcW}, whole,
                       int64_t{s.dstW} * 100, int64_t{s.dstH} * 100, method, options);
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = engine.workers.count;
    stopWorkers();
}

// pixman scaling the premultiplied source over the whole target with
// `filter` (and its parameters for a separable convolution).
void pixmanScale(benchmark::State& state, Sizes s, pixman_filter_t filter, std::vector<pixman_fixed_t> params,
                 const std::string& label)
{
    PixmanImage src(premultiplied(randomPixels(s)), PIXMAN_a8r8g8b8, s.srcW, s.srcH);
    PixmanImage dst(std::vector<uint32_t>(static_cast<size_t>(s.dstW) * static_cast<size_t>(s.dstH)),
                    PIXMAN_a8r8g8b8, s.dstW, s.dstH);
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(static_cast<double>(s.srcW) / s.dstW),
                                pixman_double_to_fixed(static_cast<double>(s.srcH) / s.dstH));
    pixman_image_set_transform(src.image, &t);
    pixman_image_set_filter(src.image, filter, params.data(), static_cast<int>(params.size()));
    pixman_image_set_repeat(src.image, PIXMAN_REPEAT_PAD);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, src.image, nullptr, dst.image, 0, 0, 0, 0, 0, 0, s.dstW, s.dstH);
        benchmark::ClobberMemory();
    }
    state.SetLabel(label);
}

// The parameters of pixman's separable convolution for scale s with a
// reconstruction and a sampling kernel, 4 subsample bits each way.
std::vector<pixman_fixed_t> separable(Sizes s, pixman_kernel_t reconstruct, pixman_kernel_t sample)
{
    int n = 0;
    pixman_fixed_t* p = pixman_filter_create_separable_convolution(
        &n, pixman_double_to_fixed(static_cast<double>(s.dstW) / s.srcW),
        pixman_double_to_fixed(static_cast<double>(s.dstH) / s.srcH), reconstruct, reconstruct, sample, sample, 4, 4);
    std::vector<pixman_fixed_t> v(p, p + n);
    free(p);
    return v;
}

void registerPair(const std::string& name, ScaleMethod method, Sizes s, bool pool,
                  std::function<void(benchmark::State&)> reference)
{
    using benchmark::RegisterBenchmark;
    RegisterBenchmark((name + "/engine").c_str(), [=](benchmark::State& st) { engineScale(st, method, s, 1); })
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark((name + "/reference").c_str(), reference)->Unit(benchmark::kMillisecond);
    if (!pool) return;
    RegisterBenchmark((name + "_pool/engine").c_str(), [=](benchmark::State& st) {
        engineScale(st, method, s, machineWorkers());
    })->Unit(benchmark::kMillisecond)->UseRealTime();
    RegisterBenchmark((name + "_pool/reference").c_str(), reference)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void registerAll()
{
    const auto plain = [](Sizes s, pixman_filter_t f, const char* label) {
        return [=](benchmark::State& st) { pixmanScale(st, s, f, {}, label); };
    };
    const auto convolution = [](Sizes s, pixman_kernel_t reconstruct, pixman_kernel_t sample, const char* label) {
        return [=](benchmark::State& st) {
            pixmanScale(st, s, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, separable(s, reconstruct, sample), label);
        };
    };
    registerPair("nearest_720p_1080p", ScaleMethod::Nearest, up, true,
                 plain(up, PIXMAN_FILTER_NEAREST, "pixman: nearest filter, pad repeat, SRC"));
    registerPair("bilinear_720p_1080p", ScaleMethod::Bilinear, up, true,
                 plain(up, PIXMAN_FILTER_BILINEAR, "pixman: bilinear filter, pad repeat, SRC"));
    registerPair("fixed_720p_1080p", ScaleMethod::FastBilinear, up, true,
                 plain(up, PIXMAN_FILTER_BILINEAR, "pixman: bilinear filter, pad repeat, SRC"));
    registerPair("bicubic_720p_1080p", ScaleMethod::Bicubic, up, true,
                 convolution(up, PIXMAN_KERNEL_CUBIC, PIXMAN_KERNEL_IMPULSE,
                             "pixman: separable convolution, cubic kernel, impulse sampling"));
    registerPair("window_1080p_540p", ScaleMethod::Window, down, true,
                 convolution(down, PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_BOX,
                             "pixman: separable convolution, impulse kernel, box sampling (2 wide)"));
    registerPair("window_720p_1080p", ScaleMethod::Window, up, false,
                 convolution(up, PIXMAN_KERNEL_LANCZOS3, PIXMAN_KERNEL_IMPULSE,
                             "pixman: separable convolution, Lanczos-3 kernel, impulse sampling"));
}

const bool registered = (registerAll(), true);

}  // namespace
