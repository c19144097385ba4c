// What the windows show: an engine started in-process on the headless
// backend draws a picture into window 0's set, and the window's surface is
// compared with the scalers' output and with golden hashes (each recorded
// after its PNG was looked at).
#include "compose/composite.h"
#include "harness/harness.h"
#include "harness/picturecheck.h"
#include "image/layerrecord.h"
#include "present/scale.h"
#include "window/windows.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// The canvas size written into the settings and drawn into; the windowed tests expect the client
// area to be exactly this size, and every scaled size below is derived from it.
constexpr int gameW = 160, gameH = 120;

// The constructor writes settings with the game size and resizable on, then computes the program
// paths against the test's folder, both before initEngine runs; the destructor shuts the engine
// down, so resetting t ends one engine before another starts.
struct Started : test::TestEngine {
    explicit Started(platform::HeadlessOptions options) : TestEngine(std::move(options))
    {
        tools::SettingsSpec spec;
        spec.gameWidth = gameW;
        spec.gameHeight = gameH;
        spec.resizable = 1;
        writeSettings(spec);
        computeProgramPaths(test::binFolder() + "/kvengine", folder.str());
    }
    ~Started() { shutdownEngine(); }
};

struct PresentTest : ::testing::Test {
    // Held by pointer so a test can reset it and call start again with a fresh engine, as the
    // full-screen loop does.
    std::unique_ptr<Started> t;

    // Starts the engine with a display of width x height and its modes, and
    // puts a picture into window 0's set: a colour gradient with a white
    // frame, so that every edge and both directions show.
    void start(int width = 400, int height = 240, std::vector<platform::DisplayMode> modes = {})
    {
        platform::HeadlessOptions o;
        o.displayWidth = width;
        o.displayHeight = height;
        o.modes = std::move(modes);
        t = std::make_unique<Started>(std::move(o));
        // On failure the message shows the first recorded error's number and text, or "no error"
        // when none was recorded.
        ASSERT_EQ(initEngine(), 0) << (engine().diagnostics.errors.empty()
                                           ? std::string("no error")
                                           : std::to_string(engine().diagnostics.errors[0].number) + " " +
                                                 test::utf8(engine().diagnostics.errors[0].text));
        // The leaf under "W0" is what places the picture in window 0's set.
        TreeNode* leaf = createNode(engine().trees.layers.root.get(), "W0/picture", LeafNode, 1);
        LayerRecord* r = createLayerRecord(leaf);
        Image image;
        ASSERT_TRUE(allocImage(image, gameW, gameH, false, ""));
        for (int y = 0; y < gameH; ++y)
            for (int x = 0; x < gameW; ++x) {
                const bool edge = x == 0 || y == 0 || x == gameW - 1 || y == gameH - 1;
                // Edges are opaque white; inside, red runs 0 to 255 across and green 0 to 255 down
                // with blue fixed at 0x40, so at x = 80 red is 80 * 255 / 159 = 128, and a scaler
                // that shifts or flips either axis changes the result.
                image.pixels()[y * gameW + x] =
                    edge ? 0xFFFFFFFFu
                         : 0xFF000000u | uint32_t(x * 255 / (gameW - 1)) << 16 | uint32_t(y * 255 / (gameH - 1)) << 8 | 0x40u;
            }
        replaceImage(*r, std::move(image), false, true);
        // Invalidated so the first frameStep composes the new image into the canvas.
        invalidateLayer(leaf);
    }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i) {
            // Messages are pumped before each step so an action queued with user() is handled in
            // that same frame.
            pumpMessages();
            ASSERT_EQ(frameStep(), 0);
        }
    }
    WindowRecord& window0() { return engine().windows.windows[0]; }
    platform::HeadlessWindow& surface() { return *platform::headlessWindow(*engine().platform, window0().platformId); }
    const Image& canvas() { return layerRecord(window0().displayTarget.get())->image; }
    void user(platform::Event action) { platform::headlessUserAction(*engine().platform, window0().platformId, action); }

    // The canvas scaled to w x h as window 0 scales it.
    std::vector<uint32_t> scaled(int w, int h, bool bilinear = true)
    {
        std::vector<uint32_t> out(static_cast<size_t>(w) * h);
        // Source and target are given as pixels, width, height and a row stride equal to the
        // width, since both buffers are tightly packed.
        const SourcePicture from{canvas().pixels(), gameW, gameH, gameW};
        const TargetPicture to{out.data(), w, h, w};
        if (bilinear)
            scaleBilinear(to, from, wholePictureSpans(gameW, gameH, w, h), {});
        else
            scaleNearest(to, from, 0, 0, gameW - 1, gameH - 1);
        return out;
    }
    // The surface holds `picture` (w x h) at (x, y) and black elsewhere.
    void expectPlaced(const std::vector<uint32_t>& picture, int w, int h, int x, int y)
    {
        const auto& s = surface();
        const int cw = s.info.clientWidth, ch = s.info.clientHeight;
        ASSERT_EQ(s.surface.size(), static_cast<size_t>(cw) * ch);
        int wrong = 0;
        for (int sy = 0; sy < ch; ++sy)
            for (int sx = 0; sx < cw; ++sx) {
                const int px = sx - x, py = sy - y;
                const bool inside = px >= 0 && py >= 0 && px < w && py < h;
                // Outside the picture's rectangle the surface must be opaque black; a negative x
                // or y, as in the cropped full-screen case, only shifts which surface pixels fall
                // inside.
                const uint32_t want = inside ? picture[static_cast<size_t>(py) * w + px] : 0xFF000000u;
                const uint32_t got = s.surface[static_cast<size_t>(sy) * cw + sx];
                // Alpha is forced on both sides so only colour is compared; every wrong pixel is
                // counted but only the first three are reported.
                if ((got | 0xFF000000u) != (want | 0xFF000000u) && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << sx << "," << sy << ": " << std::hex << got << " want " << want;
            }
        EXPECT_EQ(wrong, 0);
    }
    void expectHash(uint64_t hash, const std::string& name)
    {
        const auto& s = surface();
        test::expectPictureHash(s.surface, s.info.clientWidth, s.info.clientHeight, hash, name);
    }
};

