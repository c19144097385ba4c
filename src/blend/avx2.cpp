// The AVX2 build: 256-bit vectors, eight pixels at a time. This file alone is
// compiled for AVX2; its functions run only where the processor has it.
#if defined(__x86_64__)
#include "blend/avx2vector.h"
#include "blend/simd.h"

namespace kv {

PixelFunctions makeAvx2Functions()
{
    return blendtable::makeFunctions<blendsimd::Build<Avx2>>("avx2", referenceFunctions());
}

}  // namespace kv
#endif
