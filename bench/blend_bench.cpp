// Blend kernels and the hot primitives over a 1920 x 1080 layer, each against
// three references: memcpy of the same bytes, the scalar reference build, and
// pixman's matching operator where it has one (on premultiplied copies made
// before the timing; the formulas differ, the work compares). Two layers: random
// bytes everywhere ("random"), and sprites with an opaque body, a soft edge
// and transparent surroundings ("sprite").
//
// Rows are named blend_<what>_<layer>_vs_<reference>; the engine side is the
// build that start-up picks on this processor with the default settings.
#include "blend/blend.h"
#include "pixmanref.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kv;
using bench::PixmanImage;
using bench::premultiplied;

// The layer size every benchmark shares: 1920 × 1080 = 2,073,600 pixels, so one pass over a layer
// touches 8,294,400 bytes.
constexpr int width = 1920, height = 1080;
constexpr size_t pixelCount = size_t{width} * height;

// Every pixel gets a full 32-bit draw from a Mersenne Twister, so alpha and colour bytes are all
// random. The seed makes the layer the same on every run.
std::vector<uint32_t> randomLayer(uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint32_t> p(pixelCount);
    for (uint32_t& x : p) x = random();
    return p;
}

// Sprites of 240 x 270 in a grid: alpha 255 within radius 80 of the centre,
// falling to 0 at radius 110, 0 beyond; random colours.
std::vector<uint32_t> spriteLayer(uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint32_t> p(pixelCount);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // These are offsets from the centre of this pixel's 240 x 270 cell, so the grid holds
            // 8 x 4 = 32 sprites. dx runs from -120 to 119 and dy from -135 to 134, which keeps
            // the 110-pixel fade inside each cell.
            double dx = x % 240 - 120, dy = y % 270 - 135;
            double r = std::sqrt(dx * dx + dy * dy);
            // Alpha fades linearly over the 30 pixels between radii 80 and 110 and is truncated:
            // at r = 95 it is 255 × 15 / 30 = 127.5, stored as 127.
            uint32_t a = r <= 80 ? 255 : r >= 110 ? 0 : static_cast<uint32_t>(255 * (110 - r) / 30);
            // Only the low 24 bits of each draw are kept, so colour is random while alpha comes
            // from the distance alone.
            p[static_cast<size_t>(y) * width + x] = a << 24 | (random() & 0x00FFFFFFu);
        }
    return p;
}

const std::vector<uint32_t>& layer(const std::string& kind)
{
    // Both layers are built once, on first use, with seeds 1 and 2. Any kind other than "sprite"
    // gets the random layer.
    static const std::vector<uint32_t> randomOne = randomLayer(1), spriteOne = spriteLayer(2);
    return kind == "sprite" ? spriteOne : randomOne;
}

const std::vector<uint32_t>& destination()
{
    // Seed 3 makes the destination differ from both source layers.
    static const std::vector<uint32_t> d = randomLayer(3);
    return d;
}

const PixelFunctions& engineBuild()
{
    // The processor is probed on every call. The first of AVX2, NEON and SSE2 that is available is
    // taken, provided pixelLevel reports above 1. Otherwise the reference build is returned, and
    // the engine and reference rows then time the same code.
    CpuFeatures cpu = probeCpu();
    for (PixelVariant v : {PixelVariant::Avx2, PixelVariant::Neon, PixelVariant::Sse2})
        if (pixelLevel(cpu, true, true) > 1 && variantAvailable(v, cpu)) return *pixelFunctions(v);
    return referenceFunctions();
}

// A kernel over the whole layer, row by row.
using LayerRun = std::function<void(const PixelFunctions&, uint32_t* dst, const uint32_t* src, const uint32_t* mask)>;

void timeLayer(benchmark::State& state, const PixelFunctions& build, const LayerRun& run, const std::string& kind)
{
    // Each run gets its own copy, which the kernels write into. It is not restored between
    // iterations, so later iterations blend onto earlier results.
    std::vector<uint32_t> dst = destination();
    const std::vector<uint32_t>& src = layer(kind);
    // The mask is always the random layer, whichever source kind is timed.
    const std::vector<uint32_t>& mask = layer("random");
    for (auto _ : state) {
        run(build, dst.data(), src.data(), mask.data());
        // This keeps the writes into dst from being dropped as unused.
        benchmark::ClobberMemory();
    }
    // Every row counts one layer of 4-byte pixels per iteration, so throughputs compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixelCount * 4));
}

