// Composition of layer sets: dirty rectangles, occlusion and the clear,
// nested sets, masks, tone and saturation, worked out by hand; and a
// randomized comparison of frame-by-frame updates with full redraws.
#include "harness/picturecheck.h"
#include "compose/composite.h"
#include "compose/workers.h"
#include "harness/harness.h"
#include "image/layerrecord.h"

#include <gtest/gtest.h>
#include <functional>
#include <random>
#include <vector>

namespace kv {
namespace {

struct ComposeTest : ::testing::Test {
    test::TestEngine t;
    ComposeTest()
    {
        buildBlendTables();
        engine().trees.layers.currentPath = "S";
    }
    static TreeNode* root() { return engine().trees.layers.root.get(); }

    static TreeNode* set(const std::string& path, int32_t w, int32_t h, int64_t order = 0)
    {
        return createCanvasSet(path, w, h, order);
    }
    // A leaf whose pixel (x, y) is fill(x, y).
    static TreeNode* leaf(const std::string& path, int32_t w, int32_t h, int64_t order,
                          const std::function<uint32_t(int, int)>& fill, bool alpha = false)
    {
        TreeNode* n = createNode(root(), path, LeafNode, order);
        LayerRecord* r = createLayerRecord(n);
        Image image;
        EXPECT_TRUE(allocImage(image, w, h, false, ""));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) image.pixels()[y * w + x] = fill(x, y);
        replaceImage(*r, std::move(image), alpha, !alpha);
        return n;
    }
    static TreeNode* solid(const std::string& path, int32_t w, int32_t h, int64_t order, uint32_t colour)
    {
        return leaf(path, w, h, order, [colour](int, int) { return colour; });
    }
    static LayerRecord& rec(TreeNode* n) { return *layerRecord(n); }
    static std::vector<uint32_t> pixels(TreeNode* n)
    {
        const Image& image = rec(n).image;
        return {image.pixels(), image.pixels() + image.pixelCount()};
    }
    static void fill(TreeNode* n, uint32_t value)
    {
        Image& image = rec(n).image;
        std::fill_n(image.pixels(), image.pixelCount(), value);
    }
    static void clean(TreeNode* s) { resetFrameState(s); }
    static Rect dirty(TreeNode* s)
    {
        const LayerRecord& r = rec(s);
        return r.dirtyMergeCount ? Rect{r.dirtyLeft, r.dirtyTop, r.dirtyRight, r.dirtyBottom} : Rect{};
    }
    static void show(TreeNode* s)
    {
        setDisplayTarget(0, s);
        if (!engine().windows.windows[0].platformId) createWindow(0);
    }
};

constexpr uint32_t sentinel = 0x12345678u, green = 0xFF00FF00u, blue = 0xFF0000FFu, black = 0xFF000000u;

TEST_F(ComposeTest, OpaqueCoverHidesLayersBelowAndSkipsTheClear)
{
    TreeNode* s = set("S", 4, 3);
    solid("S/bottom", 4, 3, 1, green);
    solid("S/cover", 4, 3, 2, blue);
    show(s);
    fill(s, sentinel);
    clean(s);
    Rect r{1, 1, 2, 2};
    ASSERT_TRUE(mergeDirty(rec(s), r));
    ASSERT_TRUE(composeWindow(0));
    std::vector<uint32_t> want(12, sentinel);
    for (int i : {5, 6, 9, 10}) want[i] = blue;
    EXPECT_EQ(pixels(s), want);
    EXPECT_EQ((Rect{rec(s).changedLeft, rec(s).changedTop, rec(s).changedRight, rec(s).changedBottom}), r);

    // Without the cover the area is cleared and the bottom layer drawn; a
    // layer with alpha leaves the cleared pixels under its transparent part.
    freeNode(findNode(root(), "S/cover", FindMode::Leaf));
    leaf("S/top", 1, 1, 3, [](int, int) { return 0u; }, true);
    rec(findNode(root(), "S/bottom", FindMode::Leaf)).opacity = 0;
    clean(s);
    r = {0, 0, 1, 0};
    mergeDirty(rec(s), r);
    ASSERT_TRUE(composeWindow(0));
    EXPECT_EQ(pixels(s)[0], 0x00000000u);
    EXPECT_EQ(pixels(s)[1], 0x00000000u);
    EXPECT_EQ(pixels(s)[2], sentinel);
}

TEST_F(ComposeTest, NothingMergedMeansNoRedraw)
{
    TreeNode* s = set("S", 2, 2);
    solid("S/a", 2, 2, 1, green);
    show(s);
    ASSERT_TRUE(composeWindow(0));
    EXPECT_EQ(pixels(s), std::vector<uint32_t>(4, green));
    clean(s);
    fill(s, sentinel);
    rec(s).needsRecompose = 1;  // flagged, but no rectangle
    ASSERT_TRUE(composeWindow(0));
    EXPECT_EQ(pixels(s), std::vector<uint32_t>(4, sentinel));
}

TEST_F(ComposeTest, MergeClipsAndStopsAtRectanglesWhollyOutside)
{
    TreeNode* s = set("S", 10, 10);
    TreeNode* n = set("S/N", 4, 4, 1);
    rec(n).x = 5;
    rec(n).y = 5;
    TreeNode* l = solid("S/N/l", 3, 3, 1, green);
    clean(s);
    rec(l).x = 2;
    rec(l).y = -1;
    invalidateLayer(l);
    EXPECT_EQ(dirty(n), (Rect{2, 0, 3, 1}));
    EXPECT_EQ(dirty(s), (Rect{7, 5, 8, 6}));

    clean(s);
    rec(l).x = 4;  // beyond N's canvas: neither N nor S is marked
    invalidateLayer(l);
    EXPECT_EQ(rec(n).needsRecompose, 0);
    EXPECT_EQ(rec(s).needsRecompose, 0);

    // Positions far out saturate instead of overflowing.
    rec(l).x = INT64_MAX - 1;
    rec(n).x = INT64_MIN + 1;
    invalidateLayer(l);
    EXPECT_EQ(rec(s).needsRecompose, 0);
}

TEST_F(ComposeTest, InvalidateSetMergesDrawableLeavesOnly)
{
    TreeNode* s = set("S", 10, 10);
    TreeNode* zero = solid("S/zero", 2, 2, 1, green);
    TreeNode* shown = solid("S/shown", 1, 1, 2, green);
    TreeNode* ruled = solid("S/ruled", 1, 1, 3, green);
    rec(zero).opacity = 0;
    rec(zero).x = rec(zero).y = 1;
    rec(shown).x = rec(shown).y = 3;
    rec(ruled).maskLayerName = "zero";
    rec(ruled).maskThreshold = 0;
    clean(s);
    invalidateSet(s);
    EXPECT_EQ(dirty(s), (Rect{3, 3, 3, 3}));
}

TEST_F(ComposeTest, MovingALayerRedrawsOnlyTheUnionOfItsRectangles)
{
    TreeNode* s = set("S", 20, 10);
    solid("S/bg", 20, 10, 1, green);
    TreeNode* sprite = solid("S/sprite", 2, 2, 2, blue);
    rec(sprite).x = 3;
    rec(sprite).y = 4;
    show(s);
    ASSERT_TRUE(composeWindow(0));
    clean(s);
    fill(s, sentinel);
    invalidateLayer(sprite);
    rec(sprite).x = 5;
    invalidateLayer(sprite);
    ASSERT_TRUE(composeWindow(0));
    EXPECT_EQ((Rect{rec(s).changedLeft, rec(s).changedTop, rec(s).changedRight, rec(s).changedBottom}),
              (Rect{3, 4, 6, 5}));
    std::vector<uint32_t> got = pixels(s);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            uint32_t want = sentinel;
            if (y >= 4 && y <= 5 && x >= 3 && x <= 6) want = x >= 5 ? blue : green;
            EXPECT_EQ(got[y * 20 + x], want) << x << "," << y;
        }
}

