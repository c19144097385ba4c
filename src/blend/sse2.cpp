// The SSE2 build: 128-bit vectors, four pixels at a time. SSE2 is part of
// every x86-64 processor.
#if defined(__x86_64__) || defined(__i386__)
#include "blend/sse2vector.h"
#include "blend/simd.h"

namespace kv {

PixelFunctions makeSse2Functions()
{
    return blendtable::makeFunctions<blendsimd::Build<Sse2>>("sse2", referenceFunctions());
}

}  // namespace kv
#endif
