// .kcg pictures: every method round trip, the checks of the header, parts
// that do not unpack, missing codecs, and packs whose transparent PNGs
// kvpack stored as .kcg. A .kcg picture is found only as a pack entry of its
// kind (a loose name ending in .kcg is no picture name), so the decoder is
// called directly where a pack adds nothing.
#include "compose/workers.h"
#include "image/decoders.h"
#include "image/imagetest.h"
#include "kcgwriter.h"
#include "packwriter.h"
#include "resources/packs.h"

#include <random>

namespace kv {
namespace {

using tools::KcgFile;

tools::Picture noisePicture(int32_t width, int32_t height)
{
    std::mt19937 rng(static_cast<unsigned>(width * 13 + height));
    tools::Picture p{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height)};
    for (auto& px : p.pixels) px = rng() % 5 == 0 ? rng() & 0x00FFFFFF : rng() | 0x01000000;
    return p;
}

// The two parts of every picture here are unpacked at once by a pool of two
// workers, however small the picture.
struct KcgTest : test::ImageTest {
    KcgTest()
    {
        loadPlugins();
        startWorkers(2);
        t.engine.workers.inlinePixels = 0;
    }

    DecodedImage decoded;
    int decode(const std::vector<uint8_t>& file)
    {
        decoded = {};
        return decodeKcg(file, "bad.kcg", decoded);
    }
    std::vector<uint32_t> decodedPixels() const
    {
        const Image& image = decoded.image;
        return std::vector<uint32_t>(image.pixels(), image.pixels() + image.pixelCount());
    }
};

TEST_F(KcgTest, EveryMethodGivesThePixelsBack)
{
    for (uint32_t method = 0; method <= 3; ++method)
        for (auto [width, height] : {std::pair{37, 23}, std::pair{5, 1}, std::pair{1, 2}}) {
            auto picture = noisePicture(width, height);
            SCOPED_TRACE(::testing::Message() << "method " << method << ", " << width << " x " << height);
            ASSERT_EQ(decode(tools::writeKcg(picture, method)), 0) << ::testing::PrintToString(messages());
            EXPECT_EQ(decoded.image.width(), width);
            EXPECT_EQ(decoded.image.height(), height);
            EXPECT_TRUE(decoded.hasAlpha);
            // The pixels as written, transparent ones too (the loader
            // normalises them afterwards).
            EXPECT_TRUE(decodedPixels() == picture.pixels);
        }
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(errorNumbers().empty());
}

struct BadKcg {
    const char* name;
    std::vector<uint8_t> file;
    int error;            // or 0
    const char* message;  // "caption|text", or empty
};

void PrintTo(const BadKcg& c, std::ostream* os) { *os << c.name; }

// A valid file of `method` with `change` made to its fields.
template <typename Change>
std::vector<uint8_t> changed(uint32_t method, Change change)
{
    KcgFile file = tools::packKcg(noisePicture(12, 7), method);
    change(file);
    return tools::writeKcg(file);
}

std::vector<uint8_t> cut(std::vector<uint8_t> file, size_t by)
{
    file.resize(file.size() - by);
    return file;
}

std::vector<BadKcg> badKcgs()
{
    const char* check = "|File Check Error.";
    const char* part1 = "Error|Uncompress Status Error 1.";
    const char* part2 = "Error|Uncompress Status Error 2.";
    auto size = [](int32_t width, int32_t height) {
        return changed(0, [&](KcgFile& f) {
            f.width = width;
            f.height = height;
        });
    };
    // Zlib's checksum and WebP's headers would catch a changed byte, but a
    // Snappy block has no checksum: its last bytes are cut instead.
    auto damaged = [](uint32_t method, int part) {
        return changed(method, [&](KcgFile& f) { f.part[part].resize(f.part[part].size() - 5); });
    };
    std::vector<BadKcg> cases{
        {"empty", {}, 0, check},
        {"shortHeader", std::vector<uint8_t>(55, 0), 0, check},
        {"wrongMagic", changed(1, [](KcgFile& f) { f.magic[3] = 'X'; }), 0, check},
        {"method4", changed(1, [](KcgFile& f) { f.method = 4; }), 0, check},
        {"methodNegative", changed(1, [](KcgFile& f) { f.method = 0xFFFFFFFF; }), 0, check},
        {"sizesAddUpToMore", changed(1, [](KcgFile& f) { f.unpackedSize[1] += 4; }), 0, check},
        {"sizesAddUpToLess", changed(2, [](KcgFile& f) { f.unpackedSize[0] -= 4; }), 0, check},
        // Right only when added in 32 bits.
        {"sizesWrapAround", changed(1, [](KcgFile& f) { f.unpackedSize[0] += 0x80000000u, f.unpackedSize[1] += 0x80000000u; }),
         0, check},
        {"shorterThanItsParts", cut(tools::writeKcg(noisePicture(12, 7), 1), 1), 0, check},
        {"storedCut", cut(tools::writeKcg(noisePicture(12, 7), 0), 4), 0, check},
        {"widthZero", size(0, 7), 100091, ""},
        {"heightZero", size(12, 0), 100091, ""},
        {"widthNegative", size(-1, 7), 100091, ""},
        {"width8193", size(8193, 1), 100091, ""},
        {"height8193", size(1, 8193), 100091, ""},
        {"widthHuge", size(0x7FFFFFFF, 7), 100091, ""},
        {"heightHuge", size(12, 0x7FFFFFFF), 100091, ""},
        {"zlibPart1Damaged", damaged(1, 0), 0, part1},
        {"zlibPart2Damaged", damaged(1, 1), 0, part2},
        {"snappyPart1Damaged", damaged(2, 0), 0, part1},
        {"snappyPart2Damaged", damaged(2, 1), 0, part2},
        {"webpPart1Damaged", damaged(3, 0), 0, part1},
        {"webpPart2Damaged", damaged(3, 1), 0, part2},
        // The halves add up, but each unpacks to another size than recorded.
        {"zlibPartSizesShifted",
         changed(1, [](KcgFile& f) { f.unpackedSize[0] += 48, f.unpackedSize[1] -= 48; }), 0, part1},
        {"snappyPartSizesShifted",
         changed(2, [](KcgFile& f) { f.unpackedSize[0] -= 48, f.unpackedSize[1] += 48; }), 0, part1},
        {"webpPartNotWholeRows", changed(3, [](KcgFile& f) { f.unpackedSize[0] += 4, f.unpackedSize[1] -= 4; }), 0,
         part1},
        {"webpPartSizesShifted",
         changed(3, [](KcgFile& f) { f.unpackedSize[0] += 48, f.unpackedSize[1] -= 48; }), 0, part1},
        // As many bytes as the part, but 6 pixels wide instead of 12.
        {"webpPartOfAnotherWidth", changed(3, [](KcgFile& f) {
             f.part[0] = tools::packKcg(noisePicture(6, 16), 3).part[0];
         }), 0, part1},
    };
    return cases;
}

class KcgRefused : public KcgTest, public ::testing::WithParamInterface<BadKcg> {};

TEST_P(KcgRefused, WithItsMessage)
{
    const BadKcg& c = GetParam();
    EXPECT_EQ(decode(c.file), -1);
    EXPECT_TRUE(decoded.image.empty());
    EXPECT_EQ(errorNumbers(), c.error ? std::vector<int>{c.error} : std::vector<int>{});
    EXPECT_EQ(messages(), *c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    if (c.error) {
        EXPECT_NE(t.engine.diagnostics.errors[0].text.find("bad.kcg"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Malformed, KcgRefused, ::testing::ValuesIn(badKcgs()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KcgTest, AMissingCodecCannotUnpackTheFirstPart)
{
    auto picture = noisePicture(12, 7);
    releasePlugins();
    loadPlugins(false);  // no libkvwbp.so
    t.engine.plugins.zlibUncompress = nullptr;
    t.engine.plugins.blockUncompress = nullptr;
    for (uint32_t method = 1; method <= 3; ++method) {
        clearReports();
        EXPECT_EQ(decode(tools::writeKcg(picture, method)), -1);
        EXPECT_EQ(messages(), std::vector<std::string>{"Error|Uncompress Status Error 1."}) << method;
    }
    // Stored pictures need no codec.
    EXPECT_EQ(decode(tools::writeKcg(picture, 0)), 0);
}

TEST_F(KcgTest, NoMemoryForThePicture)
{
    t.engine.images.failNextAllocation = true;
    EXPECT_EQ(decode(tools::writeKcg(noisePicture(4, 4), 2)), -1);
    EXPECT_EQ(errorNumbers(), std::vector<int>{104030});
}

TEST_F(KcgTest, PacksStoreTransparentPngsAsKcgUnderTheirOwnNames)
{
    auto transparent = noisePicture(9, 6);
    auto opaque = noisePicture(4, 3);
    for (auto& p : opaque.pixels) p |= 0xFF000000;
    tools::PackOptions options;
    options.kcgMethod = 3;
    tools::writePackFile(t.folder.path() / "data.kpf",
                         {{"bg\\a.png", tools::writePng(transparent)}, {"bg\\b.png", tools::writePng(opaque, false)}}, options);
    ASSERT_EQ(buildPackDirectory(), 0);

    FileRequest request;
    std::string name = "bg\\a";
    ASSERT_EQ(findImageFile(request, name), 0);
    EXPECT_EQ(name, "bg\\a.png");
    EXPECT_EQ(request.kind, KindKcg);
    ASSERT_EQ(loadImageIntoLayer(record, "bg\\a"), 0) << ::testing::PrintToString(messages());
    EXPECT_TRUE(pixels() == test::normalised(transparent.pixels));
    EXPECT_EQ(record.hasAlpha, 1);

    name = "bg\\b";
    ASSERT_EQ(findImageFile(request, name), 0);
    EXPECT_EQ(request.kind, KindPng);
    ASSERT_EQ(loadImageIntoLayer(record, "bg\\b"), 0);
    EXPECT_TRUE(pixels() == opaque.pixels);
    EXPECT_EQ(record.hasAlpha, 0);
}

}  // namespace
}  // namespace kv
