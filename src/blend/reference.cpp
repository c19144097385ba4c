// The reference build: every pixel rule written once, in plain C++. The
// processor-specific builds must give exactly these bytes.
#include "blend/blend.h"
#include "blend/functiontable.h"
#include "blend/tables.h"

#include <algorithm>
#include <cstring>

namespace kv {

namespace {

// Applies f(d, s) to the four bytes of a pixel, or to its three colour bytes
// with the destination's alpha kept.
template <int Bytes, class F>
uint32_t eachByte(uint32_t d, uint32_t s, F f)
{
    uint32_t r = Bytes == 3 ? (d & 0xFF000000u) : 0;
    for (int k = 0; k < 8 * Bytes; k += 8) {
        int v = f(static_cast<int>(d >> k & 255), static_cast<int>(s >> k & 255));
        // Masking keeps each result inside its own byte, so a value outside 0..255 wraps (256
        // becomes 0) instead of spilling into the next channel.
        r |= static_cast<uint32_t>(v & 255) << k;
    }
    return r;
}

// The alpha byte is the top byte; shifting an unsigned value gives 0..255.
int alphaOf(uint32_t p) { return static_cast<int>(p >> 24); }

template <int Mode>
int blendByte(const BlendTables& t, int d, int s)
{
    // Mode 1 reads clamp at d + s and mode 2 reads floor at 255 + d - s, both 0..510; for example
    // d = 200 and s = 100 give 255 and 100. Other modes read row s, column d.
    if constexpr (Mode == 0)
        return s;
    else if constexpr (Mode == 1)
        return t.clamp[static_cast<size_t>(d + s)];
    else if constexpr (Mode == 2)
        return t.floor[static_cast<size_t>(255 + d - s)];
    else
        return t.mode(Mode)[s * 256 + d];
}

// Row 0, mode 0 below opacity 256: the rounded average at 128.
int mixByte(int d, int s, int a)
{
    // At a = 64, d = 0 and s = 255 give 63; at a = 192 the shift rounds -63.75 down, giving 255 -
    // 64 = 191.
    if (a < 128) return d + (((s - d) * a) >> 8);
    if (a > 128) return s + (((d - s) * (256 - a)) >> 8);
    return (d + s + 1) >> 1;
}

template <int Row, int Mode, bool Full>
uint32_t blendPixel(const BlendTables& t, uint32_t d, uint32_t s, uint32_t m, int a, const int32_t* weights)
{
    // The returned function moves dc toward B(dc, sc) by w / 2^shift. It copies w and shift but
    // holds t by reference.
    auto towards = [&](int w, int shift) {
        return [&t, w, shift](int dc, int sc) { return dc + (((blendByte<Mode>(t, dc, sc) - dc) * w) >> shift); };
    };
    // Row 0 treats alpha like any other byte. Mode 1 below full opacity adds the scaled source: dc
    // = 200, sc = 100 and a = 128 give 250.
    if constexpr (Row == 0) {
        if constexpr (Mode == 0)
            return Full ? s : eachByte<4>(d, s, [a](int dc, int sc) { return mixByte(dc, sc, a); });
        else if constexpr (Full)
            return eachByte<4>(d, s, [&t](int dc, int sc) { return blendByte<Mode>(t, dc, sc); });
        else if constexpr (Mode == 1)
            return eachByte<4>(d, s, [a](int dc, int sc) { return std::min(255, dc + ((sc * a) >> 8)); });
        else
            return eachByte<4>(d, s, towards(a, 8));
    } else if constexpr (Row == 1) {
        int sA = alphaOf(s);
        if constexpr (Mode == 0) {
            int w = Full ? sA : (a * sA) >> 8;
            // The w + 1 on the source makes sA = 255 yield exactly sc and sA = 0 yield exactly dc.
            return eachByte<3>(d, s, [w](int dc, int sc) { return (dc * (256 - w) + sc * (w + 1)) >> 8; });
        } else {
            // The weight runs 1..256; for example a = 128 and sA = 255 give (32640 + 128) >> 8 =
            // 128.
            return eachByte<3>(d, s, towards(Full ? sA + 1 : (a * sA + a) >> 8, 8));
        }
    } else {
        // Rows 2 and 3 take their weight from the mask's low byte; a weight of 0 or 1 returns the
        // destination untouched.
        int w = weights[m & 255];
        if (w <= 1) return d;
        if constexpr (Row == 2 && Mode == 0 && Full)
            return eachByte<3>(d, s, [w](int dc, int sc) { return dc - ((w * (dc - sc)) >> 8); });
        else if constexpr (Row == 2)
            return eachByte<3>(d, s, towards(w, 8));
        else if constexpr (Mode == 0)
            return eachByte<3>(d, s, [w, sA = alphaOf(s)](int dc, int sc) { return dc + (((sc - dc) * w * sA) >> 16); });
        else
            return eachByte<3>(d, s, towards(w + w * alphaOf(s), 16));
    }
}

void clearBytes(void* dst, size_t bytes) { std::memset(dst, 0, bytes); }
void fillBytes(void* dst, size_t bytes, uint8_t value) { std::memset(dst, value, bytes); }
void fillWords(uint32_t* dst, size_t count, uint32_t value) { std::fill_n(dst, count, value); }
// memmove, so the source and destination ranges may overlap.
void copyBytes(void* dst, const void* src, size_t bytes) { std::memmove(dst, src, bytes); }

void mixRows(uint32_t* dst, const uint32_t* src1, const uint32_t* src2, size_t count, int32_t opacity)
{
    if (opacity >= fullOpacity) {
        // At full opacity the result is src2 exactly, so the rows are copied.
        copyBytes(dst, src2, 4 * count);
        return;
    }
    for (size_t i = 0; i < count; ++i)
        dst[i] = eachByte<4>(src1[i], src2[i], [opacity](int d, int s) { return mixByte(d, s, opacity); });
}

// Output i reads input columns 2i and 2i + 1 of both rows, so each input row holds 2 * count
// pixels.
void average2x2(uint32_t* dst, const uint32_t* row0, const uint32_t* row1, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        uint32_t r = 0;
        for (int k = 0; k < 32; k += 8) {
            uint32_t sum = (row0[2 * i] >> k & 255) + (row0[2 * i + 1] >> k & 255) + (row1[2 * i] >> k & 255) +
                           (row1[2 * i + 1] >> k & 255);
            // Adding 2 rounds halves up: a sum of 6 gives 2 and a sum of 5 gives 1. The largest
            // sum, 1020, gives 255.
            r |= ((sum + 2) >> 2) << k;
        }
        dst[i] = r;
    }
}

// Alpha-accumulating over: A' = dA + sA - dA * sA / 255, colours toward the
// source by Q[A'][sA]. Both alphas 0 leave the destination as it is.
uint32_t overPixel(const BlendTables& t, uint32_t d, uint32_t s, int sA)
{
    int dA = alphaOf(d);
    // Integer division truncates: dA = sA = 128 give 256 - 64 = 192, and then q = 256 * 128 / 192
    // = 170.
    int outA = dA + sA - dA * sA / 255;
    if (outA == 0) return d;
    int q = t.quotient[static_cast<size_t>(outA * 256 + sA)];
    uint32_t r = eachByte<3>(d, s, [q](int dc, int sc) { return dc + (((sc - dc) * q) >> 8); });
    // The colour result still carries the old alpha, so it is masked off and replaced by outA.
    return (r & 0x00FFFFFFu) | static_cast<uint32_t>(outA) << 24;
}

void overOpacity(uint32_t* dst, const uint32_t* src, size_t count, int32_t opacity)
{
    const BlendTables& t = blendTables();
    // The source alpha is scaled by opacity; for example 128 and 200 give 100.
    for (size_t i = 0; i < count; ++i) dst[i] = overPixel(t, dst[i], src[i], (opacity * alphaOf(src[i])) >> 8);
}

void over(uint32_t* dst, const uint32_t* src, size_t count) { overOpacity(dst, src, count, fullOpacity); }

struct Reference {
    // True for every Row, Mode and Full.
    template <int Row, int Mode, bool Full>
    static constexpr bool accelerates = true;

