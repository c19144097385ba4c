// The bilinear row kernels written once over a vector class V (see
// blend/simd.h) and instantiated by each processor-specific file with its own
// V, so that the copies for different instruction sets never meet at link
// time. Pixels a vector cannot hold at the end of a row go to the reference.
#pragma once

#include "present/scalekernels.h"

namespace kv::scalesimd {

template <class V>
struct Kernels {
    using T = typename V::T;

    // (a (256 - w) + b w) >> 8 on 16-bit lanes, written as a + floor((b - a) w / 256)
    // (the same number: 256 a divides evenly) so that it takes one multiply;
    // w2 holds 2w. (b - a) << 7 stays within 16 signed bits.
    static T blend(T a, T b, T w2) { return V::add16(a, V::mulhi16(V::template sll16<7>(V::sub16(b, a)), w2)); }

    static void horizontal(uint32_t* out, const uint32_t* row, const int32_t* x, const uint32_t* weight, size_t count)
    {
        size_t i = 0;
        for (; i + V::pixels <= count; i += V::pixels) {
            const T at = V::load(reinterpret_cast<const uint32_t*>(x + i));
            const T a = V::gather32(row, at), b = V::gather32(row + 1, at);
            // Each pixel's 2w in both 16-bit halves of its 32-bit lane, then
            // spread over the four channel lanes of the widened pixels.
            T w = V::template sll32<1>(V::load(weight + i));
            w = V::or_(w, V::template sll32<16>(w));
            V::store(out + i, V::pack(blend(V::lo(a), V::lo(b), V::dup32lo(w)), blend(V::hi(a), V::hi(b), V::dup32hi(w))));
        }
        referenceBilinearKernels().horizontal(out + i, row, x + i, weight + i, count - i);
    }

    static void vertical(uint32_t* out, const uint32_t* top, const uint32_t* bottom, uint32_t weight, size_t count)
    {
        const T w2 = V::set16(static_cast<int>(2 * weight));
        size_t i = 0;
        for (; i + V::pixels <= count; i += V::pixels) {
            const T a = V::load(top + i), b = V::load(bottom + i);
            V::store(out + i, V::pack(blend(V::lo(a), V::lo(b), w2), blend(V::hi(a), V::hi(b), w2)));
        }
        referenceBilinearKernels().vertical(out + i, top + i, bottom + i, weight, count - i);
    }

    static constexpr BilinearKernels table{&horizontal, &vertical};
};

}  // namespace kv::scalesimd
