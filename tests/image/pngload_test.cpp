// PNG pictures loaded through the PNG plug-in, against libpng's own reading
// of the same bytes, and the plug-in's results the loader turns into errors.
#include "image/imagetest.h"
#include "picture.h"

#include <cstring>
#include <png.h>
#include <random>

namespace kv {
namespace {

// Defaults: a 29 x 17 picture, not interlaced.
struct PngSpec {
    const char* name;
    int colorType;
    int bitDepth;
    bool interlaced = false;
    uint32_t width = 29, height = 17;
};

void PrintTo(const PngSpec& s, std::ostream* os) { *os << s.name; }

// A picture of seeded noise; palettes have 16 entries with transparency.
std::vector<uint8_t> writePng(const PngSpec& s)
{
    // Channels per colour type; palette and plain grey have one.
    int channels = s.colorType == PNG_COLOR_TYPE_RGB         ? 3
                   : s.colorType == PNG_COLOR_TYPE_RGBA       ? 4
                   : s.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                              : 1;
    // Bits per row rounded up to bytes; a 1-bit grey row 8193 wide takes (8193 + 7) / 8 = 1025
    // bytes.
    size_t rowBytes = (static_cast<size_t>(s.width) * channels * s.bitDepth + 7) / 8;
    std::mt19937 rng(s.width + s.height * 3 + static_cast<unsigned>(s.colorType));
    tools::PngSamples png{s.width, s.height, s.colorType, s.bitDepth, s.interlaced, {}, {}, {}};
    png.rows.assign(s.height, std::vector<uint8_t>(rowBytes));
    for (auto& row : png.rows)
        for (auto& b : row) b = static_cast<uint8_t>(rng() & (s.colorType == PNG_COLOR_TYPE_PALETTE ? 0x0F : 0xFF));
    if (s.colorType == PNG_COLOR_TYPE_PALETTE) {
        for (uint32_t i = 0; i < 16; ++i) {
            // Packed as 0xRRGGBB; entry 15 has red 240, green 120, blue 75.
            png.palette.push_back((i * 16) << 16 | (255 - i * 9) << 8 | (i * 5));
            // Entries 0-2 have alpha 0; from entry 3 the alpha is i x 17, so 51 up to 255.
            png.paletteAlpha.push_back(static_cast<uint8_t>(i < 3 ? 0 : i * 17));  // some entries fully transparent
        }
    }
    return tools::writePng(png);
}

// The read cursor the libpng read callback advances through the file.
struct Reader {
    const std::vector<uint8_t>& file;
    size_t at = 0;
};

// libpng's own reading with its transformations to 8-bit BGR(A): palettes
// and low depths expanded, transparency made alpha, 16-bit samples cut to
// their high byte, grey made colour. Opaque pictures get alpha 255.
std::vector<uint32_t> referencePixels(const std::vector<uint8_t>& file, bool& hasAlpha)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint32_t> out;
    // libpng's errors jump back here; the structs are freed and the test fails with no pixels.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        ADD_FAILURE() << "libpng could not read its own file";
        return {};
    }
    Reader reader{file};
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep data, png_size_t length) {
        auto* r = static_cast<Reader*>(png_get_io_ptr(p));
        // Comparing against the bytes left avoids overflowing at + length; a read past the end
        // becomes a libpng error.
        if (length > r->file.size() - r->at) png_error(p, "cut");
        std::memcpy(data, r->file.data() + r->at, length);
        r->at += length;
    });
    png_read_png(png, info,
                 PNG_TRANSFORM_EXPAND | PNG_TRANSFORM_STRIP_16 | PNG_TRANSFORM_GRAY_TO_RGB | PNG_TRANSFORM_BGR,
                 nullptr);
    int channels = png_get_channels(png, info);
    // After expansion four channels means alpha, which a palette with transparency also gets.
    hasAlpha = channels == 4;
    png_bytepp rows = png_get_rows(png, info);
    for (png_uint_32 y = 0; y < png_get_image_height(png, info); ++y)
        for (png_uint_32 x = 0; x < png_get_image_width(png, info); ++x) {
            const png_byte* p = rows[y] + x * channels;
            // BGR order puts blue in p[0] and red in p[2], packed as 0xAARRGGBB; opaque pictures
            // get alpha 0xFF.
            out.push_back(static_cast<uint32_t>(hasAlpha ? p[3] : 0xFF) << 24 | p[2] << 16 | p[1] << 8 | p[0]);
        }
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

struct PngTest : test::ImageTest {
    // PNG loads go through the plug-in, so every test here loads it.
    PngTest() { loadPlugins(); }
};

class PngLoad : public PngTest, public ::testing::WithParamInterface<PngSpec> {};

TEST_P(PngLoad, MatchesLibpngsOwnReading)
{
    const PngSpec& s = GetParam();
    auto file = writePng(s);
    bool hasAlpha = false;
    // Normalised as the loader does, so alpha-0 pixels compare as the transparent grey.
    auto expected = test::normalised(referencePixels(file, hasAlpha));
    ASSERT_EQ(load("a.png", file), 0) << ::testing::PrintToString(errorNumbers());
    EXPECT_EQ(record.width, static_cast<int32_t>(s.width));
    EXPECT_EQ(record.height, static_cast<int32_t>(s.height));
    EXPECT_EQ(record.hasAlpha, hasAlpha ? 1 : 0);
    EXPECT_TRUE(pixels() == expected) << "pixels differ from libpng's reading";
}

