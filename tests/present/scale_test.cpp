// The window scalers: nearest and bilinear on hand-worked pictures, places
// outside the source, the sharpening of fractions, every build, band count
// and the row reuse against the reference, and inputs at the ends of their
// ranges.
#include "present/scale.h"

#include "compose/workers.h"
#include "harness/harness.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

namespace kv {
namespace {

constexpr uint32_t guard = 0xDEADBEEFu;

// A picture inside a larger buffer: three guard pixels right of each row and
// two guard rows below, so that a write past the picture shows.
struct Canvas {
    int32_t width, height, pitch;
    std::vector<uint32_t> buffer;

    Canvas(int32_t w, int32_t h) : width(w), height(h), pitch(w + 3), buffer(static_cast<size_t>(pitch) * (h + 2), guard) {}
    Canvas(int32_t w, int32_t h, const std::vector<uint32_t>& pixels) : Canvas(w, h)
    {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) at(x, y) = pixels[static_cast<size_t>(y * w + x)];
    }

    uint32_t& at(int32_t x, int32_t y) { return buffer[static_cast<size_t>(y * pitch + x)]; }
    uint32_t at(int32_t x, int32_t y) const { return buffer[static_cast<size_t>(y * pitch + x)]; }
    TargetPicture target() { return {buffer.data(), width, height, pitch}; }
    SourcePicture source() const { return {buffer.data(), width, height, pitch}; }

    std::vector<uint32_t> pixels() const
    {
        std::vector<uint32_t> p;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) p.push_back(at(x, y));
        return p;
    }
    bool guardsIntact() const
    {
        for (size_t i = 0; i < buffer.size(); ++i) {
            const auto x = static_cast<int32_t>(i % static_cast<size_t>(pitch)), y = static_cast<int32_t>(i / static_cast<size_t>(pitch));
            if ((x >= width || y >= height) && buffer[i] != guard) return false;
        }
        return true;
    }
};