TEST_F(PresentTest, WindowedPictureIsCopiedOnceAndOnlyOnChange)
{
    start();
    frames(1);
    ASSERT_TRUE(surface().info.visible);
    EXPECT_EQ(surface().info.clientWidth, gameW);
    expectPlaced({canvas().pixels(), canvas().pixels() + canvas().pixelCount()}, gameW, gameH, 0, 0);
    expectHash(0x3b26c39347704905, "windowed");
    // Present count after the first frame, the baseline for the checks that follow.
    const int presents = surface().presented;
    frames(300);
    EXPECT_EQ(surface().presented, presents);  // a static scene is not presented again
    const std::vector<uint32_t> once = surface().surface;
    // Recomposing every frame shows the same picture.
    for (int i = 0; i < 5; ++i) {
        // Forcing a full redraw and recompose makes each of the next five frames present once, and
        // the bytes must match the first present exactly.
        LayerRecord* r = layerRecord(window0().displayTarget.get());
        r->fullRedraw = 1;
        r->needsRecompose = 1;
        frames(1);
    }
    EXPECT_EQ(surface().presented, presents + 5);
    EXPECT_EQ(surface().surface, once);
}

TEST_F(PresentTest, ResizedWindowKeepsTheAspectAndScales)
{
    start();
    frames(1);
    // The bottom-right corner dragged to 200 x 96: the height follows the
    // width, 200 x 150.
    platform::Event resize{platform::EventType::Resized, 0};
    // Height follows width at the 160 x 120 aspect: 200 * 120 / 160 = 150, whatever height the
    // drag gave.
    resize.width = 200;
    resize.height = 96;
    user(resize);
    frames(1);
    EXPECT_EQ(surface().info.clientWidth, 200);
    EXPECT_EQ(surface().info.clientHeight, 150);
    expectPlaced(scaled(200, 150), 200, 150, 0, 0);
    // The right edge alone dragged back to 120: the bottom edge follows.
    resize.width = 120;
    resize.height = 150;
    user(resize);
    frames(1);
    EXPECT_EQ(surface().info.clientWidth, 120);
    EXPECT_EQ(surface().info.clientHeight, 90);
    expectHash(0xcbc69819270a9d81, "resized");
}

TEST_F(PresentTest, MaximisedFitsThePictureIntoTheWorkArea)
{
    start(320, 240);
    frames(1);
    user({platform::EventType::Maximised, 0});
    frames(1);
    ASSERT_TRUE(engine().windows.screen.maximised);
    // Client 312 x 208: the picture fits 277 x 208, centred.
    EXPECT_EQ(surface().info.clientWidth, 312);
    EXPECT_EQ(surface().info.clientHeight, 208);
    expectPlaced(scaled(277, 208), 277, 208, 17, 0);
    expectHash(0xa486a26edbf9e892, "maximised");
    user({platform::EventType::Restored, 0});
    frames(1);
    EXPECT_FALSE(engine().windows.screen.maximised);
    // After restoring, the output is back to the unscaled game width.
    EXPECT_EQ(engine().windows.present.outputWidth, gameW);
}

