// Scaling by the layer operation command: hand-worked values, the window
// scalers reused, errors and where results go, golden pictures of every
// method, and the same bytes for every pool size and build.
#include "commands/layer/layerscale.h"
#include "commands/layeroperationfixture.h"
#include "compose/workers.h"
#include "harness/picturecheck.h"
#include "present/scale.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace kv {
namespace {

using test::Args;
using test::LayerOperationTest;
using test::testPixel;

constexpr uint8_t methods[] = {24, 25, 26, 27, 28};

SourcePicture sourceOf(const Image& image) { return {image.pixels(), image.width(), image.height(), image.width()}; }

struct Canvas {
    int32_t width, height;
    std::vector<uint32_t> pixels;
    Canvas(int32_t w, int32_t h, uint32_t fill = 0xDEADBEEF)
        : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h), fill)
    {
    }
    TargetPicture target() { return {pixels.data(), width, height, width}; }
};

TEST_F(LayerOperationTest, ScalingHandWorkedValues)
{
    const std::vector<uint32_t> input = pixels("pic");
    // Every method keeps a flat picture flat, enlarging, shrinking or from
    // part of a pixel; at its own size the picture comes back unchanged, and
    // a rectangle reaching 10 pixels past each edge shifts it, cleared
    // where it lies outside.
    for (uint8_t method : methods) {
        SCOPED_TRACE(int{method});
        for (const Args& size : {Args{{16, 61}, {17, 40}}, Args{{16, 9}, {17, 7}}, Args{{22, 1150}, {23, 4075}}}) {
            leaf("flat", 37, 23, [](int, int) { return 0xC0A06030u; });
            Args args = size;
            args.insert(args.end(), {{0, std::string("flat")}, {method, 1}, {18, 150}, {21, 2030}});
            ASSERT_EQ(operation(args), 0);
            for (uint32_t p : pixels("flat")) ASSERT_EQ(p, 0xC0A06030u);
        }
        pic = leaf("pic", 37, 23, testPixel);
        ASSERT_EQ(on({{method, 1}, {16, 37}, {17, 23}}), 0);
        EXPECT_EQ(pixels("pic"), input);

        pic = leaf("pic", 37, 23, testPixel);
        ASSERT_EQ(on({{method, 1}, {12, -10}, {13, -10}, {14, 46}, {15, 32}, {16, 57}, {17, 43}}), 0);
        const std::vector<uint32_t> shifted = pixels("pic");
        EXPECT_EQ(record("pic").hasAlpha, 1);
        for (int y = 0; y < 43; ++y)
            for (int x = 0; x < 57; ++x) {
                const bool inside = x >= 10 && x < 47 && y >= 10 && y < 33;
                const uint32_t expected = inside ? input[static_cast<size_t>((y - 10) * 37 + x - 10)] : 0;
                // Transparent pixels are stored as after a load.
                ASSERT_EQ(shifted[static_cast<size_t>(y * 57 + x)], expected >> 24 ? expected : transparentPixel)
                    << x << "," << y;
            }
    }

    // Method 41 blends the pixels around each centre less half a pixel by
    // 8.8 fixed point: 0 and 255 stretched to 4 give 0, 63, 191, 255.
    // Method 51 shrinking averages: 0, 100, 200, 255 halved give 50, 228;
    // 6000 pixels mirrored over 3 lay every pixel 2000 times.
    const struct {
        uint8_t method;
        std::vector<uint8_t> in, out;
        Args rect;
    } lines[] = {
        {27, {0, 255}, {0, 63, 191, 255}, {}},
        {28, {0, 100, 200, 255}, {50, 228}, {}},
        {28, {0, 90, 255}, {115}, {{18, -300000}, {20, 299900}}},
    };
    for (const auto& l : lines) {
        leaf("line", static_cast<int32_t>(l.in.size()), 1,
             [&](int x, int) { return 0xFF000000u | l.in[static_cast<size_t>(x)] * 0x010101u; });
        Args args = l.rect;
        args.insert(args.end(), {{0, std::string("line")}, {l.method, 1}, {16, int64_t(l.out.size())}, {17, 1}});
        ASSERT_EQ(operation(args), 0);
        std::vector<uint8_t> got;
        for (uint32_t p : pixels("line")) got.push_back(static_cast<uint8_t>(p));
        EXPECT_EQ(got, l.out) << int{l.method};
    }

    // The methods that sample at pixel centres keep a symmetric line
    // symmetric (within the 1/256 pixel that places are rounded to), so no
    // half-pixel shift creeps in.
    const uint8_t peak[] = {0, 50, 100, 200, 255, 200, 100, 50, 0};
    for (uint8_t method : {26, 27, 28}) {
        for (int64_t size : {20, 13, 4}) {
            leaf("line", 9, 1, [&](int x, int) { return 0xFF000000u | peak[x] * 0x010101u; });
            ASSERT_EQ(operation({{0, std::string("line")}, {method, 1}, {16, size}, {17, 1}}), 0);
            const std::vector<uint32_t> got = pixels("line");
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_LE(std::abs(int(got[i] & 255) - int(got[got.size() - 1 - i] & 255)), 1)
                    << int{method} << " to " << size << " at " << i;
        }
    }

    // The cubic table holds 256 w(k / 256) exactly, in 1/65536 units, and
    // the four taps of every fraction add up to 256.
    const auto& cubic = cubicTable();
    EXPECT_EQ(cubic[0], 256 * 65536);
    EXPECT_EQ(cubic[128], 160 * 65536);  // w(1/2) = 5/8
    EXPECT_EQ(cubic[256], 0);
    EXPECT_EQ(cubic[384], -32 * 65536);  // w(3/2) = -1/8
    EXPECT_EQ(cubic[512], 0);
    for (size_t f = 0; f < 256; ++f)
        ASSERT_EQ(cubic[256 + f] + cubic[f] + cubic[256 - f] + cubic[512 - f], 256 * 65536);
}

