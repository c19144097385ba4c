// The blurs, the mosaic, the waves and the rotation of the layer operation
// command: hand-worked values, golden pictures, and every band count and
// the running-sum blur against the plain loops on random pictures.
#include "commands/layer/areafilters.h"
#include "commands/layeroperationfixture.h"
#include "compose/workers.h"
#include "harness/harness.h"
#include "harness/picturecheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace kv {
namespace {

using test::Args;
using test::LayerOperationTest;
using test::testPixel;

// sineTenths and sine256 take an angle in tenths of a degree, so t runs once round the circle,
// t·π/1800 radians, and the tables must equal the sine rounded at scales 65536 and 256.
TEST(AreaFilters, SineTablesAreTheRoundedSine)
{
    for (int64_t t = 0; t < 3600; ++t) {
        const double s = std::sin(static_cast<double>(t) * std::numbers::pi / 1800);
        ASSERT_EQ(sineTenths(t), std::lround(s * 65536)) << t;
        ASSERT_EQ(sine256(t), std::lround(s * 256)) << t;
        // Subtracting five full turns (18000 tenths) gives the same value, so negative angles wrap
        // round.
        ASSERT_EQ(sineTenths(t - 3600 * 5), sineTenths(t)) << t;
    }
    // 300 tenths is 30 degrees; sin 30° = 0.5 and 0.5 × 65536 = 32768.
    EXPECT_EQ(sineTenths(300), 32768);
    // 2700 tenths is 270 degrees, where the sine is -1, so the 256 scale gives -256.
    EXPECT_EQ(sine256(2700), -256);
}

// A kernel has 2r + 1 taps; r = 0 is treated like r = 1.
TEST(AreaFilters, BlurWeights)
{
    using W = std::vector<uint32_t>;
    EXPECT_EQ(blurKernel(BlurKind::Blur, 1).weights, (W{256, 512, 256}));
    EXPECT_EQ(blurKernel(BlurKind::Blur, 0).weights, (W{256, 512, 256}));
    // At r = 4 the taps within 1 of the centre are 512, then the weights halve each tap outwards.
    EXPECT_EQ(blurKernel(BlurKind::Blur, 4).weights, (W{64, 128, 256, 512, 512, 512, 256, 128, 64}));
    // At 256: 129 taps of 512 in the middle, then 256 .. 1, then zeros.
    const W wide = blurKernel(BlurKind::Blur, 256).weights;
    // At r = 256 the flat middle reaches 64 taps each side. The ramp then halves from 256 at
    // distance 65 to 1 at distance 73 (256 >> 8), and the taps beyond it are 0.
    ASSERT_EQ(wide.size(), 513u);
    EXPECT_EQ(wide[256 - 64], 512u);
    EXPECT_EQ(wide[256 - 65], 256u);
    EXPECT_EQ(wide[256 - 73], 1u);
    EXPECT_EQ(wide[256 - 74], 0u);
    // Index 21 is 5 taps from the centre 16, and the weight there is 512 >> 2 = 128.
    EXPECT_EQ(blurKernel(BlurKind::Soft, 16).weights[16 + 5], 512u >> 2);  // halved every 2 taps
    // The Halving kind has no flat middle: the weights halve from the centre tap on.
    EXPECT_EQ(blurKernel(BlurKind::Halving, 3).weights, (W{64, 128, 256, 512, 256, 128, 64}));
    // Kinds named for one direction switch off the other pass.
    EXPECT_FALSE(blurKernel(BlurKind::Rows, 3).columns);
    EXPECT_FALSE(blurKernel(BlurKind::SoftColumns, 3).rows);
}

// The blur of a 5-pixel line with r = 1 (weights 256, 512, 256 over 1024),
// worked by hand, its ends reading the end pixels again; as a row and as a
// column, the other pass of a single line changing nothing.
TEST_F(LayerOperationTest, BlurOfALineByHand)
{
    // Ends repeat the end pixel, and the sum is divided by 1024 and truncated. Pixel 2 gives
    // (100·256 + 200·512 + 50·256) / 1024 = 137.5, so 137. Pixel 3 gives 138.75, so 138.
    const uint32_t blue[] = {0, 100, 200, 50, 255};
    const uint32_t blurredBlue[] = {25, 100, 137, 138, 203};
    // Green is 255 - blue, so it is blurred separately. At pixel 2 it gives 117.5, so 117, and
    // green plus blue comes to 254, not 255, which shows the truncation.
    const uint32_t blurredGreen[] = {230, 155, 117, 116, 51};
    // Alpha and red stay constant at FF and 07, so only green and blue may change.
    auto pixel = [&](int i) { return 0xFF070000u | (255 - blue[i]) << 8 | blue[i]; };
    for (const bool row : {true, false}) {
        // As a row the index is x, and as a column it is y, so both shapes hold the same five
        // values.
        leaf("line", row ? 5 : 1, row ? 1 : 5, [&](int x, int y) { return pixel(x + y); });
        // Selector 47 is the plain blur and position 9 carries its width v.
        ASSERT_EQ(operation({{0, std::string("line")}, {47, 1}, {9, 1}}), 0);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(pixels("line")[static_cast<size_t>(i)], 0xFF070000u | blurredGreen[i] << 8 | blurredBlue[i]) << i;
    }
}

// A flat picture must come back exactly, so any loss in the weighting or averaging shows up.
TEST_F(LayerOperationTest, ConstantPicturesStayUnderEveryBlurAndTheMosaic)
{
    for (uint8_t selector = 46; selector <= 53; ++selector)
        for (const int64_t v : {0, 1, 2, 7, 256}) {
            leaf("flat", 23, 17, [](int, int) { return 0xC8102030u; });
            Args args{{0, std::string("flat")}, {selector, 1}, {9, v}};
            // The blurs other than halving also get columns 3 to 19 from row 2, so edges of a
            // rectangle are covered as well.
            if (selector != 46 && selector != 53) args.insert(args.end(), {{12, 3}, {13, 2}, {14, 19}});
            ASSERT_EQ(operation(args), 0);
            // The message prints the selector as a number, since uint8_t would otherwise print as
            // a character.
            EXPECT_EQ(pixels("flat"), std::vector<uint32_t>(23 * 17, 0xC8102030u)) << int{selector} << " " << v;
        }
}

TEST_F(LayerOperationTest, MosaicBlocksAreCentred)
{
    // 7 columns in blocks of 3: the grid overhangs one column each side.
    const std::vector<uint32_t> input = {0, 10, 20, 30, 40, 50, 60};
    // The value of each pixel sits in the blue byte only, so the block means can be read directly.
    leaf("line", 7, 1, [&](int x, int) { return 0xFF000000u | input[static_cast<size_t>(x)]; });
    ASSERT_EQ(operation({{0, std::string("line")}, {46, 1}, {9, 3}}), 0);
    // The blocks cover columns -1..1, 2..4 and 5..7. Only pixels inside the picture count, so the
    // means are (0+10)/2 = 5, (20+30+40)/3 = 30 and (50+60)/2 = 55.
    EXPECT_EQ(pixels("line"), (std::vector<uint32_t>{0xFF000005, 0xFF000005, 0xFF00001E, 0xFF00001E, 0xFF00001E,
                                                     0xFF000037, 0xFF000037}));
    // 1 and 0 change nothing.
    leaf("line", 7, 1, [&](int x, int) { return 0xFF000000u | input[static_cast<size_t>(x)]; });
    const std::vector<uint32_t> before = pixels("line");
    for (const int64_t v : {0, 1}) {
        ASSERT_EQ(operation({{0, std::string("line")}, {46, 1}, {9, v}}), 0);
        EXPECT_EQ(pixels("line"), before);
    }
}

// Rows and columns of the waves shift by round(v sin(u + i)), limited to
// the rectangle.
TEST_F(LayerOperationTest, WavesShiftByTheSine)
{
    // x goes in the blue byte and y in the green, so each output pixel names the pixel it was read
    // from.
    auto place = [](int x, int y) { return 0xFF000000u | static_cast<uint32_t>(y) << 8 | static_cast<uint32_t>(x); };
    auto at = [&](int x, int y) { return pixels("grid")[static_cast<size_t>(y * 12 + x)]; };
    // Rows 0, 30 and 90 shift by 0, 5 and 10 columns.
    leaf("grid", 12, 91, place);
    // Row i shifts by round(10 sin i°): row 30 by 5 and row 90 by 10. Reads past column 11 take
    // column 11.
    ASSERT_EQ(operation({{0, std::string("grid")}, {54, 1}, {9, 10}}), 0);
    for (int x = 0; x < 12; ++x) {
        EXPECT_EQ(at(x, 0), place(x, 0));
        EXPECT_EQ(at(x, 30), place(std::min(x + 5, 11), 30));
        EXPECT_EQ(at(x, 90), place(std::min(x + 10, 11), 90));
    }
    // Columns 0, 6 and 11 shift down by 0, 1 and 2 rows, from u = 0; from
    // u = 270 every column reads from above.
    leaf("grid", 12, 91, place);
    // Column 6 gives 10 sin 6° ≈ 1.05, so 1, and column 11 gives ≈ 1.91, so 2. Reads past row 90
    // take row 90.
    ASSERT_EQ(operation({{0, std::string("grid")}, {55, 1}, {9, 10}}), 0);
    for (int y = 0; y < 91; ++y) {
        EXPECT_EQ(at(0, y), place(0, y));
        EXPECT_EQ(at(6, y), place(6, std::min(y + 1, 90)));
        EXPECT_EQ(at(11, y), place(11, std::min(y + 2, 90)));
    }
    leaf("grid", 12, 91, place);
    // At u = 270 column 0 shifts by 10 sin 270° = -10, so row 40 reads row 30.
    ASSERT_EQ(operation({{0, std::string("grid")}, {55, 1}, {9, 10}, {10, 270}}), 0);
    EXPECT_EQ(at(0, 40), place(0, 30));
    // Inside columns 2..8 of row 0 a shift of 100 reads column 8; the rest
    // of the row stays.
    leaf("grid", 12, 91, place);
    // Position 10 is u: at u = 90 row 0 shifts by 100. Reads are limited to the rectangle's
    // columns 2..8, so they stop at column 8.
    ASSERT_EQ(operation({{0, std::string("grid")}, {54, 1}, {9, 100}, {10, 90}, {12, 2}, {14, 8}}), 0);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(at(x, 0), x >= 2 && x <= 8 ? place(8, 0) : place(x, 0)) << x;
    // A shift of -3 reads three columns to the left, the first column
    // standing in before the rectangle.
    leaf("grid", 12, 91, place);
    // 3 sin 90° is -3 here, and reads before column 2 take column 2.
    ASSERT_EQ(operation({{0, std::string("grid")}, {54, 1}, {9, -3}, {10, 90}, {12, 2}, {14, 8}}), 0);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(at(x, 0), x >= 2 && x <= 8 ? place(std::max(x - 3, 2), 0) : place(x, 0)) << x;
}

TEST_F(LayerOperationTest, RotationByQuarterAndHalfTurnsMovesWholePixels)
{
    // The same encoding as the waves, on a 9 x 9 square whose centre pixel is (4, 4).
    auto place = [](int x, int y) { return 0xFF000000u | static_cast<uint32_t>(y) << 8 | static_cast<uint32_t>(x); };
    auto at = [&](int x, int y) { return pixels("sq")[static_cast<size_t>(y * 9 + x)]; };
    // 90 degrees clockwise: the left column becomes the top row.
    leaf("sq", 9, 9, place);
    // Selector 62 takes the angle in tenths of a degree, so 900 is a quarter turn; output (x, y)
    // reads source (y, 8 - x).
    ASSERT_EQ(operation({{0, std::string("sq")}, {62, 1}, {9, 900}}), 0);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) ASSERT_EQ(at(x, y), place(y, 8 - x)) << x << "," << y;
    // 180 degrees of an even-sized rectangle within the picture; -3600
    // changes nothing.
    leaf("sq", 9, 9, place);
    // The rectangle is columns 1..6 and rows 2..5, with its centre at (3.5, 3.5). A half turn
    // therefore maps (x, y) to (7 - x, 7 - y), which is whole pixels.
    ASSERT_EQ(operation({{0, std::string("sq")}, {62, 1}, {9, 1800}, {12, 1}, {13, 2}, {14, 6}, {15, 5}}), 0);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) {
            const bool inside = x >= 1 && x <= 6 && y >= 2 && y <= 5;
            ASSERT_EQ(at(x, y), inside ? place(7 - x, 7 - y) : place(x, y)) << x << "," << y;
        }
    leaf("sq", 9, 9, place);
    // With alpha cleared, a full turn must keep it cleared.
    record("sq").hasAlpha = 0;
    ASSERT_EQ(operation({{0, std::string("sq")}, {62, 1}, {9, -3600}}), 0);
    EXPECT_EQ(record("sq").hasAlpha, 0);
    // An eighth of a turn leaves the corners transparent and gives the
    // layer alpha.
    ASSERT_EQ(operation({{0, std::string("sq")}, {62, 1}, {9, 450}}), 0);
    EXPECT_EQ(at(0, 0), transparentPixel);
    EXPECT_EQ(at(4, 4), place(4, 4));
    EXPECT_EQ(record("sq").hasAlpha, 1);
}

