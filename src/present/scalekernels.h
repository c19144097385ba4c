// The row kernels of bilinear scaling, one table per build. The reference
// build writes the rule; the vector builds give its bytes exactly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

struct BilinearKernels {
    // out[k] blends row[x[k]] and row[x[k] + 1] by weight[k] (0..255), for
    // k < count.
    void (*horizontal)(uint32_t* out, const uint32_t* row, const int32_t* x, const uint32_t* weight, size_t count);
    // out[k] blends top[k] and bottom[k] by weight (0..255).
    void (*vertical)(uint32_t* out, const uint32_t* top, const uint32_t* bottom, uint32_t weight, size_t count);
};

const BilinearKernels& referenceBilinearKernels();

// Each in a file of its own compiled for its instruction set; use only where
// the processor has it.
#if defined(__x86_64__) || defined(__i386__)
extern const BilinearKernels sse2BilinearKernels;
#endif
#if defined(__x86_64__)
extern const BilinearKernels avx2BilinearKernels;
#endif

}  // namespace kv