// Bicubic and the weighted window along a line of random bytes, against
// their kernels worked in floating point: within 2 of it (places are
// rounded down to 1/256 pixel, which on the steepest slopes of random bytes
// moves a value by up to 1.3, then the value to a whole byte).
TEST_F(LayerOperationTest, ScalingKernelsMatchTheirFormulas)
{
    std::mt19937 random(7);
    std::vector<int> line(11);
    for (int& v : line) v = static_cast<int>(random() % 256);
    const int n = static_cast<int>(line.size());
    const auto cubicW = [](double h) {
        h = std::abs(h);
        return h <= 1 ? 1 - 2 * h * h + h * h * h : h <= 2 ? 4 - 8 * h + 5 * h * h - h * h * h : 0.0;
    };
    const auto sinc = [](double x) { return x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); };
    const auto lanczos = [&](double d) { return std::abs(d) < 3 ? sinc(d) * sinc(d / 3) : 0.0; };
    const auto clampedAt = [&](int x) { return line[static_cast<size_t>(std::clamp(x, 0, n - 1))]; };
    const auto mirroredAt = [&](int x) {
        const int m = ((x % (2 * n)) + 2 * n) % (2 * n);
        return line[static_cast<size_t>(m < n ? m : 2 * n - 1 - m)];
    };
    // Output i of `out` over the whole line: its centre's place, and the
    // kernel's taps around the place half a pixel before it.
    const auto kernelAt = [&](int i, int out, int reach, auto kernel, auto at) {
        const double p = (i + 0.5) * n / out - 0.5;
        const int x = static_cast<int>(std::floor(p));
        double sum = 0, weights = 0;
        for (int k = x - reach + 1; k <= x + reach; ++k) {
            sum += kernel(p - k) * at(k);
            weights += kernel(p - k);
        }
        return sum / weights;
    };
    const auto areaAt = [&](int i, int out) {
        const double a = double(i) * n / out, b = double(i + 1) * n / out;
        double sum = 0;
        for (int x = 0; x < n; ++x)
            sum += std::max(0.0, std::min(b, x + 1.0) - std::max(a, double(x))) * line[size_t(x)];
        return sum / (b - a);
    };
    for (const int out : {26, 12, 7, 4}) {
        for (uint8_t method : {26, 28}) {
            leaf("line", n, 1, [&](int x, int) { return 0xFF000000u | uint32_t(line[size_t(x)]) * 0x010101u; });
            ASSERT_EQ(operation({{0, std::string("line")}, {method, 1}, {16, out}, {17, 1}}), 0);
            const std::vector<uint32_t> got = pixels("line");
            for (int i = 0; i < out; ++i) {
                const double want = method == 26  ? kernelAt(i, out, 2, cubicW, clampedAt)
                                    : out < n     ? areaAt(i, out)
                                                  : kernelAt(i, out, 3, lanczos, mirroredAt);
                EXPECT_NEAR(got[size_t(i)] & 255, std::clamp(want, 0.0, 255.0), 2.0)
                    << int{method} << " to " << out << " at " << i;
            }
        }
    }
}

