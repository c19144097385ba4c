// pixman images over pixel vectors of our own, the reference of the blend and
// compose benchmarks (the engine itself does not use pixman).
#pragma once

#include <pixman.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace kv::bench {

// An image of `width` x `height` pixels that owns its bits.
struct PixmanImage {
    std::vector<uint32_t> bits;
    pixman_image_t* image = nullptr;
    PixmanImage(std::vector<uint32_t> pixels, pixman_format_code_t format, int width, int height)
        : bits(std::move(pixels))
    {
        image = pixman_image_create_bits(format, width, height, bits.data(), width * 4);
    }
    ~PixmanImage() { pixman_image_unref(image); }
    PixmanImage(const PixmanImage&) = delete;
    PixmanImage& operator=(const PixmanImage&) = delete;
};

// The premultiplied copy of straight-alpha ARGB pixels, pixman's a8r8g8b8.
inline std::vector<uint32_t> premultiplied(std::span<const uint32_t> straight)
{
    std::vector<uint32_t> p(straight.size());
    for (size_t i = 0; i < p.size(); ++i) {
        uint32_t a = straight[i] >> 24, r = a << 24;
        for (int k = 0; k < 24; k += 8) r |= ((straight[i] >> k & 255) * a + 127) / 255 << k;
        p[i] = r;
    }
    return p;
}

}  // namespace kv::bench