// interlacedRgba is 8192 wide, the widest accepted; 8193 is refused below.
INSTANTIATE_TEST_SUITE_P(Kinds, PngLoad,
                         ::testing::Values(PngSpec{"paletteWithTransparency", PNG_COLOR_TYPE_PALETTE, 8},
                                           PngSpec{"grey16WithAlpha", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
                                           PngSpec{"interlacedRgb", PNG_COLOR_TYPE_RGB, 8, true},
                                           PngSpec{"interlacedRgba", PNG_COLOR_TYPE_RGBA, 8, true, 8192, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Counts the calls into the plug-in, passing them on to the real entries.
struct CountingPlugin {
    // The lambdas capture nothing, so they convert to plain function pointers; they reach the real
    // entries through these statics.
    static inline ZUDAD_PreloadFn preload = nullptr;
    static inline ZUDAD_LoadFn load = nullptr;
    static inline ZUDAD_EndFn end = nullptr;
    static inline int preloads = 0, loads = 0, ends = 0;

    static void install(PluginState& p)
    {
        preload = p.pngPreload;
        load = p.pngLoad;
        end = p.pngEnd;
        // Counts restart at every install.
        preloads = loads = ends = 0;
        p.pngPreload = [](const char* name, const uint8_t* data, uint32_t size, int32_t* w, int32_t* h, int32_t* na) {
            ++preloads;
            return preload(name, data, size, w, h, na);
        };
        p.pngLoad = [](uint8_t* destination, int32_t height, int32_t pitch) {
            ++loads;
            return load(destination, height, pitch);
        };
        p.pngEnd = [] {
            ++ends;
            end();
        };
    }
};

TEST_F(PngTest, TheLibraryLetsThePictureGoAfterEveryReading)
{
    CountingPlugin::install(t.engine.plugins);
    auto file = writePng({"rgb", PNG_COLOR_TYPE_RGB, 8});
    ASSERT_EQ(load("a.png", file), 0);
    // A successful load calls the end entry once.
    EXPECT_EQ(CountingPlugin::ends, 1);
    // Also when there is no memory for our copy of it.
    t.engine.images.failNextAllocation = true;
    EXPECT_EQ(load("a.png", file), -1);
    EXPECT_EQ(errorNumbers(), std::vector<int>{104030});
    // After the allocation failure preload has run twice but load only once: the failure comes
    // before the pixels are read, yet end still follows.
    EXPECT_EQ(CountingPlugin::preloads, 2);
    EXPECT_EQ(CountingPlugin::loads, 1);
    EXPECT_EQ(CountingPlugin::ends, 2);
    // A file it cannot read holds nothing to let go.
    EXPECT_EQ(load("a.png", std::vector<uint8_t>(64, 7)), -1);
    EXPECT_EQ(CountingPlugin::ends, 2);
}

struct BadPng {
    const char* name;
    std::vector<uint8_t> file;
    int error;
};

void PrintTo(const BadPng& c, std::ostream* os) { *os << c.name; }

std::vector<BadPng> badPngs()
{
    // Unreadable files give 100200; sides past 8192 give 100091.
    auto good = writePng({"rgb", PNG_COLOR_TYPE_RGB, 8});
    return {
        {"empty", {}, 100200},
        {"notAPng", std::vector<uint8_t>(100, 0x42), 100200},
        {"cut", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 2)), 100200},
        {"wide8193", writePng({"wide", PNG_COLOR_TYPE_GRAY, 1, false, 8193, 1}), 100091},
        {"tall8193", writePng({"tall", PNG_COLOR_TYPE_GRAY, 1, false, 1, 8193}), 100091},
    };
}

class PngRefused : public PngTest, public ::testing::WithParamInterface<BadPng> {};

TEST_P(PngRefused, WithItsErrorAndTheRecordUnchanged)
{
    // A palette picture with transparency is loaded first so that the snapshot includes an alpha
    // flag of 1.
    ASSERT_EQ(load("before.png", writePng({"before", PNG_COLOR_TYPE_PALETTE, 8})), 0);
    test::RecordSnapshot before(*this);
    EXPECT_EQ(load("bad.png", GetParam().file), -1);
    ASSERT_EQ(errorNumbers(), std::vector<int>{GetParam().error});
    EXPECT_NE(t.engine.diagnostics.errors[0].text.find("bad.png"), std::string::npos);
    EXPECT_TRUE(test::RecordSnapshot(*this) == before);
}

INSTANTIATE_TEST_SUITE_P(Malformed, PngRefused, ::testing::ValuesIn(badPngs()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PngTest, WithoutThePluginOrAnEntryNothingIsCalled)
{
    auto file = writePng({"rgb", PNG_COLOR_TYPE_RGB, 8});
    CountingPlugin::install(t.engine.plugins);
    // With one entry missing the load is refused before the preload entry is called.
    t.engine.plugins.pngEnd = nullptr;
    EXPECT_EQ(load("a.png", file), -1);
    EXPECT_EQ(CountingPlugin::preloads, 0);

    releasePlugins();  // as when libzudad.so is not there
    EXPECT_EQ(load("a.png", file), -1);
    // One 100200 per refused load, and neither shows a message box.
    EXPECT_EQ(errorNumbers(), (std::vector<int>{100200, 100200}));
    EXPECT_TRUE(messages().empty());
}

}  // namespace
}  // namespace kv
