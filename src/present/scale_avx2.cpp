// The AVX2 build of the bilinear row kernels. This file alone is compiled for
// AVX2; its functions run only where the processor has it.
#if defined(__x86_64__)
#include "blend/avx2vector.h"
#include "present/scalesimd.h"

namespace kv {

const BilinearKernels avx2BilinearKernels = scalesimd::Kernels<Avx2>::table;

}  // namespace kv
#endif