// A rule transition over 256 pixels: a white layer over black, drawn
// through the 0..255 ramp "S/M" with a hard edge at threshold 128. Returns
// the ramp.
TreeNode* ruleScene(TreeNode*& s)
{
    s = ComposeTest::set("S", 256, 1);
    ComposeTest::solid("S/bg", 256, 1, 1, black);
    TreeNode* ramp = ComposeTest::leaf("S/M", 256, 1, 2, [](int x, int) { return 0xFF000000u | uint32_t(x); });
    LayerRecord& top = ComposeTest::rec(ComposeTest::solid("S/top", 256, 1, 3, 0xFFFFFFFFu));
    top.maskLayerName = "M";
    top.maskThreshold = 128;
    top.maskVague = 256;
    ComposeTest::show(s);
    return ramp;
}

TEST_F(ComposeTest, HardRuleShowsExactlyMaskValuesFromTheThreshold)
{
    TreeNode* s;
    rec(ruleScene(s)).visible = 0;
    ASSERT_TRUE(composeWindow(0));
    std::vector<uint32_t> got = pixels(s);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(got[i], i >= 128 ? 0xFFFFFFFFu : black) << i;
}

TEST_F(ComposeTest, ChangingAMaskRedrawsTheLayersItMasks)
{
    // The mask lies outside the canvas, so only the layer it masks can
    // bring its change to the screen.
    TreeNode* s;
    TreeNode* ramp = ruleScene(s);
    rec(ramp).x = 5000;
    ASSERT_TRUE(composeWindow(0));
    ASSERT_EQ(pixels(s)[0], black);
    clean(s);
    fill(ramp, 0xFFFFFFFFu);
    invalidateLayer(ramp);
    ASSERT_TRUE(composeWindow(0));
    EXPECT_EQ(pixels(s), std::vector<uint32_t>(256, 0xFFFFFFFFu));
}