// Nearest and bilinear are the window scalers on the same arguments, the
// rectangle in whole pixels (12..15) or hundredths (18..21), past the layer
// or not; bilinear's first and last columns are source columns 0 and W - 1.
TEST_F(LayerOperationTest, ScalingReusesTheWindowScalers)
{
    leaf("original", 37, 23, testPixel);
    const Image& source = record("original").image;
    const struct {
        Args rect;
        int32_t left, top, right, bottom;  // in hundredths
    } cases[] = {
        {{{12, 3}, {13, 2}, {14, 30}, {15, 20}}, 300, 200, 3000, 2000},
        {{{18, -450}, {19, 120}, {20, 4170}, {21, 1999}}, -450, 120, 4170, 1999},
        {{}, 0, 0, 3600, 2200},
    };
    for (const auto& c : cases) {
        for (auto [w, h] : {std::pair{50, 31}, std::pair{20, 9}}) {
            SCOPED_TRACE(testing::Message() << c.left << " " << w);
            Canvas nearest(w, h), bilinear(w, h);
            const auto whole = [](int32_t fine) { return fine / 100 - (fine % 100 < 0); };
            scaleNearest(nearest.target(), sourceOf(source), whole(c.left), whole(c.top), whole(c.right),
                         whole(c.bottom));
            scaleBilinear(bilinear.target(), sourceOf(source),
                          {c.left, c.top, c.right - c.left, c.bottom - c.top, w * 100, h * 100}, {});
            for (auto [selector, expected] : {std::pair<uint8_t, Canvas*>{24, &nearest}, {25, &bilinear}}) {
                pic = leaf("pic", 37, 23, testPixel);
                Args args = c.rect;
                args.insert(args.end(), {{selector, 1}, {16, w}, {17, h}});
                ASSERT_EQ(on(args), 0);
                std::vector<uint32_t> want = expected->pixels;
                normaliseTransparent(want);
                EXPECT_EQ(pixels("pic"), want) << int{selector};
            }
        }
    }
    pic = leaf("pic", 37, 23, testPixel);
    ASSERT_EQ(on({{25, 1}, {16, 80}, {17, 23}}), 0);
    for (int y = 0; y < 23; ++y) {
        EXPECT_EQ(record("pic").image.pixels()[y * 80], record("original").image.pixels()[y * 37]);
        EXPECT_EQ(record("pic").image.pixels()[y * 80 + 79], record("original").image.pixels()[y * 37 + 36]);
    }
}

TEST_F(LayerOperationTest, ScalingChecksAndResults)
{
    const std::vector<uint32_t> input = pixels("pic");
    // Sizes of 1..8192 whole pixels, in hundredths or not.
    const struct {
        Args args;
        const char* fragment;
    } refused[] = {
        {{{24, 1}, {17, 5}}, "(1 ～ 8192)"},
        {{{28, 1}, {16, 8193}, {17, 5}}, "8193 は範囲外"},
        {{{25, 1}, {16, 5}, {17, 5}, {22, 99}}, "0 は範囲外"},
        {{{26, 1}, {16, 5}, {23, -100}}, "-1 は範囲外"},
        {{{27, 1}, {16, 5}, {17, INT64_MAX}}, "範囲外"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.fragment);
        const size_t before = errorCount();
        EXPECT_EQ(on(r.args), -1);
        ASSERT_EQ(errorCount(), before + 1);
        EXPECT_EQ(lastError(), 101000);
        EXPECT_NE(t.engine.diagnostics.errors.back().text.find(sjis(r.fragment)), std::string::npos)
            << test::utf8(t.engine.diagnostics.errors.back().text);
    }
    // 25..28 with another value than 1, and an inverted rectangle, change
    // nothing; 24 takes any value.
    for (const Args& args : {Args{{25, 0}, {16, 5}, {17, 5}}, Args{{28, 2}, {16, 5}, {17, 5}},
                             Args{{24, 1}, {16, 5}, {17, 5}, {12, 20}, {14, 19}},
                             Args{{26, 1}, {16, 5}, {17, 5}, {19, 700}, {21, 699}}})
        ASSERT_EQ(on(args), 0);
    EXPECT_EQ(pixels("pic"), input);
    ASSERT_EQ(on({{24, 7}, {16, 5}, {17, 5}}), 0);
    EXPECT_EQ(record("pic").image.width(), 5);

    // A result layer receives the picture, layer 0 keeping its own; sizes
    // in hundredths keep the whole pixels.
    pic = leaf("pic", 37, 23, testPixel);
    ASSERT_EQ(on({{28, 1}, {1, std::string("made")}, {22, 1299}, {23, 8192 * 100 + 99}, {16, 1}}), 0);
    EXPECT_EQ(pixels("pic"), input);
    EXPECT_EQ(record("made").width, 12);
    EXPECT_EQ(record("made").height, 8192);
    EXPECT_EQ(record("made").hasAlpha, 1);
    EXPECT_EQ(errorCount(), 5u);
}

