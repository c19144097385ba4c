// BMP pictures: every depth and row padding against the pixels written,
// the colour table's limits, bit fields, and the refusal of bad headers.
#include "image/imagetest.h"
#include "images.h"

#include <climits>
#include <random>

namespace kv {
namespace {

using tools::BmpSpec;

struct BmpTest : test::ImageTest {
    // The pixels the file should give, from what was written.
    static std::vector<uint32_t> expected(const BmpSpec& spec)
    {
        std::vector<uint32_t> out;
        for (uint32_t v : spec.pixels) {
            // A 32-bit pixel passes through with its alpha, and a 24-bit one gets alpha 0xFF. An
            // index looks up the palette and drops the entry's top byte, so entry 0x7F112233 comes
            // out as 0xFF112233. The index must lie inside the palette.
            if (spec.depth == 32)
                out.push_back(v);
            else if (spec.depth == 24)
                out.push_back(0xFF000000u | v);
            else
                out.push_back(0xFF000000u | (spec.palette[v] & 0xFFFFFFu));
        }
        return out;
    }
};

// A decode that left no pixels gives an empty vector, so comparing it fails instead of reading
// through a null pointer.
std::vector<uint32_t> pixelsOf(const DecodedImage& out)
{
    const uint32_t* p = out.image.pixels();
    return p ? std::vector<uint32_t>(p, p + out.image.pixelCount()) : std::vector<uint32_t>{};
}

BmpSpec randomBmp(uint16_t depth, int32_t width, int32_t height, std::mt19937& random)
{
    BmpSpec spec;
    spec.width = width;
    spec.height = height;
    spec.depth = depth;
    // Indexed depths get a full table of 2^depth entries and indices below its size. 24-bit pixels
    // keep only the three colour bytes, while 32-bit ones keep a random alpha byte.
    if (depth <= 8) {
        // The unused fourth byte is filled too: the colours come out opaque anyway.
        for (uint32_t i = 0; i < (1u << depth); ++i) spec.palette.push_back(random());
        for (int32_t i = 0; i < width * height; ++i) spec.pixels.push_back(random() % spec.palette.size());
    } else {
        const uint32_t mask = depth == 24 ? 0xFFFFFFu : 0xFFFFFFFFu;
        for (int32_t i = 0; i < width * height; ++i) spec.pixels.push_back(random() & mask);
    }
    return spec;
}

TEST_F(BmpTest, EveryDepthAndPaddingRoundTrips)
{
    std::mt19937 random(7);
    // Widths 1, 3, 5 and 9 leave rows that are not a multiple of four bytes, so padding is read at
    // every depth. For example, width 3 at 24 bits is 9 bytes padded to 12, and width 5 at 1 bit
    // is 1 byte padded to 4.
    for (uint16_t depth : {1, 4, 8, 24, 32}) {
        for (int32_t width : {1, 3, 5, 9}) {
            const BmpSpec spec = randomBmp(depth, width, 3, random);
            DecodedImage out;
            ASSERT_EQ(decodeBmp(tools::writeBmp(spec), "pic.bmp", out), 0) << depth << " " << width;
            EXPECT_EQ(out.image.width(), width);
            EXPECT_EQ(out.image.height(), 3);
            EXPECT_EQ(pixelsOf(out), expected(spec)) << depth << " " << width;
            EXPECT_EQ(out.hasAlpha, depth == 32);
        }
    }
    EXPECT_TRUE(t.engine.diagnostics.errors.empty());
}

TEST_F(BmpTest, LoadKeepsAlphaAndGreysTransparentPixels)
{
    BmpSpec spec;
    spec.width = 3;
    spec.depth = 32;
    // Alpha 0 becomes the transparent pixel whatever its colour, while alpha 1 is kept exactly:
    // only a fully transparent pixel is replaced when loading into the record.
    spec.pixels = {0x00123456u, 0x01ABCDEFu, 0xFF000000u};
    ASSERT_EQ(load("a.bmp", tools::writeBmp(spec)), 0);
    EXPECT_EQ(pixels(), (std::vector<uint32_t>{transparentPixel, 0x01ABCDEFu, 0xFF000000u}));
    EXPECT_EQ(record.hasAlpha, 1);
    EXPECT_EQ(record.sourceWidth, 3);

    // Width 3 carries over. At 24 bits even the black pixel 0 gets alpha 0xFF, and the record
    // reports no alpha.
    spec.depth = 24;
    spec.pixels = {0x123456u, 0xABCDEFu, 0};
    ASSERT_EQ(load("b.bmp", tools::writeBmp(spec)), 0);
    EXPECT_EQ(pixels(), (std::vector<uint32_t>{0xFF123456u, 0xFFABCDEFu, 0xFF000000u}));
    EXPECT_EQ(record.hasAlpha, 0);
    EXPECT_TRUE(t.engine.diagnostics.errors.empty());
}

TEST_F(BmpTest, ColourTableLimits)
{
    std::mt19937 random(3);
    auto decode = [&](const BmpSpec& spec) {
        DecodedImage out;
        EXPECT_EQ(decodeBmp(tools::writeBmp(spec), "pic.bmp", out), 0);
        return pixelsOf(out);
    };
    BmpSpec spec = randomBmp(4, 16, 1, random);
    for (uint32_t i = 0; i < 16; ++i) spec.pixels[i] = i;

    // Fewer colours used than indices: an index past the table reads entry 0.
    spec.palette.resize(5);
    std::vector<uint32_t> want;
    // Indices 5 to 15 expect entry 0, with the top byte dropped and alpha 0xFF added as expected()
    // does.
    for (uint32_t i = 0; i < 16; ++i) want.push_back(0xFF000000u | (spec.palette[i < 5 ? i : 0] & 0xFFFFFFu));
    EXPECT_EQ(decode(spec), want);

    // A count above 2^depth reads 2^depth entries; 0 reads all of them.
    spec = randomBmp(4, 16, 1, random);
    for (uint32_t i = 0; i < 16; ++i) spec.pixels[i] = i;
    spec.palette.resize(20);  // four entries more than 4 bits can index
    // expected() reads only indices 0 to 15, so the four extra entries must not shift any colour.
    spec.coloursUsed = 0xFFFFFFFFu;
    EXPECT_EQ(decode(spec), expected(spec));
    spec.palette.resize(16);
    spec.coloursUsed = 0;
    EXPECT_EQ(decode(spec), expected(spec));

    // A longer information header and a gap before the rows.
    spec.infoSize = 124;
    spec.gap = 6;
    EXPECT_EQ(decode(spec), expected(spec));
    EXPECT_TRUE(t.engine.diagnostics.errors.empty());
}

TEST_F(BmpTest, StandardBitFieldsAt32Bits)
{
    std::mt19937 random(5);
    for (uint32_t infoSize : {40u, 108u}) {
        BmpSpec spec = randomBmp(32, 3, 2, random);
        // Compression 3 with the masks a default spec holds, under 40- and 108-byte information
        // headers, must decode like plain 32-bit pixels.
        spec.compression = 3;
        spec.infoSize = infoSize;
        DecodedImage out;
        ASSERT_EQ(decodeBmp(tools::writeBmp(spec), "pic.bmp", out), 0) << infoSize;
        EXPECT_EQ(pixelsOf(out), expected(spec));
    }
}

TEST_F(BmpTest, WidestPictureLoads)
{
    BmpSpec spec;
    // The last pixel of a maxImageWidth row shows that the whole row was read and given alpha
    // 0xFF.
    spec.width = maxImageWidth;
    spec.pixels.assign(maxImageWidth, 0x010203u);
    ASSERT_EQ(load("wide.bmp", tools::writeBmp(spec)), 0);
    EXPECT_EQ(record.width, maxImageWidth);
    EXPECT_EQ(pixels().back(), 0xFF010203u);
}

// A 3 x 2 file of `depth` bits with a colour table of one entry.
void indexed(BmpSpec& spec, uint16_t depth)
{
    spec.depth = depth;
    spec.pixels.assign(6, 0);
    spec.palette = {0x123456u};
}

TEST_F(BmpTest, BadFilesAreRefusedWithTheirNumber)
{
    // Each case starts from a valid 3 x 2 file at 24 bits. It edits the spec, writes it, drops
    // `cut` bytes from the end and expects the load to fail with that error number.
    struct Case {
        const char* what;
        int error;
        void (*change)(BmpSpec&);
        size_t cut = 0;  // bytes taken off the end
    };
    // Each row is 9 bytes padded to 12, so cutting 30 bytes leaves 48, inside the header. Offsets
    // 53, 55 and 79 fall inside the header, push the last row one byte past the end, and lie past
    // the 78-byte file. Negative heights get a number of their own.
    const Case cases[] = {
        {"magic", 100070, [](BmpSpec& s) { s.magic = "MB"; }},
        {"header cut", 100070, [](BmpSpec&) {}, 30},  // 3 x 2 at 24 bits: 54 + 24 bytes
        {"short information header", 100070, [](BmpSpec& s) { s.infoSize = 12; }},
        {"information header past the end", 100070, [](BmpSpec& s) { s.infoSize = 0xFFFFFFFFu; }},
        {"offset 10", 100080, [](BmpSpec& s) { s.dataOffset = 10; }},
        {"offset inside the header", 100080, [](BmpSpec& s) { s.dataOffset = 53; }},
        {"offset past the end", 100080, [](BmpSpec& s) { s.dataOffset = 79; }},
        {"offset far past the end", 100080, [](BmpSpec& s) { s.dataOffset = 0xFFFFFFFFu; }},
        {"last row cut", 100080, [](BmpSpec&) {}, 1},
        {"rows moved past the end", 100080, [](BmpSpec& s) { s.dataOffset = 55; }},
        {"width 0", 100091, [](BmpSpec& s) { s.storedWidth = 0; }},
        {"width -1", 100091, [](BmpSpec& s) { s.storedWidth = -1; }},
        {"width 8193", 100091, [](BmpSpec& s) { s.storedWidth = 8193; }},
        {"width 0x7FFFFFFF", 100091, [](BmpSpec& s) { s.storedWidth = INT32_MAX; }},
        {"width INT_MIN", 100091, [](BmpSpec& s) { s.storedWidth = INT32_MIN; }},
        {"height 0", 100091, [](BmpSpec& s) { s.storedHeight = 0; }},
        {"height 8193", 100091, [](BmpSpec& s) { s.storedHeight = 8193; }},
        {"height 0x7FFFFFFF", 100091, [](BmpSpec& s) { s.storedHeight = INT32_MAX; }},
        {"height -1", 100092, [](BmpSpec& s) { s.storedHeight = -1; }},
        {"height -2 (top-down)", 100092, [](BmpSpec& s) { s.storedHeight = -2; }},
        {"height INT_MIN", 100092, [](BmpSpec& s) { s.storedHeight = INT32_MIN; }},
        {"depth 16", 100090, [](BmpSpec& s) { s.depth = 16; s.pixels.assign(6, 0); }},
        {"depth 2", 100090, [](BmpSpec& s) { indexed(s, 2); }},
        {"depth 0", 100090, [](BmpSpec& s) { s.depth = 0; }},
        {"run-length 8 bits", 100090, [](BmpSpec& s) { indexed(s, 8); s.compression = 1; }},
        {"run-length 4 bits", 100090, [](BmpSpec& s) { indexed(s, 4); s.compression = 2; }},
        {"bit fields at 24 bits", 100090, [](BmpSpec& s) { s.compression = 3; }},
        {"compression 1 at 24 bits", 100090, [](BmpSpec& s) { s.compression = 1; }},
        {"JPEG inside", 100090, [](BmpSpec& s) { s.depth = 32; s.compression = 4; }},
        {"swapped masks", 100090,
         [](BmpSpec& s) {
             // Red and blue masks exchanged in a 32-bit bit-field file are refused instead of
             // decoded with swapped channels.
             s.depth = 32;
             s.compression = 3;
             std::swap(s.masks[0], s.masks[2]);
         }},
        // 256 entries from offset 54 do not fit in the file.
        {"colour table past the end", 100080, [](BmpSpec& s) { indexed(s, 8); s.coloursUsed = 0; }},
        {"colour table of 200 past the end", 100080, [](BmpSpec& s) { indexed(s, 8); s.coloursUsed = 200; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BmpSpec spec;
        spec.width = 3;
        spec.height = 2;
        spec.pixels.assign(6, 0x102030u);
        c.change(spec);
        std::vector<uint8_t> file = tools::writeBmp(spec);
        file.resize(file.size() - c.cut);
        expectRefused("bad.bmp", file, c.error);
    }
}

TEST_F(BmpTest, EveryCutOfAFileIsRefused)
{
    std::mt19937 random(11);
    // Every prefix of a valid 8-bit file, from empty to one byte short, must fail.
    const std::vector<uint8_t> file = tools::writeBmp(randomBmp(8, 5, 3, random));
    for (size_t size = 0; size < file.size(); ++size) {
        // Errors are cleared each round, so each prefix must leave exactly one error number.
        t.engine.diagnostics.errors.clear();
        DecodedImage out;
        ASSERT_EQ(decodeBmp({file.data(), size}, "pic.bmp", out), -1) << size;
        // A prefix under 54 bytes, the 14-byte file header plus the 40-byte information header,
        // gets one number. Any longer prefix, cut in the table or the rows, gets the other.
        EXPECT_EQ(errorNumbers(), std::vector<int>{size < 54 ? 100070 : 100080}) << size;
    }
}

TEST_F(BmpTest, FailedAllocationIsReported)
{
    BmpSpec spec;
    spec.pixels = {0x112233u};
    // 104030 is the number allocImage gives for short memory when a name is passed, and the final
    // true asks for that failure.
    expectRefused("mem.bmp", tools::writeBmp(spec), 104030, true);
}

}  // namespace
}  // namespace kv
