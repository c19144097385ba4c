// The PNG plug-in against libpng's own simplified reader, on pictures that
// the test writes with libpng: every colour type, palette transparency,
// interlacing, the size limit and broken files.
#include "harness/harness.h"
#include "picture.h"
#include "zudad.h"

#include <gtest/gtest.h>
#include <png.h>
#include <random>
#include <thread>

namespace kv {
namespace {

// One parameter set for a PNG written by the test; pictures are 37 x 23 unless a case gives its
// own size.
struct PngSpec {
    const char* name;
    int colorType;
    int bitDepth;
    bool interlaced;
    bool transparentPalette;
    uint32_t width = 37, height = 23;
};

// Test names print the case name, not its bytes.
void PrintTo(const PngSpec& c, std::ostream* os) { *os << c.name; }

// Rows of raw samples for the spec, filled with a seeded pattern.
std::vector<std::vector<uint8_t>> sampleRows(const PngSpec& s)
{
    // Samples per pixel: 3 for RGB, 4 for RGBA, 2 for grey with alpha, and 1 for grey and palette.
    int channels = s.colorType == PNG_COLOR_TYPE_RGB ? 3 : s.colorType == PNG_COLOR_TYPE_RGBA ? 4
                   : s.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
    // Bits per row rounded up to whole bytes, e.g. 37 pixels x 1 sample x 4 bits = 148 bits, (148
    // + 7) / 8 = 19 bytes.
    size_t rowBytes = (static_cast<size_t>(s.width) * channels * s.bitDepth + 7) / 8;
    // The seed depends on size and colour type only, so one spec always gives the same rows.
    std::mt19937 rng(s.width * 31 + s.height + s.colorType);
    std::vector<std::vector<uint8_t>> rows(s.height, std::vector<uint8_t>(rowBytes));
    for (auto& row : rows)
        for (auto& b : row) b = static_cast<uint8_t>(rng());
    // At 8 bits each byte is an index, masked to 0..15. At 4 bits every nibble is already 0..15,
    // so the mask 0xFF keeps the bytes.
    if (s.colorType == PNG_COLOR_TYPE_PALETTE)  // indices within the 16-entry palette
        for (auto& row : rows)
            for (auto& b : row) b &= s.bitDepth == 8 ? 0x0F : 0xFF;
    return rows;
}

std::vector<uint8_t> writePng(const PngSpec& s, const std::vector<std::vector<uint8_t>>& rows)
{
    // Palette and palette alpha start empty and are filled only for palette pictures.
    tools::PngSamples png{s.width, s.height, s.colorType, s.bitDepth, s.interlaced, {}, {}, rows};
    if (s.colorType == PNG_COLOR_TYPE_PALETTE) {
        for (uint32_t i = 0; i < 16; ++i) {
            // Each entry packs i * 16 into bits 16 to 23, 255 - i * 9 into bits 8 to 15 and i * 5
            // into bits 0 to 7; entry 15 gives 240, 120 and 75.
            png.palette.push_back((i * 16) << 16 | (255 - i * 9) << 8 | (i * 5));
            // Alpha i * 17 runs from 0 for entry 0 to 255 for entry 15.
            if (s.transparentPalette) png.paletteAlpha.push_back(static_cast<uint8_t>(i * 17));
        }
    }
    return tools::writePng(png);
}

// The -1 defaults mark a result or flag that preload did not set; bgra holds only picture bytes,
// without the pitch padding.
struct Decoded {
    int32_t result = -1, width = 0, height = 0, noAlpha = -1;
    std::vector<uint8_t> bgra;
};

// Failures in the constructor are recorded with EXPECT and leave the pointers null, so callers
// check them before use.
struct PngPlugin {
    PngPlugin()
    {
        EXPECT_TRUE(library.open(test::binFolder() + "/libzudad.so"));
        preload = reinterpret_cast<ZUDAD_PreloadFn>(library.symbol(ZUDAD_PRELOAD_SYMBOL));
        load = reinterpret_cast<ZUDAD_LoadFn>(library.symbol(ZUDAD_LOAD_SYMBOL));
        end = reinterpret_cast<ZUDAD_EndFn>(library.symbol(ZUDAD_END_SYMBOL));
    }
    // Preload reads the header sizes and alpha flag, and load then fills a block of rows of width
    // * 4 + padding bytes. end is called whether or not preload succeeded.
    Decoded decode(const std::vector<uint8_t>& file, int padding = 0) const
    {
        Decoded d;
        d.result = preload("test.png", file.data(), static_cast<uint32_t>(file.size()), &d.width, &d.height, &d.noAlpha);
        if (d.result == ZUDAD_OK) {
            // For 37 pixels and padding 12 the pitch is 37 * 4 + 12 = 160 bytes, of which 148 per
            // row are copied out.
            int pitch = d.width * 4 + padding;
            std::vector<uint8_t> block(static_cast<size_t>(pitch) * d.height);
            EXPECT_EQ(load(block.data(), d.height, pitch), 0);
            for (int y = 0; y < d.height; ++y)
                d.bgra.insert(d.bgra.end(), block.begin() + y * pitch, block.begin() + y * pitch + d.width * 4);
        }
        end();
        return d;
    }
    platform::Library library;
    ZUDAD_PreloadFn preload = nullptr;
    ZUDAD_LoadFn load = nullptr;
    ZUDAD_EndFn end = nullptr;
};

// libpng's simplified reader, the independent reference.
std::vector<uint8_t> referenceBgra(const std::vector<uint8_t>& file, bool& hasAlpha)
{
    // libpng's simplified API needs a zeroed png_image with its version set before reading.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
    // Read before format is overwritten, since that field afterwards names the requested output.
    hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_BGRA;
    // With a row stride of 0 in the finish call, rows are packed, the same layout as
    // Decoded::bgra.
    std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.data(), 0, nullptr));
    return out;
}

