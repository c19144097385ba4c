// The AVX2 vector class of the pixel kernels: 256-bit vectors, eight pixels
// at a time (see blend/simd.h for what a vector class gives). Include it only
// in files compiled for AVX2, whose functions run only where the processor has
// it. The class has internal linkage, so each file compiles its own copy.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace kv {

namespace {

// Widening, packing and the 64-bit unpacks work within each 128-bit half, so
// pixels keep their places through lo/hi and pack; only average2x2, which
// packs results of two different loads, needs packOrder.
struct Avx2 {
    using T = __m256i;
    static constexpr size_t pixels = 8;

    static T load(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(uint32_t* p, T x) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x); }
    static T set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
    static T set32(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
    static T lo(T x) { return _mm256_unpacklo_epi8(x, _mm256_setzero_si256()); }
    static T hi(T x) { return _mm256_unpackhi_epi8(x, _mm256_setzero_si256()); }
    static T pack(T a, T b) { return _mm256_packus_epi16(a, b); }
    static T packOrder(T x) { return _mm256_permute4x64_epi64(x, 0xD8); }
    static T add16(T a, T b) { return _mm256_add_epi16(a, b); }
    static T sub16(T a, T b) { return _mm256_sub_epi16(a, b); }
    static T mullo16(T a, T b) { return _mm256_mullo_epi16(a, b); }
    static T mulhi16(T a, T b) { return _mm256_mulhi_epi16(a, b); }
    static T mulhiu16(T a, T b) { return _mm256_mulhi_epu16(a, b); }
    template <int K> static T srl16(T x) { return _mm256_srli_epi16(x, K); }
    template <int K> static T sll16(T x) { return _mm256_slli_epi16(x, K); }
    template <int K> static T sra16(T x) { return _mm256_srai_epi16(x, K); }
    template <int K> static T sll32(T x) { return _mm256_slli_epi32(x, K); }
    static T and_(T a, T b) { return _mm256_and_si256(a, b); }
    static T or_(T a, T b) { return _mm256_or_si256(a, b); }
    static T select(T mask, T a, T b) { return _mm256_blendv_epi8(b, a, mask); }
    static T adds8(T a, T b) { return _mm256_adds_epu8(a, b); }
    static T subs8(T a, T b) { return _mm256_subs_epu8(a, b); }
    static T min8(T a, T b) { return _mm256_min_epu8(a, b); }
    static T max8(T a, T b) { return _mm256_max_epu8(a, b); }
    static T avg8(T a, T b) { return _mm256_avg_epu8(a, b); }
    static T min16(T a, T b) { return _mm256_min_epi16(a, b); }
    static T max16(T a, T b) { return _mm256_max_epi16(a, b); }
    static T alpha16(T x) { return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(x, 0xFF), 0xFF); }
    static T dup32lo(T x) { return _mm256_unpacklo_epi32(x, x); }
    static T dup32hi(T x) { return _mm256_unpackhi_epi32(x, x); }
    static T lo64(T a, T b) { return _mm256_unpacklo_epi64(a, b); }
    static T hi64(T a, T b) { return _mm256_unpackhi_epi64(a, b); }
    static bool allEqual32(T a, T b) { return _mm256_movemask_epi8(_mm256_cmpeq_epi32(a, b)) == -1; }
    static T greater32(T a, T b) { return _mm256_cmpgt_epi32(a, b); }
    // The 32-bit entries of `table` at the 32-bit indices.
    template <class E>
    static T gather32(const E* table, T indices)
    {
        static_assert(sizeof(E) == 4);
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), indices, 4);
    }
};

}  // namespace

}  // namespace kv