    template <int Row, int Mode, bool Full>
    static void kernel(uint32_t* dst, const uint32_t* src, const uint32_t* mask, size_t count, int32_t opacity,
                       const int32_t* weights)
    {
        // This copy gives the same bytes as blendPixel returning s.
        if constexpr (Row == 0 && Mode == 0 && Full) {
            copyBytes(dst, src, 4 * count);
        } else {
            const BlendTables& t = blendTables();
            for (size_t i = 0; i < count; ++i)
                dst[i] = blendPixel<Row, Mode, Full>(t, dst[i], src[i], Row >= 2 ? mask[i] : 0, opacity, weights);
        }
    }

    static constexpr void primitives(Primitives& p)
    {
        p.clear = clearBytes;
        p.fillBytes = fillBytes;
        p.fillWords = fillWords;
        p.copy = copyBytes;
        p.mixRows = mixRows;
        p.average2x2 = average2x2;
        p.over = over;
        p.overOpacity = overOpacity;
        // The second pair has no operations of its own yet.
        p.over2 = over;
        p.over2Opacity = overOpacity;
    }
};

constexpr PixelFunctions referenceTable = blendtable::makeFunctions<Reference>("reference", PixelFunctions{});

}  // namespace

// The vector builds call the kernels and primitives in this table for the pixels left at a row's
// end.
const PixelFunctions& referenceFunctions() { return referenceTable; }

}  // namespace kv
