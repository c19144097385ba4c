// GIF pictures: the first frame against giflib's decoding of the same
// bytes (interlace, local colour tables, offsets and clipping,
// transparency, full code tables), and the refusal of bad files.
#include "image/imagetest.h"
#include "images.h"

#include <cstring>
#include <gif_lib.h>
#include <random>

namespace kv {
namespace {

using tools::GifFrame;
using tools::GifSpec;

// Both decoders' results are reduced to this. The defaulted == compares size, every pixel and the
// alpha flag, while operator<< prints only size and alpha.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    bool hasAlpha = false;
    bool operator==(const Picture&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Picture& p)
{
    return os << p.width << " x " << p.height << (p.hasAlpha ? " with alpha" : " opaque");
}

struct MemoryReader {
    const std::vector<uint8_t>* bytes;
    size_t pos = 0;
};

// giflib's read callback over a byte vector. It copies at most what is left after pos and returns
// that count, so at the end of the data it returns short or 0 and never reads past the vector.
int readFromMemory(GifFileType* gif, GifByteType* buffer, int length)
{
    auto* in = static_cast<MemoryReader*>(gif->UserData);
    const size_t n = std::min(static_cast<size_t>(length), in->bytes->size() - in->pos);
    std::memcpy(buffer, in->bytes->data() + in->pos, n);
    in->pos += n;
    return static_cast<int>(n);
}

// giflib's first frame drawn on the screen by our rules: the frame's
// colours at its place, clipped; the transparent index and what the frame
// does not cover transparent; an index past the colour table opaque black.
Picture giflibFirstFrame(const std::vector<uint8_t>& file)
{
    MemoryReader in{&file};
    int error = 0;
    // DGifOpen reads through readFromMemory with `in` as its UserData, so `in` must outlive every
    // giflib call here.
    GifFileType* gif = DGifOpen(&in, readFromMemory, &error);
    Picture p;
    if (!gif) {
        ADD_FAILURE() << "giflib cannot open the file: " << error;
        return p;
    }
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
        ADD_FAILURE() << "giflib cannot read the file: " << gif->Error;
        DGifCloseFile(gif, &error);
        return p;
    }
    const SavedImage& frame = gif->SavedImages[0];
    const GifImageDesc& d = frame.ImageDesc;
    // A local table takes the place of the global one even when it is smaller, so indices past it
    // are never looked up globally.
    const ColorMapObject* colours = d.ColorMap ? d.ColorMap : gif->SColorMap;
    GraphicsControlBlock control;
    const int transparent = DGifSavedExtensionToGCB(gif, 0, &control) == GIF_OK ? control.TransparentColor : -1;
    p.width = gif->SWidth;
    p.height = gif->SHeight;
    p.pixels.assign(static_cast<size_t>(p.width) * p.height, 0);
    for (int y = 0; y < d.Height; ++y) {
        for (int x = 0; x < d.Width; ++x) {
            const int sx = d.Left + x, sy = d.Top + y;
            // Only the right and bottom edges are clipped, so a frame wholly past the right edge
            // writes nothing.
            if (sx >= p.width || sy >= p.height) continue;
            const int index = frame.RasterBits[y * d.Width + x];
            // Transparency is tested before the table, so a transparent index always gives 0. Any
            // other index past the table keeps opaque black.
            uint32_t pixel = 0xFF000000u;
            if (index == transparent) {
                pixel = 0;
            } else if (index < colours->ColorCount) {
                const GifColorType& c = colours->Colors[index];
                pixel |= static_cast<uint32_t>(c.Red) << 16 | static_cast<uint32_t>(c.Green) << 8 | c.Blue;
            }
            p.pixels[static_cast<size_t>(sy) * p.width + sx] = pixel;
        }
    }
    const bool covers = d.Left == 0 && d.Top == 0 && d.Width >= p.width && d.Height >= p.height;
    // Alpha is reported when the frame names a transparent index, even one no pixel uses, or when
    // it leaves part of the screen uncovered.
    p.hasAlpha = transparent >= 0 || !covers;
    DGifCloseFile(gif, &error);
    return p;
}

// A failed decode gives an empty 0 x 0 picture, which cannot equal giflib's non-empty reference.
Picture ours(const std::vector<uint8_t>& file)
{
    DecodedImage out;
    Picture p;
    if (decodeGif(file, "pic.gif", out) != 0) return p;
    p.width = out.image.width();
    p.height = out.image.height();
    p.pixels.assign(out.image.pixels(), out.image.pixels() + out.image.pixelCount());
    p.hasAlpha = out.hasAlpha;
    return p;
}

std::vector<uint32_t> randomPalette(size_t n, std::mt19937& random)
{
    std::vector<uint32_t> palette;
    for (size_t i = 0; i < n; ++i) palette.push_back(random() & 0xFFFFFFu);
    return palette;
}

// A frame of random indices below `colours`, in runs so that strings repeat.
GifFrame randomFrame(uint16_t width, uint16_t height, unsigned colours, std::mt19937& random)
{
    GifFrame f;
    f.width = width;
    f.height = height;
    // Each index repeats 1 to 4 times, so the LZW coder meets repeated strings and builds longer
    // entries. The inner loop stops at width x height, so the last run may be cut short.
    for (size_t i = 0; i < static_cast<size_t>(width) * height;) {
        const uint8_t index = static_cast<uint8_t>(random() % colours);
        for (size_t run = 1 + random() % 4; run > 0 && i < static_cast<size_t>(width) * height; --run, ++i)
            f.indices.push_back(index);
    }
    return f;
}

struct GifTest : test::ImageTest {};

TEST_F(GifTest, FirstFrameEqualsGiflibs)
{
    std::mt19937 random(1);
    struct Case {
        const char* what;
        GifSpec spec;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, uint16_t sw, uint16_t sh, size_t globalColours, GifFrame frame) {
        GifSpec spec;
        spec.screenWidth = sw;
        spec.screenHeight = sh;
        spec.globalPalette = randomPalette(globalColours, random);
        spec.frames.push_back(std::move(frame));
        cases.push_back({what, std::move(spec)});
        // The pointer is into `cases` and holds only until the next add, which may move the
        // vector's elements.
        return &cases.back().spec;
    };
    add("plain", 5, 3, 4, randomFrame(5, 3, 4, random));
    // Heights 1 to 19 reach the interlace passes in turn. At 19 rows, pass one draws rows 0, 8 and
    // 16, pass two draws 4 and 12, pass three draws 2, 6, 10, 14 and 18, and pass four draws the
    // odd rows.
    for (uint16_t h : {1, 2, 3, 5, 8, 19}) {
        GifFrame f = randomFrame(7, h, 16, random);
        f.interlaced = true;
        add("interlaced", 7, h, 16, std::move(f));
    }
    {
        GifFrame f = randomFrame(6, 6, 16, random);
        f.localPalette = randomPalette(16, random);
        // The global table has 2 colours and the frame uses 16, so the right colours can come only
        // from the local table.
        add("local colour table", 6, 6, 2, std::move(f));
    }
    {
        // Indices past a local table never read the global one.
        GifFrame f = randomFrame(6, 6, 16, random);
        f.localPalette = randomPalette(2, random);
        // Indices up to 15 need 4-bit literals although the local table has 2 entries, so indices
        // 2 to 15 must come out opaque black.
        f.minCodeSize = 4;
        add("local colour table smaller than the global one", 6, 6, 16, std::move(f));
    }
    {
        GifFrame f = randomFrame(4, 4, 4, random);
        f.left = 2;
        f.top = 3;
        add("offset", 10, 10, 4, std::move(f));
    }
    {
        // An 8 x 9 frame at (6, 5) on a 10 x 10 screen shows only 4 columns and 5 rows, so
        // interlaced rows past the bottom are dropped.
        GifFrame f = randomFrame(8, 9, 4, random);
        f.left = 6;
        f.top = 5;
        f.interlaced = true;
        add("clipped", 10, 10, 4, std::move(f));
    }
    {
        GifFrame f = randomFrame(8, 9, 4, random);
        f.left = 20;
        add("outside the screen", 10, 10, 4, std::move(f));
    }
    {
        GifFrame f = randomFrame(6, 4, 4, random);
        f.transparent = 1;
        add("transparent", 6, 4, 4, std::move(f));
    }
    {
        GifFrame f = randomFrame(6, 4, 4, random);
        f.transparent = 200;  // present, but no pixel uses it
        add("transparent flag alone", 6, 4, 4, std::move(f));
    }
    {
        GifFrame f = randomFrame(16, 16, 256, random);
        f.minCodeSize = 8;
        add("indices past the colour table", 16, 16, 2, std::move(f));
    }
    {
        GifFrame f = randomFrame(9, 5, 2, random);
        f.minCodeSize = 1;
        add("minimum code size 1", 9, 5, 2, std::move(f));
    }
    // 60000 pixels of 256 colours fill the 4096-entry code table many times, so clearing, or with
    // deferClear coding on a full table, is exercised.
    add("tables cleared when full", 300, 200, 256, randomFrame(300, 200, 256, random));
    {
        GifFrame f = randomFrame(300, 200, 256, random);
        f.deferClear = true;
        add("full table kept", 300, 200, 256, std::move(f));
    }
    {
        // 4091 codes after a clear fill the table to its last entry, 4095,
        // which is then used; the full table stays until the next clear.
        GifFrame f;
        f.width = 4097;
        // With minimum code size 2, code 4 is clear and 5 is end. The first 0 adds no entry, and
        // each of the next 4090 adds [0, 0] as entries 6 to 4095. The zeros and two uses of 4095
        // give 4095 pixels, and 1 and 2 after the clear make 4097, the width.
        std::vector<uint16_t> codes = {4};
        codes.insert(codes.end(), 4091, 0);
        codes.insert(codes.end(), {4095, 4095, 4, 1, 2, 5});
        f.rawCodes = codes;
        add("last entry of a full table", 4097, 1, 4, std::move(f));
    }
    {
        // Only the first frame is compared, so the comment, the second frame's transparent index
        // and the third frame must not change it.
        GifSpec* spec = add("several frames", 8, 8, 4, randomFrame(8, 8, 4, random));
        spec->comment = "made by kbnwrite";
        GifFrame second = randomFrame(8, 8, 4, random);
        second.transparent = 0;
        spec->frames.push_back(second);
        spec->frames.push_back(randomFrame(8, 8, 4, random));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> file = tools::writeGif(c.spec);
        const Picture reference = giflibFirstFrame(file);
        ASSERT_FALSE(reference.pixels.empty());
        EXPECT_EQ(ours(file), reference);
    }
    EXPECT_TRUE(t.engine.diagnostics.errors.empty());
}

TEST_F(GifTest, MinimumCodeSize11)
{
    // giflib stops at 8 bits; at 11 the literals still map to their colours.
    GifSpec spec;
    spec.screenWidth = 64;
    spec.screenHeight = 64;
    std::mt19937 random(4);
    spec.globalPalette = randomPalette(128, random);
    GifFrame f = randomFrame(64, 64, 200, random);
    f.minCodeSize = 11;
    spec.frames.push_back(f);
    Picture want{64, 64, {}, false};
    // Literals stay colours at 11 bits. Indices below 128 take their palette colour, while 128 to
    // 199 fall past the table and come out opaque black.
    for (uint8_t i : f.indices) want.pixels.push_back(i < 128 ? 0xFF000000u | spec.globalPalette[i] : 0xFF000000u);
    EXPECT_EQ(ours(tools::writeGif(spec)), want);
}

TEST_F(GifTest, LoadGreysTransparentPixels)
{
    GifSpec spec;
    spec.screenWidth = 3;
    spec.screenHeight = 2;
    spec.globalPalette = {0x112233u, 0x445566u};
    GifFrame f;
    f.width = 2;
    f.height = 2;
    f.indices = {0, 1, 1, 0};
    f.transparent = 1;
    spec.frames.push_back(f);
    ASSERT_EQ(load("a.gif", tools::writeGif(spec)), 0);
    const uint32_t grey = transparentPixel, c = 0xFF112233u;
    // Index 1 and the uncovered third column both become the transparent pixel: row 0 is 0, 1,
    // uncovered, and row 1 is 1, 0, uncovered.
    EXPECT_EQ(pixels(), (std::vector<uint32_t>{c, grey, grey, grey, c, grey}));
    EXPECT_EQ(record.hasAlpha, 1);
    EXPECT_EQ(record.sourceWidth, 3);
    EXPECT_EQ(record.sourceHeight, 2);
}

GifSpec smallGif()
{
    GifSpec spec;
    spec.screenWidth = 4;
    spec.screenHeight = 2;
    spec.globalPalette = {0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFFFFFFu};
    GifFrame f;
    f.width = 4;
    f.height = 2;
    f.indices = {0, 1, 2, 3, 3, 2, 1, 0};
    spec.frames.push_back(f);
    return spec;
}

TEST_F(GifTest, BadFilesAreRefusedWithTheirNumber)
{
    // Codes with a minimum code size of 2: clear 4, end 5, the first new entry 6.
    struct Case {
        const char* what;
        int error;
        void (*change)(GifSpec&);
        void (*changeBytes)(std::vector<uint8_t>&) = nullptr;
    };
    // At code size 12 the clear code is 4096, and code 6 just after a clear has no string to
    // extend. After 4, 0 the next entry is 6, so 7 lies beyond it, and codes 0 to 3 give 4 of the
    // 8 pixels. Oversized screens share the number BMP gives bad sizes.
    const Case cases[] = {
        {"magic", 100215, nullptr, [](std::vector<uint8_t>& b) { b[0] = 'J'; }},
        {"screen 0 x 0", 100215, [](GifSpec& s) { s.screenWidth = s.screenHeight = 0; }},
        {"screen 0 wide", 100215, [](GifSpec& s) { s.screenWidth = 0; }},
        {"screen 8193 wide", 100091, [](GifSpec& s) { s.screenWidth = 8193; }},
        {"screen 8193 high", 100091, [](GifSpec& s) { s.screenHeight = 8193; }},
        {"screen 65535 x 65535", 100091, [](GifSpec& s) { s.screenWidth = s.screenHeight = 65535; }},
        {"no colour table", 100215, [](GifSpec& s) { s.globalPalette.clear(); }},
        {"minimum code size 12", 100215,
         [](GifSpec& s) {
             s.frames[0].minCodeSize = 12;
             s.frames[0].rawCodes = {{4096, 0}};
         }},
        {"new entry before any string", 100215, [](GifSpec& s) { s.frames[0].rawCodes = {{4, 6, 5}}; }},
        {"code past the next entry", 100215, [](GifSpec& s) { s.frames[0].rawCodes = {{4, 0, 7, 5}}; }},
        {"end before the last pixel", 100215, [](GifSpec& s) { s.frames[0].rawCodes = {{4, 0, 1, 2, 3, 5}}; }},
        {"data ends before the last pixel", 100215, [](GifSpec& s) { s.frames[0].rawCodes = {{4, 0, 1, 2}}; }},
        {"no image", 100215, [](GifSpec& s) { s.frames.clear(); }},
        {"unknown block", 100215, nullptr, [](std::vector<uint8_t>& b) { b[13 + 12] = 0x99; }},
        {"sub-block past the end", 100215, nullptr, [](std::vector<uint8_t>& b) { b[13 + 12 + 11] = 200; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GifSpec spec = smallGif();
        if (c.change) c.change(spec);
        std::vector<uint8_t> file = tools::writeGif(spec);
        // Byte 13 + 12 skips the 6-byte signature, the 7-byte screen descriptor and 4 colours of 3
        // bytes, reaching the first block after the global table.
        if (c.changeBytes) c.changeBytes(file);
        expectRefused("bad.gif", file, c.error);
    }
}

TEST_F(GifTest, EveryCutOfTheDataIsRefused)
{
    GifSpec spec = smallGif();
    // A transparent index adds a graphics control block, so cuts also land inside an extension.
    spec.frames[0].transparent = 3;
    const std::vector<uint8_t> file = tools::writeGif(spec);
    // The frame's last sub-block ends 2 bytes before the end (its
    // terminator, then the trailer); nothing after it is needed.
    for (size_t size = 0; size < file.size(); ++size) {
        t.engine.diagnostics.errors.clear();
        DecodedImage out;
        const int result = decodeGif({file.data(), size}, "pic.gif", out);
        // Cuts that drop only the trailer or the terminator still decode. Every shorter prefix
        // fails with exactly one error.
        if (size >= file.size() - 2) {
            EXPECT_EQ(result, 0) << size;
        } else {
            EXPECT_EQ(result, -1) << size;
            EXPECT_EQ(errorNumbers(), std::vector<int>{100215}) << size;
        }
    }
}

TEST_F(GifTest, WidestScreenLoadsAndFailedAllocationIsReported)
{
    GifSpec spec = smallGif();
    // The 4-wide frame leaves the rest of a maxImageWidth screen uncovered, hence the alpha.
    spec.screenWidth = maxImageWidth;
    ASSERT_EQ(load("wide.gif", tools::writeGif(spec)), 0);
    EXPECT_EQ(record.width, maxImageWidth);
    EXPECT_EQ(record.hasAlpha, 1);
    expectRefused("mem.gif", tools::writeGif(smallGif()), 104030, true);
}

}  // namespace
}  // namespace kv