class PngDecode : public ::testing::TestWithParam<PngSpec> {};

TEST_P(PngDecode, MatchesLibpngsOwnReading)
{
    const PngSpec& s = GetParam();
    PngPlugin plugin;
    ASSERT_TRUE(plugin.preload && plugin.load && plugin.end);
    auto file = writePng(s, sampleRows(s));
    bool hasAlpha = false;
    auto expected = referenceBgra(file, hasAlpha);
    // Padding 12 checks that load steps rows by the given pitch, not by the width.
    Decoded d = plugin.decode(file, 12);  // a pitch wider than the row
    ASSERT_EQ(d.result, ZUDAD_OK);
    EXPECT_EQ(d.width, static_cast<int32_t>(s.width));
    EXPECT_EQ(d.height, static_cast<int32_t>(s.height));
    // The plug-in's flag is the inverse of libpng's: 1 when libpng finds no alpha, 0 when it does.
    EXPECT_EQ(d.noAlpha, hasAlpha ? 0 : 1);
    EXPECT_TRUE(d.bgra == expected) << "pixels differ from libpng's reading";
}

// Cases are named by their name field, which gtest requires to hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    ColourTypes, PngDecode,
    ::testing::Values(PngSpec{"rgba", PNG_COLOR_TYPE_RGBA, 8, false, false},
                      PngSpec{"rgb", PNG_COLOR_TYPE_RGB, 8, false, false},
                      PngSpec{"gray", PNG_COLOR_TYPE_GRAY, 8, false, false},
                      PngSpec{"gray1", PNG_COLOR_TYPE_GRAY, 1, false, false},
                      PngSpec{"gray4", PNG_COLOR_TYPE_GRAY, 4, false, false},
                      PngSpec{"grayAlpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
                      PngSpec{"palette", PNG_COLOR_TYPE_PALETTE, 8, false, false},
                      PngSpec{"paletteTransparent", PNG_COLOR_TYPE_PALETTE, 8, false, true},
                      PngSpec{"palette4Transparent", PNG_COLOR_TYPE_PALETTE, 4, false, true},
                      PngSpec{"interlacedRgba", PNG_COLOR_TYPE_RGBA, 8, true, false},
                      PngSpec{"onePixel", PNG_COLOR_TYPE_RGB, 8, false, false, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Png, SixteenBitSamplesKeepTheirHighByte)
{
    PngPlugin plugin;
    PngSpec s{"rgba16", PNG_COLOR_TYPE_RGBA, 16, false, false, 2, 1};
    // PNG stores 16-bit samples high byte first: pixel one is R 0x1234, G 0x5678, B 0x9ABC, A
    // 0xDEF0, giving B G R A = 9A 56 12 DE; pixel two gives 05 03 01 FF.
    std::vector<std::vector<uint8_t>> rows{{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0,
                                            0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF, 0xFF}};
    Decoded d = plugin.decode(writePng(s, rows));
    ASSERT_EQ(d.result, ZUDAD_OK);
    // The picture has an alpha channel, so it reports alpha even though pixel two is opaque.
    EXPECT_EQ(d.noAlpha, 0);
    EXPECT_EQ(d.bgra, (std::vector<uint8_t>{0x9A, 0x56, 0x12, 0xDE, 0x05, 0x03, 0x01, 0xFF}));
}

TEST(Png, RefusesLargeAndBrokenFiles)
{
    PngPlugin plugin;
    // 8193 is refused as a width or a height while 8192 is accepted.
    PngSpec wide{"wide", PNG_COLOR_TYPE_GRAY, 1, false, false, 8193, 1};
    EXPECT_EQ(plugin.decode(writePng(wide, sampleRows(wide))).result, ZUDAD_TOO_LARGE);
    PngSpec tall{"tall", PNG_COLOR_TYPE_GRAY, 1, false, false, 1, 8193};
    EXPECT_EQ(plugin.decode(writePng(tall, sampleRows(tall))).result, ZUDAD_TOO_LARGE);
    PngSpec edge{"edge", PNG_COLOR_TYPE_GRAY, 1, false, false, 8192, 1};
    EXPECT_EQ(plugin.decode(writePng(edge, sampleRows(edge))).result, ZUDAD_OK);

    PngSpec s{"rgb", PNG_COLOR_TYPE_RGB, 8, false, false};
    auto good = writePng(s, sampleRows(s));
    // 200 bytes of 0x55 carry no PNG signature.
    std::vector<uint8_t> garbage(200, 0x55);
    EXPECT_EQ(plugin.decode(garbage).result, ZUDAD_UNREADABLE);
    // An empty file is passed with size 0.
    EXPECT_EQ(plugin.decode({}).result, ZUDAD_UNREADABLE);
    // 8 bytes keep only the signature, and 33 keep the signature and the 25-byte IHDR chunk; half
    // the file and all but the last 13 bytes cut the file later.
    for (size_t keep : {size_t{8}, size_t{33}, good.size() / 2, good.size() - 13}) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep));
        EXPECT_EQ(plugin.decode(cut).result, ZUDAD_UNREADABLE) << keep;
    }
    auto damaged = good;
    damaged[good.size() / 2] ^= 0xFF;  // the pixel data's checksum fails
    EXPECT_EQ(plugin.decode(damaged).result, ZUDAD_UNREADABLE);
    // LOAD without a picture, or asking for more rows than it has.
    std::vector<uint8_t> block(4096);
    // The 4096-byte block is large enough for one 16-byte row, so the refusal does not come from
    // the buffer size.
    EXPECT_NE(plugin.load(block.data(), 1, 16), 0);
}

