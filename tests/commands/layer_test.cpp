// The layer command and the option switches, run in-process: small games
// written with the script builder change layers, and the engine's records
// and window 0's canvas tell what the commands did.
#include "e2e/scriptgame.h"
#include "harness/picturecheck.h"
#include "image/layerrecord.h"
#include "images.h"
#include "window/windows.h"

#include <gtest/gtest.h>

#include <functional>

namespace kv {
namespace {

using namespace test;

// The game area is 160 by 120 pixels. back.bmp is made the same size, so it covers the whole
// window.
constexpr int gameW = 160, gameH = 120;
// Command numbers given to ScriptBuilder::command: 1 for the layer command and 14 for the option
// switches.
constexpr uint8_t slotLayer = 1, slotOptions = 14;

// The checks below show what op does: 0 sets, 1 adds, 2 subtracts, and 3 multiplies. For example,
// tag 11 with op 3 and 4 gives 44.
ScriptArgument number(uint8_t position, int64_t v, uint8_t op = 0) { return argument(position, n(v), 1, op); }
// Text arguments take kind 3 with no op, so they always set.
ScriptArgument name(uint8_t position, const std::string& s) { return argument(position, text(s), 3); }

// A 24-bit picture whose pixels are `pixel(x, y)` (0xRRGGBB).
tools::BmpSpec picture(int width, int height, const std::function<uint32_t(int, int)>& pixel)
{
    tools::BmpSpec spec;
    spec.width = width;
    spec.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) spec.pixels.push_back(pixel(x, y));
    return spec;
}
// Red is 2x, green is 2y and blue is 0x33, each wrapped to a byte. For example, gradient(30, 7) is
// 0x3C0E33.
uint32_t gradient(int x, int y) { return uint32_t(x * 2 & 0xFF) << 16 | uint32_t(y * 2 & 0xFF) << 8 | 0x33u; }

// A game whose SYSTEM task runs `script`, then idles; run in-process on the
// headless backend with its pictures written into the game folder.
struct LayerGame {
    // The script is built before run. Each call to layer or command appends one command to the
    // SYSTEM task.
    ScriptBuilder b;
    std::vector<tools::LabelSpec> labels{b.label("SYSTEM_START", 0)};
    // The pictures are written into the game folder by run. A case may add one, as rule.bmp does,
    // as long as it does so before run.
    std::map<std::string, tools::BmpSpec> pictures{
        {"a.bmp", picture(100, 100, gradient)},
        {"small.bmp", picture(20, 20, [](int x, int y) { return (x + y) % 2 ? 0xFF2020u : 0x2020FFu; })},
        {"back.bmp", picture(gameW, gameH, [](int x, int y) { return uint32_t(x) << 16 | uint32_t(y) << 8 | 0x80u; })},
    };
    // Stays null until run creates it, so the destructor shuts the engine down only for a game
    // that was started.
    std::unique_ptr<TestEngine> t;

