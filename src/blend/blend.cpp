/*
 * Chooses and hands out the pixel-function builds. probeCpu reads the processor's feature bits,
 * pixelLevel turns them and the player's SSE settings into a level, and selectPixelFunctions
 * stores the features, level, variant and table in engine().blend. pixelFunctions builds each
 * processor-specific table on its first request and keeps it for the process. blendKernel picks
 * one kernel from a table by row, mode and opacity.
 */
#include "blend/blend.h"

#include "blend/tables.h"
#include "core/engine.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define KV_X86 1
#endif

namespace kv {

#if KV_X86
// The processor-specific builds, each in a file of its own compiled for its
// instruction set. Call only when the processor has it.
PixelFunctions makeSse2Functions();
PixelFunctions makeAvx2Functions();
#elif defined(__aarch64__)
PixelFunctions makeNeonFunctions();
#endif

CpuFeatures probeCpu()
{
    CpuFeatures f;
#if KV_X86
    unsigned a = 0, b = 0, c = 0, d = 0;
    // No identification instruction: every flag stays 0.
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        f.mmx = d >> 23 & 1;
        f.sse = d >> 25 & 1;
        f.sse2 = d >> 26 & 1;
        f.sse3 = c & 1;
        f.ssse3 = c >> 9 & 1;
        f.sse41 = c >> 19 & 1;
        f.sse42 = c >> 20 & 1;
    }
    // Leaf 0x80000001 is read only when the highest extended leaf reaches it; otherwise the four
    // extended flags stay false.
    if (static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr)) >= 0x80000001u && __get_cpuid(0x80000001u, &a, &b, &c, &d)) {
        f.amd3dNow = d >> 31 & 1;
        f.amd3dNowExt = d >> 30 & 1;
        f.sse4a = c >> 6 & 1;
        f.xop = c >> 11 & 1;
    }
    // Also asks whether the system saves the wide registers.
    f.avx2 = __builtin_cpu_supports("avx2");
#elif defined(__aarch64__)
    f.neon = true;
#endif
    return f;
}

int pixelLevel(const CpuFeatures& cpu, bool allowSse, bool allowSse2)
{
    // NEON stands where SSE and SSE2 stand on x86, under the same settings.
    int level = 1;
    // The two checks are independent: SSE2 present and allowed gives 3 even when SSE is not
    // allowed, and SSE allowed alone gives 2.
    if ((cpu.sse || cpu.neon) && allowSse) level = 2;
    if ((cpu.sse2 || cpu.neon) && allowSse2) level = 3;
    return level;
}

bool variantAvailable(PixelVariant v, const CpuFeatures& cpu)
{
    switch (v) {
    case PixelVariant::Reference: return true;
#if KV_X86
    case PixelVariant::Sse2: return cpu.sse2;
    case PixelVariant::Avx2: return cpu.avx2;
#elif defined(__aarch64__)
    case PixelVariant::Neon: return cpu.neon;
#endif
    default: return false;
    }
}

const PixelFunctions* pixelFunctions(PixelVariant v)
{
    // Probed once for the process, apart from the copy that selectPixelFunctions keeps in
    // engine().blend.
    static const CpuFeatures cpu = probeCpu();
    if (!variantAvailable(v, cpu)) return nullptr;
    switch (v) {
#if KV_X86
    case PixelVariant::Sse2: {
        // Built on the first request and kept for the process, so the returned pointer stays
        // valid.
        static const PixelFunctions sse2 = makeSse2Functions();
        return &sse2;
    }
    case PixelVariant::Avx2: {
        static const PixelFunctions avx2 = makeAvx2Functions();
        return &avx2;
    }
#elif defined(__aarch64__)
    case PixelVariant::Neon: {
        static const PixelFunctions neon = makeNeonFunctions();
        return &neon;
    }
#endif
    // Reached only for Reference, since a variant not built here fails variantAvailable above.
    default: return &referenceFunctions();
    }
}

void selectPixelFunctions()
{
    Engine& e = engine();
    BlendState& b = e.blend;
    const EngineOptions& o = e.persistence.options;
    b.cpu = probeCpu();
    b.level = pixelLevel(b.cpu, o.allowSse != 0, o.allowSse2 != 0);
    b.variant = PixelVariant::Reference;
    if (b.level > 1) {
        // The first available variant in this order wins; at level 1 the reference stays even when
        // a variant could run.
        for (PixelVariant v : {PixelVariant::Avx2, PixelVariant::Neon, PixelVariant::Sse2}) {
            if (variantAvailable(v, b.cpu)) {
                b.variant = v;
                break;
            }
        }
    }
    b.functions = pixelFunctions(b.variant);
}

void buildBlendTables() { blendTables(); }

BlendKernel blendKernel(const PixelFunctions& f, int row, int mode, int32_t opacity)
{
    if (mode < 0 || mode >= blendModeCount) mode = 0;
    // For example, opacity 300 takes case 1 like 256, while 255 or a negative value takes case 0.
    return f.kernels[row][mode][opacity >= fullOpacity ? 1 : 0];
}

}  // namespace kv
