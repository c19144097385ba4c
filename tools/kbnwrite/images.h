// Writes test pictures: BMP at every depth with every header field
// settable (so that bad files can be made too), and GIF with a small LZW
// encoder of our own (interlace, local colour tables, offsets,
// transparency, several frames, raw code streams).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::tools {

struct BmpSpec {
    // The picture as laid out in the file: `width` x `height` pixels, top
    // row first. Indices at depths 1, 4 and 8; 0xRRGGBB at 24 bits;
    // 0xAARRGGBB at 32.
    int32_t width = 1, height = 1;
    uint16_t depth = 24;
    std::vector<uint32_t> pixels;
    std::vector<uint32_t> palette;  // 0xRRGGBB; its fourth byte is written too

    // Header fields; unset ones follow the layout above.
    std::string magic = "BM";
    uint32_t infoSize = 40;  // the header takes 40 to 124 bytes whatever this says
    uint32_t compression = 0;
    // Written at offset 54 (after a 40-byte header or inside a longer one)
    // when compression is 3.
    uint32_t masks[3] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};
    std::optional<int32_t> storedWidth, storedHeight;
    uint32_t gap = 0;  // bytes between the colour table and the rows
    // The stored data offset; unset: where the rows are. The rows stay
    // where they are whatever this says.
    std::optional<uint32_t> dataOffset;
    std::optional<uint32_t> coloursUsed;  // default: the palette's size
};

// A BMP file: rows bottom-up, each padded to 4 bytes.
std::vector<uint8_t> writeBmp(const BmpSpec& spec);

struct GifFrame {
    uint16_t left = 0, top = 0, width = 1, height = 1;
    std::vector<uint8_t> indices;  // width x height, top row first
    std::vector<uint32_t> localPalette;  // 0xRRGGBB; empty: the global one
    bool interlaced = false;
    std::optional<uint8_t> transparent;  // written in a graphic control extension
    // The minimum code size; 0: the palette's bits, at least 2.
    unsigned minCodeSize = 0;
    // When the code table is full: false sends a clear code, true goes on
    // with a full table until the end.
    bool deferClear = false;
    // When set, these codes are written instead of encoding `indices` (the
    // code width follows the decoder's rule), for bad streams.
    std::optional<std::vector<uint16_t>> rawCodes;
};

struct GifSpec {
    uint16_t screenWidth = 1, screenHeight = 1;
    std::vector<uint32_t> globalPalette;  // 0xRRGGBB, padded to a power of 2
    std::string comment;                  // a comment extension before the first frame
    std::vector<GifFrame> frames;
};

std::vector<uint8_t> writeGif(const GifSpec& spec);

}  // namespace kv::tools