TEST_F(ComposeTest, SoftMaskWeights)
{
    LayerRecord r;
    r.maskThreshold = 128;
    r.maskVague = 64;
    MaskWeights w = buildMaskWeights(r);
    EXPECT_EQ(w[124], 1);
    EXPECT_EQ(w[125], 33);
    EXPECT_EQ(w[128], 129);
    EXPECT_EQ(w[132], 256);
    EXPECT_LT(w[0], 0);  // no lower bound: such weights leave the pixel alone
    r.opacity = 128;
    EXPECT_EQ(buildMaskWeights(r)[132], 128);
}

TEST_F(ComposeTest, MaskOfAnotherSizeStopsTheFrame)
{
    TreeNode* s = set("S", 4, 1);
    solid("S/M", 2, 1, 1, black);
    TreeNode* l = solid("S/L", 3, 1, 2, green);
    rec(l).maskLayerName = "M";
    rec(l).maskThreshold = 100;
    show(s);
    EXPECT_FALSE(composeWindow(0));
    ASSERT_FALSE(engine().diagnostics.errors.empty());
    EXPECT_EQ(engine().diagnostics.errors.back().number, 100310);
    // A name that finds nothing means no mask.
    rec(l).maskLayerName = "nothing here";
    EXPECT_TRUE(composeWindow(0));
    EXPECT_EQ(pixels(s)[2], green);
}

