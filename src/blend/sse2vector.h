// The SSE2 vector class of the pixel kernels: 128-bit vectors, four pixels
// at a time (see blend/simd.h for what a vector class gives). SSE2 is part of
// every x86-64 processor. The class has internal linkage, so each file that
// includes this header compiles its own copy.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace kv {

namespace {

// Each member wraps one or a few SSE2 intrinsics over 128-bit registers.
struct Sse2 {
    using T = __m128i;
    static constexpr size_t pixels = 4;

    // Unaligned loads and stores, so rows need no 16-byte alignment.
    static T load(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(uint32_t* p, T x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }
    static T set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
    static T set32(uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
    // lo widens pixels 0 and 1 into eight zero-extended 16-bit lanes; hi does the same for pixels
    // 2 and 3.
    static T lo(T x) { return _mm_unpacklo_epi8(x, _mm_setzero_si128()); }
    static T hi(T x) { return _mm_unpackhi_epi8(x, _mm_setzero_si128()); }
    // Packing saturates signed 16-bit lanes to 0..255, so a negative lane becomes 0 and one above
    // 255 becomes 255.
    static T pack(T a, T b) { return _mm_packus_epi16(a, b); }
    // pack already puts a's lanes in bytes 0..7 and b's in bytes 8..15, so no reordering is
    // needed.
    static T packOrder(T x) { return x; }
    static T add16(T a, T b) { return _mm_add_epi16(a, b); }
    static T sub16(T a, T b) { return _mm_sub_epi16(a, b); }
    static T mullo16(T a, T b) { return _mm_mullo_epi16(a, b); }
    static T mulhi16(T a, T b) { return _mm_mulhi_epi16(a, b); }
    static T mulhiu16(T a, T b) { return _mm_mulhi_epu16(a, b); }
    template <int K> static T srl16(T x) { return _mm_srli_epi16(x, K); }
    template <int K> static T sll16(T x) { return _mm_slli_epi16(x, K); }
    template <int K> static T sra16(T x) { return _mm_srai_epi16(x, K); }
    template <int K> static T sll32(T x) { return _mm_slli_epi32(x, K); }
    static T and_(T a, T b) { return _mm_and_si128(a, b); }
    static T or_(T a, T b) { return _mm_or_si128(a, b); }
    // Bitwise: a where the mask bits are set, b elsewhere.
    static T select(T mask, T a, T b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }
    static T adds8(T a, T b) { return _mm_adds_epu8(a, b); }
    static T subs8(T a, T b) { return _mm_subs_epu8(a, b); }
    static T min8(T a, T b) { return _mm_min_epu8(a, b); }
    static T max8(T a, T b) { return _mm_max_epu8(a, b); }
    static T avg8(T a, T b) { return _mm_avg_epu8(a, b); }
    static T min16(T a, T b) { return _mm_min_epi16(a, b); }
    static T max16(T a, T b) { return _mm_max_epi16(a, b); }
    // Selector 0xFF copies lane 3 of each group of four, and after lo or hi that lane is the
    // pixel's alpha.
    static T alpha16(T x) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xFF), 0xFF); }
    // Gives {x0, x0, x1, x1}, so each pixel's four 16-bit lanes receive its 32-bit weight
    // duplicated into both halves.
    static T dup32lo(T x) { return _mm_unpacklo_epi32(x, x); }
    static T dup32hi(T x) { return _mm_unpackhi_epi32(x, x); }
    static T lo64(T a, T b) { return _mm_unpacklo_epi64(a, b); }
    static T hi64(T a, T b) { return _mm_unpackhi_epi64(a, b); }
    // The comparison yields all-ones per equal 32-bit element; the byte mask is 0xFFFF only when
    // all four match.
    static bool allEqual32(T a, T b) { return _mm_movemask_epi8(_mm_cmpeq_epi32(a, b)) == 0xFFFF; }
    // Signed comparison: values of 2^31 and above compare as negative.
    static T greater32(T a, T b) { return _mm_cmpgt_epi32(a, b); }
    // The 32-bit entries of `table` at the 32-bit indices.
    template <class E>
    static T gather32(const E* table, T indices)
    {
        static_assert(sizeof(E) == 4);
        // SSE2 has no gather instruction, so the indices go through a stack array and four scalar
        // table reads.
        alignas(16) uint32_t at[4];
        store(at, indices);
        return _mm_setr_epi32(static_cast<int>(table[at[0]]), static_cast<int>(table[at[1]]),
                              static_cast<int>(table[at[2]]), static_cast<int>(table[at[3]]));
    }
};

}  // namespace

}  // namespace kv
