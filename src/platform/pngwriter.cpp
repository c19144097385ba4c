// PNG files of BGRA pictures, through libpng's simplified interface.
#include "platform/platform.h"

#include <png.h>

namespace kv::platform {

std::vector<uint8_t> encodePng(std::span<const uint32_t> pixels, int width, int height, bool alpha)
{
    // Rejects non-positive sizes and a span shorter than width * height pixels with the same empty
    // result as a libpng failure. Pixels past width * height are ignored.
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * height) return {};
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
    std::vector<uint8_t> bgr;
    const void* samples = pixels.data();
    if (!alpha) {
        bgr.reserve(static_cast<size_t>(width) * height * 3);
        // Without alpha, each pixel's three low bytes go out lowest first (B, G, R) for
        // PNG_FORMAT_BGR, and the top byte is dropped.
        for (uint32_t p : pixels.first(static_cast<size_t>(width) * height))
            for (int shift : {0, 8, 16}) bgr.push_back(static_cast<uint8_t>(p >> shift));
        samples = bgr.data();
    }
    png_alloc_size_t size = 0;
    std::vector<uint8_t> out;
    // The first call gets a null buffer and only stores the size needed. The second writes into a
    // buffer of that size, and the last resize trims it to the bytes actually written. Row stride
    // 0 means rows packed at width times the channels.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, samples, 0, nullptr)) return {};
    out.resize(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, samples, 0, nullptr)) return {};
    out.resize(size);
    return out;
}

}  // namespace kv::platform
