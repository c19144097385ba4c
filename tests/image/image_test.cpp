// Image blocks and layer records: the size limits and allocation errors,
// the transparent dot, shared records, and what loading by name does before
// any decoder runs.
#include "harness/harness.h"
#include "image/imagetest.h"
#include "image/loader.h"
#include "images.h"
#include "picture.h"

#include <fstream>
#include <gtest/gtest.h>

namespace kv {
namespace {

std::vector<int> errorNumbers()
{
    std::vector<int> numbers;
    for (const auto& e : engine().diagnostics.errors) numbers.push_back(e.number);
    return numbers;
}

void writeFile(const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(AllocImage, SizeLimitsAndFailures)
{
    test::TestEngine t;
    Image image;
    ASSERT_TRUE(allocImage(image, 8192, 2, false, "wide"));
    EXPECT_EQ(image.width(), 8192);
    // The spare row and word are zero, whatever the pixels hold.
    const uint32_t* spare = image.pixels() + image.pixelCount();
    EXPECT_TRUE(std::all_of(spare, spare + 8192 + 1, [](uint32_t p) { return p == 0; }));

    // 8193 wide: the box with the sizes, then 100010; the image is unchanged.
    EXPECT_FALSE(allocImage(image, 8193, 5, false, "wide"));
    ASSERT_EQ(t.engine.diagnostics.messages.size(), 1u);
    EXPECT_EQ(test::utf8(t.engine.diagnostics.messages[0].text), "ＣＧサイズが大きすぎます。X=8193, Y=5");
    EXPECT_EQ(image.width(), 8192);

    // No sizes, or a block above 1 GiB, are refused the same way.
    for (auto [w, h] : {std::pair<int64_t, int64_t>{0, 1}, {1, 0}, {-1, 5}, {8192, 32768}, {1, 0x7FFFFFFF}})
        EXPECT_FALSE(allocImage(image, w, h, false, "x")) << w << "x" << h;

    // Short memory: 104030 with the name, or 100010 when quiet.
    t.engine.images.failNextAllocation = true;
    EXPECT_FALSE(allocImage(image, 4, 4, false, "bg\\a.png"));
    t.engine.images.failNextAllocation = true;
    EXPECT_FALSE(allocImage(image, 4, 4, true, "bg\\a.png"));
    EXPECT_EQ(errorNumbers(), (std::vector<int>{100010, 100010, 100010, 100010, 100010, 100010, 104030, 100010}));
    EXPECT_EQ(image.width(), 8192);
    EXPECT_TRUE(allocImage(image, 4, 4, false, "after"));
}

TEST(LayerRecord, DefaultsDotAndNormalisation)
{
    test::TestEngine t;
    LayerRecord r;
    EXPECT_EQ(r.width, 1);
    EXPECT_EQ(r.opacity, 256);
    EXPECT_EQ(r.brightness, 128);
    EXPECT_EQ(r.toneColour, 0x808080);
    EXPECT_EQ(r.changedLeft, 999999999);
    EXPECT_EQ(r.changedRight, -1000000000);
    EXPECT_TRUE(r.image.empty());

    ASSERT_TRUE(resetToDot(r));
    EXPECT_EQ(r.image.width(), 1);
    EXPECT_EQ(r.image.pixels()[0], transparentPixel);
    EXPECT_EQ(r.hasAlpha, 1);

    Image picture;
    ASSERT_TRUE(allocImage(picture, 3, 1, false, "p"));
    picture.pixels()[0] = 0x00123456;  // transparent: any colour becomes mid-grey
    picture.pixels()[1] = 0x01123456;
    picture.pixels()[2] = 0xFF000000;
    replaceImage(r, std::move(picture), false);
    EXPECT_EQ(r.width, 3);
    EXPECT_EQ(r.sourceWidth, 3);
    EXPECT_EQ(r.hasAlpha, 0);
    EXPECT_EQ(r.image.pixels()[0], transparentPixel);
    EXPECT_EQ(r.image.pixels()[1], 0x01123456u);
    EXPECT_EQ(r.image.pixels()[2], 0xFF000000u);
}

// The pass goes by blocks of pixels: a transparent pixel at either end of
// a block or in the tail after the last whole block is replaced, and only
// alpha 0 counts.
TEST(LayerRecord, NormalisingReachesEveryPixel)
{
    std::vector<uint32_t> pixels(64 * 3 + 7);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint32_t>((i % 254 + 1) << 24 | i * 0x010203);
    const size_t transparent[] = {0, 63, 64, 127, 150, 192, 198};
    for (size_t i : transparent) pixels[i] &= 0x00FFFFFFu;
    std::vector<uint32_t> expected = pixels;
    for (size_t i : transparent) expected[i] = transparentPixel;
    normaliseTransparent(pixels);
    EXPECT_EQ(pixels, expected);
}

TEST(LayerRecord, CanvasSetsAndSharing)
{
    test::TestEngine t;
    ASSERT_EQ(createDefaultTrees(), 0);
    TreeNode* root = t.engine.trees.layers.root.get();
    TreeNode* set = createCanvasSet("W0/menu", 64, 32, 5);
    ASSERT_NE(set, nullptr);
    LayerRecord* canvas = layerRecord(set);
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->image.width(), 64);
    EXPECT_EQ(canvas->image.pixels()[64 * 32 - 1], 0u);
    EXPECT_EQ(canvas->fullRedraw, 1);
    EXPECT_EQ(canvas->dirtyRight, 63);
    EXPECT_EQ(canvas->dirtyBottom, 31);
    // A 0 x 0 canvas has no pixels; a too wide one leaves no node behind.
    ASSERT_NE(createCanvasSet("W0/empty", 0, 0, 6), nullptr);
    EXPECT_TRUE(layerRecord(findNode(root, "W0/empty", FindMode::Set))->image.empty());
    EXPECT_EQ(createCanvasSet("W0/wide", 9000, 1, 7), nullptr);
    EXPECT_EQ(findNode(root, "W0/wide", FindMode::Set), nullptr);

    // Two nodes share one record: it outlives the first and goes with both.
    TreeNode* a = createNode(root, "W0/a", LeafNode, 1);
    TreeNode* b = createNode(root, "W0/b", LeafNode, 2);
    ASSERT_TRUE(a && b);
    createLayerRecord(a);
    ASSERT_TRUE(resetToDot(*layerRecord(a)));
    b->payload = a->payload;
    std::weak_ptr<NodePayload> shared = a->payload;
    EXPECT_EQ(shared.use_count(), 2);
    freeNode(a);
    ASSERT_FALSE(shared.expired());
    EXPECT_EQ(layerRecord(b)->image.pixels()[0], transparentPixel);
    freeNode(b);
    EXPECT_TRUE(shared.expired());
}

TEST(LoadImage, NamesWithoutADecoder)
{
    test::TestEngine t;
    writeFile(t.folder.path() / "cg" / "model.psb", "PSB");
    LayerRecord r;

    // An empty or missing name gives the dot without an error.
    for (const char* name : {"", "cg/missing", "cg\\missing.png"}) {
        r.width = 7;
        EXPECT_EQ(loadImageIntoLayer(r, name), 0) << name;
        EXPECT_EQ(r.width, 1) << name;
        EXPECT_EQ(r.hasAlpha, 1) << name;
    }
    EXPECT_TRUE(t.engine.diagnostics.errors.empty());

    // A model becomes a 2 x 2 transparent picture.
    EXPECT_EQ(loadImageIntoLayer(r, "CG/Model.PSB"), 0);
    ASSERT_EQ(r.width, 2);
    EXPECT_EQ(r.image.pixels()[3], transparentPixel);
    EXPECT_TRUE(t.engine.diagnostics.errors.empty());
}

TEST(LoadImage, StartUpGivesTheLayerRootAndW0TheirRecords)
{
    test::TestEngine t;
    t.engine.windows.windows[0].width = 320;
    t.engine.windows.windows[0].height = 200;
    ASSERT_EQ(createDefaultTrees(), 0);
    ASSERT_EQ(createDefaultLayerRecords(), 0);
    TreeNode* root = t.engine.trees.layers.root.get();
    ASSERT_NE(layerRecord(root), nullptr);
    LayerRecord* w0 = layerRecord(findNode(root, "W0", FindMode::Set));
    ASSERT_NE(w0, nullptr);
    EXPECT_EQ(w0->image.width(), 320);
    EXPECT_EQ(w0->image.height(), 200);
    EXPECT_EQ(w0->image.pixels()[320 * 200 - 1], 0u);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

using SearchTest = test::ImageTest;

// A name without an extension takes the first extension of the settings'
// order that some source holds.
TEST_F(SearchTest, ExtensionOrderOfTheSettingsPicksTheFile)
{
    loadPlugins(false);
    tools::BmpSpec bmp;
    bmp.pixels = {0x0000FF};
    put("bg.bmp", tools::writeBmp(bmp));
    put("bg.png", tools::writePng({1, 1, {0xFFFF0000u}}, false));

    t.engine.settings.imageExtensionOrder = {1, 2, 0, 0, 0, 0, 0, 0};  // .png, then .bmp
    ASSERT_EQ(loadImageIntoLayer(record, "BG"), 0);
    EXPECT_EQ(pixels(), std::vector<uint32_t>{0xFFFF0000u});
    t.engine.settings.imageExtensionOrder = {7, 2, 1, 0, 0, 0, 0, 0};  // 7 is no extension
    ASSERT_EQ(loadImageIntoLayer(record, "bg"), 0);
    EXPECT_EQ(pixels(), std::vector<uint32_t>{0xFF0000FFu});
    EXPECT_TRUE(t.engine.diagnostics.errors.empty());
}

}  // namespace
}  // namespace kv