// Every method enlarging and shrinking the test picture, and from a
// rectangle in hundredths reaching past it.
TEST_F(LayerOperationTest, ScalingGoldenPictures)
{
    const Args past{{18, -350}, {19, 250}, {20, 2050}, {21, 2675}, {22, 4550}, {23, 3020}};
    const auto from = [&](uint8_t method) {
        Args args = past;
        args.push_back({method, 1});
        return args;
    };
    const struct {
        const char* name;
        Args args;
        uint64_t hash;
    } cases[] = {
        {"scale-nearest-up", {{24, 1}, {16, 61}, {17, 40}}, 0xebf31fac2cd3579d},
        {"scale-nearest-down", {{24, 1}, {16, 15}, {17, 10}}, 0xe8e0af6eca8ab6bb},
        {"scale-bilinear-up", {{25, 1}, {16, 61}, {17, 40}}, 0x6846d841995e5a1f},
        {"scale-bilinear-down", {{25, 1}, {16, 15}, {17, 10}}, 0xcb528545762ede80},
        {"scale-bicubic-up", {{26, 1}, {16, 61}, {17, 40}}, 0xeac59358b71ac0eb},
        {"scale-bicubic-down", {{26, 1}, {16, 15}, {17, 10}}, 0xca53acb1a98402fb},
        {"scale-fixed-up", {{27, 1}, {16, 61}, {17, 40}}, 0x91027b7311788256},
        {"scale-fixed-down", {{27, 1}, {16, 15}, {17, 10}}, 0x936a73148887b5c9},
        {"scale-window-up", {{28, 1}, {16, 61}, {17, 40}}, 0x293a58bff1d008f8},
        {"scale-window-down", {{28, 1}, {16, 15}, {17, 10}}, 0xc4a5c7ad7112fbb2},
        {"scale-window-past", from(28), 0x17b0bd7b3fadd22b},
        {"scale-bicubic-past", from(26), 0xc8b7a42a77a16d59},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pic = leaf("pic", 37, 23, testPixel);
        ASSERT_EQ(on(c.args), 0);
        EXPECT_EQ(errorCount(), 0u);
        test::expectCanvasHash(record("pic").image, c.hash, c.name);
    }
}