TEST_F(PresentTest, FullScreenInEveryScaleMode)
{
    struct Case {
        uint8_t mode;
        bool bilinear;
        int w, h, x, y;
        uint64_t hash;
    };
    // A 160 x 120 game on a 400 x 240 monitor.
    const Case cases[] = {
        {1, true, 320, 240, 40, 0, 0x20aa0bbaae0f63ec},   {2, true, 400, 300, 0, -30, 0xc88d41031ab9549a},
        {3, true, 400, 240, 0, 0, 0x602084f1ccfa2fe7},    {0, true, 160, 120, 120, 60, 0x4392597091fee105},
        {1, false, 320, 240, 40, 0, 0x2848be38570b5f4d},
    };
    // On the 400 x 240 monitor the cases expect: mode 1 scales by 240 / 120 = 2 to 320 x 240 at x
    // = (400 - 320) / 2 = 40; mode 2 scales by 400 / 160 = 2.5 to 400 x 300 at y = (240 - 300) / 2
    // = -30, cropped; mode 3 stretches to 400 x 240; mode 0 stays 160 x 120 centred at (120, 60).
    for (const Case& c : cases) {
        // Trace label mode * 10 + bilinear: 21 for mode 2 bilinear, 10 for mode 1 nearest.
        SCOPED_TRACE(int(c.mode) * 10 + c.bilinear);
        start();
        // Set before the first frame and before the switch to full screen, so the switch uses
        // them.
        engine().windows.present.scaleMode = c.mode;
        engine().windows.present.bilinear = c.bilinear;
        frames(1);
        ASSERT_TRUE(setFullScreen(true));
        frames(1);
        EXPECT_EQ(surface().info.clientWidth, 400);
        EXPECT_EQ(surface().info.clientHeight, 240);
        EXPECT_EQ(engine().windows.present.outputWidth, c.w);
        EXPECT_EQ(engine().windows.present.outputHeight, c.h);
        // Mode 0 expects the canvas pixels unscaled; the other modes expect the scaler's output at
        // the case's size.
        expectPlaced(c.mode == 0 ? std::vector<uint32_t>(canvas().pixels(), canvas().pixels() + canvas().pixelCount())
                                 : scaled(c.w, c.h, c.bilinear),
                     c.w, c.h, c.x, c.y);
        expectHash(c.hash, "fullscreen" + std::to_string(c.mode) + (c.bilinear ? "b" : "n"));
        ASSERT_TRUE(setFullScreen(false));
        frames(1);
        EXPECT_EQ(surface().info.clientWidth, gameW);
        expectPlaced({canvas().pixels(), canvas().pixels() + canvas().pixelCount()}, gameW, gameH, 0, 0);
        // Ends this engine so the next case starts a fresh one.
        t.reset();
    }
}

TEST_F(PresentTest, ModesLackingTheSizeKeepTheWindow)
{
    // The only listed mode is 1024 x 768, not the 400 x 240 display size, so the switch is
    // refused.
    start(400, 240, {{1024, 768, 32, 60}});
    frames(1);
    EXPECT_FALSE(setFullScreen(true));
    EXPECT_FALSE(engine().windows.screen.fullScreen);
    ASSERT_EQ(engine().diagnostics.messages.size(), 1u);
    // Searched with sjis(...) so the needle has the same encoding as the message text.
    EXPECT_NE(engine().diagnostics.messages[0].text.find(sjis("400 x 240")), std::string::npos);
    EXPECT_EQ(surface().info.clientWidth, gameW);
}

TEST_F(PresentTest, FullScreenDrawsOnlyWhileActive)
{
    start();
    frames(1);
    ASSERT_TRUE(setFullScreen(true));
    frames(1);
    // Focus lost while full screen: a pending recompose must wait instead of presenting.
    user({platform::EventType::FocusLost, 0});
    frames(1);
    const int presents = surface().presented;
    LayerRecord* r = layerRecord(window0().displayTarget.get());
    r->fullRedraw = 1;
    r->needsRecompose = 1;
    frames(3);
    EXPECT_EQ(surface().presented, presents);
    // The flag stays set, so the redraw is kept until focus returns, which the present after
    // FocusGained shows.
    EXPECT_EQ(r->needsRecompose, 1);  // still to be drawn
    user({platform::EventType::FocusGained, 0});
    frames(1);
    EXPECT_GT(surface().presented, presents);
}

TEST_F(PresentTest, AnOutputTooWideLeavesThePictureUnscaled)
{
    start(10000, 400);  // a monitor wide enough not to halve it
    frames(1);
    engine().windows.present.scaleMode = 3;
    // A requested width of 8193 in scale mode 3 is refused with error 100010 and leaves no output
    // buffer.
    EXPECT_FALSE(computeOutputSize(gameW, gameH, 8193, 100));
    ASSERT_EQ(engine().diagnostics.errors.size(), 1u);
    EXPECT_EQ(engine().diagnostics.errors[0].number, 100010);
    EXPECT_TRUE(engine().windows.present.outputBuffer.empty());
    // Without a buffer the window shows its picture 1:1.
    paintWindow(0);
    expectPlaced({canvas().pixels(), canvas().pixels() + canvas().pixelCount()}, gameW, gameH, 0, 0);
}

TEST_F(PresentTest, HiddenPictureIsBlack)
{
    start();
    frames(1);
    // Hiding the display target layer must black out the whole client area.
    layerRecord(window0().displayTarget.get())->visible = 0;
    frames(1);
    // An empty 0 x 0 picture: every surface pixel is expected black.
    expectPlaced({}, 0, 0, 0, 0);
    const int presents = surface().presented;
    frames(10);
    EXPECT_EQ(surface().presented, presents);  // blacked once
    // Exposed forces one more present of the black surface although nothing changed.
    user({platform::EventType::Exposed, 0});
    frames(1);
    EXPECT_EQ(surface().presented, presents + 1);
}

}  // namespace
}  // namespace kv