TEST_F(ComposeTest, ToneAndSaturation)
{
    struct Case {
        uint32_t in;
        int32_t tone, brightness;
        uint32_t out;
    };
    for (const Case& c : {
             Case{0xFF6432C8u, 0xFF0000, 0, 0xFF545454u},   // (100,50,200): tone (253,0,0), grey 84
             Case{0x80FF8000u, 0xFF0000, 0, 0x80555555u},   // (255,128,0): tone (255,0,0), grey 85
             Case{0xFFFAC896u, 0x808080, 256, 0xFFFFC891u}, // (250,200,150) -> (255,200,145)
             Case{0xFF102030u, 0x000000, 128, 0xFF000000u},
             Case{0xFF102030u, 0x808080, 128, 0xFF102030u},
         })
        EXPECT_EQ(adjustPixel(c.in, c.tone, c.brightness), c.out) << std::hex << c.in;
}

TEST_F(ComposeTest, AdjustedCopyIsMadeOnceAndFollowsTheImage)
{
    TreeNode* s = set("S", 2, 1);
    TreeNode* l = leaf("S/l", 2, 1, 1, [](int x, int) { return x ? 0xFFFF8000u : 0xFF6432C8u; });
    rec(l).toneColour = 0xFF0000;
    rec(l).brightness = 0;
    show(s);
    // No memory for the copy stops the frame.
    engine().images.failNextAllocation = true;
    EXPECT_FALSE(composeWindow(0));
    ASSERT_FALSE(engine().diagnostics.errors.empty());
    EXPECT_EQ(engine().diagnostics.errors.back().number, 104030);
    ASSERT_TRUE(composeWindow(0));
    EXPECT_EQ(pixels(s), (std::vector<uint32_t>{0xFF545454u, 0xFF555555u}));
    EXPECT_EQ(pixels(l)[0], 0xFF6432C8u);  // the image block is untouched
    const uint32_t* copy = std::as_const(rec(l).adjusted).pixels();
    // Drawn again (the force path, then the window): the same copy.
    rec(s).fullRedraw = 1;
    ASSERT_TRUE(composeSet(s, -1, true));
    ASSERT_TRUE(composeWindow(0));
    EXPECT_EQ(std::as_const(rec(l).adjusted).pixels(), copy);
    // A write to the image makes a new copy (alpha is kept).
    rec(l).image.pixels()[0] = 0x80000000u;
    ASSERT_TRUE(composeWindow(0));
    EXPECT_EQ(pixels(s)[0], 0x80545454u);
    // Back at the neutral values the block is drawn.
    rec(l).toneColour = 0x808080;
    rec(l).brightness = 128;
    ASSERT_TRUE(composeWindow(0));
    EXPECT_EQ(pixels(s), (std::vector<uint32_t>{0x80000000u, 0xFFFF8000u}));
}

TEST_F(ComposeTest, SharedRecordRedrawsInEverySet)
{
    TreeNode* a = set("A", 1, 1);
    TreeNode* b = set("B", 1, 1, 1);
    TreeNode* la = solid("A/l", 1, 1, 1, green);
    TreeNode* lb = createNode(root(), "B/l", LeafNode, 1);
    lb->payload = la->payload;
    ASSERT_TRUE(composeSet(a, -1, false));
    ASSERT_TRUE(composeSet(b, -1, false));
    clean(a);
    rec(la).image.pixels()[0] = blue;
    invalidateLayer(la);
    ASSERT_TRUE(composeSet(a, -1, false));
    ASSERT_TRUE(composeSet(b, -1, false));
    EXPECT_EQ(pixels(a)[0], blue);
    EXPECT_EQ(pixels(b)[0], blue);
}

