// Writes small valid pictures of every kind as the image fuzzer's starting
// corpus: the first byte of each file is the type code.
#include "images.h"
#include "kcgwriter.h"
#include "picture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace tools = kv::tools;

// Writes the type code byte first and the file after it, the layout the image fuzzer reads back.
void put(const std::filesystem::path& folder, const std::string& name, uint8_t kind, const std::vector<uint8_t>& file)
{
    std::ofstream out(folder / name, std::ios::binary);
    out.put(static_cast<char>(kind));
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

// Makes width × height × components samples, with one component for grey and three otherwise. Each
// is filled with the low byte of i * 37 + i / 11, so the content varies but is the same on every
// run.
std::vector<uint8_t> jpeg(int width, int height, tools::JpegOptions::Samples kind, bool progressive)
{
    tools::JpegOptions options;
    options.samples = kind;
    options.progressive = progressive;
    int components = kind == tools::JpegOptions::Samples::Grey ? 1 : 3;
    std::vector<uint8_t> samples(static_cast<size_t>(width) * height * components);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 37 + i / 11);
    return tools::writeJpeg(width, height, samples, options);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);

    tools::Picture picture{5, 3, {}};
    // Gives 5 × 3 = 15 pixels. Indices not divisible by 3 get an alpha byte of FF. The others keep
    // the top byte of the product, for example 0 for i = 0 and 0x33 for i = 3, so png_alpha holds
    // both opaque and non-opaque pixels.
    for (int i = 0; i < 15; ++i) picture.pixels.push_back(static_cast<uint32_t>(i * 0x11223344u) | (i % 3 ? 0xFF000000u : 0));

    for (uint16_t depth : {1, 4, 8, 24, 32}) {
        tools::BmpSpec bmp;
        bmp.width = 5, bmp.height = 3, bmp.depth = depth;
        // The indexed depths 1, 4 and 8 store index i mod 2^depth, so depth 1 alternates between 0
        // and 1. Depths 24 and 32 take the picture's pixels.
        for (int i = 0; i < 15; ++i) bmp.pixels.push_back(depth <= 8 ? static_cast<uint32_t>(i % (1 << depth)) : picture.pixels[i]);
        if (depth <= 8) bmp.palette = {0x102030, 0x405060, 0x708090};
        put(folder, "bmp" + std::to_string(depth), 1, tools::writeBmp(bmp));
    }

    tools::GifSpec gif;
    gif.screenWidth = 6, gif.screenHeight = 4;
    gif.globalPalette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    tools::GifFrame frame;
    // The 4 × 3 frame at (1,1) reaches x = 5 and y = 4 inside the 6 × 4 screen. Its 12 indices are
    // one per pixel, and it is interlaced with index 2 as transparent.
    frame.left = 1, frame.top = 1, frame.width = 4, frame.height = 3;
    frame.indices = {0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2};
    frame.interlaced = true;
    frame.transparent = 2;
    gif.frames = {frame, frame};
    // The second frame keeps the first frame's placement but uses a two-colour local palette, with
    // every index set to 1.
    gif.frames[1].localPalette = {0xFFFFFF, 0x808080};
    gif.frames[1].indices.assign(12, 1);
    put(folder, "gif", 4, tools::writeGif(gif));

    put(folder, "png_alpha", 2, tools::writePng(picture, true));
    put(folder, "png_opaque", 2, tools::writePng(picture, false));
    using Samples = tools::JpegOptions::Samples;
    put(folder, "jpeg_colour", 3, jpeg(9, 7, Samples::Rgb, false));
    put(folder, "jpeg_grey", 3, jpeg(8, 8, Samples::Grey, false));
    put(folder, "jpeg_progressive", 3, jpeg(16, 9, Samples::Rgb, true));
    put(folder, "webp_lossless", 10, tools::writeWebp(picture));
    put(folder, "webp_lossy", 10, tools::writeWebp(picture, 50));
    // Writes one KCG file for each method from 0 to 3.
    for (uint32_t method = 0; method <= 3; ++method)
        put(folder, "kcg" + std::to_string(method), 8, tools::writeKcg(picture, method));
    // PSD and PSB get only a signature and a few bytes, so their seeds start from the
    // header-reading path.
    put(folder, "psd", 7, {'8', 'B', 'P', 'S', 0, 1});
    put(folder, "psb", 9, {'P', 'S', 'B'});
    return 0;
}
