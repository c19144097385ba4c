// The vector kernels, written once over a vector class V and instantiated by
// each processor-specific file with its own V. Everything here has internal
// linkage through V, so the copies compiled for different instruction sets
// never meet at link time.
//
// Pixels are widened to 16-bit lanes (V::lo, V::hi), worked on, and packed
// back. Byte operations (saturating add, min, max, average) work on the
// widened lanes too, their high bytes being 0. Pixels a vector cannot hold
// at the end of a row go to the reference build.
//
// V gives: T, pixels, load, store, set16, set32, lo, hi, pack, packOrder,
// add16, sub16, mullo16, mulhi16 (signed), mulhiu16 (unsigned), srl16<k>, sll16<k>, sra16<k>, sll32<k>,
// and, or, select(mask, a, b), adds8, subs8, min8, max8, avg8, min16, max16,
// alpha16 (each pixel's alpha lane in its four lanes), dup32lo, dup32hi,
// lo64, hi64, allEqual32(x, y), greater32 (signed), gather32(table, indices)
// (the 32-bit table entries at 32-bit indices).
#pragma once

#include "blend/blend.h"
#include "blend/functiontable.h"

#include <cstring>

namespace kv::blendsimd {

template <class V>
struct Simd {
    using T = typename V::T;

    // floor(x * w / 256) for x in -255..255 and w2 = 2w, w in 0..256.
    static T mulShift8(T x, T w2) { return V::mulhi16(V::template sll16<7>(x), w2); }

    // x / 255 for x in 0..65025.
    static T div255(T x) { return V::template srl16<8>(V::add16(V::add16(x, V::set16(1)), V::template srl16<8>(x))); }

    static T alphaMask() { return V::set32(0xFF000000u); }

    // B(d, s) of the modes computed here rather than looked up.
    template <int Mode>
    static constexpr bool arithmetic = Mode == 0 || Mode == 1 || Mode == 2 || Mode == 3 || Mode == 5 || Mode == 6 ||
                                       Mode == 7 || Mode == 8 || Mode == 9 || Mode == 13 || Mode == 17 || Mode == 18;

    template <int Mode>
    static T blend(T d, T s)
    {
        if constexpr (Mode == 0) return s;
        if constexpr (Mode == 1) return V::adds8(d, s);
        if constexpr (Mode == 2) return V::subs8(d, s);
        if constexpr (Mode == 3) return div255(V::mullo16(d, s));
        if constexpr (Mode == 5) return V::sub16(V::add16(d, s), div255(V::mullo16(d, s)));
        if constexpr (Mode == 6) return V::max8(d, s);
        if constexpr (Mode == 7) return V::min8(d, s);
        if constexpr (Mode == 8) return V::or_(V::subs8(d, s), V::subs8(s, d));
        if constexpr (Mode == 9) return V::sub16(V::add16(d, s), V::template sll16<1>(div255(V::mullo16(d, s))));
        if constexpr (Mode == 13) return V::subs8(s, V::sub16(V::set16(255), d));
        if constexpr (Mode == 17) {
            T x = V::sub16(V::add16(V::template sll16<1>(s), d), V::set16(256));
            return V::max16(V::min16(x, V::set16(255)), V::set16(0));
        }
        if constexpr (Mode == 18) {
            T twice = V::template sll16<1>(s);
            return V::max16(V::min16(d, twice), V::sub16(twice, V::set16(255)));
        }
    }

    // out = op(d, s) over whole vectors; returns the pixels done. With
    // KeepAlpha the destination's alpha byte is kept.
    template <bool KeepAlpha, class Op>
    static size_t each(uint32_t* out, const uint32_t* dIn, const uint32_t* sIn, size_t n, Op op)
    {
        size_t i = 0;
        for (; i + V::pixels <= n; i += V::pixels) {
            T d = V::load(dIn + i), s = V::load(sIn + i);
            T r = V::pack(op(V::lo(d), V::lo(s)), op(V::hi(d), V::hi(s)));
            if constexpr (KeepAlpha) r = V::select(alphaMask(), d, r);
            V::store(out + i, r);
        }
        return i;
    }

