// The layer query and layer deletion commands on hand-built commands, over
// scenes built in-process.
#include "blend/blend.h"
#include "compose/composite.h"
#include "harness/expressions.h"
#include "harness/layers.h"
#include "image/layerrecord.h"
#include "vm/commandtest.h"
#include "window/windows.h"

#include <functional>
#include <optional>
#include <vector>

namespace kv {
namespace {

using tools::Expression;

using test::at;
using test::n;
using test::text;

// Selector positions with their values.
using Selectors = std::vector<std::pair<uint8_t, int64_t>>;

constexpr uint8_t slotDelete = 3, slotQuery = 4;
constexpr uint16_t integers = 1000, reals = 1001, texts = 1002;

// The scene: W0 (64 x 48) shown in window 1, the set W0/box/ at (10, 20)
// holding the 4 x 3 leaf pic whose pixel (x, y) is 0xA0 + y * 4 + x in
// alpha over colour 0x010203 * (y * 4 + x).
struct LayerQueryTest : test::CommandTest {
    TreeNode* w0 = nullptr;
    TreeNode* box = nullptr;
    TreeNode* pic = nullptr;

    void SetUp() override
    {
        CommandTest::SetUp();
        buildBlendTables();
        for (auto [v, type] : {std::pair{integers, TypeInteger}, {reals, TypeFloat}, {texts, TypeText}}) {
            VariableRecord& r = *variableAt(v);
            r.dimensionCount = 1;
            r.dimensions[0] = 4;
            ASSERT_EQ(type == TypeText    ? createTextStorage(v, "")
                      : type == TypeFloat ? createFloatStorage(v, 0)
                                          : createIntegerStorage(v, 0),
                      0);
        }
        auto& layers = t.engine.trees.layers;
        layers.currentPath = "W0";
        w0 = createCanvasSet("W0", 64, 48, 1);
        box = createCanvasSet("W0/box", 16, 8, 5);
        layerRecord(box)->x = 10;
        layerRecord(box)->y = 20;
        pic = leaf("W0/box/pic", 4, 3, 1, [](int x, int y) {
            const uint32_t i = static_cast<uint32_t>(y * 4 + x);
            return (0xA0u + i) << 24 | 0x010203u * i;
        });
        WindowRecord& w = t.engine.windows.windows[0];
        w.width = 64;
        w.height = 48;
        setDisplayTarget(0, w0);
        createWindow(0);
    }

    static TreeNode* leaf(const std::string& path, int32_t w, int32_t h, int64_t order,
                          const std::function<uint32_t(int, int)>& fill)
    {
        return test::pictureLeaf(path, w, h, order, fill);
    }
    static TreeNode* solid(const std::string& path, int32_t w, int32_t h, int64_t order, uint32_t colour)
    {
        return leaf(path, w, h, order, [colour](int, int) { return colour; });
    }