void timeMemcpy(benchmark::State& state)
{
    std::vector<uint32_t> dst = destination();
    // The random layer is copied whatever the row's kind, so random and sprite rows show the same
    // memcpy figure.
    const std::vector<uint32_t>& src = layer("random");
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), pixelCount * 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixelCount * 4));
    state.SetLabel("memcpy of the same bytes");
}

void timePixman(benchmark::State& state, pixman_op_t op, const std::string& kind, bool opaqueSource, const char* name)
{
    // Both images are built before the loop, so premultiplying is not timed.
    PixmanImage dst(premultiplied(destination()), PIXMAN_a8r8g8b8, width, height);
    // An opaque source goes in unpremultiplied as x8r8g8b8, whose alpha byte pixman ignores. Any
    // other source is premultiplied and keeps its alpha.
    PixmanImage src(opaqueSource ? layer(kind) : premultiplied(layer(kind)),
                    opaqueSource ? PIXMAN_x8r8g8b8 : PIXMAN_a8r8g8b8, width, height);
    for (auto _ : state) {
        pixman_image_composite32(op, src.image, nullptr, dst.image, 0, 0, 0, 0, 0, 0, width, height);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixelCount * 4));
    state.SetLabel(std::string("pixman ") + name);
}

struct Case {
    std::string what;
    LayerRun run;
    // This is an int so that -1 can mark cases with no pixman counterpart. registerAll skips the
    // pixman rows for those cases.
    int pixmanOp = -1;  // the matching operator, or -1
    const char* pixmanName = "";
    // This chooses how timePixman builds the source image. It is set for every case of kernel row
    // 0.
    bool opaqueSource = false;
};

LayerRun kernelRun(int row, int mode, bool full)
{
    // The full variant runs at 256 and the opacity variant at 200.
    const int32_t opacity = full ? 256 : 200;
    // row, mode, full and opacity are captured by value, so the returned function stays valid
    // after kernelRun returns.
    return [=](const PixelFunctions& f, uint32_t* d, const uint32_t* s, const uint32_t* m) {
        static const std::vector<int32_t> weights = [] {
            std::vector<int32_t> w(256);
            for (int i = 0; i < 256; ++i) w[i] = i;  // half the mask bytes draw
            return w;
        }();
        // Kernels are indexed by row, then mode, then 1 for full or 0 for opacity. The lookup
        // happens once per layer run, not once per image row.
        BlendKernel k = f.kernels[row][mode][full ? 1 : 0];
        // Each of the 1080 rows starts width pixels further on in source, destination and mask.
        for (size_t y = 0; y < height; ++y)
            k(d + y * width, s + y * width, m + y * width, width, opacity, weights.data());
    };
}

