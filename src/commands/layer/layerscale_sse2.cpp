// The SSE2 build of the scaling resampler's pass along a row: two taps at a
// time, their bytes interleaved as 16-bit lanes and summed by one
// multiply-add per pair of taps.
#if defined(__x86_64__) || defined(__i386__)
#include "commands/layer/layerscalekernels.h"

#include <emmintrin.h>

#include <cstring>

namespace kv {

namespace {

// N taps a pixel, or the stride when N is 0.
template <size_t N>
void acrossTaps(uint32_t* out, const uint8_t* line, const int32_t* offset, const int32_t* weight, size_t runtimeStride,
                size_t count)
{
    const size_t stride = N ? N : runtimeStride;
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(8192);
    for (size_t i = 0; i < count; ++i, offset += stride, weight += stride) {
        __m128i sum = half;
        for (size_t k = 0; k < stride; k += 2) {
            int32_t a, b;
            std::memcpy(&a, line + offset[k], 4);
            std::memcpy(&b, line + offset[k + 1], 4);
            // a0 b0 a1 b1 a2 b2 a3 b3 against wa wb wa wb ...: each 32-bit
            // lane becomes one byte's a wa + b wb.
            const __m128i pair =
                _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b)), zero);
            const uint32_t weights =
                (static_cast<uint32_t>(weight[k]) & 0xFFFFu) | static_cast<uint32_t>(weight[k + 1]) << 16;
            sum = _mm_add_epi32(sum, _mm_madd_epi16(pair, _mm_set1_epi32(static_cast<int>(weights))));
        }
        // The shifted sums fit 16 bits; the byte pack holds them in 0..255.
        const __m128i shifted = _mm_srai_epi32(sum, 14);
        out[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(shifted, shifted), zero)));
    }
}

}  // namespace

void acrossSse2(uint32_t* out, const uint8_t* line, const int32_t* offset, const int32_t* weight, size_t stride,
                size_t count)
{
    withStride(stride, [&](auto n) { acrossTaps<decltype(n)::value>(out, line, offset, weight, stride, count); });
}

}  // namespace kv
#endif
