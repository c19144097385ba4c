// Pictures as the tools hand them to the image writers; PNG files read into
// them, PNG and WebP files written from them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kv::tools {

// One 32-bit word a pixel, read as 0xAARRGGBB (the bytes blue, green, red,
// alpha), rows top first without padding.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

// Reads a PNG file with libpng. `hasAlpha` tells whether it carries
// transparency (an alpha channel or a transparent palette entry). False and
// `error` set when libpng cannot read it.
bool readPng(std::span<const uint8_t> file, Picture& picture, bool& hasAlpha, std::string& error);

// A PNG file with libpng: 8-bit RGBA, or RGB when `alpha` is false (the
// alpha bytes are left out). Throws std::runtime_error when libpng fails.
std::vector<uint8_t> writePng(const Picture& picture, bool alpha = true);

// A PNG file of raw samples, in any colour type and depth libpng writes:
// rows of packed samples, top row first; a palette of 0xRRGGBB entries and
// its transparency (tRNS) when given. Throws std::runtime_error when libpng
// fails.
struct PngSamples {
    uint32_t width = 1, height = 1;
    int colourType = 2;  // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<uint32_t> palette;
    std::vector<uint8_t> paletteAlpha;
    std::vector<std::vector<uint8_t>> rows;
};
std::vector<uint8_t> writePng(const PngSamples& samples);

// A still WebP file: lossless keeping every pixel's bytes (even the colour
// of transparent ones) when `quality` is negative, else lossy at that
// quality (0-100). Throws std::runtime_error when libwebp fails.
std::vector<uint8_t> writeWebp(const Picture& picture, int quality = -1);

// How a JPEG file is written: its samples and libjpeg's settings.
struct JpegOptions {
    enum class Samples { Grey, Rgb, Cmyk, Bgrx } samples = Samples::Rgb;
    int quality = 85;
    int hSample = 1, vSample = 1;  // of the first component: 2, 2 is 4:2:0
    bool progressive = false;
    // Progressive scans: per coefficient 0-63, how many scans carry its bits
    // (1-11); empty: libjpeg's usual script.
    std::vector<int> scanChain;
};

// A JPEG file with libjpeg-turbo from width x height samples, rows top
// first (1, 3, 4 or 4 bytes a pixel, as `options.samples` says).
std::vector<uint8_t> writeJpeg(int width, int height, std::span<const uint8_t> samples, const JpegOptions& options);

}  // namespace kv::tools