// Each refused call returns -1, leaves the listed error last and leaves pic's pixels as they were.
TEST_F(LayerOperationTest, AreaFilterErrors)
{
    const std::vector<uint32_t> input = pixels("pic");
    const struct {
        Args args;
        int error;
    } refused[] = {
        {{{46, 1}, {9, 4}, {12, 0}}, 101283},
        {{{53, 1}, {9, 4}, {15, 9}}, 101284},
        {{{47, 1}, {9, 257}}, 101000},
        {{{52, 1}, {9, -1}}, 101000},
    };
    // The blur width 257 and the negative width are outside the accepted range, hence 101000.
    for (const auto& r : refused) {
        SCOPED_TRACE(r.error);
        EXPECT_EQ(on(r.args), -1);
        EXPECT_EQ(lastError(), r.error);
        EXPECT_EQ(pixels("pic"), input);
    }
}

// Every filter on the test picture, with an even and an odd v.
TEST_F(LayerOperationTest, AreaFilterGoldenPictures)
{
    const struct {
        const char* name;
        Args args;
        bool alpha;  // the layer has alpha
        // The 64-bit hash of the picture the case changes, checked by expectCanvasHash.
        uint64_t hash;
    } cases[] = {
        {"area-mosaic-4", {{46, 1}, {9, 4}}, true, 0xdf909d55d0dc9131},
        {"area-mosaic-5", {{46, 1}, {9, 5}}, true, 0xbb7ab82039eff5cd},
        {"area-blur-2", {{47, 1}, {9, 2}}, true, 0x7524bcb210b07f04},
        {"area-blur-5", {{47, 1}, {9, 5}}, true, 0x539c7e56dff06b61},
        {"area-blur-9-opaque", {{47, 1}, {9, 9}}, false, 0xc4bb934972366763},
        {"area-blur-rows-4", {{48, 1}, {9, 4}}, true, 0x7a0fae8c1c49541c},
        {"area-blur-rows-7", {{48, 1}, {9, 7}}, true, 0xc1c89924edc9fe3c},
        {"area-blur-columns-4", {{49, 1}, {9, 4}}, true, 0x8a85815b073bec80},
        {"area-blur-columns-3", {{49, 1}, {9, 3}}, true, 0xa33b5bf332829030},
        {"area-blur-soft-16", {{50, 1}, {9, 16}}, true, 0x66b1360578d565fc},
        {"area-blur-soft-9", {{50, 1}, {9, 9}}, true, 0x61255cbc4d6b87b8},
        {"area-blur-soft-rows-12", {{51, 1}, {9, 12}}, true, 0xf525c43377310e8c},
        {"area-blur-soft-rows-5", {{51, 1}, {9, 5}}, true, 0x1844e2076124c7ae},
        {"area-blur-soft-columns-8", {{52, 1}, {9, 8}}, true, 0xb14dd92153d07924},
        {"area-blur-soft-columns-11", {{52, 1}, {9, 11}}, true, 0x2e1a12ba1cc1f74},
        {"area-halving-2", {{53, 1}, {9, 2}}, true, 0x7524bcb210b07f04},
        {"area-halving-7", {{53, 1}, {9, 7}}, true, 0x7b995f9b18aac104},
        {"area-wave-rows-4", {{54, 1}, {9, 4}, {10, 0}}, true, 0xb36f2ef8f084f5ee},
        {"area-wave-rows-3", {{54, 1}, {9, 3}, {10, 45}}, true, 0xc158d0617fb71a5a},
        {"area-wave-columns-6", {{55, 1}, {9, 6}, {10, 90}}, true, 0x71849ab0555ac1ca},
        {"area-wave-columns-5", {{55, 1}, {9, 5}, {10, -30}}, true, 0x20dd5b42f7df2bf0},
        {"area-wave-both-2", {{56, 1}, {9, 2}, {10, 10}}, true, 0x3c384a11f3ba4712},
        {"area-wave-both-7", {{56, 1}, {9, 7}}, true, 0x62e828181071b9d0},
        {"area-rotate-300", {{62, 1}, {9, 300}}, true, 0xb7155e8b97e9260f},
        {"area-rotate-minus-455", {{62, 1}, {9, -455}}, true, 0xfc69f5186fe6dcd9},
        {"area-blur-rect-into-result",
         {{47, 1}, {9, 3}, {1, std::string("result")}, {12, 8}, {13, 4}, {14, 30}, {15, 18}},
         true, 0x3189eb256aafbab8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without alpha every pixel is opaque.
        pic = leaf("pic", 37, 23, [&](int x, int y) { return testPixel(x, y) | (c.alpha ? 0u : 0xFF000000u); });
        record("pic").hasAlpha = c.alpha;
        ASSERT_EQ(on(c.args), 0);
        EXPECT_EQ(errorCount(), 0u);
        // c.args has no layer argument, so only the case whose third argument is position 1 writes
        // to "result".
        const bool intoResult = c.args.size() > 2 && c.args[2].position == 1;
        test::expectCanvasHash(record(intoResult ? "result" : "pic").image, c.hash, c.name);
    }
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Random pictures and rectangles: every band count and the running sums
// give the bytes of the plain loops on one thread.
TEST(AreaFilters, EveryBandCountAndTheRunningSumsGiveTheReferenceBytes)
{
    // The operations are called directly on an Image here, not through the command.
    test::TestEngine t;
    t.engine.workers.inlinePixels = 0;
    // The fixed seed makes every round repeat exactly.
    std::mt19937 random(31);
    auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(random); };
    Image picture;
    // Odd sizes, 257 x 131, keep band edges off round numbers.
    ASSERT_TRUE(allocImage(picture, 257, 131, false, ""));
    // Pixels are random 32-bit values, alpha included.
    for (uint32_t& p : std::span(picture.pixels(), picture.pixelCount())) p = static_cast<uint32_t>(random());

    const int64_t values[] = {0, 1, 256};
    for (int round = 0; round < 24; ++round) {
        PixelRect rect;
        // Right and bottom are picked from left and top upward, so every rectangle is non-empty
        // and within the picture.
        rect.left = static_cast<int32_t>(pick(0, 256));
        rect.top = static_cast<int32_t>(pick(0, 130));
        rect.right = static_cast<int32_t>(pick(rect.left, 256));
        rect.bottom = static_cast<int32_t>(pick(rect.top, 130));
        // The first three rounds take v = 0, 1 and 256, the ends and the smallest blur; later
        // rounds take random values.
        const int64_t v = round < 3 ? values[round] : pick(0, 256);
        const int64_t u = pick(-400, 400);
        // Kinds 0..6 are the blur kinds, 7 the mosaic, 8 and 9 the waves, and 10 the rotation.
        // With 24 rounds each kind comes up at least twice.
        const int kind = round % 11;
        const bool alpha = pick(0, 1);
        SCOPED_TRACE(testing::Message() << "kind " << kind << " v " << v << " rect " << rect.left << "," << rect.top
                                        << " " << rect.right << "," << rect.bottom);
        auto apply = [&](Image& image, bool reference) {
            if (kind < 7) {
                // The reference turns the running sums off, and the runs under test turn them on.
                blur(image, rect, blurKernel(static_cast<BlurKind>(kind), v), alpha, {.runningSums = !reference});
            } else if (kind == 7) {
                mosaic(image, rect, v);
            } else if (kind < 10) {
                // v·37 - 4000 gives shifts from -4000 to 5472, far past the picture, so the
                // limiting is exercised.
                wave(image, rect, kind == 8 ? WaveKind::Rows : WaveKind::Both, v * 37 - 4000, u);
            } else {
                // v·17 - 1000 gives angles from -1000 to 3352 tenths, crossing zero and non-right
                // angles.
                rotate(image, rect, v * 17 - 1000);
            }
        };
        // Every run starts from a fresh copy, because the operations change the image in place.
        auto copyOf = [&] {
            Image out;
            EXPECT_TRUE(allocImage(out, picture.width(), picture.height(), false, ""));
            std::copy_n(std::as_const(picture).pixels(), picture.pixelCount(), out.pixels());
            return out;
        };
        std::vector<uint32_t> expected;
        {
            // The reference runs on one worker with the plain loops.
            startWorkers(1);
            Image image = copyOf();
            apply(image, true);
            expected.assign(image.pixels(), image.pixels() + image.pixelCount());
        }
        // One, two and four workers with running sums must match the reference byte for byte.
        for (const int32_t workers : {1, 2, 4}) {
            startWorkers(workers);
            Image image = copyOf();
            apply(image, false);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), std::as_const(image).pixels())) << workers;
        }
    }
}

}  // namespace
}  // namespace kv
