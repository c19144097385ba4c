// The window size rules: picture fitting, the aspect-keeping resize of the
// main window, tracking limits, the full-screen mode choice, script-given
// window sizes and window shapes.
#include "window/geometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kv::geometry {

// Found by argument-dependent lookup, for the failure messages.
static std::ostream& operator<<(std::ostream& os, const Size& s)
{
    return os << s.width << "x" << s.height;
}
static std::ostream& operator<<(std::ostream& os, const Rect& r)
{
    return os << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}

namespace {

constexpr int32_t maxI = std::numeric_limits<int32_t>::max();
constexpr int32_t minI = std::numeric_limits<int32_t>::min();

TEST(OutputSize, ScaleModesOnTheMonitor)
{
    struct Case {
        int32_t w, h, tw, th;
        ScaleMode mode;
        bool maximised;
        int32_t mw, mh;
        Size want;
    };
    using enum ScaleMode;
    const Case cases[] = {
        // 800 x 600 in full screen on 1920 x 1080.
        {800, 600, 1920, 1080, Fit, false, 1920, 1080, {1440, 1080}},
        {800, 600, 1920, 1080, Fill, false, 1920, 1080, {1920, 1440}},
        {800, 600, 1920, 1080, Stretch, false, 1920, 1080, {1920, 1080}},
        {800, 600, 1920, 1080, None, false, 1920, 1080, {800, 600}},
        // A target relatively taller than the image fits its width.
        {800, 600, 1000, 1000, Fit, false, 1920, 1080, {1000, 750}},
        {800, 600, 1000, 1000, Fill, false, 1920, 1080, {1333, 1000}},
        // Equal ratios take the height branch and land on the target.
        {800, 600, 1600, 1200, Fit, false, 0, 0, {1600, 1200}},
        // Maximised windowed mode fits whatever the player chose.
        {800, 600, 1920, 1080, Fill, true, 1920, 1080, {1440, 1080}},
        {800, 600, 1920, 1080, None, true, 1920, 1080, {1440, 1080}},
        // Larger than the monitor: half the monitor, except when filling.
        {800, 600, 3840, 2160, Fit, false, 1920, 1080, {960, 540}},
        {800, 600, 3840, 2160, Stretch, false, 1920, 1080, {960, 540}},
        {2000, 1200, 1920, 1080, None, false, 1920, 1080, {960, 540}},
        {800, 600, 3840, 2160, Fill, false, 1920, 1080, {3840, 2880}},
        // A monitor of unknown size does not clamp.
        {800, 600, 3840, 2160, Fit, false, 0, 0, {2880, 2160}},
        {2000, 1200, 1920, 1080, None, false, 0, 1080, {2000, 1200}},
        // A zero image side: the ratio test divides by 1 and the sides fall
        // back to the target's.
        {800, 0, 1920, 1080, Fit, false, 0, 0, {1920, 0}},
        {800, 0, 1920, 1080, Fill, false, 0, 0, {1080, 1080}},
        {0, 0, 1920, 1080, Fit, false, 0, 0, {1920, 1920}},
        {0, 600, 1920, 1080, Fit, false, 0, 0, {0, 1080}},
        // Products beyond 32 bits saturate instead of wrapping.
        {maxI, 1, maxI, maxI, Fill, false, 0, 0, {maxI, maxI}},
        {1, maxI, maxI, 2, Fill, false, 0, 0, {maxI, maxI}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outputSize(c.w, c.h, c.tw, c.th, c.mode, c.maximised, c.mw, c.mh), c.want)
            << c.w << "x" << c.h << " into " << c.tw << "x" << c.th << " mode "
            << int(c.mode) << (c.maximised ? " maximised" : "");
}

TEST(AspectClientSize, SnapsToTheGameRatio)
{
    struct Case {
        int32_t lw, lh, cw, ch, mw, mh;
        Size want;
    };
    const Case cases[] = {
        {800, 600, 1200, 700, 1920, 1080, {933, 700}},   // too wide: width follows
        {800, 600, 1000, 900, 1920, 1080, {1000, 750}},  // too tall: height follows
        {800, 600, 1600, 1200, 1920, 1200, {1600, 1200}},
        // Rounding adds a half: 50.5 becomes 51 on either side.
        {2, 1, 101, 100, 1920, 1080, {101, 51}},
        {1, 2, 100, 101, 1920, 1080, {51, 101}},
        // Larger than the monitor: both sides end within it at the ratio.
        {800, 600, 3000, 2000, 1920, 1080, {1440, 1080}},
        {800, 600, 2000, 3000, 1280, 1024, {1280, 960}},
        // An unknown monitor limits nothing.
        {800, 600, 3000, 2000, 0, 0, {2667, 2000}},
        // A degenerate game size counts as square.
        {800, 0, 1200, 700, 1920, 1080, {700, 700}},
        {0, 600, 700, 1200, 1920, 1080, {700, 700}},
        // A minimised window (0 x 0) keeps its size.
        {800, 600, 0, 0, 1920, 1080, {0, 0}},
        {800, 600, 1, 1000, 1920, 1080, {1, 1}},  // a height of 0.75 rounds to 1
        // A side that would round to 0 keeps the client's.
        {maxI, 1, 1, 5, 1920, 1080, {1, 5}},
        {maxI, 1, maxI, maxI, 0, 0, {maxI, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(aspectClientSize(c.lw, c.lh, c.cw, c.ch, c.mw, c.mh), c.want)
            << "game " << c.lw << "x" << c.lh << " client " << c.cw << "x" << c.ch;
}

TEST(DraggedEdges, InferredFromTheOldAndNewRectangles)
{
    const Rect old{100, 100, 900, 700};
    struct Case {
        Rect now;
        DraggedEdges want;
    };
    const Case cases[] = {
        {{100, 100, 1000, 700}, {.right = true}},
        {{0, 100, 900, 700}, {.left = true}},
        {{100, 50, 900, 700}, {.top = true}},
        {{100, 100, 900, 800}, {.bottom = true}},
        {{100, 100, 1000, 800}, {.right = true, .bottom = true}},
        {{0, 0, 900, 700}, {.left = true, .top = true}},
        {{0, 100, 900, 800}, {.left = true, .bottom = true}},
        {{100, 0, 1000, 700}, {.top = true, .right = true}},
        // A move without a size change drags nothing.
        {{200, 300, 1000, 900}, {}},
        {old, {}},
        // A resize reported together with a move: the edge that went further.
        {{90, 100, 1000, 700}, {.right = true}},
        {{0, 100, 910, 700}, {.left = true}},
        {{90, 100, 910, 700}, {.right = true}},
    };
    for (const Case& c : cases) EXPECT_EQ(draggedEdges(old, c.now), c.want) << c.now;
    EXPECT_EQ(draggedEdges({minI, minI, maxI, maxI}, {maxI, maxI, minI, minI}),
              (DraggedEdges{.right = true, .bottom = true}));
}

// A captioned window's frame, and an outer rectangle at (100, 100) around a
// client of the given size.
constexpr FrameExtents frame{8, 31, 8, 8};
Rect around(int32_t clientW, int32_t clientH, int32_t left = 100, int32_t top = 100)
{
    return {left, top, left + 16 + clientW, top + 39 + clientH};
}
Size clientOf(const Rect& r)
{
    return {r.right - r.left - 16, r.bottom - r.top - 39};
}

TEST(AspectSizing, EdgesAndCornersFollowTheGameRatio)
{
    using E = DraggedEdges;
    struct Case {
        Rect dragged;
        E edges;
        Rect want;
    };
    const Case cases[] = {
        // Bottom-right corner: wider than the ratio, the height follows;
        // taller, the width follows.
        {around(1000, 600), {.right = true, .bottom = true}, around(1000, 750)},
        {around(820, 700), {.right = true, .bottom = true}, around(933, 700)},
        // Top-left corner: the same sizes, anchored at the bottom right.
        {{84, 161, 1100, 800}, {.left = true, .top = true}, {84, 11, 1100, 800}},
        {{264, 61, 1100, 800}, {.left = true, .top = true}, {151, 61, 1100, 800}},
        // Top-right moves the top, bottom-left the left.
        {{100, 161, 1116, 800}, {.top = true, .right = true}, {100, 11, 1116, 800}},
        {{264, 100, 1100, 839}, {.left = true, .bottom = true}, {151, 100, 1100, 839}},
        // Exactly at the ratio a corner keeps its size.
        {around(800, 600), {.right = true, .bottom = true}, around(800, 600)},
        // Side edges: left or right moves the bottom, top or bottom the right.
        {around(1000, 600), {.right = true}, around(1000, 750)},
        {around(1000, 600), {.left = true}, around(1000, 750)},
        {around(640, 900), {.bottom = true}, around(1200, 900)},
        {around(640, 900), {.top = true}, around(1200, 900)},
        // Nothing dragged: unchanged.
        {around(1000, 600), {}, around(1000, 600)},
    };
    for (const Case& c : cases) {
        Rect got = aspectSizing(800, 600, c.dragged, c.edges, frame);
        EXPECT_EQ(got, c.want) << c.dragged << " -> client " << clientOf(got);
    }
}

TEST(AspectSizing, ExtremeRectanglesSaturate)
{
    // A game 1 pixel wide and 2^31 - 1 high.
    Rect r = aspectSizing(1, maxI, {0, 0, maxI, 100}, {.bottom = true}, frame);
    EXPECT_EQ(r.right, 16);  // a client 61 high wants a width of 0
    r = aspectSizing(1, maxI, {0, 0, maxI, 100}, {.right = true}, frame);
    EXPECT_EQ(r.bottom, maxI);
    r = aspectSizing(1, maxI, {0, minI, 100, 0}, {.left = true, .top = true}, frame);
    EXPECT_EQ(r.top, minI);
}

TEST(TrackingLimits, QuarterOfTheGameUpToTheScreen)
{
    TrackingLimits t = trackingLimits(800, 600, frame, 1920, 1080);
    EXPECT_EQ(t.smallest, (Size{216, 189}));   // client 200 x 150
    EXPECT_EQ(t.largest, (Size{1456, 1119}));  // client 1440 x 1080
    EXPECT_EQ(aspectSizing(800, 600, around(1440, 1080), {.right = true}, frame),
              around(1440, 1080));  // the largest client keeps its ratio

    t = trackingLimits(600, 800, frame, 1920, 1080);  // portrait: the width is scaled
    EXPECT_EQ(t.smallest, (Size{16 + 113, 39 + 150}));
    EXPECT_EQ(t.largest, (Size{16 + 810, 39 + 1080}));

    t = trackingLimits(1920, 1080, frame, 1280, 1024);  // wider than the screen
    EXPECT_EQ(t.largest, (Size{16 + 1280, 39 + 720}));

    t = trackingLimits(2, 2, frame, 1920, 1080);  // never below one pixel
    EXPECT_EQ(t.smallest, (Size{17, 40}));

    t = trackingLimits(800, 600, frame, 0, 0);  // an unknown screen sets no largest
    EXPECT_EQ(t.largest, (Size{maxI, maxI}));
    t = trackingLimits(minI, minI, {maxI, maxI, maxI, maxI}, minI, maxI);
    EXPECT_EQ(t.smallest, (Size{maxI, maxI}));
}

TEST(FullScreenArea, SmallestModeOfTheMonitorRatio)
{
    const DisplayMode wide16x9[] = {{1920, 1080, 32, 60},
                                    {1600, 900, 32, 60},
                                    {1280, 720, 32, 60},
                                    {1024, 576, 32, 60},
                                    {640, 360, 32, 60}};
    EXPECT_EQ(chooseFullScreenArea(wide16x9, 1920, 1080, 800, 600, 32, true), (Size{1280, 720}));
    EXPECT_EQ(chooseFullScreenArea(wide16x9, 1920, 1080, 800, 600, 32, false),
              (Size{1920, 1080}));
    // A desktop depth no mode has, and a game larger than every mode.
    EXPECT_EQ(chooseFullScreenArea(wide16x9, 1920, 1080, 800, 600, 16, true), (Size{1920, 1080}));
    EXPECT_EQ(chooseFullScreenArea(wide16x9, 1920, 1080, 2000, 600, 32, true),
              (Size{1920, 1080}));
    EXPECT_EQ(chooseFullScreenArea({}, 1920, 1080, 800, 600, 32, true), (Size{1920, 1080}));

    struct Case {
        std::vector<DisplayMode> modes;
        int32_t mw, mh;
        Size want;
    };
    const Case cases[] = {
        // Refresh rates of one size: the first listed.
        {{{1280, 720, 32, 75}, {1280, 720, 32, 60}}, 1920, 1080, {1280, 720}},
        // A larger mode listed later does not replace a smaller one.
        {{{1280, 720, 32, 60}, {1920, 1080, 32, 60}}, 1920, 1080, {1280, 720}},
        // Narrower but not lower does not replace either (same integer ratio).
        {{{3840, 2160, 32, 60}, {3839, 2160, 32, 60}}, 3840, 2160, {3840, 2160}},
        // Other ratios and the wrong depth are skipped; the logical size fits.
        {{{1024, 768, 32, 60}, {800, 600, 16, 60}, {800, 600, 32, 60}, {640, 480, 32, 60}},
         1600, 1200, {800, 600}},
        // The ratio is compared in integers: 1366 x 768 is not 16:9 here.
        {{{1280, 720, 32, 60}}, 1366, 768, {1366, 768}},
        // Degenerate monitors and modes are no division by zero.
        {{{1280, 720, 32, 60}}, 0, 0, {0, 0}},
        {{{1280, 0, 32, 60}, {0, 720, 32, 60}, {minI, minI, 32, 60}}, 1920, 1080, {1920, 1080}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseFullScreenArea(c.modes, c.mw, c.mh, 800, 600, 32, true), c.want)
            << "on " << c.mw << "x" << c.mh;
}

TEST(OuterSizeClient, OneSideGivenTheOtherByRatio)
{
    struct Case {
        int32_t value;
        bool isWidth;
        int32_t lw, lh, sw, sh;
        Size want;
    };
    const Case cases[] = {
        {1000, true, 800, 600, 1920, 1080, {1000, 750}},
        {4000, true, 800, 600, 1920, 1080, {1920, 1440}},  // the width alone is limited
        {900, false, 800, 600, 1920, 1080, {1200, 900}},
        {2000, false, 800, 600, 1920, 1080, {1440, 1080}},
        {4000, true, 800, 600, 0, 0, {4000, 3000}},  // an unknown screen
        {100, true, 3, 2, 1920, 1080, {100, 67}},   // rounded half up
        {700, true, 800, 0, 1920, 1080, {700, 700}},  // a degenerate game is square
        {700, true, 0, 600, 1920, 1080, {700, 700}},
        {0, true, 800, 600, 1920, 1080, {1, 1}},
        {-50, false, 800, 600, 1920, 1080, {1, 1}},
        {maxI, false, 1, maxI, 0, 0, {1, maxI}},
        {maxI, true, 1, maxI, 0, 0, {maxI, maxI}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outerSizeClient(c.value, c.isWidth, c.lw, c.lh, c.sw, c.sh), c.want)
            << c.value << (c.isWidth ? " wide" : " high");
}

// A BGRA picture from rows of '#' (lit: one colour byte set, in turn B, G
// and R, alpha 0) and '.' (black, alpha 255); the padding after each row is
// lit, so reading it as pixels would show.
struct Picture {
    std::vector<uint8_t> bytes;
    int32_t width = 0, height = 0, pitch = 0;
};
Picture picture(std::initializer_list<std::string> rows, int32_t padding = 8)
{
    Picture p;
    p.height = static_cast<int32_t>(rows.size());
    p.width = static_cast<int32_t>(rows.begin()->size());
    p.pitch = p.width * 4 + padding;
    p.bytes.assign(static_cast<size_t>(p.pitch) * p.height, 0xFF);
    int32_t y = 0, n = 0;
    for (const std::string& row : rows) {
        for (int32_t x = 0; x < p.width; ++x) {
            uint8_t* px = &p.bytes[static_cast<size_t>(y) * p.pitch + x * 4];
            px[0] = px[1] = px[2] = 0;
            px[3] = row[x] == '#' ? 0 : 255;
            if (row[x] == '#') px[n++ % 3] = 1;
        }
        ++y;
    }
    return p;
}
std::optional<std::vector<Rect>> shape(const Picture& p)
{
    return shapeRectangles(p.bytes, p.width, p.height, p.pitch);
}

TEST(ShapeRectangles, RunsFromTheBottomRowUp)
{
    Picture p = picture({
        "##..#",
        ".....",
        ".###.",
        "#####",
    });
    auto rects = shape(p);
    ASSERT_TRUE(rects);
    EXPECT_EQ(*rects, (std::vector<Rect>{{0, 3, 5, 4}, {1, 2, 4, 3}, {0, 0, 2, 1}, {4, 0, 5, 1}}));

    rects = shape(picture({"...", "..."}));
    ASSERT_TRUE(rects);
    EXPECT_TRUE(rects->empty());
    rects = shapeRectangles({}, 0, 0, 0);
    ASSERT_TRUE(rects);
    EXPECT_TRUE(rects->empty());
}

TEST(ShapeRectangles, AtMostTwoThousandRectangles)
{
    std::string runs;
    for (int i = 0; i < 2000; ++i) runs += "#.";
    auto rects = shape(picture({runs}));
    ASSERT_TRUE(rects);
    EXPECT_EQ(rects->size(), 2000u);
    EXPECT_EQ(rects->back(), (Rect{3998, 0, 3999, 1}));
    // One more run in the row scanned last: no shape at all.
    EXPECT_FALSE(shape(picture({"#" + std::string(3999, '.'), runs})));
}

TEST(ShapeRectangles, PicturesTooSmallForTheirSizeGiveNoShape)
{
    Picture p = picture({"#.#", "###"}, 4);
    EXPECT_TRUE(shapeRectangles(p.bytes, 3, 2, 16));
    EXPECT_TRUE(shapeRectangles(std::span(p.bytes).first(16 + 12), 3, 2, 16));
    EXPECT_FALSE(shapeRectangles(std::span(p.bytes).first(16 + 11), 3, 2, 16));
    EXPECT_FALSE(shapeRectangles(p.bytes, 3, 2, 11));  // pitch below a row
    EXPECT_FALSE(shapeRectangles(p.bytes, 3, 2, -16));
    EXPECT_FALSE(shapeRectangles(p.bytes, maxI, maxI, maxI));
    auto none = shapeRectangles(p.bytes, -3, 2, 16);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// Every function on the extremes of its arguments: with the sanitizers on, a
// signed overflow or a bad conversion stops the test.
TEST(Geometry, ExtremeArgumentsAreSafe)
{
    const int32_t values[] = {minI, -1, 0, 1, 3, maxI};
    for (int32_t a : values)
        for (int32_t b : values)
            for (int32_t c : values)
                for (int32_t d : values) {
                    for (int m = 0; m <= 4; ++m) {
                        outputSize(a, b, c, d, ScaleMode(m), false, a, d);
                        outputSize(a, b, c, d, ScaleMode(m), true, b, c);
                    }
                    aspectClientSize(a, b, c, d, a, b);
                    aspectClientSize(a, b, c, d, 0, 0);
                    const Rect r{a, b, c, d};
                    const FrameExtents f{d, c, b, a};
                    draggedEdges(r, {d, c, b, a});
                    for (int e = 0; e < 16; ++e)
                        aspectSizing(a, b, r, {bool(e & 1), bool(e & 2), bool(e & 4), bool(e & 8)},
                                     f);
                    trackingLimits(a, b, f, c, d);
                    const DisplayMode modes[] = {{a, b, 32, 60}, {c, d, 32, 60}, {b, a, 32, 60}};
                    chooseFullScreenArea(modes, a, b, c, d, 32, true);
                    chooseFullScreenArea(modes, c, d, a, b, 32, true);
                    outerSizeClient(a, true, b, c, d, a);
                    outerSizeClient(a, false, b, c, d, a);
                }
}

}  // namespace
}  // namespace kv::geometry
