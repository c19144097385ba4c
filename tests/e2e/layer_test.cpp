// The layer command and the window's display target in whole runs: games
// written with kbnwrite make layer sets and show them in windows; captures,
// exit codes and the event log tell what happened.
#include "e2e/scriptgame.h"
#include "harness/picturecheck.h"
#include "images.h"

#include <gtest/gtest.h>

#include <functional>

namespace kv {
namespace {

using namespace test;
using LayerRun = ScriptGame;

constexpr uint8_t slotLayer = 1, slotWindow = 105;

ScriptArgument number(uint8_t position, int64_t v) { return argument(position, n(v), 1); }
ScriptArgument name(uint8_t position, const std::string& s) { return argument(position, text(s), 3); }

// Writes a width x height picture of 0xRRGGBB pixels into the game folder.
void writePicture(const TempDir& game, const std::string& file, int width, int height,
                  const std::function<uint32_t(int, int)>& pixel)
{
    tools::BmpSpec spec;
    spec.width = width;
    spec.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) spec.pixels.push_back(pixel(x, y));
    if (!tools::writeBinaryFile((game.path() / file).string(), tools::writeBmp(spec)))
        throw std::runtime_error("cannot write " + file);
}

// Window 1 shows a set made for it; two frames later the window is turned
// to another set. Both pictures are captured.
TEST_F(LayerRun, WindowShowsTheSetItIsGiven)
{
    writePicture(game, "stripes.bmp", 60, 40, [](int x, int) { return x / 10 % 2 ? 0xFFC000u : 0x0040FFu; });
    writePicture(game, "checks.bmp", 30, 30, [](int x, int y) { return (x / 5 + y / 5) % 2 ? 0x20E020u : 0xFFFFFFu; });
    b.command(slotWindow, {number(0, 1), name(1, "sub"), number(7, 80), number(8, 60)});
    b.command(slotLayer, {name(0, ":panel/"), number(9, 80), number(10, 60), number(6, 1)});
    b.command(slotLayer, {name(0, ":panel/stripes"), number(6, 1), name(46, "stripes.bmp"), number(4, 10), number(5, 10)});
    b.command(slotLayer, {name(0, ":other/"), number(9, 80), number(10, 60), number(6, 2)});
    b.command(slotLayer, {name(0, ":other/checks"), number(6, 1), name(46, "checks.bmp"), number(4, 40), number(5, 20)});
    b.command(slotWindow, {number(0, 1), name(21, ":panel/")});
    b.wait(2);
    b.command(slotWindow, {number(0, 1), name(21, ":other")});
    idle();
    auto r = run(4, {"--capture", out.str() + "/frames", "--capture-frames", "1,4"});
    ASSERT_EQ(r.exitCode, 0) << r.errorOutput;
    struct Shot {
        const char* file;
        uint64_t hash;
    };
    for (Shot s : {Shot{"w1-1.png", 0xb83e41962fe8a365}, Shot{"w1-4.png", 0x8631f4f82c54c55d}}) {
        SCOPED_TRACE(s.file);
        tools::Picture png = readCapture(out.str() + "/frames/" + s.file);
        EXPECT_EQ(png.width, 80);
        EXPECT_EQ(png.height, 60);
        expectPictureHash(png.pixels, png.width, png.height, s.hash, std::string("display-") + s.file);
    }
}

struct RefusalCase {
    const char* name;
    std::function<void(ScriptBuilder&)> script;
    int error;        // 0: none
    const char* box;  // the message box, or null
};

TEST_F(LayerRun, RefusedCommandsEndTheRun)
{
    const RefusalCase cases[] = {
        {"missingLeaf", [](ScriptBuilder& b) { b.command(slotLayer, {name(0, "nothing"), number(2, 1)}); }, 101230,
         nullptr},
        {"displayOfAMissingSet", [](ScriptBuilder& b) { b.command(slotWindow, {number(0, 0), name(21, ":nothing/")}); },
         101250, nullptr},
        {"displayOfASetWithoutCanvas",
         [](ScriptBuilder& b) {
             b.command(slotLayer, {name(0, ":empty/"), number(9, 0), number(10, 0), number(6, 1)});
             b.command(slotWindow, {number(0, 0), name(21, ":empty/")});
         },
         0, "サイズが 0x0 のレイヤセットを表示対象に指定することは出来ません。"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        b = ScriptBuilder();
        labels.clear();
        label("SYSTEM_START");
        c.script(b);
        increment(b, 1001);
        idle();
        auto r = run(3);
        EXPECT_EQ(r.exitCode, 1) << r.errorOutput;
        EXPECT_EQ(r.find({"\"event\":\"error\""}).size(), c.error ? 1u : 0u) << r.errorOutput;
        if (c.error) {
            EXPECT_EQ(r.find({"\"event\":\"error\",\"number\":" + std::to_string(c.error)}).size(), 1u);
        }
        EXPECT_EQ(r.find({"\"event\":\"messagebox\"", "\"caption\":\"\""}).size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(r.find({"\"event\":\"messagebox\"", c.box}).size(), 1u);
        }
        EXPECT_EQ(variables()[1001], "[0,0,0,0]");  // nothing after the failed command ran
    }
}

}  // namespace
}  // namespace kv