std::vector<Case> cases()
{
    struct PixmanMode {
        int mode;
        pixman_op_t op;
        const char* name;
    };
    const PixmanMode pixmanModes[] = {
        {1, PIXMAN_OP_ADD, "ADD"},           {3, PIXMAN_OP_MULTIPLY, "MULTIPLY"},
        {5, PIXMAN_OP_SCREEN, "SCREEN"},     {6, PIXMAN_OP_LIGHTEN, "LIGHTEN"},
        {7, PIXMAN_OP_DARKEN, "DARKEN"},     {8, PIXMAN_OP_DIFFERENCE, "DIFFERENCE"},
        {9, PIXMAN_OP_EXCLUSION, "EXCLUSION"}, {10, PIXMAN_OP_OVERLAY, "OVERLAY"},
        {11, PIXMAN_OP_COLOR_DODGE, "COLOR_DODGE"}, {12, PIXMAN_OP_COLOR_BURN, "COLOR_BURN"},
        {14, PIXMAN_OP_HARD_LIGHT, "HARD_LIGHT"}, {15, PIXMAN_OP_SOFT_LIGHT, "SOFT_LIGHT"},
    };
    std::vector<Case> out;
    // The loops give 2 rows × blendModeCount modes × 2 variants, each named like r1_m3_full.
    for (int row = 0; row < 2; ++row)
        for (int mode = 0; mode < blendModeCount; ++mode)
            for (bool full : {true, false}) {
                Case c{"r" + std::to_string(row) + "_m" + std::to_string(mode) + (full ? "_full" : "_opacity"),
                       kernelRun(row, mode, full)};
                c.opaqueSource = row == 0;
                // Only row 1, mode 0, full is paired with OVER. The modes in the table are paired
                // for both rows.
                if (full && row == 1 && mode == 0) {
                    c.pixmanOp = PIXMAN_OP_OVER;
                    c.pixmanName = "OVER";
                }
                for (const PixmanMode& p : pixmanModes)
                    if (full && p.mode == mode) {
                        c.pixmanOp = p.op;
                        c.pixmanName = p.name;
                    }
                out.push_back(c);
            }
    // Rows 2 and 3 are timed only for these modes, at full opacity, with no pixman pairing.
    out.push_back({"r2_m0_full_mask", kernelRun(2, 0, true)});
    out.push_back({"r2_m3_mask", kernelRun(2, 3, true)});
    out.push_back({"r3_m0_mask", kernelRun(3, 0, true)});
    out.push_back({"mix_rows", [](const PixelFunctions& f, uint32_t* d, const uint32_t* s, const uint32_t* m) {
                       for (size_t y = 0; y < height; ++y)
                           f.primitives.mixRows(d + y * width, s + y * width, m + y * width, width, 100);
                   }});
    out.push_back({"fill_words", [](const PixelFunctions& f, uint32_t* d, const uint32_t*, const uint32_t*) {
                       // This is a single call over the whole layer as one run of words, with no
                       // row loop.
                       f.primitives.fillWords(d, pixelCount, 0x80402010u);
                   }});
    out.push_back({"average_2x2", [](const PixelFunctions& f, uint32_t* d, const uint32_t* s, const uint32_t* m) {
                       // The loop steps two source rows at a time and writes output row y / 2 with
                       // width / 2 = 960 pixels. That gives 540 output rows at the full-layer
                       // stride, in the top half of dst.
                       for (size_t y = 0; y + 1 < height; y += 2)
                           f.primitives.average2x2(d + y / 2 * width, s + y * width, m + y * width, width / 2);
                   }});
    out.push_back({"over", [](const PixelFunctions& f, uint32_t* d, const uint32_t* s, const uint32_t*) {
                       f.primitives.over(d, s, pixelCount);
                   }});
    return out;
}

void registerAll()
{
    for (const Case& c : cases()) {
        // Each case and kind registers four rows, plus two more when a pixman operator is paired.
        // Every row runs for at least 0.2 seconds.
        for (const std::string kind : {"random", "sprite"}) {
            std::string row = "blend_" + c.what + "_" + kind;
            benchmark::RegisterBenchmark((row + "_vs_memcpy/engine").c_str(), [c, kind](benchmark::State& s) {
                timeLayer(s, engineBuild(), c.run, kind);
            })->MinTime(0.2);
            benchmark::RegisterBenchmark((row + "_vs_memcpy/reference").c_str(), timeMemcpy)->MinTime(0.2);
            // This is the same measurement as the _vs_memcpy engine row, so each comparison gets
            // its own engine/reference pair.
            benchmark::RegisterBenchmark((row + "_vs_scalar/engine").c_str(), [c, kind](benchmark::State& s) {
                timeLayer(s, engineBuild(), c.run, kind);
            })->MinTime(0.2);
            benchmark::RegisterBenchmark((row + "_vs_scalar/reference").c_str(), [c, kind](benchmark::State& s) {
                timeLayer(s, referenceFunctions(), c.run, kind);
                s.SetLabel("scalar reference build");
            })->MinTime(0.2);
            if (c.pixmanOp < 0) continue;
            benchmark::RegisterBenchmark((row + "_vs_pixman/engine").c_str(), [c, kind](benchmark::State& s) {
                timeLayer(s, engineBuild(), c.run, kind);
            })->MinTime(0.2);
            benchmark::RegisterBenchmark((row + "_vs_pixman/reference").c_str(), [c, kind](benchmark::State& s) {
                timePixman(s, static_cast<pixman_op_t>(c.pixmanOp), kind, c.opaqueSource, c.pixmanName);
            })->MinTime(0.2);
        }
    }
}

// Registration runs during static initialisation, before the benchmark main reads the list.
const bool registered = (registerAll(), true);

}  // namespace