    // Row 0, mode 0 below opacity 256, into out from d and s.
    static size_t mix(uint32_t* out, const uint32_t* d, const uint32_t* s, size_t n, int a)
    {
        if (a == 128) return each<false>(out, d, s, n, [](T x, T y) { return V::avg8(x, y); });
        if (a < 128) {
            T w2 = V::set16(2 * a);
            return each<false>(out, d, s, n, [w2](T x, T y) { return V::add16(x, mulShift8(V::sub16(y, x), w2)); });
        }
        T w2 = V::set16(2 * (256 - a));
        return each<false>(out, d, s, n, [w2](T x, T y) { return V::add16(y, mulShift8(V::sub16(x, y), w2)); });
    }

    // Row 1, mode 0: (d (256 - w) + s (w + 1)) >> 8, which stays below 65536.
    static T alphaMix(T x, T y, T w)
    {
        return V::template srl16<8>(
            V::add16(V::mullo16(x, V::sub16(V::set16(256), w)), V::mullo16(y, V::add16(w, V::set16(1)))));
    }

    // Row 1, mode 0 at opacity 256: runs of opaque pixels are copied and runs
    // of transparent ones skipped, which the formula would give bit for bit.
    static size_t alphaRow(uint32_t* d, const uint32_t* s, size_t n)
    {
        const T mask = alphaMask(), zero = V::set16(0);
        size_t i = 0;
        for (; i + V::pixels <= n; i += V::pixels) {
            T sv = V::load(s + i);
            T sa = V::and_(sv, mask);
            if (V::allEqual32(sa, zero)) continue;
            T dv = V::load(d + i);
            if (!V::allEqual32(sa, mask)) {
                auto op = [](T x, T y) { return alphaMix(x, y, V::alpha16(y)); };
                sv = V::pack(op(V::lo(dv), V::lo(sv)), op(V::hi(dv), V::hi(sv)));
            }
            V::store(d + i, V::select(mask, dv, sv));
        }
        return i;
    }

    template <int Row, int Mode, bool Full>
    static size_t body(uint32_t* d, const uint32_t* s, const uint32_t* m, size_t n, int a, const int32_t* weights)
    {
        if constexpr (Row == 0) {
            if constexpr (Mode == 0)
                return mix(d, d, s, n, a);
            else if constexpr (Full)
                return each<false>(d, d, s, n, [](T x, T y) { return blend<Mode>(x, y); });
            else if constexpr (Mode == 1) {
                T a16 = V::set16(a);
                return each<false>(d, d, s, n,
                                   [a16](T x, T y) { return V::adds8(x, V::template srl16<8>(V::mullo16(y, a16))); });
            } else {
                T w2 = V::set16(2 * a);
                return each<false>(d, d, s, n, [w2](T x, T y) {
                    return V::add16(x, mulShift8(V::sub16(blend<Mode>(x, y), x), w2));
                });
            }
        } else if constexpr (Row == 1) {
            if constexpr (Mode == 0 && Full)
                return alphaRow(d, s, n);
            else if constexpr (Mode == 0)
                return each<true>(d, d, s, n, [a16 = V::set16(a)](T x, T y) {
                    return alphaMix(x, y, V::template srl16<8>(V::mullo16(V::alpha16(y), a16)));
                });
            else
                return each<true>(d, d, s, n, [a2 = V::set16(2 * a), one = V::set16(1)](T x, T y) {
                    T sa = V::alpha16(y);
                    // w = (a sA + a) >> 8, from a 32-bit product: a may be 256.
                    T w2 = Full ? V::template sll16<1>(V::add16(sa, one))
                                : V::template sll16<1>(V::mulhiu16(V::template sll16<7>(V::add16(sa, one)), a2));
                    return V::add16(x, mulShift8(V::sub16(blend<Mode>(x, y), x), w2));
                });
        } else {
            return maskRow<Row, Mode, Full>(d, s, m, n, weights);
        }
    }

    // (x * u) >> 16 for a signed x and an unsigned u.
    static T mulShift16(T x, T u) { return V::add16(V::mulhi16(x, u), V::and_(x, V::template sra16<15>(u))); }