// Random pixels, none of them 0, so that a cleared pixel stands out.
Canvas randomCanvas(int32_t w, int32_t h, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint32_t> p(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (uint32_t& x : p) x = random() | 0x01000000u;
    return Canvas(w, h, p);
}

std::vector<PixelVariant> availableVariants()
{
    std::vector<PixelVariant> v;
    for (PixelVariant x : {PixelVariant::Reference, PixelVariant::Sse2, PixelVariant::Avx2, PixelVariant::Neon})
        if (bilinearVariantAvailable(x)) v.push_back(x);
    return v;
}

BilinearOptions only(PixelVariant v) { return {v, false, true}; }

// What the reference gives on a fresh target of `w` x `h`: row by row, each
// source row passed anew for every output row.
std::vector<uint32_t> referenceScale(const Canvas& src, const BilinearSpans& spans, int32_t w, int32_t h)
{
    Canvas out(w, h);
    scaleBilinear(out.target(), src.source(), spans, {PixelVariant::Reference, false, false});
    return out.pixels();
}

TEST(Scale, NearestMapsColumnsAndRowsAndClearsWhatFallsOutside)
{
    const uint32_t a = 0xFF0000A1u, b = 0x80B2B2B2u, c = 0x01C3C3C3u, d = 0x7F0F0F0Fu;
    struct Case {
        const char* name;
        int32_t srcW, srcH;
        std::vector<uint32_t> src;
        int32_t left, top, right, bottom, dstW, dstH;
        std::vector<uint32_t> expected;
    };
    // stepX = (3 << 16) / 5 = 39321: columns 0, 0, 1, 1, 2. stepY = 1 << 16
    // on the three-row cases: rows top, top + 1, top + 2.
    const Case cases[] = {
        {"3 to 5", 3, 1, {a, b, c}, 0, 0, 2, 0, 5, 1, {a, a, b, b, c}},
        {"left of the source", 3, 1, {a, b, c}, -1, 0, 1, 0, 5, 1, {0, 0, a, a, b}},
        {"right of the source", 3, 1, {a, b, c}, 1, 0, 3, 0, 5, 1, {b, b, c, c, 0}},
        {"above the source", 1, 2, {a, b}, 0, -1, 0, 1, 1, 3, {0, a, b}},
        {"below the source", 1, 2, {a, b}, 0, 0, 0, 2, 1, 3, {a, b, 0}},
        // Steps of a half: every column and row twice.
        {"doubled", 2, 2, {a, b, c, d}, 0, 0, 1, 1, 4, 4, {a, a, b, b, a, a, b, b, c, c, d, d, c, c, d, d}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Canvas src(k.srcW, k.srcH, k.src);
        Canvas out(k.dstW, k.dstH);
        scaleNearest(out.target(), src.source(), k.left, k.top, k.right, k.bottom);
        EXPECT_EQ(out.pixels(), k.expected);
        EXPECT_TRUE(out.guardsIntact());
    }
}

TEST(Scale, BilinearOnHandWorkedPictures)
{
    struct Case {
        const char* name;
        int32_t srcW, srcH;
        std::vector<uint32_t> src;
        BilinearSpans spans;
        int32_t dstW, dstH;
        std::vector<uint32_t> expected;
    };
    // Red 0x80 and alpha 0xFF everywhere stay as they are.
    // 2 x 2 to 3 x 3: the middle samples at 128 / 256 (sharpened 128), so a
    // middle value is (p + q) >> 1 of its neighbours, the centre that of the
    // middle row's blends. Green 255 0 / 7 200, blue 0 255 / 100 51: middle
    // row green (255 + 7) >> 1 = 131, (127 + 103) >> 1 = 115, (0 + 200) >> 1 =
    // 100; blue 50, (127 + 75) >> 1 = 101, 153.
    // 2 x 1 to 4 x 1: positions 85 and 170 (of 256), sharpened to 74 and 180.
    // Green 200 to 10: (200 * 182 + 10 * 74) >> 8 = 145, (200 * 76 + 10 * 180)
    // >> 8 = 66; blue 0 to 255: 255 * 74 >> 8 = 73, 255 * 180 >> 8 = 179.
    // A span of 1.5 pixels over 3: positions 192 (sharpened 208) and 384, half
    // a pixel right of (below) the last one, whose neighbour is itself. Green
    // (200 * 48 + 10 * 208) >> 8 = 45, blue 255 * 208 >> 8 = 207.
    const std::vector<uint32_t> pair = {0xFF80C800u, 0xFF800AFFu};
    const Case cases[] = {
        {"2x2 to 3x3",
         2,
         2,
         {0xFF80FF00u, 0xFF8000FFu, 0xFF800764u, 0xFF80C833u},
         wholePictureSpans(2, 2, 3, 3),
         3,
         3,
         {0xFF80FF00u, 0xFF807F7Fu, 0xFF8000FFu, 0xFF808332u, 0xFF807365u, 0xFF806499u, 0xFF800764u, 0xFF80674Bu,
          0xFF80C833u}},
        {"2x1 to 4x1", 2, 1, pair, wholePictureSpans(2, 1, 4, 1), 4, 1, {pair[0], 0xFF809149u, 0xFF8042B3u, pair[1]}},
        {"past the last column", 2, 1, pair, {0, 0, 150, 0, 300, 100}, 3, 1, {pair[0], 0xFF802DCFu, pair[1]}},
        {"past the last row", 1, 2, pair, {0, 0, 0, 150, 100, 300}, 1, 3, {pair[0], 0xFF802DCFu, pair[1]}},
    };
    for (PixelVariant v : availableVariants()) {
        for (const Case& k : cases) {
            SCOPED_TRACE(::testing::Message() << k.name << ", build " << static_cast<int>(v));
            const Canvas src(k.srcW, k.srcH, k.src);
            Canvas out(k.dstW, k.dstH);
            scaleBilinear(out.target(), src.source(), k.spans, only(v));
            EXPECT_EQ(out.pixels(), k.expected);
            EXPECT_TRUE(out.guardsIntact());
        }
    }
}

TEST(Scale, SharpeningTruncatesAsACastDoes)
{
    const std::pair<uint8_t, uint8_t> table[] = {{0, 0},     {64, 48},   {127, 126}, {128, 128},
                                                 {129, 129}, {192, 208}, {255, 255}};
    for (auto [f, expected] : table) EXPECT_EQ(sharpenFraction(f), expected) << "f = " << int{f};
}

// Scaled one way only, the other way each output line is its source line:
// the first and last columns (rows) are the source's first and last.
TEST(Scale, BilinearEdgesAreTheSourceEdges)
{
    const Canvas src = randomCanvas(257, 131, 1);
    for (PixelVariant v : availableVariants()) {
        for (int32_t outW : {400, 100}) {
            SCOPED_TRACE(::testing::Message() << "to width " << outW << ", build " << static_cast<int>(v));
            Canvas out(outW, 131);
            scaleBilinear(out.target(), src.source(), wholePictureSpans(257, 131, outW, 131), only(v));
            for (int32_t y = 0; y < 131; ++y) {
                ASSERT_EQ(out.at(0, y), src.at(0, y)) << "row " << y;
                ASSERT_EQ(out.at(outW - 1, y), src.at(256, y)) << "row " << y;
            }
        }
        for (int32_t outH : {300, 50}) {
            SCOPED_TRACE(::testing::Message() << "to height " << outH << ", build " << static_cast<int>(v));
            Canvas out(257, outH);
            scaleBilinear(out.target(), src.source(), wholePictureSpans(257, 131, 257, outH), only(v));
            for (int32_t x = 0; x < 257; ++x) {
                ASSERT_EQ(out.at(x, 0), src.at(x, 0)) << "column " << x;
                ASSERT_EQ(out.at(x, outH - 1), src.at(x, 130)) << "column " << x;
            }
        }
    }
}

// Spans of 300 over 400 step one whole pixel an output pixel, so output
// (i, j) is source (step x i + originX / 100, step y j + originY / 100), or 0
// where that is outside the 4 x 4 source.
TEST(Scale, BilinearClearsRowsAndColumnsOutsideTheSource)
{
    struct Case {
        int32_t originX, originY, stepX, stepY;
    };
    const Case cases[] = {{-200, 0, 1, 1}, {200, 0, 1, 1}, {0, -300, 1, 1}, {0, 100, 1, 1},
                          {-150, 250, 1, 1}, {0, 0, 2, 1},  {0, 0, 1, 2},  {100, 0, 2, 1}};
    const Canvas src = randomCanvas(4, 4, 2);
    for (PixelVariant v : availableVariants()) {
        for (const Case& k : cases) {
            SCOPED_TRACE(::testing::Message() << "origin " << k.originX << ", " << k.originY << ", steps " << k.stepX
                                              << ", " << k.stepY << ", build " << static_cast<int>(v));
            Canvas out(4, 4);
            scaleBilinear(out.target(), src.source(), {k.originX, k.originY, 300 * k.stepX, 300 * k.stepY, 400, 400},
                          only(v));
            for (int32_t j = 0; j < 4; ++j) {
                for (int32_t i = 0; i < 4; ++i) {
                    const int32_t x = k.stepX * i + k.originX / 100, y = k.stepY * j + k.originY / 100;
                    const bool inside = x >= 0 && x < 4 && y >= 0 && y < 4;
                    EXPECT_EQ(out.at(i, j), inside ? src.at(x, y) : 0u) << "output " << i << ", " << j;
                }
            }
            EXPECT_TRUE(out.guardsIntact());
        }
    }
}

// An engine with `workers` workers that band every job, however small.
struct Pool : test::TestEngine {
    explicit Pool(int32_t workers)
    {
        startWorkers(workers);
        engine.workers.inlinePixels = 0;
    }
};

TEST(Scale, EveryBuildBandCountAndTheRowReuseGiveTheReferenceBytes)
{
    struct Case {
        const char* name;
        BilinearSpans spans;
        int32_t outW, outH;  // the target, which the spans may not fill
    };
    const Case cases[] = {
        {"up", wholePictureSpans(257, 131, 400, 300), 400, 300},
        {"down", wholePictureSpans(257, 131, 100, 50), 100, 50},
        // Origin and fractional spans, columns read right to left, an
        // output larger than the target on one side and smaller on the other.
        {"odd spans", {25000, -250, -21111, 9876, 31050, 20099}, 300, 250},
    };
    const Canvas src = randomCanvas(257, 131, 3);
    for (const Case& k : cases) {
        const std::vector<uint32_t> expected = referenceScale(src, k.spans, k.outW, k.outH);
        for (int32_t workers : {1, 4}) {
            Pool pool(workers);
            ASSERT_EQ(pool.engine.workers.count, workers);
            for (PixelVariant v : availableVariants()) {
                for (bool reuse : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << k.name << ", " << workers << " workers, build "
                                                      << static_cast<int>(v) << (reuse ? ", rows reused" : ""));
                    Canvas out(k.outW, k.outH);
                    scaleBilinear(out.target(), src.source(), k.spans, {v, true, reuse});
                    EXPECT_EQ(out.pixels(), expected);
                    EXPECT_TRUE(out.guardsIntact());
                }
            }
            Canvas nearest(k.outW, k.outH), nearestAlone(k.outW, k.outH);
            scaleNearest(nearest.target(), src.source(), -3, 5, 300, 120);
            {
                test::TestEngine alone;  // no pool: the calling thread does every row
                scaleNearest(nearestAlone.target(), src.source(), -3, 5, 300, 120);
            }
            EXPECT_EQ(nearest.pixels(), nearestAlone.pixels()) << k.name << ", nearest on " << workers << " workers";
        }
    }
}

TEST(Scale, InputsAtTheEndsOfTheirRangesStayInsideThePictures)
{
    const Canvas src = randomCanvas(9, 6, 4);
    const BilinearSpans spans[] = {
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
        {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
        {0, 0, INT32_MAX, INT32_MIN, 101, 199},
        {0, 0, INT32_MIN, INT32_MAX, 700, 500},
        {50000, 30000, INT32_MIN, INT32_MIN, 1000, 1000},
        {-INT32_MAX, 0, INT32_MAX, 0, 100, 100},
    };
    Pool pool(4);
    for (const BilinearSpans& s : spans) {
        SCOPED_TRACE(::testing::Message() << s.originX << " " << s.originY << " " << s.srcSpanX << " " << s.srcSpanY
                                          << " " << s.dstSpanX << " " << s.dstSpanY);
        const std::vector<uint32_t> expected = referenceScale(src, s, 7, 5);
        for (PixelVariant v : availableVariants()) {
            Canvas out(7, 5);
            scaleBilinear(out.target(), src.source(), s, {v, true, true});
            EXPECT_EQ(out.pixels(), expected);
            EXPECT_TRUE(out.guardsIntact());
        }
    }
    const int32_t rects[][4] = {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
                                {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN},
                                {-5, -5, INT32_MAX, 3},
                                {INT32_MAX, 0, INT32_MAX, 0}};
    for (const auto& r : rects) {
        Canvas out(7, 5);
        scaleNearest(out.target(), src.source(), r[0], r[1], r[2], r[3]);
        EXPECT_TRUE(out.guardsIntact()) << r[0] << " " << r[1] << " " << r[2] << " " << r[3];
    }
}

TEST(Scale, OutputsUnderOnePixelOrWithoutAPictureLeaveTheTarget)
{
    const Canvas src = randomCanvas(9, 6, 5);
    for (const BilinearSpans& s : {BilinearSpans{0, 0, 800, 500, 99, 600}, BilinearSpans{0, 0, 800, 500, 600, 99},
                                   BilinearSpans{0, 0, 800, 500, -100, 600}}) {
        Canvas out(7, 5);
        scaleBilinear(out.target(), src.source(), s, {});
        EXPECT_EQ(out.pixels(), std::vector<uint32_t>(35, guard)) << s.dstSpanX << " x " << s.dstSpanY;
    }
    // No source: everything sampled is outside it.
    Canvas out(7, 5);
    scaleBilinear(out.target(), SourcePicture{}, wholePictureSpans(9, 6, 7, 5), {});
    EXPECT_EQ(out.pixels(), std::vector<uint32_t>(35, 0u));
    Canvas nearest(7, 5);
    scaleNearest(nearest.target(), SourcePicture{}, 0, 0, 8, 5);
    EXPECT_EQ(nearest.pixels(), std::vector<uint32_t>(35, 0u));
    // No target: nothing to write.
    scaleBilinear(TargetPicture{}, src.source(), wholePictureSpans(9, 6, 7, 5), {});
    scaleNearest(TargetPicture{}, src.source(), 0, 0, 8, 5);
}

TEST(Scale, WindowPaintPoolsOnlyAVectorBuildWithSimdAllowed)
{
    const CpuFeatures cpu = probeCpu();
    const BilinearOptions off = bilinearOptions(cpu, false);
    EXPECT_EQ(off.variant, PixelVariant::Reference);
    EXPECT_FALSE(off.pooled);
    const BilinearOptions on = bilinearOptions(cpu, true);
    EXPECT_TRUE(bilinearVariantAvailable(on.variant));
    EXPECT_EQ(on.pooled, on.variant != PixelVariant::Reference);
    if (cpu.avx2) {
        EXPECT_EQ(on.variant, PixelVariant::Avx2);
    }
    EXPECT_FALSE(bilinearOptions(CpuFeatures{}, true).pooled);
}

}  // namespace
}  // namespace kv