TEST_F(ComposeTest, NestedSets)
{
    TreeNode* s = set("S", 4, 1);
    solid("S/bg", 4, 1, 0, blue);
    TreeNode* n = set("S/N", 2, 1, 1);
    rec(n).x = 1;
    TreeNode* l = solid("S/N/l", 3, 1, 1, green);
    rec(l).x = 1;
    show(s);
    // Straight into the window, over what lies below in the parent (nothing
    // cleared) and clipped to the nested canvas.
    ASSERT_TRUE(composeWindow(0));
    EXPECT_EQ(pixels(s), (std::vector<uint32_t>{blue, blue, green, blue}));
    // Hidden, it draws nothing.
    rec(n).visible = 0;
    rec(s).fullRedraw = 1;
    ASSERT_TRUE(composeWindow(0));
    EXPECT_EQ(pixels(s), std::vector<uint32_t>(4, blue));
    // Composed into its own canvas (cleared first) and then drawn like a
    // leaf, at its opacity (128: the rounded average).
    rec(n).visible = 1;
    rec(n).opacity = 128;
    ASSERT_TRUE(composeSet(s, -1, true));
    EXPECT_EQ(pixels(n), (std::vector<uint32_t>{0u, green}));
    EXPECT_EQ(pixels(s), (std::vector<uint32_t>{blue, 0x80000080u, 0xFF008080u, blue}));
}

TEST_F(ComposeTest, FrameStepComposesEachWindowAndThenResets)
{
    TreeNode* s = set("S", 2, 1);
    TreeNode* l = solid("S/l", 2, 1, 1, green);
    show(s);
    uint64_t stamp = engine().compose.frameStamp;
    ASSERT_EQ(frameStep(), 0);
    EXPECT_EQ(engine().compose.frameStamp, stamp + 1);
    EXPECT_EQ(pixels(s), std::vector<uint32_t>(2, green));
    EXPECT_EQ(rec(s).needsRecompose, 0);
    EXPECT_EQ(rec(s).changedRight, emptyRectHigh);
    // A window not shown yet finds its set still to be drawn when it shows.
    TreeNode* other = set("O", 1, 1);
    solid("O/l", 1, 1, 0, blue);
    setDisplayTarget(1, other);
    ASSERT_EQ(frameStep(), 0);
    EXPECT_EQ(pixels(other)[0], 0u);
    createWindow(1);
    ASSERT_EQ(frameStep(), 0);
    EXPECT_EQ(pixels(other)[0], blue);
    // Freeing a shown set leaves its window with nothing to show.
    freeNode(other);
    EXPECT_EQ(engine().windows.windows[1].displayTarget.get(), nullptr);
    ASSERT_EQ(frameStep(), 0);
    // A failed composition ends the frame step with failure.
    solid("S/M", 1, 1, 0, black);
    rec(l).maskLayerName = "M";
    rec(l).maskThreshold = 10;
    invalidateLayer(l);
    EXPECT_EQ(frameStep(), 1);
}

// Small scenes whose pictures were looked at and judged right.
TEST_F(ComposeTest, GoldenScenes)
{
    auto gradient = [](int x, int y) { return 0xFF000000u | uint32_t(x * 255 / 151) << 16 | uint32_t(y * 16) << 8 | 0x40u; };
    // Each mode over a gradient: a layer with alpha rising downwards, in
    // bands of colour.
    TreeNode* s = set("S", 152, 16);
    leaf("S/bg", 152, 16, 0, gradient);
    for (int m = 0; m < 19; ++m) {
        TreeNode* l = leaf("S/m" + std::to_string(m), 8, 16, 1 + m, [](int x, int y) {
            return uint32_t(y * 17) << 24 | std::array{0xE03010u, 0x20C0F0u, 0x808080u, 0xFFFFFFu}[x / 2];
        }, true);
        rec(l).x = m * 8;
        rec(l).blendMode = static_cast<uint8_t>(m);
        rec(l).opacity = m % 2 ? 256 : 192;
    }
    show(s);
    ASSERT_TRUE(composeWindow(0));
    test::expectCanvasHash(rec(s).image, 0x513147bad7581ef3u, "compose_modes");

    // A soft rule over the gradient, a toned and a desaturated layer, and a
    // nested set drawn through its own canvas (opaque: the dots' alpha
    // blends their colour only, over the canvas cleared to black).
    engine().trees.layers.clear();
    s = set("S", 64, 32);
    leaf("S/bg", 64, 32, 0, gradient);
    TreeNode* rule = leaf("S/rule", 64, 16, 1, [](int x, int y) { return 0xFF000000u | uint32_t(x * 4 + y / 4); });
    rec(rule).visible = 0;
    TreeNode* wiped = solid("S/wiped", 64, 16, 2, 0xFFF0F0F0u);
    rec(wiped).maskLayerName = "rule";
    rec(wiped).maskThreshold = 100;
    rec(wiped).maskVague = 96;
    TreeNode* toned = leaf("S/toned", 32, 16, 3, gradient);
    rec(toned).y = 16;
    rec(toned).toneColour = 0xC06020;
    TreeNode* grey = leaf("S/grey", 32, 16, 4, gradient);
    rec(grey).x = 32;
    rec(grey).y = 16;
    rec(grey).brightness = 40;
    TreeNode* n = set("S/n", 16, 16, 5);
    rec(n).x = 4;
    rec(n).y = 12;
    rec(n).opacity = 160;
    rec(n).blendMode = 5;
    leaf("S/n/dot", 8, 8, 0, [](int x, int y) { return (x + y) % 3 ? 0xFF2040E0u : 0x00000000u; }, true);
    ASSERT_TRUE(composeSet(s, -1, true));
    test::expectCanvasHash(rec(s).image, 0x4ebd38fe67840318u, "compose_effects");
}

