// The per-channel blend formulas, the look-up tables built from them, and
// rows worked out by hand through the reference build and every other build
// this processor runs.
#include "blend/blend.h"
#include "blend/tables.h"
#include "harness/harness.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace kv {
namespace {

// Collects, in a fixed order, each build for which pixelFunctions returns non-null, so the loops
// below run the same expectations on every build this processor can run.
std::vector<const PixelFunctions*> runnableBuilds()
{
    std::vector<const PixelFunctions*> builds;
    for (PixelVariant v : {PixelVariant::Reference, PixelVariant::Sse2, PixelVariant::Avx2, PixelVariant::Neon})
        if (const PixelFunctions* f = pixelFunctions(v)) builds.push_back(f);
    return builds;
}

// B(d, s) from the table a kernel reads (clamp and floor for add and
// subtract, the mode tables indexed [s * 256 + d] for the rest).
int tableValue(int mode, int d, int s)
{
    // Mode 0 copies the source. Add reads clamp at d + s, an index from 0 to 510. Subtract reads
    // floor at 255 + d - s, so d = 50, s = 200 reads index 105 and gives 0. The other modes index
    // their table source-major.
    const BlendTables& t = blendTables();
    if (mode == 0) return s;
    if (mode == 1) return t.clamp[static_cast<size_t>(d + s)];
    if (mode == 2) return t.floor[static_cast<size_t>(255 + d - s)];
    return t.mode(mode)[s * 256 + d];
}

// The pairs are chosen so that swapping d and s changes the answer in most modes. Mode 2 gives 200
// - 50 = 150 but floors 50 - 200 to 0. Mode 8 gives 190 both ways.
TEST(BlendFormulas, HandComputedValuesOverAsymmetricPairs)
{
    struct Case {
        int mode, d, s, b;
    };
    const Case cases[] = {
        {1, 200, 100, 255}, {1, 10, 20, 30},
        {2, 200, 50, 150},  {2, 50, 200, 0},
        {3, 200, 100, 78},  {3, 255, 1, 1},
        {4, 0, 1, 255},     {4, 0, 0, 0},     {4, 200, 100, 127}, {4, 100, 200, 255},
        {5, 200, 100, 222}, {5, 0, 255, 255},
        {6, 10, 20, 20},    {7, 10, 20, 10},  {8, 10, 200, 190},  {8, 200, 10, 190},
        {9, 200, 100, 144},
        {10, 255, 0, 253},  {10, 100, 200, 156}, {10, 128, 77, 77}, {10, 200, 100, 186},
        {11, 100, 200, 255}, {11, 100, 100, 164}, {11, 50, 100, 82}, {11, 200, 100, 255},
        {12, 100, 200, 58}, {12, 200, 100, 116},
        {13, 200, 100, 45}, {13, 100, 100, 0},
        {14, 0, 255, 253},  {14, 100, 200, 186}, {14, 200, 100, 156}, {14, 77, 128, 77},
        {15, 128, 0, 64},   {15, 255, 0, 191}, {15, 0, 255, 15},   {15, 32, 255, 65}, {15, 33, 255, 64},
        {16, 100, 0, 0},    {16, 100, 64, 0},  {16, 200, 64, 145}, {16, 100, 200, 231}, {16, 64, 128, 64},
        {16, 3, 255, 255},
        {17, 100, 200, 244}, {17, 200, 100, 144}, {17, 10, 20, 0},
        {18, 100, 20, 40},  {18, 20, 100, 20}, {18, 100, 200, 145}, {18, 200, 200, 200},
    };
    // Each case is checked twice: once through the formula and once through the table a kernel
    // reads. A table built with d and s swapped fails here even when the formula is right.
    for (const Case& c : cases) {
        EXPECT_EQ(blendFormula(c.mode, c.d, c.s), c.b) << "mode " << c.mode << " d " << c.d << " s " << c.s;
        EXPECT_EQ(tableValue(c.mode, c.d, c.s), c.b) << "table of mode " << c.mode << " d " << c.d << " s " << c.s;
    }
    // Divide by a zero destination gives 255 for every nonzero source.
    for (int s = 1; s < 256; ++s) EXPECT_EQ(tableValue(4, 0, s), 255);
}

// Checks all 65,536 pairs of each mode from 1 up. ASSERT stops at the first mismatch rather than
// reporting thousands of them.
TEST(BlendFormulas, EveryTableHoldsItsFormulaWithinAByte)
{
    for (int mode = 1; mode < blendModeCount; ++mode) {
        for (int d = 0; d < 256; ++d) {
            for (int s = 0; s < 256; ++s) {
                int b = blendFormula(mode, d, s);
                // The range check comes first, because the table value it is compared with has to
                // fit the byte range it asserts.
                ASSERT_TRUE(b >= 0 && b <= 255) << "mode " << mode << " d " << d << " s " << s << " gives " << b;
                ASSERT_EQ(tableValue(mode, d, s), b) << "mode " << mode << " d " << d << " s " << s;
            }
        }
    }
}

TEST(BlendTables, ProductAndQuotientTables)
{
    // Spot values of the tables. clamp[300] saturates to 255, while floor[255 + 150] is 150 and
    // floor[255 - 150] is 0, matching the offsets tableValue uses. quotient[255 * 256 + 255] is
    // 256, so that table holds values above a byte.
    const BlendTables& t = blendTables();
    EXPECT_EQ(t.p256[256][0], -255);
    EXPECT_EQ(t.p256[100][0], -99);  // -99.6 toward zero
    EXPECT_EQ(t.p256[100][511], 100);
    EXPECT_EQ(t.p255[100][0], -100);
    EXPECT_EQ(t.p255[3][511], 3);
    EXPECT_EQ(t.p255[256][510], 256);
    EXPECT_EQ(t.product[200 * 256 + 100], 78);
    EXPECT_EQ(t.product[255 * 256 + 255], 255);
    EXPECT_EQ(t.clamp[300], 255);
    EXPECT_EQ(t.clamp[17], 17);
    EXPECT_EQ(t.floor[255 + 150], 150);
    EXPECT_EQ(t.floor[255 - 150], 0);
    EXPECT_EQ(t.quotient[128 * 256 + 64], 128);
    EXPECT_EQ(t.quotient[192 * 256 + 128], 170);
    EXPECT_EQ(t.quotient[255 * 256 + 255], 256);
    EXPECT_EQ(t.quotient[0 * 256 + 5], 0);
}

// Frozen once the values above were checked; docs/pixels.md lists them. The
// multiply table equals the product table, the product being symmetric.
TEST(BlendTables, Hashes)
{
    // Each name blendTableHashes reports must have a frozen value, so an added table fails at the
    // ASSERT_NE. A changed table prints its new CRC in hex.
    const std::map<std::string, uint32_t> frozen = {
        {"p256", 0xae1fcc86},
        {"p255", 0x88ddd78e},
        {"product", 0x8c8aa921},
        {"clamp", 0xa2c8d869},
        {"floor", 0x3c8729b4},
        {"quotient", 0x4803f21a},
        {"mode3", 0x8c8aa921},
        {"mode4", 0x1ed44adb},
        {"mode5", 0x97c1190a},
        {"mode6", 0x5aacf832},
        {"mode7", 0xf718cb59},
        {"mode8", 0x537644b6},
        {"mode9", 0x3b781f1b},
        {"mode10", 0x2f83e509},
        {"mode11", 0xf9fe7005},
        {"mode12", 0xc5d12e40},
        {"mode13", 0x2f95b954},
        {"mode14", 0x0c95bf2f},
        {"mode15", 0xfb142504},
        {"mode16", 0x09f79800},
        {"mode17", 0xfbcbe6b9},
        {"mode18", 0xa12bda6b},
    };
    for (const auto& h : blendTableHashes()) {
        auto it = frozen.find(h.name);
        ASSERT_NE(it, frozen.end()) << h.name;
        EXPECT_EQ(h.crc, it->second) << h.name << " now " << std::hex << h.crc;
    }
}

// Alpha goes in the top byte, which is bits 24 to 31. That is why the byte loop below treats k ==
// 24 apart.
uint32_t bytesOf(int a, int r, int g, int b)
{
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(b);
}

// One pixel through a kernel.
uint32_t blendOne(const PixelFunctions& f, int row, int mode, int opacity, uint32_t d, uint32_t s, uint32_t m = 0,
                  const int32_t* weights = nullptr)
{
    // Picks the kernel for row, mode and opacity and runs it over one pixel. d is a local copy
    // that the kernel overwrites, and that copy is returned.
    blendKernel(f, row, mode, opacity)(&d, &s, &m, 1, opacity, weights);
    return d;
}

TEST(BlendRows, HandComputed)
{
    // The bytes differ in every channel, so a kernel that skips or swaps a channel shows in the
    // result.
    const uint32_t d = bytesOf(0x10, 0x20, 0x30, 0x41), s = bytesOf(0x20, 0x30, 0x40, 0x50);
    std::array<int32_t, 256> weights{};
    weights[1] = 1;
    weights[2] = 100;
    weights[3] = -40;
    for (const PixelFunctions* f : runnableBuilds()) {
        SCOPED_TRACE(f->name);
        // Opacity 0 leaves the destination; 256 copies the source, alpha too;
        // 128 takes the rounded average of every byte.
        EXPECT_EQ(blendOne(*f, 0, 0, 0, d, s), d);
        EXPECT_EQ(blendOne(*f, 0, 0, 256, d, s), s);
        // Blue shows the rounding: 0x41 + 0x50 = 145, and half of it, 72.5, rounds up to 0x49.
        EXPECT_EQ(blendOne(*f, 0, 0, 128, d, s), bytesOf(0x18, 0x28, 0x38, 0x49));
        // An opaque source replaces the colour and a transparent one leaves
        // it; the destination keeps its alpha.
        EXPECT_EQ(blendOne(*f, 1, 0, 256, d, s | 0xFF000000u), (s & 0x00FFFFFFu) | (d & 0xFF000000u));
        for (int mode = 0; mode < blendModeCount; ++mode) {
            for (int opacity : {100, 256}) {
                // The source alpha is 0 under row 1. Each colour byte may move by at most 1 from
                // the destination, and only when the mode is not 0. The alpha byte must not move
                // at all.
                uint32_t out = blendOne(*f, 1, mode, opacity, 0x7F80F001u, 0x00FF00FEu);
                for (int k = 0; k < 32; k += 8) {
                    int moved = static_cast<int>(out >> k & 255) - static_cast<int>(0x7F80F001u >> k & 255);
                    EXPECT_LE(std::abs(moved), mode == 0 || k == 24 ? 0 : 1) << "mode " << mode << " byte " << k / 8;
                }
            }
        }
        // Mask weights of 1 or less leave the pixel, in every mode.
        for (int row : {2, 3})
            for (int mode = 0; mode < blendModeCount; ++mode)
                for (uint32_t m : {0u, 1u, 3u})
                    for (int opacity : {100, 256})
                        EXPECT_EQ(blendOne(*f, row, mode, opacity, d, 0xFFFFFFFFu, 0xFFFFFF00u | m, weights.data()), d)
                            << "row " << row << " mode " << mode << " mask " << m;
        // d = 10, s = 0, w = 100: 7 through the mask-weight primitive, 6
        // through the general form of row 2.
        EXPECT_EQ(blendOne(*f, 2, 0, 256, 10, 0, 2, weights.data()), 7u);
        // At opacity 256 row 2 takes the mask-weight primitive. At 200 it takes the general form,
        // and with the same mask weight the two round to 7 and 6.
        EXPECT_EQ(blendOne(*f, 2, 0, 200, 10, 0, 2, weights.data()), 6u);
        uint32_t p = 10, q = 0, m = 2;
        // Calls the primitive directly to confirm that it alone yields the 7.
        f->primitives.blendMask(&p, &q, &m, 1, weights.data());
        EXPECT_EQ(p, 7u);
    }
}

// For rows 1 to 3 the alpha must stay 0x30. For row 0 it changes unless the mode's formula on
// alphas 0x30 and 0xC0 happens to return 0x30.
TEST(BlendRows, DestinationAlphaWrittenOnlyByRowZero)
{
    std::array<int32_t, 256> weights;
    // Every weight is 200, so the masked rows still change the colour while their alpha is
    // checked.
    weights.fill(200);
    const uint32_t d = bytesOf(0x30, 0x90, 0x20, 0xF0), s = bytesOf(0xC0, 0x10, 0xE0, 0x40);
    const PixelFunctions& f = referenceFunctions();
    for (int row = 0; row < kernelRowCount; ++row)
        for (int mode = 0; mode < blendModeCount; ++mode)
            for (int opacity : {200, 256}) {
                // Only the reference build is checked here.
                uint32_t out = blendOne(f, row, mode, opacity, d, s, 0, weights.data());
                EXPECT_EQ(out >> 24 == 0x30, row != 0 || blendFormula(mode, 0x30, 0xC0) == 0x30)
                    << "row " << row << " mode " << mode << " opacity " << opacity;
            }
}

TEST(BlendPrimitives, OverMixAndAverage)
{
    for (const PixelFunctions* f : runnableBuilds()) {
        SCOPED_TRACE(f->name);
        const Primitives& p = f->primitives;
        // Half-transparent white over half-transparent black.
        uint32_t d = 0x80000000u, s = 0x80FFFFFFu;
        p.over(&d, &s, 1);
        EXPECT_EQ(d, 0xC0A9A9A9u);
        d = 0x80000000u;
        p.overOpacity(&d, &s, 1, 128);  // the source alpha is halved first
        EXPECT_EQ(d, 0xA0656565u);
        d = 0x00123456u;
        s = 0x00FFFFFFu;
        p.over(&d, &s, 1);  // both alphas 0: unchanged
        EXPECT_EQ(d, 0x00123456u);
        // In every build the over2 entries point at the same functions as over and overOpacity.
        EXPECT_EQ(p.over2, p.over);
        EXPECT_EQ(p.over2Opacity, p.overOpacity);

        uint32_t a = bytesOf(0x10, 0x20, 0x30, 0x41), b = bytesOf(0x20, 0x30, 0x40, 0x50), out = 0;
        // The weight runs from 0 to 256: 0 yields the first row, 256 the second, and 128 the
        // rounded average checked above.
        p.mixRows(&out, &a, &b, 1, 128);
        EXPECT_EQ(out, bytesOf(0x18, 0x28, 0x38, 0x49));
        p.mixRows(&out, &a, &b, 1, 256);
        EXPECT_EQ(out, b);
        p.mixRows(&out, &a, &b, 1, 0);
        EXPECT_EQ(out, a);

        const uint32_t top[2] = {bytesOf(0, 255, 1, 7), bytesOf(1, 255, 1, 0)};
        const uint32_t bottom[2] = {bytesOf(2, 255, 0, 0), bytesOf(4, 254, 0, 0)};
        p.average2x2(&out, top, bottom, 1);
        EXPECT_EQ(out, bytesOf(2, 255, 1, 2));  // (7 + 2) >> 2 = 2, (1 + 1 + 2) >> 2 = 1, (1020 - 1 + 2) >> 2 = 255
    }
}

TEST(BlendKernelChoice, ModesAboveTheTableAndOpacityAbove256)
{
    const PixelFunctions& f = referenceFunctions();
    // Modes outside 0 to blendModeCount - 1, such as 19 and -1, fall back to mode 0. The last
    // index is 1 at opacity 256 or more and 0 below it, as the 300 case shows.
    EXPECT_EQ(blendKernel(f, 1, 19, 100), f.kernels[1][0][0]);
    EXPECT_EQ(blendKernel(f, 1, -1, 256), f.kernels[1][0][1]);
    EXPECT_EQ(blendKernel(f, 0, 5, 300), f.kernels[0][5][1]);
    EXPECT_EQ(blendKernel(f, 2, 0, 256), f.kernels[2][0][1]);
    // Row 2 mode 0 has a distinct full-opacity kernel, while row 3 mode 4 uses one kernel for both
    // opacities.
    EXPECT_NE(f.kernels[2][0][1], f.kernels[2][0][0]);
    EXPECT_EQ(f.kernels[3][4][1], f.kernels[3][4][0]);
}

// The kernels for opacity below 256 take 256 too and give what the
// opacity-256 kernels give, so a primitive called with 256 is safe.
TEST(BlendKernelChoice, BelowFullKernelsAtFullOpacity)
{
    std::array<int32_t, 256> weights;
    weights.fill(256);
    for (const PixelFunctions* f : runnableBuilds())
        for (int row = 0; row < 2; ++row)
            for (int mode = 0; mode < blendModeCount; ++mode)
                for (uint32_t s : {0x00FF8001u, 0x7F10E0FFu, 0xFF405060u}) {
                    const uint32_t d = 0x9C3366CCu;
                    uint32_t below = d;
                    // The below-full kernel, index 0, is called directly with opacity 256 and no
                    // mask. Only rows 0 and 1 are tried, and the shown cases never hand them a
                    // mask.
                    f->kernels[row][mode][0](&below, &s, nullptr, 1, 256, weights.data());
                    EXPECT_EQ(below, blendOne(*f, row, mode, 256, d, s))
                        << f->name << " row " << row << " mode " << mode << " s " << std::hex << s;
                }
}

TEST(PixelLevel, FromTheProcessorAndThePlayersSettings)
{
    // Default-constructed features report nothing, so `none` stands for a processor without any of
    // the listed extensions.
    CpuFeatures none, sse, sse2, neon;
    sse.sse = true;
    sse2.sse = sse2.sse2 = true;
    neon.neon = true;
    // Without SSE the level is 1. SSE with the first flag gives 2. SSE2 or NEON reach 3 with the
    // second flag even when the first is off, fall to 2 with only the first, and to 1 with
    // neither.
    EXPECT_EQ(pixelLevel(none, true, true), 1);
    EXPECT_EQ(pixelLevel(sse, true, true), 2);
    EXPECT_EQ(pixelLevel(sse, false, true), 1);
    EXPECT_EQ(pixelLevel(sse2, true, true), 3);
    EXPECT_EQ(pixelLevel(sse2, true, false), 2);
    EXPECT_EQ(pixelLevel(sse2, false, true), 3);
    EXPECT_EQ(pixelLevel(sse2, false, false), 1);
    EXPECT_EQ(pixelLevel(neon, true, true), 3);
    EXPECT_EQ(pixelLevel(neon, true, false), 2);
    EXPECT_EQ(pixelLevel(neon, false, false), 1);
}

void writeInts(const std::filesystem::path& path, const std::vector<int32_t>& values)
{
    // Writes each value as four little-endian bytes whatever the host order, so the settings file
    // reads the same on every processor.
    std::ofstream out(path, std::ios::binary);
    for (int32_t v : values)
        for (int b = 0; b < 32; b += 8) out.put(static_cast<char>(static_cast<uint32_t>(v) >> b));
}

TEST(PixelLevel, SseSettingsOffSelectTheReference)
{
    test::TestEngine t;
    // Thirty-two zero values turn every option off, including both flags that pixelLevel reads.
    std::vector<int32_t> values(32, 0);
    writeInts(t.folder.path() / "kvcfg.dat", values);
    // The options must be read before selection, since selectPixelFunctions acts on what
    // readEngineOptions stored.
    readEngineOptions();
    selectPixelFunctions();
    EXPECT_EQ(t.engine.blend.level, 1);
    EXPECT_EQ(t.engine.blend.variant, PixelVariant::Reference);
    EXPECT_EQ(t.engine.blend.functions, &referenceFunctions());

    // A second engine with no settings file written shows the defaults: level 3 when SSE2 is
    // present, else 1. Its functions are always the table of its chosen variant, and the variant
    // is AVX2 whenever the processor reports it.
    test::TestEngine defaults;
    selectPixelFunctions();
    const BlendState& b = defaults.engine.blend;
    EXPECT_EQ(b.level, b.cpu.sse2 ? 3 : 1);
    EXPECT_EQ(b.functions, pixelFunctions(b.variant));
    if (b.cpu.avx2) {
        EXPECT_EQ(b.variant, PixelVariant::Avx2);
    }
}

}  // namespace
}  // namespace kv