    ~LayerGame()
    {
        if (t) shutdownEngine();
    }
    // The argument vector is moved into the script as one layer command.
    void layer(std::vector<ScriptArgument> args) { b.command(slotLayer, std::move(args)); }
    // Appends an idle loop that waits one frame and jumps back. Then it writes the settings,
    // scripts and pictures and starts the engine. Each frame pumps messages and steps, and the
    // loop stops early once frameStep returns nonzero. A failed ASSERT returns from run at once.
    void run(int frames)
    {
        labels.push_back(b.label("idle", 0));
        b.wait(1);
        b.jump(text("idle"));
        t = std::make_unique<TestEngine>();
        tools::SettingsSpec spec;
        spec.gameWidth = gameW;
        spec.gameHeight = gameH;
        t->writeSettings(spec);
        computeProgramPaths(binFolder() + "/kvengine", t->folder.str());
        writeScripts(t->folder.path(), {b}, labels);
        for (const auto& [file, bmp] : pictures)
            ASSERT_TRUE(tools::writeBinaryFile((t->folder.path() / file).string(), tools::writeBmp(bmp)));
        ASSERT_EQ(initEngine(), 0);
        for (int i = 0; i < frames; ++i) {
            pumpMessages();
            if (frameStep() != 0) break;
        }
    }
    // Searches the layer tree from its root. FindMode tells the leaf "W0/a" apart from a set of
    // the same name.
    TreeNode* node(const std::string& path, FindMode mode = FindMode::Leaf)
    {
        return findNode(engine().trees.layers.root.get(), path, mode);
    }
    LayerRecord* record(const std::string& path, FindMode mode = FindMode::Leaf) { return layerRecord(node(path, mode)); }
    // Only the error numbers, in the order they were raised, so a case can compare them to an
    // exact list.
    std::vector<int> errors() const
    {
        std::vector<int> numbers;
        for (const auto& e : engine().diagnostics.errors) numbers.push_back(e.number);
        return numbers;
    }
    // Window 0's display target is itself a layer node. Its record's image is what the window
    // shows.
    const Image& canvas() const { return layerRecord(engine().windows.windows[0].displayTarget.get())->image; }
};

struct StateCase {
    const char* name;
    std::function<void(LayerGame&)> script;
    std::function<void(LayerGame&)> check;
};

// Each case gets its own game. The game runs its script for two frames, raises no error, and then
// the case's check is called.
TEST(LayerCommand, ChangesLayersAsAsked)
{
    const StateCase cases[] = {
        {"trailingSlashNamesASet",
         [](LayerGame& g) {
             // "a/" names a set. With no set "a", changing visibility through it neither creates
             // the set nor hides the leaf "a".
             g.layer({name(0, "a"), number(6, 1), name(46, "a.bmp")});
             g.layer({name(0, "a/"), number(2, 0)});
         },
         [](LayerGame& g) {
             EXPECT_EQ(g.record("W0/a")->visible, 1);
             EXPECT_EQ(g.node("W0/a", FindMode::Set), nullptr);
         }},
        {"numberNamesTheLeafAndOrdersIt",
         [](LayerGame& g) {
             // The number 10 in argument 1 names the leaf "bg.10" and gives it order 10, which
             // places it between "first" (5) and "last" (20). The second bg command finds that
             // same leaf and only moves it.
             g.layer({name(0, "first"), number(6, 5), name(46, "a.bmp")});
             g.layer({name(0, "bg"), number(1, 10), name(46, "a.bmp")});
             g.layer({name(0, "bg"), number(1, 10), number(4, 7)});
             g.layer({name(0, "last"), number(6, 20), name(46, "a.bmp")});
         },
         [](LayerGame& g) {
             TreeNode* bg = g.node("W0/bg.10");
             ASSERT_NE(bg, nullptr);
             EXPECT_EQ(bg->order, 10);
             EXPECT_EQ(layerRecord(bg)->x, 7);
             EXPECT_EQ(layerRecord(bg)->width, 100);
             EXPECT_EQ(bg->parent->childCount, 3);
             EXPECT_EQ(bg->prevSibling->name, "first");
         }},
        {"orderRelinksAtOnceAndStaysAtLeast1",
         [](LayerGame& g) {
             // Subtracting 10 from b's order of 6 stops at 1 instead of going to -4. b is then
             // moved in front of a, whose order is 5, at once.
             g.layer({name(0, "a"), number(6, 5), name(46, "a.bmp")});
             g.layer({name(0, "b"), number(6, 6), name(46, "a.bmp")});
             g.layer({name(0, "b"), number(6, 10, 2)});
         },
         [](LayerGame& g) {
             EXPECT_EQ(g.node("W0/b")->order, 1);
             EXPECT_EQ(g.node("W0/b")->nextSibling, g.node("W0/a"));
         }},
        {"opacityAddAndSubtractStopAtTheBounds",
         [](LayerGame& g) {
             for (const char* n : {"up", "down", "set"}) g.layer({name(0, n), number(6, 1), name(46, "a.bmp"), number(3, 100)});
             g.layer({name(0, "up"), number(3, 300, 1)});
             g.layer({name(0, "down"), number(3, 300, 2)});
             g.layer({name(0, "set"), number(3, 300)});
         },
         [](LayerGame& g) {
             EXPECT_EQ(g.record("W0/up")->opacity, 256);
             EXPECT_EQ(g.record("W0/down")->opacity, 0);
             EXPECT_EQ(g.record("W0/set")->opacity, 256);
         }},
        {"fineAndWholePositionsFollowEachOther",
         [](LayerGame& g) {
             // Whole and fine positions differ by a factor of 100. x goes from 3 to 8 by adding 5,
             // and xFine follows to 800. Setting the fine y to 1234 gives y = 12. Out-of-range
             // values clamp to positionLimit.
             g.layer({name(0, "a"), number(6, 1), name(46, "a.bmp"), number(4, 3), number(5, 4)});
             g.layer({name(0, "a"), number(4, 5, 1), number(29, 1234)});
             g.layer({name(0, "far"), number(6, 1), name(46, "a.bmp"), number(4, int64_t{1} << 50), number(29, -(int64_t{1} << 60))});
         },
         [](LayerGame& g) {
             const LayerRecord* a = g.record("W0/a");
             EXPECT_EQ(a->x, 8);
             EXPECT_EQ(a->xFine, 800);
             EXPECT_EQ(a->y, 12);
             EXPECT_EQ(a->yFine, 1234);
             const LayerRecord* far = g.record("W0/far");
             EXPECT_EQ(far->x, positionLimit);
             EXPECT_EQ(far->yFine, -positionLimit * 100);
             EXPECT_EQ(far->y, -positionLimit);
         }},
        {"leafResizeKeepsTheTopLeftAndAddsOpaqueBlack",
         [](LayerGame& g) {
             // Resizing to 150 by 50 keeps the top-left 100 by 50 of the picture and fills the new
             // columns with 0xFF000000. sourceWidth keeps the picture's 100.
             g.layer({name(0, "a"), number(6, 1), name(46, "a.bmp")});
             g.layer({name(0, "a"), number(9, 150), number(10, 50)});
             g.layer({name(0, "b"), number(6, 1), name(46, "a.bmp"), number(9, 0), number(10, 50)});
         },
         [](LayerGame& g) {
             const LayerRecord* a = g.record("W0/a");
             ASSERT_EQ(a->image.width(), 150);
             ASSERT_EQ(a->image.height(), 50);
             EXPECT_EQ(a->width, 150);
             EXPECT_EQ(a->sourceWidth, 100);
             int wrong = 0;
             for (int y = 0; y < 50; ++y)
                 for (int x = 0; x < 150; ++x) {
                     const uint32_t want = 0xFF000000u | (x < 100 ? gradient(x, y) : 0);
                     if (a->image.pixels()[y * 150 + x] != want && wrong++ < 3) ADD_FAILURE() << x << "," << y;
                 }
             EXPECT_EQ(g.record("W0/b")->image.width(), 100);  // a size of 0 changes nothing
         }},
        {"setsAreMadeOnlyWithSizeAndOrder",
         [](LayerGame& g) {
             // Only sets given both a size and an order are made, so t/ is not. Shrinking u/'s
             // width from 50 by 10 while setting its height to 0 leaves an empty image that still
             // records width 40.
             g.layer({name(0, "s/"), number(9, 40), number(10, 30), number(6, 2)});
             g.layer({name(0, "t/"), number(9, 40), number(10, 30)});
             g.layer({name(0, "s/inner"), number(6, 1), name(46, "small.bmp")});
             g.layer({name(0, "u/"), number(9, 50), number(10, 50), number(6, 3)});
             g.layer({name(0, "u/"), number(9, 10, 2), number(10, 0)});
         },
         [](LayerGame& g) {
             const LayerRecord* s = g.record("W0/s", FindMode::Set);
             ASSERT_NE(s, nullptr);
             EXPECT_EQ(s->image.width(), 40);
             EXPECT_EQ(s->image.height(), 30);
             EXPECT_NE(g.node("W0/s/inner"), nullptr);
             EXPECT_EQ(g.node("W0/t", FindMode::Set), nullptr);
             const LayerRecord* u = g.record("W0/u", FindMode::Set);
             EXPECT_TRUE(u->image.empty());
             EXPECT_EQ(u->width, 40);
             EXPECT_EQ(u->height, 0);
         }},
        {"maskSourceBlueBecomesAlpha",
         [](LayerGame& g) {
             // The rule's pixels are 2x in blue only. Hiding it keeps it off the canvas, and using
             // it as a's mask turns blue into alpha, so pixel (30, 7) gets alpha 60.
             g.pictures["rule.bmp"] = picture(100, 100, [](int x, int) { return uint32_t(x * 2); });
             g.layer({name(0, "a"), number(6, 1), name(46, "a.bmp")});
             g.layer({name(0, "rule"), number(6, 1), name(46, "rule.bmp"), number(2, 0)});
             g.layer({name(0, "a"), name(48, "rule")});
         },
         [](LayerGame& g) {
             const LayerRecord* a = g.record("W0/a");
             EXPECT_EQ(a->hasAlpha, 1);
             EXPECT_EQ(a->image.pixels()[0], gradient(0, 0));  // alpha 0
             EXPECT_EQ(a->image.pixels()[100 * 7 + 30], gradient(30, 7) | 60u << 24);
         }},
        {"sourceLayerIsShared",
         [](LayerGame& g) {
             // b shares a's payload, so moving b to x 30 also moves a. The second source name is
             // ignored, because b already exists.
             g.layer({name(0, "a"), number(6, 1), name(46, "a.bmp")});
             g.layer({name(0, "b"), number(6, 2), name(47, "a"), number(4, 30)});
             g.layer({name(0, "b"), name(47, "missing")});  // only read when the leaf is made
         },
         [](LayerGame& g) {
             EXPECT_EQ(g.node("W0/a")->payload, g.node("W0/b")->payload);
             EXPECT_EQ(g.record("W0/a")->x, 30);
         }},
        {"maskNameBlendAndAppearance",
         [](LayerGame& g) {
             // The mask name is joined with its number as "rule.3". Threshold 100 + 300 clamps to
             // 256, and blend mode 17 + 5 gives 18. Brightness 20 - 500 stops at 0. Tone 0x404040
             // + 0x1000000 ends at 0x1000000.
             g.layer({name(0, "a"), number(6, 1), name(46, "a.bmp"), name(51, "rule"), number(52, 3), number(50, 100),
                      number(53, 64), number(54, 17), number(7, 20), number(8, 0x404040)});
             g.layer({name(0, "a"), number(50, 300, 1), number(54, 5, 1), number(8, 0x1000000, 1), number(7, 500, 2)});
         },
         [](LayerGame& g) {
             const LayerRecord* a = g.record("W0/a");
             EXPECT_EQ(a->maskLayerName, "rule.3");
             EXPECT_EQ(a->maskThreshold, 256);
             EXPECT_EQ(a->maskVague, 64);
             EXPECT_EQ(a->blendMode, 18);
             EXPECT_EQ(a->toneColour, 0x1000000);
             EXPECT_EQ(a->brightness, 0);
         }},
        {"deviceAttributesAndTagsAreStored",
         [](LayerGame& g) {
             // Checked below: yaw 180 is 150 plus 30, and 0x1FF is stored as its low byte 0xFF.
             // Adding 300 clamps to 256, adding 5 to the flag gives 1, and tagA is 11 times 4.
             // Freeing the node also clears the compose render target.
             g.layer({name(0, "a"), number(6, 1), name(46, "a.bmp"), number(26, 1), number(30, 5000), number(32, 150),
                      number(35, 7), number(39, 9), number(40, 300, 1), number(42, 0x1FF), name(43, "other"),
                      number(44, 300, 1), number(45, 5, 1), number(56, 11), number(57, 12), number(24, 3)});
             g.layer({name(0, "a"), number(32, 30, 1), number(56, 4, 3)});
         },
         [](LayerGame& g) {
             const LayerRecord* a = g.record("W0/a");
             EXPECT_EQ(engine().compose.renderTarget.get(), g.node("W0/a"));
             EXPECT_EQ(a->scaleX, 5000);
             EXPECT_EQ(a->yaw, 180.0);
             EXPECT_EQ(a->deviceValues[0], 7);
             EXPECT_EQ(a->deviceValues[4], 9);
             EXPECT_EQ(a->secondBrightness, 256);
             EXPECT_EQ(a->deviceByte, 0xFF);
             EXPECT_EQ(a->deviceText, "other");
             EXPECT_EQ(a->crossFade, 256);
             EXPECT_EQ(a->deviceFlag, 1);
             EXPECT_EQ(a->tagA, 44);
             EXPECT_EQ(a->tagB, 12);
             EXPECT_EQ(a->textureParameter, 3);
             freeNode(g.node("W0/a"));
             EXPECT_EQ(engine().compose.renderTarget.get(), nullptr);
         }},
        {"optionSwitchOneOffLetsAMissingLeafPass",
         [](LayerGame& g) {
             // With switch 1 at 0, asking for a missing leaf raises no error and creates nothing.
             // The missingLeafWithoutImage case below shows the refusal that happens otherwise.
             g.b.command(slotOptions, {number(3, 0), number(5, 7)});
             g.layer({name(0, "missing"), number(2, 0)});
         },
         [](LayerGame& g) {
             const auto& switches = engine().core.optionSwitches;
             EXPECT_EQ(switches[1], 0);
             EXPECT_EQ(switches[2], 1);
             EXPECT_EQ(switches[3], 7);
             EXPECT_EQ(g.node("W0/missing"), nullptr);
         }},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        LayerGame g;
        c.script(g);
        g.run(2);
        EXPECT_EQ(g.errors(), std::vector<int>{});
        c.check(g);
    }
}

// Moving a layer redraws where it was and where it is: the canvas equals
// that of a game which put the layer at its new place from the start.
TEST(LayerCommand, MovingALayerRedrawsBothAreas)
{
    // When moved is true, the square starts at x 15. Otherwise it starts at 10 and, one frame
    // later, 5 is added to its x. Both games run three frames.
    auto scene = [](LayerGame& g, bool moved) {
        g.layer({name(0, "back"), number(6, 1), name(46, "back.bmp")});
        g.layer({name(0, "square"), number(6, 2), name(46, "small.bmp"), number(4, moved ? 15 : 10), number(5, 10)});
        g.b.wait(1);
        if (!moved) g.layer({name(0, "square"), number(4, 5, 1)});
    };
    std::vector<uint32_t> want;
    {
        LayerGame fresh;
        scene(fresh, true);
        fresh.run(3);
        want.assign(fresh.canvas().pixels(), fresh.canvas().pixels() + fresh.canvas().pixelCount());
        // Also pins the moved canvas to a known hash, so a change that breaks both games in the
        // same way still fails.
        expectCanvasHash(fresh.canvas(), 0x4b3cf67ef7773ffd, "layer-moved");
    }
    LayerGame moving;
    scene(moving, false);
    moving.run(3);
    // 15 whole pixels are 1500 in fine units.
    EXPECT_EQ(moving.record("W0/square")->xFine, 1500);
    const std::vector<uint32_t> got(moving.canvas().pixels(), moving.canvas().pixels() + moving.canvas().pixelCount());
    EXPECT_EQ(got, want);
}

// check may be null, in which case only the error number and the message box are compared.
struct ErrorCase {
    const char* name;
    std::function<void(LayerGame&)> script;
    int error;                // 0: none
    const char* box;          // the message box's text, or null
    std::function<void(LayerGame&)> check;
};

// Each case expects exactly one error number, or none, and at most one message box. In every case
// the engine is asked to quit.
TEST(LayerCommand, RefusalsAndTheirMessages)
{
    // A size mismatch between layer and mask raises no error number. It shows one message box and
    // leaves a without alpha.
    const ErrorCase cases[] = {
        {"newLeafWithoutNumberOrOrder", [](LayerGame& g) { g.layer({name(0, "a"), name(46, "a.bmp")}); }, 100240,
         nullptr, [](LayerGame& g) { EXPECT_EQ(g.node("W0/a"), nullptr); }},
        {"onlyWidth",
         [](LayerGame& g) { g.layer({name(0, "a"), number(6, 1), name(46, "a.bmp"), number(9, 50)}); }, 100243,
         nullptr, nullptr},
        {"missingLeafWithoutImage", [](LayerGame& g) { g.layer({name(0, "nothing"), number(2, 1)}); }, 101230, nullptr,
         nullptr},
        {"missingSource", [](LayerGame& g) { g.layer({name(0, "b"), number(6, 1), name(47, "nothing")}); }, 101250,
         nullptr, [](LayerGame& g) { EXPECT_EQ(g.node("W0/b"), nullptr); }},
        {"missingMaskSource",
         [](LayerGame& g) { g.layer({name(0, "a"), number(6, 1), name(46, "a.bmp"), name(48, "nothing")}); }, 101250,
         nullptr, nullptr},
        {"imageForASet", [](LayerGame& g) { g.layer({name(0, ":W0/"), name(46, "a.bmp")}); }, 101280, nullptr, nullptr},
        {"blendAbove18",
         [](LayerGame& g) { g.layer({name(0, "a"), number(6, 1), name(46, "a.bmp"), number(54, 19)}); }, 101000,
         nullptr, [](LayerGame& g) { EXPECT_EQ(g.node("W0/a"), nullptr); }},
        {"maskOfAnotherSize",
         [](LayerGame& g) {
             g.layer({name(0, "a"), number(6, 1), name(46, "a.bmp")});
             g.layer({name(0, "m"), number(6, 1), name(46, "small.bmp")});
             g.layer({name(0, "a"), name(48, "m")});
         },
         0, "レイヤ画像とマスクレイヤ画像のサイズが異なります。",
         [](LayerGame& g) { EXPECT_EQ(g.record("W0/a")->hasAlpha, 0); }},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        LayerGame g;
        c.script(g);
        g.run(2);
        // The expected list holds the single error number, or is empty when error is 0.
        EXPECT_EQ(g.errors(), c.error ? std::vector<int>{c.error} : std::vector<int>{});
        const auto& messages = engine().diagnostics.messages;
        // Fails the case at once if the number of message boxes is wrong, before messages[0] is
        // read.
        ASSERT_EQ(messages.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(utf8(messages[0].text), c.box);
            EXPECT_EQ(messages[0].caption, "Error");
        }
        // The run ends with the failed command; one dialog at most.
        EXPECT_TRUE(engine().core.quitRequested);
        EXPECT_LE(engine().diagnostics.dialogs.size(), 1u);
        if (c.check) c.check(g);
    }
}

}  // namespace
}  // namespace kv
