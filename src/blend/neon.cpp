// The NEON build: 128-bit vectors, four pixels at a time. NEON is part of
// every arm64 processor. Each operation gives the SSE2 build's lanes exactly:
// widening and packing keep pixel order, pack saturates signed 16-bit lanes to
// unsigned bytes, and the high multiplies keep the top half of the 32-bit
// product.
#if defined(__aarch64__)
#include "blend/simd.h"

#include <arm_neon.h>

namespace kv {

namespace {

// The vector class handed to blendsimd::Build: T holds raw bytes, and each operation reinterprets
// it to the lane type it needs and back, which changes no bits.
struct Neon {
    using T = uint8x16_t;
    static constexpr size_t pixels = 4;

    static uint16x8_t u16(T x) { return vreinterpretq_u16_u8(x); }
    static int16x8_t s16(T x) { return vreinterpretq_s16_u8(x); }
    static uint32x4_t u32(T x) { return vreinterpretq_u32_u8(x); }
    static int32x4_t s32(T x) { return vreinterpretq_s32_u8(x); }
    static uint64x2_t u64(T x) { return vreinterpretq_u64_u8(x); }
    static T of(uint16x8_t x) { return vreinterpretq_u8_u16(x); }
    static T of(int16x8_t x) { return vreinterpretq_u8_s16(x); }
    static T of(uint32x4_t x) { return vreinterpretq_u8_u32(x); }
    static T of(int32x4_t x) { return vreinterpretq_u8_s32(x); }
    static T of(uint64x2_t x) { return vreinterpretq_u8_u64(x); }

    static T load(const uint32_t* p) { return of(vld1q_u32(p)); }
    static void store(uint32_t* p, T x) { vst1q_u32(p, u32(x)); }
    static T set16(int v) { return of(vdupq_n_s16(static_cast<int16_t>(v))); }
    static T set32(uint32_t v) { return of(vdupq_n_u32(v)); }
    // Zero-extends pixels 0 and 1 to 16-bit lanes; hi does the same for pixels 2 and 3.
    static T lo(T x) { return of(vmovl_u8(vget_low_u8(x))); }
    static T hi(T x) { return of(vmovl_high_u8(x)); }
    // Signed saturation to bytes, so -5 gives 0 and 300 gives 255; a fills the low eight bytes and
    // b the high eight.
    static T pack(T a, T b) { return vqmovun_high_s16(vqmovun_s16(s16(a)), s16(b)); }
    // Nothing to reorder, because pack already keeps the pixels of a and then b in place.
    static T packOrder(T x) { return x; }
    static T add16(T a, T b) { return of(vaddq_u16(u16(a), u16(b))); }
    static T sub16(T a, T b) { return of(vsubq_u16(u16(a), u16(b))); }
    static T mullo16(T a, T b) { return of(vmulq_u16(u16(a), u16(b))); }
    // The odd 16-bit halves of the 32-bit products are their high halves.
    static T mulhi16(T a, T b)
    {
        // For example, 0x4000 x 4 is 0x00010000, whose high half is 1.
        int32x4_t l = vmull_s16(vget_low_s16(s16(a)), vget_low_s16(s16(b)));
        int32x4_t h = vmull_high_s16(s16(a), s16(b));
        return of(vuzp2q_s16(vreinterpretq_s16_s32(l), vreinterpretq_s16_s32(h)));
    }
    static T mulhiu16(T a, T b)
    {
        // Unsigned in the same way: 0xFFFF x 0xFFFF is 0xFFFE0001, giving 0xFFFE.
        uint32x4_t l = vmull_u16(vget_low_u16(u16(a)), vget_low_u16(u16(b)));
        uint32x4_t h = vmull_high_u16(u16(a), u16(b));
        return of(vuzp2q_u16(vreinterpretq_u16_u32(l), vreinterpretq_u16_u32(h)));
    }
    template <int K> static T srl16(T x) { return of(vshrq_n_u16(u16(x), K)); }
    template <int K> static T sll16(T x) { return of(vshlq_n_u16(u16(x), K)); }
    template <int K> static T sra16(T x) { return of(vshrq_n_s16(s16(x), K)); }
    template <int K> static T sll32(T x) { return of(vshlq_n_u32(u32(x), K)); }
    static T and_(T a, T b) { return vandq_u8(a, b); }
    static T or_(T a, T b) { return vorrq_u8(a, b); }
    // Bitwise: a where a mask bit is set and b elsewhere; comparison masks hold whole 0x00 or 0xFF
    // bytes, so whole bytes are picked.
    static T select(T mask, T a, T b) { return vbslq_u8(mask, a, b); }
    static T adds8(T a, T b) { return vqaddq_u8(a, b); }
    static T subs8(T a, T b) { return vqsubq_u8(a, b); }
    static T min8(T a, T b) { return vminq_u8(a, b); }
    static T max8(T a, T b) { return vmaxq_u8(a, b); }
    // Rounds up as (a + b + 1) / 2, so 1 and 2 give 2.
    static T avg8(T a, T b) { return vrhaddq_u8(a, b); }
    static T min16(T a, T b) { return of(vminq_s16(s16(a), s16(b))); }
    static T max16(T a, T b) { return of(vmaxq_s16(s16(a), s16(b))); }
    static T alpha16(T x)
    {
        // In a widened pixel, lane 3 of each 64-bit half is its alpha, and it fills all four lanes
        // of that pixel.
        return of(vcombine_u16(vdup_lane_u16(vget_low_u16(u16(x)), 3), vdup_lane_u16(vget_high_u16(u16(x)), 3)));
    }
    static T dup32lo(T x) { return of(vzip1q_u32(u32(x), u32(x))); }
    static T dup32hi(T x) { return of(vzip2q_u32(u32(x), u32(x))); }
    static T lo64(T a, T b) { return of(vzip1q_u64(u64(a), u64(b))); }
    static T hi64(T a, T b) { return of(vzip2q_u64(u64(a), u64(b))); }
    // Each lane compares to all ones or zero, so the minimum across lanes is nonzero only when
    // every lane matched.
    static bool allEqual32(T a, T b) { return vminvq_u32(vceqq_u32(u32(a), u32(b))) != 0; }
    static T greater32(T a, T b) { return of(vcgtq_s32(s32(a), s32(b))); }
    template <class E>
    static T gather32(const E* table, T indices)
    {
        static_assert(sizeof(E) == 4);
        // NEON has no gather: the indices go through memory and four scalar reads fetch the
        // entries, with each index taken as unsigned.
        alignas(16) uint32_t at[4];
        store(at, indices);
        const uint32_t w[4] = {static_cast<uint32_t>(table[at[0]]), static_cast<uint32_t>(table[at[1]]),
                               static_cast<uint32_t>(table[at[2]]), static_cast<uint32_t>(table[at[3]])};
        return of(vld1q_u32(w));
    }
};

}  // namespace

PixelFunctions makeNeonFunctions()
{
    // Cells and primitives this build leaves alone keep the reference's functions.
    return blendtable::makeFunctions<blendsimd::Build<Neon>>("neon", referenceFunctions());
}

}  // namespace kv
#endif
