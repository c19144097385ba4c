// WebP pictures through the WebP plug-in: lossless files exactly, lossy ones
// as libwebp itself decodes them, and the files and set-ups refused.
#include "image/imagetest.h"
#include "picture.h"

#include <cstring>
#include <random>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace kv {
namespace {

// Seeded noise over a gradient; a quarter of the pixels fully transparent,
// with colour.
tools::Picture noisePicture(int32_t width, int32_t height, unsigned seed = 1)
{
    std::mt19937 rng(seed);
    tools::Picture p{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height)};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // A quarter of the pixels get alpha 0, the rest 1-255; transparent pixels still carry
            // colour, so normalising changes them.
            uint32_t alpha = rng() % 4 == 0 ? 0 : 1 + rng() % 255;
            p.pixels[static_cast<size_t>(y) * width + x] =
                alpha << 24 | static_cast<uint32_t>(x * 5 % 256) << 16 | (y * 3 % 256) << 8 | (rng() & 0x3F);
        }
    return p;
}

std::vector<uint32_t> libwebpPixels(const std::vector<uint8_t>& file)
{
    int width = 0, height = 0;
    // BGRA bytes read as uint32 on a little-endian host give the 0xAARRGGBB layout the engine
    // uses.
    uint8_t* decoded = WebPDecodeBGRA(file.data(), file.size(), &width, &height);
    EXPECT_NE(decoded, nullptr);
    std::vector<uint32_t> out(static_cast<size_t>(width) * height);
    // On failure the EXPECT_NE above records it and nothing is copied.
    if (decoded) std::memcpy(out.data(), decoded, out.size() * 4);
    WebPFree(decoded);
    return out;
}

// Two frames of an animation.
std::vector<uint8_t> animatedWebp()
{
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    // An 8 x 8 canvas whose frames are encoded lossless.
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(8, 8, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    for (int frame = 0; frame < 2; ++frame) {
        auto picture = noisePicture(8, 8, static_cast<unsigned>(frame + 5));
        WebPPicture input;
        WebPPictureInit(&input);
        input.use_argb = 1;
        input.width = input.height = 8;
        // Stride 32 is 8 pixels of 4 bytes.
        WebPPictureImportBGRA(&input, reinterpret_cast<const uint8_t*>(picture.pixels.data()), 32);
        EXPECT_TRUE(WebPAnimEncoderAdd(encoder, &input, frame * 100, &config));
        WebPPictureFree(&input);
    }
    // Adding no frame at 200 ends the animation and gives the last frame its duration.
    WebPAnimEncoderAdd(encoder, nullptr, 200, nullptr);
    WebPData data;
    WebPDataInit(&data);
    EXPECT_TRUE(WebPAnimEncoderAssemble(encoder, &data));
    std::vector<uint8_t> out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return out;
}

struct WebpTest : test::ImageTest {
    // All plug-ins, WebP's included, are loaded for every test here.
    WebpTest() { loadPlugins(); }
};

TEST_F(WebpTest, LosslessIsExactAndLossyMatchesLibwebp)
{
    // 1 x 1 is included as the smallest picture.
    for (auto [width, height] : {std::pair{37, 23}, std::pair{1, 1}}) {
        auto picture = noisePicture(width, height);
        ASSERT_EQ(load("lossless.webp", tools::writeWebp(picture)), 0);
        EXPECT_EQ(record.width, width);
        EXPECT_EQ(record.height, height);
        EXPECT_EQ(record.hasAlpha, 1);
        EXPECT_TRUE(pixels() == test::normalised(picture.pixels)) << width << " x " << height;

        // Quality 75 gives a lossy file, so it is compared with libwebp's own decoding rather than
        // the source picture.
        auto lossy = tools::writeWebp(picture, 75);
        ASSERT_EQ(load("lossy.webp", lossy), 0);
        EXPECT_TRUE(pixels() == test::normalised(libwebpPixels(lossy)));
    }
    EXPECT_TRUE(errorNumbers().empty());
    EXPECT_TRUE(messages().empty());
}

struct BadWebp {
    const char* name;
    std::vector<uint8_t> file;
    int error;            // or 0
    const char* message;  // "caption|text", or empty
};

void PrintTo(const BadWebp& c, std::ostream* os) { *os << c.name; }

std::vector<BadWebp> badWebps()
{
    auto good = tools::writeWebp(noisePicture(30, 20));
    auto notWebp = good;
    // Bytes 8-11 hold the form type after the RIFF size; replacing them keeps the RIFF header but
    // not WebP.
    std::memcpy(notWebp.data() + 8, "WAVE", 4);
    auto notRiff = good;
    notRiff[0] = 'X';
    const char* check = "|File Check Error.";
    // File faults, an animation included, give only the "File Check Error." box with an empty
    // caption; sides past 8192 give error 100091 and no box.
    return {
        {"empty", {}, 0, check},
        {"notRiff", notRiff, 0, check},
        {"notWebp", notWebp, 0, check},
        {"onlyTheHeader", std::vector<uint8_t>(good.begin(), good.begin() + 12), 0, check},
        {"cut", std::vector<uint8_t>(good.begin(), good.end() - 10), 0, check},
        {"animated", animatedWebp(), 0, check},
        {"wide8193", tools::writeWebp(noisePicture(8193, 1)), 100091, ""},
        {"tall8193", tools::writeWebp(noisePicture(1, 8193)), 100091, ""},
    };
}

class WebpRefused : public WebpTest, public ::testing::WithParamInterface<BadWebp> {};

TEST_P(WebpRefused, WithItsMessageAndTheRecordUnchanged)
{
    const BadWebp& c = GetParam();
    // A 5 x 4 picture with alpha is loaded first for the snapshot to keep.
    ASSERT_EQ(load("before.webp", tools::writeWebp(noisePicture(5, 4))), 0);
    test::RecordSnapshot before(*this);
    EXPECT_EQ(load("bad.webp", c.file), -1);
    EXPECT_EQ(errorNumbers(), c.error ? std::vector<int>{c.error} : std::vector<int>{});
    EXPECT_EQ(messages(), *c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    EXPECT_TRUE(test::RecordSnapshot(*this) == before);
}

INSTANTIATE_TEST_SUITE_P(Malformed, WebpRefused, ::testing::ValuesIn(badWebps()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebpTest, WithoutThePluginAWebpIsRefusedWithItsBox)
{
    releasePlugins();
    // Reloaded without the WebP plug-in; the load is refused with a box and no error number.
    loadPlugins(false);
    EXPECT_EQ(load("a.webp", tools::writeWebp(noisePicture(5, 4))), -1);
    EXPECT_EQ(messages(), std::vector<std::string>{"|WebP の読込に対応していません。"});
    EXPECT_TRUE(errorNumbers().empty());
}

TEST_F(WebpTest, NoMemoryForThePicture)
{
    // The allocation for the decoded picture fails, giving error 104030.
    t.engine.images.failNextAllocation = true;
    EXPECT_EQ(load("a.webp", tools::writeWebp(noisePicture(5, 4))), -1);
    EXPECT_EQ(errorNumbers(), std::vector<int>{104030});
}

}  // namespace
}  // namespace kv
