// The SSE2 build of the bilinear row kernels.
#if defined(__x86_64__) || defined(__i386__)
#include "blend/sse2vector.h"
#include "present/scalesimd.h"

namespace kv {

const BilinearKernels sse2BilinearKernels = scalesimd::Kernels<Sse2>::table;

}  // namespace kv
#endif