// A random scene on a 40 x 30 canvas and random changes to it: after every
// drawn frame the canvas equals a full redraw of the same scene.
struct Scene {
    std::mt19937 random;
    std::vector<TreeNode*> leaves, sets;
    int next = 0;

    explicit Scene(uint32_t seed) : random(seed) {}
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }

    TreeNode* addLeaf(TreeNode* parent)
    {
        std::string path = pathOf(parent) + "/l" + std::to_string(next++);
        // Few sizes, so that masks of the same size are found.
        int w = pick(2) ? 12 : 1 + pick(30), h = pick(2) ? 10 : 1 + pick(20);
        bool alpha = pick(2);
        uint32_t seed = random();
        TreeNode* n = ComposeTest::leaf(path, w, h, pick(100), [&](int x, int y) {
            uint32_t v = (seed + x * 2654435761u + y * 40503u) * 2246822519u;
            return alpha ? v : v | 0xFF000000u;
        }, alpha);
        LayerRecord& r = *layerRecord(n);
        r.x = pick(50) - 10;
        r.y = pick(40) - 10;
        randomise(r);
        leaves.push_back(n);
        return n;
    }
    static std::string pathOf(TreeNode* n) { return n->parent->parent ? pathOf(n->parent) + "/" + n->name : n->name; }
    void randomise(LayerRecord& r)
    {
        r.opacity = static_cast<int16_t>(std::array{0, 64, 200, 256, 256, 256}[pick(6)]);
        r.visible = pick(6) != 0;
        r.blendMode = static_cast<uint8_t>(pick(3) ? 0 : pick(19));
        r.toneColour = pick(4) ? 0x808080 : static_cast<int32_t>(random() & 0xFFFFFF);
        r.brightness = pick(4) ? 128 : pick(257);
        r.maskLayerName.clear();
        TreeNode* mask = leaves.empty() ? nullptr : leaves[static_cast<size_t>(pick(static_cast<int>(leaves.size())))];
        if (pick(3) == 0 && mask && layerRecord(mask)->image.width() == r.image.width() &&
            layerRecord(mask)->image.height() == r.image.height()) {
            r.maskLayerName = pathOf(mask);
            r.maskThreshold = static_cast<int16_t>(pick(257));
            r.maskVague = static_cast<int16_t>(pick(2) ? 256 : pick(256));
        }
    }
};

struct Differential : ComposeTest, ::testing::WithParamInterface<uint32_t> {
    // Plays the scene of `seed`, checking every drawn frame against a full
    // redraw, and returns a hash of every frame's canvas.
    static uint64_t play(uint32_t seed);
};