    // A query of `path` with the selectors and values given, its answer
    // into element 0 of `result`.
    int32_t query(const std::string& path, const Selectors& selectors,
                  uint16_t result = integers, std::optional<int64_t> number = std::nullopt)
    {
        command(slotQuery);
        argument(0, text(path), 3);
        if (number) argument(1, n(*number));
        for (auto [position, value] : selectors) argument(position, n(value));
        argument(33, at(result, 0));
        return run();
    }
    int64_t ask(const std::string& path, const Selectors& selectors)
    {
        EXPECT_EQ(query(path, selectors), 0);
        return variableAt(integers)->integers[0];
    }
    std::string askText(const std::string& path, const Selectors& selectors)
    {
        EXPECT_EQ(query(path, selectors, texts), 0);
        return variableAt(texts)->texts[0];
    }
    int32_t remove(const std::string& path, std::optional<int64_t> number = std::nullopt)
    {
        command(slotDelete);
        argument(0, text(path), 3);
        if (number) argument(1, n(*number));
        return run();
    }
    TreeNode* find(const std::string& path, FindMode mode)
    {
        return findNode(t.engine.trees.layers.root.get(), path, mode);
    }
};

TEST_F(LayerQueryTest, EverySelectorAnswersFromTheRecord)
{
    LayerRecord& r = *layerRecord(pic);
    r.visible = 0;
    r.opacity = 200;
    r.maskThreshold = 100;
    r.maskLayerName = "rule.2";
    r.maskVague = 30;
    r.x = -3;
    r.y = 7;
    r.blendMode = 4;
    r.scaleX = 5000;
    r.scaleY = 12000;
    r.deviceValues = {1, 2, 17, 18, 19};
    r.deviceTexture = 2;
    r.tagA = -9;
    r.tagB = int64_t{1} << 40;
    setOrder(pic, 42);
    // The first selector written in the query's own order decides: 9 comes
    // before 5, 13 before 26, and 8 and 29 are no selectors.
    const std::pair<Selectors, int64_t> cases[] = {
        {{{2, 1}}, 1},
        {{{3, 1}}, 0},
        {{{4, 1}}, 200},
        {{{9, 1}, {5, 1}}, 100},
        {{{11, 1}}, 30},
        {{{5, 1}}, -3},
        {{{6, 1}}, 7},
        {{{7, 1}}, 42},
        {{{12, 1}}, 4},
        {{{26, 1}, {13, 1}}, 4},
        {{{14, 1}}, 3},
        {{{15, 1}}, 5000},
        {{{16, 1}}, 12000},
        {{{17, 1}}, 17},
        {{{18, 1}}, 18},
        {{{19, 1}}, 19},
        {{{20, 1}}, 2},
        {{{26, 1}}, -9},
        {{{27, 1}}, int64_t{1} << 40},
        {{{23, 1}, {34, 0}, {35, 0}}, -1},  // no device renderer to hit-test
        {{{8, 1}, {29, 1}}, 0},             // the child count of a leaf
    };
    for (const auto& [selectors, want] : cases) EXPECT_EQ(ask("box/pic", selectors), want) << selectors.begin()->first;
    EXPECT_EQ(askText("box/pic", {{10, 1}}), "rule.2");
    EXPECT_TRUE(t.engine.diagnostics.errors.empty());
}

TEST_F(LayerQueryTest, AnswersTakeTheResultVariablesType)
{
    ASSERT_EQ(query("box/pic", {{4, 1}}, reals), 0);
    EXPECT_EQ(variableAt(reals)->floats[0], 256.0);
    EXPECT_EQ(askText("box/pic", {{4, 1}}), "256");
    layerRecord(pic)->maskLayerName = "12";
    EXPECT_EQ(ask("box/pic", {{10, 1}}), 12);
    layerRecord(pic)->maskLayerName = "rule";
    EXPECT_EQ(ask("box/pic", {{10, 1}}), 0);
    EXPECT_TRUE(t.engine.diagnostics.errors.empty());
}

TEST_F(LayerQueryTest, NumberedAndSetNames)
{
    solid("W0/bg.10", 2, 2, 10, 0xFF000000u);
    EXPECT_EQ(ask("bg", {{2, 1}}), 0);
    EXPECT_EQ(query("bg", {{2, 1}}, integers, 10), 0);
    EXPECT_EQ(variableAt(integers)->integers[0], 1);
    // A trailing '/' looks for a set, its absence for a leaf.
    EXPECT_EQ(ask("box/", {{13, 1}}), 16);
    EXPECT_EQ(ask("box", {{13, 1}}), 0);
    EXPECT_EQ(ask(":W0/box/pic", {{2, 1}}), 1);
    // A path holding a space is refused.
    EXPECT_EQ(query("a b", {{2, 1}}), -1);
    EXPECT_EQ(lastError(), 100242);
}

TEST_F(LayerQueryTest, MissingLayerClearsTheResultByItsType)
{
    variableAt(integers)->integers[0] = 99;
    variableAt(reals)->floats[0] = 9.5;
    variableAt(texts)->texts[0] = "old";
    // Even a pixel query without its point: there is no layer to ask.
    EXPECT_EQ(query("box/none", {{24, 1}}, integers), 0);
    EXPECT_EQ(query("nobox/pic", {{3, 1}}, reals), 0);
    EXPECT_EQ(query("box/none", {{10, 1}}, texts), 0);
    EXPECT_EQ(variableAt(integers)->integers[0], 0);
    EXPECT_EQ(variableAt(reals)->floats[0], 0.0);
    EXPECT_EQ(variableAt(texts)->texts[0], "");
    EXPECT_TRUE(t.engine.diagnostics.errors.empty());
}

// The set W0/list/ holding, from the bottom, a (tags 1, 1), b (2, 1),
// c (1, 2) and the set d/ (1, 0): from the top d is 1, c 2, b 3, a 4.
TEST_F(LayerQueryTest, ChildrenCountedFromTheTop)
{
    createCanvasSet("W0/list", 8, 8, 2);
    const std::tuple<const char*, int64_t, int64_t> tags[] = {{"a", 1, 1}, {"b", 2, 1}, {"c", 1, 2}};
    int64_t order = 1;
    for (auto [name, tagA, tagB] : tags) {
        LayerRecord* r = layerRecord(solid(std::string("W0/list/") + name, 1, 1, order++, 0xFF000000u));
        r->tagA = tagA;
        r->tagB = tagB;
    }
    layerRecord(createCanvasSet("W0/list/d", 2, 2, order))->tagA = 1;

    const std::pair<Selectors, int64_t> searches[] = {
        {{{28, 1}, {26, 1}}, 1},
        {{{28, 1}, {26, 1}, {32, 2}}, 2},
        {{{28, 1}, {26, 1}, {32, 3}}, 4},
        {{{28, 1}, {26, 1}, {27, 1}}, 4},
        {{{28, 1}, {26, 2}, {27, 1}}, 3},
        {{{28, 1}, {26, 1}, {32, 0}}, 1},  // a start below 1 starts at the top
        {{{28, 1}, {26, 1}, {32, 5}}, 0},  // past the children
        {{{28, 1}, {26, 3}}, 0},
        {{{28, 1}}, 4},  // no tag to look for: the child count
        {{{28, 1}, {26, 1}, {13, 1}}, 8},  // the width comes before the search
        {{{28, 1}, {26, 2}, {31, 1}}, 3},  // and the search before the children
        {{{31, 1}}, 1},
        {{{31, 1}, {32, 2}}, 0},
        {{{31, 1}, {32, 5}}, 0},
        {{}, 4},
    };
    for (const auto& [selectors, want] : searches) {
        std::string what;
        for (auto [p, v] : selectors) what += std::to_string(p) + "=" + std::to_string(v) + " ";
        EXPECT_EQ(ask("list/", selectors), want) << what;
    }
    EXPECT_EQ(askText("list/", {{30, 1}}), "d");
    EXPECT_EQ(askText("list/", {{30, 1}, {32, 4}}), "a");
    EXPECT_EQ(askText("list/", {{30, 1}, {32, 5}}), "");
    EXPECT_EQ(askText("list/", {{30, 1}, {32, -1}}), "");
    // A leaf has no children to search or name.
    EXPECT_EQ(ask("list/a", {{28, 1}, {26, 1}}), 0);
    EXPECT_EQ(askText("list/a", {{30, 1}}), "");
}

TEST_F(LayerQueryTest, ColourAndAlphaUnderAWindowPoint)
{
    // pic lies at (10, 20) in the window; the mouse is over its pixel (1, 1).
    WindowRecord& w = t.engine.windows.windows[0];
    w.mouseX = 11;
    w.mouseY = 21;
    const uint32_t i11 = 5, i32 = 11;
    const std::pair<Selectors, int64_t> cases[] = {
        {{{21, 1}}, 0x010203 * i11},
        {{{22, 1}}, 0xA0 + i11},
        {{{21, 1}, {34, 13}, {35, 22}}, 0x010203 * i32},
        {{{22, 1}, {34, 13}, {35, 22}}, 0xA0 + i32},
        {{{21, 1}, {34, 14}, {35, 22}}, -1},  // beside the layer
        {{{22, 1}, {34, 9}}, -1},
        {{{21, 2}}, -1},  // window 2 does not exist
        {{{21, 0}}, -1},
        {{{22, 5}}, -1},
    };
    for (const auto& [selectors, want] : cases) EXPECT_EQ(ask("box/pic", selectors), want);
    // A point outside the window is no point of it, even where a layer lies.
    solid("W0/wide", 20, 4, 9, 0xFF123456u);
    layerRecord(find("W0/wide", FindMode::Leaf))->x = 60;
    EXPECT_EQ(ask("wide", {{21, 1}, {34, 63}, {35, 0}}), 0x123456);
    EXPECT_EQ(ask("wide", {{21, 1}, {34, 64}, {35, 0}}), -1);
    EXPECT_TRUE(t.engine.diagnostics.errors.empty());
}

TEST_F(LayerQueryTest, OwnPixelNeedsBothCoordinates)
{
    EXPECT_EQ(ask("box/pic", {{24, 1}, {34, 3}, {35, 2}}), 0x010203 * 11);
    EXPECT_EQ(ask("box/pic", {{24, 1}, {34, 4}, {35, 0}}), -1);
    EXPECT_EQ(ask("box/pic", {{24, 1}, {34, 0}, {35, -1}}), -1);
    EXPECT_TRUE(t.engine.diagnostics.errors.empty());
    for (uint8_t given : {34, 35}) {
        EXPECT_EQ(query("box/pic", {{24, 1}, {given, 0}}), -1);
        EXPECT_EQ(lastError(), 101295);
    }
}

TEST_F(LayerQueryTest, EdgesOfThePixelsAboveAThreshold)
{
    // Alpha 200 on the pixels (1, 1), (2, 1) and (1, 3) of a 4 x 5 leaf, 50
    // on (3, 4), 0 elsewhere.
    leaf("W0/shape", 4, 5, 3, [](int x, int y) -> uint32_t {
        if ((y == 1 && (x == 1 || x == 2)) || (x == 1 && y == 3)) return 0xC8000000u;
        return x == 3 && y == 4 ? 0x32000000u : 0u;
    });
    const std::tuple<int64_t, int64_t, int64_t> cases[] = {
        {1, 100, 1}, {2, 100, 3}, {3, 100, 1}, {4, 100, 2},  // the alpha-200 pixels
        {2, 49, 4},  {4, 49, 3},                              // with the alpha-50 one
        {1, 200, -1},                                          // none above 200
        {5, 0, 0},   {0, 0, 0},
    };
    for (auto [edge, threshold, want] : cases)
        EXPECT_EQ(ask("shape", {{25, 1}, {34, edge}, {35, threshold}}), want) << edge << " " << threshold;
}

TEST_F(LayerQueryTest, DeletingASetDeletesItsLayersAndRedrawsItsArea)
{
    constexpr uint32_t grey = 0xFF808080u, red = 0xFFFF0000u;
    solid("W0/bg", 64, 48, 0, grey);
    solid("W0/box/red", 3, 2, 2, red);
    layerRecord(find("W0/box/red", FindMode::Leaf))->x = 5;
    createCanvasSet("W0/box/inner", 4, 4, 3);
    layerRecord(find("W0/box/inner", FindMode::Set))->y = 2;
    solid("W0/box/inner/dot", 1, 1, 1, red);
    ASSERT_TRUE(composeWindow(0));
    resetFrameState(t.engine.trees.layers.root->firstChild);
    const Image& canvas = layerRecord(w0)->image;
    // The colour of the window's picture (its alpha is not kept).
    auto pixel = [&](int x, int y) { return canvas.pixels()[y * 64 + x] | 0xFF000000u; };
    ASSERT_EQ(pixel(15, 20), red);
    ASSERT_EQ(pixel(10, 22), red);

    // The name without '/' is a leaf, and there is none.
    EXPECT_EQ(remove("box"), 0);
    EXPECT_NE(find("W0/box", FindMode::Set), nullptr);
    EXPECT_EQ(layerRecord(w0)->dirtyMergeCount, 0);

    EXPECT_EQ(remove("box/"), 0);
    EXPECT_EQ(find("W0/box", FindMode::Set), nullptr);
    EXPECT_EQ(w0->childCount, 1);  // bg alone
    const LayerRecord& r = *layerRecord(w0);
    EXPECT_EQ((Rect{r.dirtyLeft, r.dirtyTop, r.dirtyRight, r.dirtyBottom}), (Rect{10, 20, 17, 22}));
    ASSERT_TRUE(composeWindow(0));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(pixel(x, y), grey) << x << "," << y;
    EXPECT_TRUE(t.engine.diagnostics.errors.empty());
}

TEST_F(LayerQueryTest, DeletingALeafRedrawsItsRectangle)
{
    solid("W0/face.3", 5, 6, 3, 0xFF00FF00u);
    layerRecord(find("W0/face.3", FindMode::Leaf))->x = 30;
    resetFrameState(t.engine.trees.layers.root->firstChild);
    EXPECT_EQ(remove("face", 3), 0);
    EXPECT_EQ(find("W0/face.3", FindMode::Leaf), nullptr);
    const LayerRecord& r = *layerRecord(w0);
    EXPECT_EQ((Rect{r.dirtyLeft, r.dirtyTop, r.dirtyRight, r.dirtyBottom}), (Rect{30, 0, 34, 5}));
    // A missing layer is no error; neither is the display target itself.
    EXPECT_EQ(remove("face", 3), 0);
    EXPECT_EQ(remove(":W0/"), 0);
    EXPECT_FALSE(t.engine.windows.windows[0].displayTarget);
    EXPECT_TRUE(t.engine.diagnostics.errors.empty());
}

}  // namespace
}  // namespace kv
