#include "core/bytes.h"

namespace kv::tools {

template <typename PixelFn>
std::vector<uint8_t> writePreviewBitmap(int width, int height, PixelFn pixel)
{
    size_t pixelBytes = static_cast<size_t>(width) * height * 3;
    std::vector<uint8_t> out(54 + pixelBytes, 0);
    out[0] = 'B';
    out[1] = 'M';
    writeLE32(&out[2], static_cast<uint32_t>(out.size()));
    writeLE32(&out[10], 54);
    writeLE32(&out[14], 40);
    writeLE32(&out[18], static_cast<uint32_t>(width));
    writeLE32(&out[22], static_cast<uint32_t>(height));
    writeLE16(&out[26], 1);
    writeLE16(&out[28], 24);
    writeLE32(&out[34], static_cast<uint32_t>(pixelBytes));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = &out[54 + static_cast<size_t>(height - 1 - y) * width * 3];
        for (int x = 0; x < width; ++x) {
            uint32_t rgb = pixel(x, y);
            row[x * 3] = static_cast<uint8_t>(rgb);
            row[x * 3 + 1] = static_cast<uint8_t>(rgb >> 8);
            row[x * 3 + 2] = static_cast<uint8_t>(rgb >> 16);
        }
    }
    return out;
}

}  // namespace kv::tools
