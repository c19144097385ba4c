// The pass along an output row of the scaling resampler, one function per
// build. The reference build writes the rule; the vector build gives its
// bytes exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kv {

// For output i < count, with its `stride` taps at offset[i stride + k]
// (bytes into `line`) weighing weight[i stride + k] (within 16 signed
// bits, together 16384 or all 0): each byte c of out[i] becomes
// (sum of weight x line[offset + c] + 8192) >> 14, held in 0..255. The
// stride is even.
using AcrossKernel = void (*)(uint32_t* out, const uint8_t* line, const int32_t* offset, const int32_t* weight,
                              size_t stride, size_t count);

void acrossReference(uint32_t* out, const uint8_t* line, const int32_t* offset, const int32_t* weight, size_t stride,
                     size_t count);

// In a file of its own; SSE2 is part of every x86-64 processor, and the
// caller checks it on 32-bit ones.
#if defined(__x86_64__) || defined(__i386__)
void acrossSse2(uint32_t* out, const uint8_t* line, const int32_t* offset, const int32_t* weight, size_t stride,
                size_t count);
#endif

// Calls f with the stride as a constant for the usual strides, else 0.
template <typename F>
void withStride(size_t stride, F f)
{
    switch (stride) {
    case 2: f(std::integral_constant<size_t, 2>{}); break;
    case 4: f(std::integral_constant<size_t, 4>{}); break;
    case 6: f(std::integral_constant<size_t, 6>{}); break;
    default: f(std::integral_constant<size_t, 0>{});
    }
}

}  // namespace kv
