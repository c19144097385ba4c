// BMP pictures: a 14-byte file header, an information header of at least 40
// bytes, an optional colour table, then rows stored bottom-up, each padded
// to a multiple of 4 bytes. Depths 1, 4 and 8 (through the colour table),
// 24 and 32 (the fourth byte is alpha); no compression, except bit fields at
// 32 bits when the masks are the standard ones.
#include "core/bytes.h"
#include "core/engine.h"
#include "image/decoders.h"

namespace kv {

namespace {

constexpr uint64_t fileHeaderSize = 14;
constexpr uint32_t minInfoSize = 40;
constexpr uint32_t compressionNone = 0, compressionBitFields = 3;
constexpr uint32_t redMask = 0x00FF0000u, greenMask = 0x0000FF00u, blueMask = 0x000000FFu;

// The information header's fields that decoding reads.
struct BmpHeader {
    uint64_t dataOffset = 0;
    uint64_t infoSize = 0;
    int32_t width = 0, height = 0;
    uint16_t depth = 0;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
};

bool isIndexed(uint16_t depth) { return depth == 1 || depth == 4 || depth == 8; }

// Bit fields are accepted at 32 bits when red, green and blue sit where an
// uncompressed file has them. The masks follow a 40-byte header, or lie
// inside a longer one; false when they are elsewhere or not in the file.
bool standardMasks(ImageBytes file)
{
    const uint64_t masks = fileHeaderSize + minInfoSize;
    if (masks + 12 > file.size()) return false;
    const uint8_t* p = file.data() + masks;
    return readLE32(p) == redMask && readLE32(p + 4) == greenMask && readLE32(p + 8) == blueMask;
}

// The pixel of a colour-table entry (blue, green, red, unused): opaque.
uint32_t tableColour(const uint8_t* entry) { return 0xFF000000u | (readLE32(entry) & 0x00FFFFFFu); }

void decodeRow(const uint8_t* src, std::span<uint32_t> dst, uint16_t depth, std::span<const uint32_t> palette)
{
    const size_t width = dst.size();
    switch (depth) {
    case 1:
    case 4:
    case 8: {
        // Pixels are packed from the high bits of each byte; an index past
        // the table reads entry 0.
        const unsigned perByte = 8 / depth, mask = (1u << depth) - 1;
        for (size_t x = 0; x < width; ++x) {
            unsigned shift = (perByte - 1 - static_cast<unsigned>(x % perByte)) * depth;
            unsigned index = (src[x / perByte] >> shift) & mask;
            dst[x] = palette[index < palette.size() ? index : 0];
        }
        break;
    }
    case 24:
        for (size_t x = 0; x < width; ++x, src += 3)
            dst[x] = 0xFF000000u | static_cast<uint32_t>(src[2]) << 16 | static_cast<uint32_t>(src[1]) << 8 | src[0];
        break;
    case 32:
        for (size_t x = 0; x < width; ++x, src += 4) dst[x] = readLE32(src);
        break;
    }
}

}  // namespace

int decodeBmp(ImageBytes file, std::string_view name, DecodedImage& out)
{
    auto fail = [&](int number) {
        reportError(number, 0, name);
        return -1;
    };
    // Both headers must be present whole.
    if (file.size() < fileHeaderSize + minInfoSize || file[0] != 'B' || file[1] != 'M') return fail(100070);
    const uint8_t* p = file.data();
    BmpHeader h;
    h.dataOffset = readLE32(p + 10);
    h.infoSize = readLE32(p + 14);
    if (h.infoSize < minInfoSize || fileHeaderSize + h.infoSize > file.size()) return fail(100070);
    h.width = static_cast<int32_t>(readLE32(p + 18));
    h.height = static_cast<int32_t>(readLE32(p + 22));
    h.depth = readLE16(p + 28);
    h.compression = readLE32(p + 30);
    h.coloursUsed = readLE32(p + 46);

    // The pixels start after the headers.
    if (h.dataOffset < fileHeaderSize + h.infoSize || h.dataOffset > file.size()) return fail(100080);
    if (h.width <= 0 || h.height == 0 || h.width > maxImageWidth || h.height > maxImageWidth) return fail(100091);
    if (h.height < 0) return fail(100092);

    const bool plain = h.compression == compressionNone;
    const bool bitFields = h.compression == compressionBitFields && h.depth == 32 && standardMasks(file);
    if (!(isIndexed(h.depth) || h.depth == 24 || h.depth == 32) || !(plain || bitFields)) return fail(100090);

    // Sizes are at most 8192, so these products fit easily in 64 bits.
    const uint64_t width = static_cast<uint64_t>(h.width), height = static_cast<uint64_t>(h.height);
    const uint64_t rowBytes = (width * h.depth + 31) / 32 * 4;
    if (rowBytes * height > file.size() - h.dataOffset) return fail(100080);

    // The colour table: coloursUsed entries (0: all 2^depth), never more
    // than 2^depth, and inside the file.
    uint32_t palette[256];
    size_t paletteSize = 0;
    if (isIndexed(h.depth)) {
        const uint64_t full = uint64_t{1} << h.depth;
        const uint64_t entries = h.coloursUsed == 0 || h.coloursUsed > full ? full : h.coloursUsed;
        const uint64_t start = fileHeaderSize + h.infoSize;
        if (entries * 4 > file.size() - start) return fail(100080);
        for (uint64_t i = 0; i < entries; ++i) palette[i] = tableColour(p + start + i * 4);
        paletteSize = entries;
    }

    Image image;
    if (!allocImage(image, h.width, h.height, false, name)) return -1;
    for (int32_t y = 0; y < h.height; ++y) {
        const uint8_t* src = p + h.dataOffset + static_cast<uint64_t>(h.height - 1 - y) * rowBytes;
        decodeRow(src, image.row(y), h.depth, {palette, paletteSize});
    }
    out.image = std::move(image);
    out.hasAlpha = h.depth == 32;
    out.opaque = !out.hasAlpha;  // every other depth writes alpha 255
    return 0;
}

}  // namespace kv
