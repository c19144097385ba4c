// The window scalers on a 1280 x 720 picture shown at 1920 x 1080.
//
//   bilinear_720p_1080p       bilinear on one thread with the build start-up
//                             picks, against pixman's bilinear filter (pad
//                             repeat, SRC) doing the same scale on a
//                             premultiplied copy
//   bilinear_720p_1080p_pool  the same on the pool of this machine's
//                             processors (wall-clock time on both sides)
//   bilinear_row_reuse        one thread with each source row passed once,
//                             against passing it anew for every output row
//   nearest_720p_1080p        nearest neighbour on one thread, against
//                             pixman's nearest filter
#include "blend/blend.h"
#include "compose/workers.h"
#include "core/engine.h"
#include "pixmanref.h"
#include "platform/platform.h"
#include "present/scale.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using namespace kv;
using bench::PixmanImage;
using bench::premultiplied;

constexpr int32_t srcW = 1280, srcH = 720, dstW = 1920, dstH = 1080;

const std::vector<uint32_t>& sourcePixels()
{
    static const std::vector<uint32_t> p = [] {
        std::mt19937 random(11);
        std::vector<uint32_t> v(static_cast<size_t>(srcW) * srcH);
        for (uint32_t& x : v) x = random();
        return v;
    }();
    return p;
}

// An engine whose pool has `workers` workers, and the output picture.
class Scaling {
public:
    explicit Scaling(int32_t workers) : out_(static_cast<size_t>(dstW) * dstH) { startWorkers(workers); }
    ~Scaling() { stopWorkers(); }
    Scaling(const Scaling&) = delete;
    Scaling& operator=(const Scaling&) = delete;

    SourcePicture source() const { return {sourcePixels().data(), srcW, srcH, srcW}; }
    TargetPicture target() { return {out_.data(), dstW, dstH, dstW}; }
    int32_t workers() const { return engine_.workers.count; }

private:
    Engine engine_;
    EngineScope scope_{engine_};
    std::vector<uint32_t> out_;
};

int32_t machineWorkers() { return workerCount(platform::usableProcessors(), 4); }

void bilinear(benchmark::State& state, int32_t workers, bool rowReuse, const char* label)
{
    Scaling s(workers);
    BilinearOptions options = bilinearOptions(probeCpu(), true);
    options.pooled = workers > 1;
    options.rowReuse = rowReuse;
    const BilinearSpans spans = wholePictureSpans(srcW, srcH, dstW, dstH);
    for (auto _ : state) {
        scaleBilinear(s.target(), s.source(), spans, options);
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = s.workers();
    if (label) state.SetLabel(label);
}

void nearest(benchmark::State& state)
{
    Scaling s(1);
    for (auto _ : state) {
        scaleNearest(s.target(), s.source(), 0, 0, srcW - 1, srcH - 1);
        benchmark::ClobberMemory();
    }
}

// pixman scaling the premultiplied source over the whole 1920 x 1080 target.
void pixmanScale(benchmark::State& state, pixman_filter_t filter, const char* label)
{
    PixmanImage src(premultiplied(sourcePixels()), PIXMAN_a8r8g8b8, srcW, srcH);
    PixmanImage dst(std::vector<uint32_t>(static_cast<size_t>(dstW) * dstH), PIXMAN_a8r8g8b8, dstW, dstH);
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(static_cast<double>(srcW) / dstW),
                                pixman_double_to_fixed(static_cast<double>(srcH) / dstH));
    pixman_image_set_transform(src.image, &t);
    pixman_image_set_filter(src.image, filter, nullptr, 0);
    pixman_image_set_repeat(src.image, PIXMAN_REPEAT_PAD);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, src.image, nullptr, dst.image, 0, 0, 0, 0, 0, 0, dstW, dstH);
        benchmark::ClobberMemory();
    }
    state.SetLabel(label);
}

void registerAll()
{
    using benchmark::RegisterBenchmark;
    const auto pixmanBilinear = [](benchmark::State& s) {
        pixmanScale(s, PIXMAN_FILTER_BILINEAR, "pixman: bilinear filter, pad repeat, SRC");
    };
    RegisterBenchmark("bilinear_720p_1080p/engine", [](benchmark::State& s) { bilinear(s, 1, true, nullptr); })
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("bilinear_720p_1080p/reference", pixmanBilinear)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("bilinear_720p_1080p_pool/engine", [](benchmark::State& s) {
        bilinear(s, machineWorkers(), true, nullptr);
    })->Unit(benchmark::kMillisecond)->UseRealTime();
    RegisterBenchmark("bilinear_720p_1080p_pool/reference", pixmanBilinear)->Unit(benchmark::kMillisecond)->UseRealTime();
    RegisterBenchmark("bilinear_row_reuse/engine", [](benchmark::State& s) { bilinear(s, 1, true, nullptr); })
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("bilinear_row_reuse/reference", [](benchmark::State& s) {
        bilinear(s, 1, false, "the same build passing each source row for every output row");
    })->Unit(benchmark::kMillisecond);
    RegisterBenchmark("nearest_720p_1080p/engine", nearest)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("nearest_720p_1080p/reference", [](benchmark::State& s) {
        pixmanScale(s, PIXMAN_FILTER_NEAREST, "pixman: nearest filter, pad repeat, SRC");
    })->Unit(benchmark::kMillisecond);
}

const bool registered = (registerAll(), true);

}  // namespace
