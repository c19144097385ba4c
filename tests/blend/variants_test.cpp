// Every processor-specific build this machine runs gives the reference
// build's bytes: over all 65,536 (d, s) byte pairs, on seeded random rows
// with the opacity swept, and on short spans at every offset with the pixels
// around them untouched.
#include "blend/blend.h"

#include <algorithm>
#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace kv {
namespace {

// One row operation called through a build's tables. src2 is the second
// source (mixRows, average2x2) or the mask.
struct Operation {
    // Printed at the head of every failure message, so a failing kernel reads as, for example,
    // "kernel 2/5/1".
    std::string name;
    // When false, all three tests call the operation only with opacity 256 and never sweep it.
    bool usesOpacity;
    size_t sourceScale;  // source pixels read per destination pixel
    // One signature for every operation, so each wrapper ignores the arguments its function does
    // not take. For example, row operations drop src2, opacity and weights.
    std::function<void(const PixelFunctions&, uint32_t* dst, const uint32_t* src, const uint32_t* src2, size_t n,
                       int32_t opacity, const int32_t* weights)>
        run;
    // The function pointer that decides whether a build differs from the
    // reference at all.
    std::function<const void*(const PixelFunctions&)> id;
};

// Turns a function pointer from a build's table into const void*, so the same slot in two builds
// can be compared with ==.
template <class Member>
const void* pointerOf(Member m)
{
    return reinterpret_cast<const void*>(m);
}

// Lists the kernels first, one per row, blend mode and full flag, so there are kernelRowCount *
// blendModeCount * 2 of them. Every primitive in Primitives follows, each wrapped so all of them
// share the Operation signature.
std::vector<Operation> operations()
{
    std::vector<Operation> ops;
    // A full of 1 always passes opacity 256 and is marked as not using opacity. A full of 0 passes
    // the swept value, so both entries of a pair are checked.
    for (int row = 0; row < kernelRowCount; ++row)
        for (int mode = 0; mode < blendModeCount; ++mode)
            for (int full = 0; full < 2; ++full)
                ops.push_back({"kernel " + std::to_string(row) + "/" + std::to_string(mode) + "/" + std::to_string(full),
                               full == 0, 1,
                               [=](const PixelFunctions& f, uint32_t* d, const uint32_t* s, const uint32_t* m, size_t n,
                                   int32_t a, const int32_t* w) { f.kernels[row][mode][full](d, s, m, n, full ? 256 : a, w); },
                               [=](const PixelFunctions& f) { return pointerOf(f.kernels[row][mode][full]); }});
    using P = Primitives;
    // Captures ops by reference to append to it, and the member pointer by value, because the
    // stored lambdas run long after this call returns.
    auto row = [&](const char* name, RowOp P::*op) {
        ops.push_back({name, false, 1,
                       [=](const PixelFunctions& f, uint32_t* d, const uint32_t* s, const uint32_t*, size_t n, int32_t,
                           const int32_t*) { (f.primitives.*op)(d, s, n); },
                       [=](const PixelFunctions& f) { return pointerOf(f.primitives.*op); }});
    };
    // Same as row, except the opacity is passed on as the fourth argument.
    auto rowOpacity = [&](const char* name, RowOpacityOp P::*op) {
        ops.push_back({name, true, 1,
                       [=](const PixelFunctions& f, uint32_t* d, const uint32_t* s, const uint32_t*, size_t n, int32_t a,
                           const int32_t*) { (f.primitives.*op)(d, s, n, a); },
                       [=](const PixelFunctions& f) { return pointerOf(f.primitives.*op); }});
    };
    // clear counts bytes, so n pixels of 32 bits each are 4 * n bytes.
    ops.push_back({"clear", false, 1,
                   [](const PixelFunctions& f, uint32_t* d, const uint32_t*, const uint32_t*, size_t n, int32_t,
                      const int32_t*) { f.primitives.clear(d, 4 * n); },
                   [](const PixelFunctions& f) { return pointerOf(f.primitives.clear); }});
    // Also a byte count. Every byte becomes 0xA5, whatever the build.
    ops.push_back({"fillBytes", false, 1,
                   [](const PixelFunctions& f, uint32_t* d, const uint32_t*, const uint32_t*, size_t n, int32_t,
                      const int32_t*) { f.primitives.fillBytes(d, 4 * n, 0xA5); },
                   [](const PixelFunctions& f) { return pointerOf(f.primitives.fillBytes); }});
    // fillWords counts 32-bit words, so it gets n itself.
    ops.push_back({"fillWords", false, 1,
                   [](const PixelFunctions& f, uint32_t* d, const uint32_t*, const uint32_t*, size_t n, int32_t,
                      const int32_t*) { f.primitives.fillWords(d, n, 0x12345678u); },
                   [](const PixelFunctions& f) { return pointerOf(f.primitives.fillWords); }});
    // copy also takes a byte count, 4 * n, with src as the only source.
    ops.push_back({"copy", false, 1,
                   [](const PixelFunctions& f, uint32_t* d, const uint32_t* s, const uint32_t*, size_t n, int32_t,
                      const int32_t*) { f.primitives.copy(d, s, 4 * n); },
                   [](const PixelFunctions& f) { return pointerOf(f.primitives.copy); }});
    rowOpacity("blendOpacity", &P::blendOpacity);
    row("blendAlpha", &P::blendAlpha);
    rowOpacity("blendAlphaOpacity", &P::blendAlphaOpacity);
    // src2 is the mask row and w the weight table. Opacity is not passed, because it is already
    // folded into the weight tables.
    ops.push_back({"blendMask", false, 1,
                   [](const PixelFunctions& f, uint32_t* d, const uint32_t* s, const uint32_t* m, size_t n, int32_t,
                      const int32_t* w) { f.primitives.blendMask(d, s, m, n, w); },
                   [](const PixelFunctions& f) { return pointerOf(f.primitives.blendMask); }});
    // The one primitive that reads both sources and also takes opacity, so its opacity is swept.
    ops.push_back({"mixRows", true, 1,
                   [](const PixelFunctions& f, uint32_t* d, const uint32_t* s, const uint32_t* s2, size_t n, int32_t a,
                      const int32_t*) { f.primitives.mixRows(d, s, s2, n, a); },
                   [](const PixelFunctions& f) { return pointerOf(f.primitives.mixRows); }});
    row("add", &P::add);
    rowOpacity("addOpacity", &P::addOpacity);
    row("addAlpha", &P::addAlpha);
    rowOpacity("addAlphaOpacity", &P::addAlphaOpacity);
    row("subtract", &P::subtract);
    row("multiply", &P::multiply);
    row("screen", &P::screen);
    rowOpacity("screenOpacity", &P::screenOpacity);
    row("lighten", &P::lighten);
    row("darken", &P::darken);
    row("linearBurn", &P::linearBurn);
    row("linearLight", &P::linearLight);
    // Reads two source pixels per destination pixel. The test rows carry twice as many source
    // pixels as destination pixels to make room for this.
    ops.push_back({"average2x2", false, 2,
                   [](const PixelFunctions& f, uint32_t* d, const uint32_t* s, const uint32_t* s2, size_t n, int32_t,
                      const int32_t*) { f.primitives.average2x2(d, s, s2, n); },
                   [](const PixelFunctions& f) { return pointerOf(f.primitives.average2x2); }});
    row("over", &P::over);
    rowOpacity("overOpacity", &P::overOpacity);
    row("over2", &P::over2);
    rowOpacity("over2Opacity", &P::over2Opacity);
    return ops;
}

// Keeps only the variants for which pixelFunctions returns a table. If none is returned, the loops
// below run zero times and each test passes without comparing anything.
std::vector<const PixelFunctions*> otherBuilds()
{
    std::vector<const PixelFunctions*> builds;
    for (PixelVariant v : {PixelVariant::Sse2, PixelVariant::Avx2, PixelVariant::Neon})
        if (const PixelFunctions* f = pixelFunctions(v)) builds.push_back(f);
    return builds;
}

// Mask weight tables as the compositor builds them from opacity a,
// threshold t and vagueness v.
std::array<int32_t, 256> maskWeights(int a, int t, int v)
{
    // For v == 256 the table is a hard step. Otherwise it is a ramp, clamped at 255 and then
    // raised by 1, so its top reaches 256. Every entry is then scaled by a/256.
    std::array<int32_t, 256> w;
    for (int i = 0; i < 256; ++i) {
        // Example for the step with t = 100: every i >= 156 gives 256, and every lower i gives 0.
        if (v == 256)
            w[i] = i >= 256 - t ? 256 : 0;
        else
            w[i] = std::min(((i * v) >> 1) + (v >> 1) * t - 128 * v + t, 255) + 1;
        // Example for (200, 130, 40) at i = 255: the ramp gives 5100 + 2600 - 5120 + 130 = 2710,
        // which clamps to 255 and becomes 256. Then 256 * 200 >> 8 = 200.
        w[i] = (w[i] * a) >> 8;
    }
    return w;
}

// Every same() call is repeated over these three tables. Only blendMask and the kernels receive w,
// so the other operations run three identical passes.
const std::array<std::array<int32_t, 256>, 3> weightTables = {maskWeights(256, 100, 256), maskWeights(200, 130, 40),
                                                              maskWeights(97, 255, 3)};

// src and src2 are sized twice the destination row, so average2x2 and offset spans read inside
// them.
struct Rows {
    std::vector<uint32_t> dst, src, src2;
};

// Runs op in both builds on copies of the rows; the first differing pixel.
::testing::AssertionResult same(const Operation& op, const PixelFunctions& build, const Rows& rows, size_t n,
                                int32_t opacity, const int32_t* weights)
{
    // Each build writes into its own copy of dst, while the sources are shared read-only. The loop
    // below compares the whole row, so pixels past n must also stay untouched.
    std::vector<uint32_t> want = rows.dst, got = rows.dst;
    op.run(referenceFunctions(), want.data(), rows.src.data(), rows.src2.data(), n, opacity, weights);
    op.run(build, got.data(), rows.src.data(), rows.src2.data(), n, opacity, weights);
    // Reports only the first pixel that differs, with its inputs in hex, so one failure names one
    // case.
    for (size_t i = 0; i < want.size(); ++i)
        if (want[i] != got[i])
            return ::testing::AssertionFailure()
                   << op.name << " in " << build.name << ", opacity " << opacity << ", pixel " << i << " of " << n
                   << std::hex << ": d " << rows.dst[i] << " s " << rows.src[i] << " s2/mask " << rows.src2[i]
                   << " gives " << got[i] << ", the reference " << want[i];
    return ::testing::AssertionSuccess();
}

// Byte k becomes (byte + step * k) & 255. For example, splat(3, 64) has bytes 3, 67, 131 and 195,
// which gives 0xC3834303.
uint32_t splat(int byte, int step)
{
    uint32_t p = 0;
    for (int k = 0; k < 4; ++k) p |= static_cast<uint32_t>((byte + step * k) & 255) << (8 * k);
    return p;
}

TEST(PixelVariants, AllBytePairs)
{
    // Pixel i holds d = i >> 8 and s = i & 255 in every byte, turned by 64
    // from byte to byte so that each byte, alpha too, meets every pair.
    Rows rows;
    for (int i = 0; i < 65536; ++i) {
        // Byte k of both dst and src is shifted by 64 * k. Each byte lane sees the same (d, s)
        // pair, so over 256 values of each every lane meets every pair.
        rows.dst.push_back(splat(i >> 8, 64));
        rows.src.push_back(splat(i & 255, 64));
        // Steps by 1 instead of 64, so the second source or mask differs from src in every lane
        // but byte 0.
        rows.src2.push_back(splat(i & 255, 1));
    }
    // The added halves are zero. average2x2 gets n = 32768, so it reads all 65536 of its source
    // pixels from the filled part.
    rows.src.resize(2 * 65536);
    rows.src2.resize(2 * 65536);
    for (const PixelFunctions* build : otherBuilds()) {
        for (const Operation& op : operations()) {
            // If the build uses the reference's own function, there is nothing to compare.
            if (op.id(*build) == op.id(referenceFunctions())) continue;
            size_t n = 65536 / op.sourceScale;
            // Opacities sit around the edges 0, 128 and 256, where rounding in a build would first
            // show.
            for (int32_t opacity : {0, 1, 2, 64, 127, 128, 129, 200, 254, 255, 256}) {
                if (!op.usesOpacity && opacity != 256) continue;
                for (const auto& w : weightTables) ASSERT_TRUE(same(op, *build, rows, n, opacity, w.data()));
            }
        }
    }
}

// Each source pixel independently gets its alpha cleared (one in four), its alpha set to 255 (one
// in four), or keeps a random alpha.
Rows randomRows(std::mt19937& random, size_t n)
{
    Rows rows;
    std::uniform_int_distribution<uint32_t> any;
    // Alphas of 0 and 255 come in runs, the way sprites have them.
    for (size_t i = 0; i < n; ++i) {
        uint32_t s = any(random);
        switch (random() % 4) {
        case 0: s &= 0x00FFFFFFu; break;
        case 1: s |= 0xFF000000u; break;
        default: break;
        }
        rows.dst.push_back(any(random));
        rows.src.push_back(s);
        rows.src2.push_back(any(random));
    }
    // The second half of src gets random pixels for average2x2. The second half of src2 stays
    // zero.
    rows.src.resize(2 * n);
    rows.src2.resize(2 * n);
    std::generate(rows.src.begin() + static_cast<ptrdiff_t>(n), rows.src.end(), [&] { return any(random); });
    return rows;
}

TEST(PixelVariants, RandomRowsWithTheOpacitySwept)
{
    // A fixed seed makes a failing row reproducible from run to run.
    std::mt19937 random(20261212);
    // 531 leaves 3 pixels over for groups of 4 or 8, so tail handling is exercised. average2x2
    // gets 265 pixels.
    const Rows rows = randomRows(random, 531);
    for (const PixelFunctions* build : otherBuilds())
        for (const Operation& op : operations()) {
            if (op.id(*build) == op.id(referenceFunctions())) continue;
            // Sweeps all 257 opacities from 0 to 256, or only 256 when the operation takes none.
            for (int32_t opacity = op.usesOpacity ? 0 : 256; opacity <= 256; ++opacity)
                for (const auto& w : weightTables)
                    ASSERT_TRUE(same(op, *build, rows, 531 / op.sourceScale, opacity, w.data()));
        }
}

TEST(PixelVariants, ShortSpansAtEveryOffsetLeaveTheirNeighbours)
{
    std::mt19937 random(7);
    // Nine untouched pixels on each side of the span catch writes before or past it.
    constexpr size_t guard = 9;
    for (const PixelFunctions* build : otherBuilds())
        for (const Operation& op : operations()) {
            if (op.id(*build) == op.id(referenceFunctions())) continue;
            // Lengths 1 to 67 at start offsets 0 to 3 put each span at a different alignment and
            // length, with n pixels.
            for (size_t n = 1; n <= 67; ++n)
                for (size_t offset = 0; offset < 4; ++offset) {
                    // A fresh random row is made for every span, sized guard + offset + n + guard.
                    Rows rows = randomRows(random, guard + offset + n + guard);
                    // Draws the opacity from 0 to 256, or uses 256 when the operation has no
                    // opacity. The weight table is also drawn at random.
                    int32_t opacity = op.usesOpacity ? static_cast<int32_t>(random() % 257) : 256;
                    const int32_t* w = weightTables[random() % 3].data();
                    // The span starts `offset` pixels into the row, after the guard.
                    Rows span = rows;
                    size_t at = guard + offset;
                    std::vector<uint32_t> got = rows.dst;
                    // Both sources are advanced by at * sourceScale, so average2x2 starts at
                    // source pixel 2 * at.
                    op.run(*build, got.data() + at, rows.src.data() + at * op.sourceScale,
                           rows.src2.data() + at * op.sourceScale, n, opacity, w);
                    std::vector<uint32_t> want = rows.dst;
                    op.run(referenceFunctions(), want.data() + at, rows.src.data() + at * op.sourceScale,
                           rows.src2.data() + at * op.sourceScale, n, opacity, w);
                    // Pixels before the span must keep their dst values.
                    for (size_t i = 0; i < at; ++i) ASSERT_EQ(got[i], rows.dst[i]) << op.name << " n " << n;
                    // Pixels after the span, up to the end of the row, must also be unchanged.
                    for (size_t i = at + n; i < got.size(); ++i) ASSERT_EQ(got[i], rows.dst[i]) << op.name << " n " << n;
                    // Inside the span, the build must match the reference.
                    ASSERT_EQ(got, want) << op.name << " in " << build->name << ", " << n << " pixels at " << offset
                                         << ", opacity " << opacity;
                }
        }
}

}  // namespace
}  // namespace kv