    // Rows 2 and 3 by each pixel's mask weight w; a weight of 1 or less
    // leaves the pixel, as a weight of 0 does. Row 2: d + ((B - d) w) >> 8,
    // at mode 0 and opacity 256 d - (w (d - s)) >> 8; row 3, mode 0:
    // d + ((s - d) w sA) >> 16.
    template <int Row, int Mode, bool Full>
    static size_t maskRow(uint32_t* d, const uint32_t* s, const uint32_t* m, size_t n, const int32_t* weights)
    {
        auto op = [](T x, T y, T w) {
            if constexpr (Row == 3)
                return V::add16(x, mulShift16(V::sub16(y, x), V::mullo16(w, V::alpha16(y))));
            else if constexpr (Mode == 0 && Full)
                return V::sub16(x, mulShift8(V::sub16(x, y), V::template sll16<1>(w)));
            else
                return V::add16(x, mulShift8(V::sub16(blend<Mode>(x, y), x), V::template sll16<1>(w)));
        };
        const T mask = alphaMask();
        size_t i = 0;
        for (; i + V::pixels <= n; i += V::pixels) {
            T wv = V::gather32(weights, V::and_(V::load(m + i), V::set32(255)));
            wv = V::and_(wv, V::greater32(wv, V::set32(1)));
            if (V::allEqual32(wv, V::set32(0))) continue;
            wv = V::or_(wv, V::template sll32<16>(wv));
            T dv = V::load(d + i), sv = V::load(s + i);
            T r = V::pack(op(V::lo(dv), V::lo(sv), V::dup32lo(wv)), op(V::hi(dv), V::hi(sv), V::dup32hi(wv)));
            V::store(d + i, V::select(mask, dv, r));
        }
        return i;
    }

    template <int Row, int Mode, bool Full>
    static void kernel(uint32_t* dst, const uint32_t* src, const uint32_t* mask, size_t count, int32_t opacity,
                       const int32_t* weights)
    {
        size_t done = body<Row, Mode, Full>(dst, src, mask, count, opacity, weights);
        if (done < count)
            referenceFunctions().kernels[Row][Mode][Full ? 1 : 0](dst + done, src + done, mask ? mask + done : nullptr,
                                                                  count - done, opacity, weights);
    }

    static void fillWords(uint32_t* dst, size_t count, uint32_t value)
    {
        T v = V::set32(value);
        size_t i = 0;
        for (; i + V::pixels <= count; i += V::pixels) V::store(dst + i, v);
        referenceFunctions().primitives.fillWords(dst + i, count - i, value);
    }

    static void mixRows(uint32_t* dst, const uint32_t* src1, const uint32_t* src2, size_t count, int32_t opacity)
    {
        size_t done = opacity >= fullOpacity ? 0 : mix(dst, src1, src2, count, opacity);
        referenceFunctions().primitives.mixRows(dst + done, src1 + done, src2 + done, count - done, opacity);
    }

    // Column pairs summed across both rows, then the two pixels of each pair.
    static void average2x2(uint32_t* dst, const uint32_t* row0, const uint32_t* row1, size_t count)
    {
        const T two = V::set16(2);
        auto half = [two](T a, T b) {
            T x = V::add16(V::lo(a), V::lo(b)), y = V::add16(V::hi(a), V::hi(b));
            return V::template srl16<2>(V::add16(V::add16(V::lo64(x, y), V::hi64(x, y)), two));
        };
        size_t i = 0;
        for (; i + V::pixels <= count; i += V::pixels) {
            const uint32_t *a = row0 + 2 * i, *b = row1 + 2 * i;
            T r0 = half(V::load(a), V::load(b));
            T r1 = half(V::load(a + V::pixels), V::load(b + V::pixels));
            V::store(dst + i, V::packOrder(V::pack(r0, r1)));
        }
        referenceFunctions().primitives.average2x2(dst + i, row0 + 2 * i, row1 + 2 * i, count - i);
    }
};

// A build over V: rows 0-2 of the arithmetic modes and row 3 of mode 0 are
// vector code (row 0 mode 0 at opacity 256 is a copy in any build); the
// table modes and row 3 of the other modes stay with the reference.
template <class V>
struct Build {
    using S = Simd<V>;

    template <int Row, int Mode, bool Full>
    static constexpr bool accelerates =
        (Row <= 2 && S::template arithmetic<Mode> && !(Row == 0 && Mode == 0 && Full)) || (Row == 3 && Mode == 0);

    template <int Row, int Mode, bool Full>
    static void kernel(uint32_t* dst, const uint32_t* src, const uint32_t* mask, size_t count, int32_t opacity,
                       const int32_t* weights)
    {
        S::template kernel<Row, Mode, Full>(dst, src, mask, count, opacity, weights);
    }

    static constexpr void primitives(Primitives& p)
    {
        p.fillWords = S::fillWords;
        p.mixRows = S::mixRows;
        p.average2x2 = S::average2x2;
    }
};

}  // namespace kv::blendsimd