uint64_t Differential::play(uint32_t seed)
{
    engine().trees.layers.clear();
    engine().trees.layers.currentPath = "";
    uint64_t hash = 14695981039346656037u;
    Scene scene(seed);
    TreeNode* s = set("S", 40, 30);
    scene.sets.push_back(s);
    for (int i = 0; i < 2; ++i) {
        TreeNode* n = set("S/n" + std::to_string(i), 10 + scene.pick(20), 10 + scene.pick(15), scene.pick(100));
        rec(n).x = scene.pick(30) - 5;
        rec(n).y = scene.pick(20) - 5;
        scene.sets.push_back(n);
    }
    int layers = 6 + scene.pick(5);
    for (int i = 0; i < layers; ++i) scene.addLeaf(scene.sets[scene.pick(3)]);
    show(s);
    EXPECT_TRUE(composeWindow(0));
    clean(s);

    for (int frame = 0; frame < 300; ++frame) {
        for (int changes = scene.pick(3); changes > 0 && !scene.leaves.empty(); --changes) {
            size_t which = static_cast<size_t>(scene.pick(static_cast<int>(scene.leaves.size())));
            TreeNode* n = scene.leaves[which];
            LayerRecord& r = rec(n);
            // What a layer command does: the layer and the layers it masks.
            std::string path = Scene::pathOf(n);
            auto invalidate = [&] {
                invalidateLayer(n);
                for (TreeNode* m : scene.leaves)
                    if (rec(m).maskLayerName == path) invalidateLayer(m);
            };
            invalidate();
            switch (scene.pick(7)) {
            case 0: r.x += scene.pick(9) - 4; r.y += scene.pick(9) - 4; break;
            case 1: r.opacity = static_cast<int16_t>(scene.pick(257)); break;
            case 2: setOrder(n, scene.pick(100)); break;
            case 3: r.visible = !r.visible; break;
            case 4: r.image.pixels()[scene.pick(static_cast<int>(r.image.pixelCount()))] ^= 0x00FF00FFu; break;
            case 5: scene.randomise(r); break;
            default:
                freeNode(n);
                scene.leaves.erase(scene.leaves.begin() + static_cast<ptrdiff_t>(which));
                invalidateLayer(scene.addLeaf(scene.sets[scene.pick(3)]));
                continue;
            }
            invalidate();
        }
        if (scene.pick(5) == 0) continue;  // a skipped frame keeps its dirty state
        EXPECT_TRUE(composeWindow(0));
        std::vector<uint32_t> updated = pixels(s);
        fill(s, sentinel);
        rec(s).fullRedraw = rec(s).needsRecompose = 1;
        EXPECT_TRUE(composeWindow(0));
        EXPECT_EQ(updated, pixels(s)) << "seed " << seed << " frame " << frame;
        if (updated != pixels(s)) return 0;
        for (uint32_t p : updated) hash = (hash ^ p) * 1099511628211u;
        clean(s);
    }
    return hash;
}

TEST_P(Differential, UpdatesEqualFullRedrawsInEveryPixelBuild)
{
    uint64_t reference = play(GetParam());
    for (PixelVariant v : {PixelVariant::Sse2, PixelVariant::Avx2, PixelVariant::Neon}) {
        const PixelFunctions* f = pixelFunctions(v);
        if (!f) continue;
        engine().blend.functions = f;
        EXPECT_EQ(play(GetParam()), reference) << f->name;
    }
    // Pools of 2 and 4 that take even this small canvas give the same bytes.
    engine().workers.inlinePixels = 0;
    for (int32_t workers : {2, 4}) {
        startWorkers(workers);
        EXPECT_EQ(play(GetParam()), reference) << workers << " workers";
        stopWorkers();
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Differential, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

}  // namespace
}  // namespace kv