// The command with random methods, rectangles in pixels or hundredths
// (past the layer, inverted, huge), sizes (1, 8192, refused) and layers of
// every kind: nothing the sanitizers object to, and every picture made has
// the size asked for.
TEST_F(LayerOperationTest, ScalingRandomCommands)
{
    std::mt19937 random(2431);
    auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(random); };
    leaf("dot", 1, 1, [](int, int) { return 0xFF102030u; });
    leaf("shrunk", 9, 7, testPixel);
    record("shrunk").sourceWidth = 30;  // larger than its picture
    ASSERT_NE(createCanvasSet("W0/box", 12, 10, 3), nullptr);
    leaf("box/in", 5, 5, testPixel);
    const char* layers[] = {"pic", "dot", "shrunk", "box/", "made"};
    const int64_t places[] = {-1, 0, 1, 99, 100, 3699, fineLimit, -fineLimit - 5, INT64_MAX, INT64_MIN};
    for (int i = 0; i < 400; ++i) {
        const auto method = static_cast<uint8_t>(pick(24, 28));
        Args args{{0, std::string(layers[pick(0, 3)])}, {method, 1}};
        if (pick(0, 1)) args.push_back({1, std::string(layers[pick(0, 4)])});
        for (uint8_t p = 12; p <= 15; ++p)
            if (pick(0, 2) == 0) args.push_back({p, pick(-40, 60)});
        for (uint8_t p = 18; p <= 21; ++p)
            if (pick(0, 2) == 0) args.push_back({p, pick(0, 4) ? pick(-5000, 6000) : places[pick(0, 9)]});
        const int64_t sizes[] = {1, 8192, pick(1, 90)};
        const int64_t w = sizes[pick(0, 2)], h = w == 8192 ? pick(1, 3) : sizes[pick(0, 2)];
        const bool fine = pick(0, 1);
        args.push_back({static_cast<uint8_t>(fine ? 22 : 16), fine ? w * 100 + pick(0, 99) : w});
        args.push_back({static_cast<uint8_t>(fine ? 23 : 17), fine ? h * 100 + pick(0, 99) : h});
        if (pick(0, 9) == 0) args.push_back({17, pick(0, 1) ? 0 : 8193});
        // The layer that receives: its picture before and after.
        const bool toResult = args.size() > 2 && args[2].position == 1;
        const std::string receiver = std::get<std::string>(args[toResult ? 2 : 0].value);
        const auto picture = [&]() -> const uint32_t* {
            const TreeNode* node = find(receiver);
            return node && layerRecord(node) ? layerRecord(node)->image.pixels() : nullptr;
        };
        const uint32_t* before = picture();
        const size_t errors = errorCount();
        const int32_t got = operation(args);
        if (errorCount() > errors) continue;
        ASSERT_EQ(got, 0);
        if (picture() == before) continue;  // an inverted rectangle
        const LayerRecord& made = *layerRecord(find(receiver));
        ASSERT_EQ(made.image.width(), w);
        ASSERT_EQ(made.image.height(), h);
        ASSERT_EQ(made.width, w);
    }
}

// Random pictures and rectangles (past the picture, of parts of pixels,
// to sizes of 1 and 8192): every method gives the bytes of one band on the
// calling thread, whatever the pool size and the vector build.
TEST_F(LayerOperationTest, ScalingSameEverywhere)
{
    std::mt19937 random(31);
    auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(random); };
    std::vector<uint32_t> picture(257 * 131);
    for (uint32_t& p : picture) p = static_cast<uint32_t>(random());
    const SourcePicture source{picture.data(), 257, 131, 257};
    std::vector<PixelVariant> builds;
    for (PixelVariant v : {PixelVariant::Reference, PixelVariant::Sse2, PixelVariant::Avx2, PixelVariant::Neon})
        if (bilinearVariantAvailable(v)) builds.push_back(v);
    const ScaleMethod all[] = {ScaleMethod::Nearest, ScaleMethod::Bilinear, ScaleMethod::Bicubic,
                               ScaleMethod::FastBilinear, ScaleMethod::Window};
    t.engine.workers.inlinePixels = 0;
    for (int round = 0; round < 40; ++round) {
        FineRect rect;
        rect.left = pick(-30000, 20000);
        rect.top = pick(-20000, 10000);
        rect.right = rect.left + pick(0, 40000);
        rect.bottom = rect.top + pick(0, 25000);
        int64_t w = pick(100, 40000), h = pick(100, 30000);
        // A side of 8192 pixels beside a short one; a side of one pixel.
        if (round % 8 == 0) {
            w = round % 16 ? 819299 : pick(100, 300);
            h = round % 16 ? pick(100, 300) : 819200;
        }
        if (round % 8 == 1) (round % 16 == 1 ? w : h) = pick(100, 199);
        const auto outW = static_cast<int32_t>(w / 100), outH = static_cast<int32_t>(h / 100);
        for (ScaleMethod method : all) {
            SCOPED_TRACE(testing::Message() << round << " method " << int(method) << " " << outW << "x" << outH);
            startWorkers(1);
            Canvas expected(outW, outH);
            scaleRectangle(expected.target(), source, rect, w, h, method, {PixelVariant::Reference, false, true});
            ASSERT_EQ(std::count(expected.pixels.begin(), expected.pixels.end(), 0xDEADBEEFu), 0);
            for (int32_t workers : {1, 2, 4}) {
                startWorkers(workers);
                for (PixelVariant build : builds) {
                    Canvas got(outW, outH);
                    scaleRectangle(got.target(), source, rect, w, h, method, {build, true, true});
                    ASSERT_EQ(got.pixels, expected.pixels) << workers << " workers, build " << int(build);
                }
            }
        }
    }
    stopWorkers();
}

}  // namespace
}  // namespace kv