TEST(Png, ThreadsDecodeAtTheSameTime)
{
    PngPlugin plugin;
    PngSpec a{"a", PNG_COLOR_TYPE_RGBA, 8, false, false, 64, 48};
    // An interlaced, transparent palette picture of odd sizes, next to a plain RGBA one.
    PngSpec b{"b", PNG_COLOR_TYPE_PALETTE, 8, true, true, 31, 77};
    auto fileA = writePng(a, sampleRows(a));
    auto fileB = writePng(b, sampleRows(b));
    // The expected pixels come from one decode on this thread before the workers start; both
    // threads then share this one plugin object.
    Decoded onceA = plugin.decode(fileA), onceB = plugin.decode(fileB);
    auto worker = [&](const std::vector<uint8_t>& file, const Decoded& expected, bool& ok) {
        ok = true;
        // && skips the remaining decodes after the first mismatch.
        for (int i = 0; i < 200; ++i) ok = ok && plugin.decode(file).bgra == expected.bgra;
    };
    bool okA = false, okB = false;
    std::thread ta(worker, std::cref(fileA), std::cref(onceA), std::ref(okA));
    std::thread tb(worker, std::cref(fileB), std::cref(onceB), std::ref(okB));
    ta.join();
    tb.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}

}  // namespace
}  // namespace kv
