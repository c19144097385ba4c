// Input on a started headless engine: events reach the key table through
// the message pump, the poll and the frame step's update, as in a run.
#include "harness/harness.h"
#include "image/layerrecord.h"
#include "vm/variablecommands.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

using T = platform::EventType;

struct Started : test::TestEngine {
    explicit Started(platform::HeadlessOptions options, int width, int height) : TestEngine(std::move(options))
    {
        tools::SettingsSpec spec;
        spec.gameWidth = static_cast<uint32_t>(width);
        spec.gameHeight = static_cast<uint32_t>(height);
        writeSettings(spec);
        computeProgramPaths(test::binFolder() + "/kvengine", folder.str());
    }
    ~Started() { shutdownEngine(); }
};

struct InputTest : ::testing::Test {
    std::unique_ptr<Started> t;

    void SetUp() override { start(); }

    // A game of width x height on a display of 1920 x 1080, its first frame
    // stepped (window 0 shown and active).
    void start(int width = 800, int height = 600)
    {
        t.reset();
        t = std::make_unique<Started>(platform::HeadlessOptions{}, width, height);
        ASSERT_EQ(initEngine(), 0);
        step();
        ASSERT_TRUE(window(0).active);
    }
    Engine& e() { return t->engine; }
    WindowRecord& window(int i) { return e().windows.windows[static_cast<size_t>(i)]; }
    void user(platform::Event ev) { platform::headlessUserAction(*e().platform, window(0).platformId, ev); }
    void key(int vk, bool down) { user({down ? T::KeyDown : T::KeyUp, 0, 0, 0, 0, 0, vk}); }
    void button(int b, bool down, int x, int y) { user({down ? T::ButtonDown : T::ButtonUp, 0, x, y, 0, 0, b}); }
    void move(int x, int y) { user({T::MouseMove, 0, x, y}); }
    // One round of the main loop: the window system's events, the poll and
    // a frame step.
    void step()
    {
        pumpMessages();
        pollInput();
        ASSERT_EQ(frameStep(), 0);
    }
    void update()
    {
        pumpMessages();
        pollInput();
        updateKeys();
    }
    int64_t frames(int k) { return e().input.keys.frames[static_cast<size_t>(k)]; }
    // Key k's frames count over n steps.
    std::vector<int64_t> steps(int k, int n)
    {
        std::vector<int64_t> seen;
        for (int i = 0; i < n; ++i) {
            step();
            seen.push_back(frames(k));
        }
        return seen;
    }
};

TEST_F(InputTest, KeysCountFramesAndFastPressesAreLatched)
{
    key(13, true);
    EXPECT_EQ(steps(13, 3), (std::vector<int64_t>{1, 2, 3}));
    key(13, false);
    EXPECT_EQ(steps(13, 2), (std::vector<int64_t>{-1, -2}));
    EXPECT_EQ(e().input.keys.presses[13], 1);
    EXPECT_EQ(e().input.lastKey, 13);

    // Down and up before the engine looks: down for one update all the same.
    key(65, true);
    key(65, false);
    button(1, true, 5, 5);
    button(1, false, 5, 5);
    step();
    EXPECT_EQ(frames(65), 1);
    EXPECT_EQ(frames(1), 1);
    EXPECT_EQ(frames(keyAny), 1);
    step();
    EXPECT_EQ(frames(65), -1);
    EXPECT_EQ(frames(1), -1);

    // A sided Shift holds the common key while either side is down.
    key(160, true);
    key(161, true);
    step();
    EXPECT_EQ(e().input.lastKey, 16);
    key(160, false);
    step();
    EXPECT_EQ(std::vector<int64_t>({frames(16), frames(160), frames(161)}), (std::vector<int64_t>{2, -1, 2}));
    key(161, false);
    step();
    EXPECT_EQ(frames(16), -1);
}

TEST_F(InputTest, MouseKeysOutsideTheAreaStandStillButAHeldButtonStaysHeld)
{
    move(900, 20);  // right of the 800 x 600 picture
    button(1, true, 900, 20);
    step();
    EXPECT_EQ(window(0).mouseX, 900);
    EXPECT_EQ(window(0).mouseOutsideArea, 1);
    EXPECT_LT(frames(1), 0);
    EXPECT_LT(frames(keyMouseMoved), 0);
    button(1, false, 900, 20);
    move(10, 20);
    button(1, true, 10, 20);
    step();
    EXPECT_EQ(frames(1), 1);
    EXPECT_EQ(frames(keyMouseMoved), 1);
    EXPECT_EQ(e().input.lastButton, 1);
    move(900, 20);
    EXPECT_EQ(steps(1, 2), (std::vector<int64_t>{2, 3}));

    // A wheel notch is one update of key 5 (or 6), the turns of a frame added.
    move(10, 20);
    user({T::Wheel, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(steps(keyWheelUp, 2), (std::vector<int64_t>{1, -1}));
    user({T::Wheel, 0, 0, 0, 0, 0, -2});
    user({T::Wheel, 0, 0, 0, 0, 0, 1});
    step();
    EXPECT_EQ(frames(keyWheelDown), 1);
    EXPECT_LT(frames(keyWheelUp), 0);
}

TEST_F(InputTest, PositionsAreInTheGamesCoordinates)
{
    ASSERT_TRUE(setFullScreen(true));
    step();  // presented: the picture has its place
    ASSERT_EQ(e().windows.present.offsetX, 240);
    ASSERT_EQ(e().windows.present.outputWidth, 1440);
    struct Case {
        int x, y;
        int logicalX, logicalY;
        uint8_t outside, outsideArea;
    };
    const Case cases[] = {{240, 0, 0, 0, 0, 0}, {1679, 1079, 799, 599, 0, 0}, {100, 500, -77, 277, 1, 0}};
    for (const Case& c : cases) {
        move(c.x, c.y);
        step();
        const WindowRecord& w = window(0);
        EXPECT_EQ(std::tie(w.mouseX, w.mouseY, w.mouseOutside, w.mouseOutsideArea),
                  std::tie(c.logicalX, c.logicalY, c.outside, c.outsideArea))
            << c.x << "," << c.y;
    }
    EXPECT_EQ(inputSystemValue(133, 0), -77);
    EXPECT_EQ(inputSystemValue(138, 0), 277);
    // A window that is not open is at 0, 0 and outside.
    EXPECT_EQ(std::tie(window(1).mouseX, window(1).mouseOutside, window(1).mouseOutsideArea),
              std::make_tuple(0, uint8_t{1}, uint8_t{1}));
}

TEST_F(InputTest, InactiveWindowsLetEveryKeyGoAndPauseAForegroundGame)
{
    key(13, true);
    step();
    user({T::FocusLost});
    step();
    EXPECT_EQ(e().input.activeWindow, -1);
    EXPECT_EQ(frames(13), -1);
    EXPECT_FALSE(e().vm.scheduler.paused);  // running in the background by default

    // A game that stops in the background: frames are not stepped while it
    // is paused (the scheduler waits), so the update runs alone here.
    e().windows.screen.runInBackground = false;
    e().core.timers[0] = {100, true, 0};
    e().core.timers[1] = {100, false, 150};
    update();
    EXPECT_TRUE(e().vm.scheduler.paused);
    const uint32_t pausedAt = e().platform->timeMs();
    e().platform->sleepMs(500);
    user({T::FocusGained});
    update();
    EXPECT_FALSE(e().vm.scheduler.paused);
    EXPECT_EQ(e().core.timers[0].base, 100u + (e().platform->timeMs() - pausedAt));
    EXPECT_EQ(e().core.timers[1].base, 100u);

    // A window the system minimised without saying so is inactive.
    e().platform->setShowState(window(0).platformId, platform::ShowState::Minimised);
    update();
    EXPECT_FALSE(window(0).active);
    EXPECT_TRUE(e().vm.scheduler.paused);
}

TEST_F(InputTest, SwitchedOffDevicesStandStillAndPadsFollowTheirState)
{
    key(13, true);
    step();
    e().input.switches.keyboard = 0;
    EXPECT_EQ(steps(13, 2), (std::vector<int64_t>{1, 1}));
    e().input.switches.keyboard = 1;

    // Pads count only once switched on.
    platform::PadState up{0x7FFF, 0x7FFE, 1u << 31};
    platform::headlessSetPad(*e().platform, 2, &up);
    step();
    EXPECT_EQ(frames(joystickKey(2, 0)), 0);
    e().input.switches.joystick = 1;
    step();
    EXPECT_EQ(frames(joystickKey(2, 0)), 1);                    // Y just below the centre is up
    EXPECT_LT(frames(joystickKey(2, 1)), 0);
    EXPECT_LT(frames(joystickKey(2, 2)), 0);                    // X at the centre is neither
    EXPECT_LT(frames(joystickKey(2, 3)), 0);
    EXPECT_EQ(frames(384 + 36 * 2 + 35), 1);                    // button 32
    EXPECT_EQ(inputSystemValue(280, 32 * 2 + 31), 1);
    EXPECT_EQ(inputSystemValue(276, 2), 1);
    EXPECT_TRUE(e().input.answered[2]);
    // Pulled out mid-press: its keys let go.
    platform::headlessSetPad(*e().platform, 2, nullptr);
    step();
    EXPECT_EQ(frames(joystickKey(2, 0)), -1);
    EXPECT_EQ(frames(384 + 36 * 2 + 35), -1);
    EXPECT_FALSE(e().input.answered[2]);
}

TEST_F(InputTest, SystemValuesReadAndWriteTheKeys)
{
    key(13, true);
    step();
    // Frames: the sign must agree with the key; presses take any value.
    setInputSystemValue(144, 13, 0, -5);
    EXPECT_EQ(frames(13), 0);
    setInputSystemValue(144, 13, 0, 5);
    EXPECT_EQ(frames(13), 5);
    setInputSystemValue(144, 13, 1, 2);  // += 2
    EXPECT_EQ(frames(13), 7);
    setInputSystemValue(144, 65, 0, 5);
    EXPECT_EQ(frames(65), 0);
    setInputSystemValue(144, 65, 0, -5);
    EXPECT_EQ(frames(65), -5);
    setInputSystemValue(281 + 13, 0, 0, -40);  // the key map sends entry 13 to key 13
    EXPECT_EQ(e().input.keys.presses[13], -40);
    setInputSystemValue(146, 0, 0, 4);
    EXPECT_EQ(inputSystemValue(146, 0), 4);

    // Elements out of range read 0 and take no writes; 409 is no value.
    for (auto [number, element] : {std::pair{144u, 0}, {144u, 1024}, {144u, -1}, {276u, 16}, {280u, 512}, {409u, 0}}) {
        setInputSystemValue(number, element, 0, -3);
        EXPECT_EQ(inputSystemValue(number, element), 0) << number << "[" << element << "]";
    }
    EXPECT_FALSE(systemValueWritable(409));
    EXPECT_TRUE(systemValueWritable(408));
    EXPECT_TRUE(systemValueWritable(410));
}

// Window 0 shows the set "W0"; the mask is a 4 x 3 leaf inside a set at
// (10, 20), itself at (5, 6): its pixel (1, 1) is lit, the others black.
struct DragMaskTest : InputTest {
    TreeNode* mask = nullptr;
    void SetUp() override
    {
        InputTest::SetUp();
        TreeNode* set = createCanvasSet("W0/box", 16, 8, 5);
        layerRecord(set)->x = 10;
        layerRecord(set)->y = 20;
        mask = createNode(e().trees.layers.root.get(), "W0/box/mask", LeafNode, 1);
        LayerRecord* r = createLayerRecord(mask);
        r->x = 5, r->y = 6;
        Image image;
        ASSERT_TRUE(allocImage(image, 4, 3, false, ""));
        for (int i = 0; i < 12; ++i) image.pixels()[i] = i == 5 ? 0x00000100u : 0xFF000000u;
        replaceImage(*r, std::move(image), false, true);
        setDragMask(0, "box/mask");  // the current layer path is W0
    }
};

TEST_F(DragMaskTest, ALeftPressOnALitPixelDragsTheWindow)
{
    struct Case {
        int x, y, button;
        bool drags;
    };
    test::TempDir logs;
    ASSERT_TRUE(e().diagnostics.log.open(logs.str() + "/events.jsonl"));
    const Case cases[] = {{16, 27, 1, true}, {15, 27, 1, false}, {16, 27, 2, false}, {40, 27, 1, false}};
    for (const Case& c : cases) {
        button(c.button, true, c.x, c.y);
        pumpMessages();
        EXPECT_EQ(e().input.drag.pending, c.drags) << c.x << "," << c.y;
        step();  // the drag starts and the press counts
        EXPECT_FALSE(e().input.drag.pending);
        EXPECT_EQ(frames(c.button), 1);
        button(c.button, false, c.x, c.y);
        step();
    }
    ASSERT_TRUE(e().diagnostics.log.close());
    const std::vector<std::string> lines = test::readLines(logs.str() + "/events.jsonl");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), R"({"event":"drag","window":0,"x":16,"y":27})"), 1);
    // The window system asks the same test before it drags.
    EXPECT_TRUE(dragMaskHit(0, 16, 27));
    step();
    // A freed mask layer switches dragging off.
    freeNode(mask);
    EXPECT_FALSE(window(0).dragMask);
    button(1, true, 16, 27);
    pumpMessages();
    EXPECT_FALSE(e().input.drag.pending);
}

TEST_F(InputTest, DropsKeepEngineNamesAndFoldersEndInABackslash)
{
    test::TempDir dir;
    const std::string folder = dir.str() + "/セーブ", file = dir.str() + "/a.txt";
    std::filesystem::create_directory(folder);
    platform::Event drop{T::Drop};
    drop.files = {folder, file, dir.str() + "/\xF0\x9F\x98\x80.png"};  // the last has no Shift-JIS form
    user(drop);
    pumpMessages();
    std::string base = platform::utf8ToSjis(dir.str());
    std::replace(base.begin(), base.end(), '/', '\\');
    EXPECT_EQ(droppedFiles(), (std::vector<std::string>{base + "\\" + sjis("セーブ") + "\\", base + "\\a.txt"}));
    user({T::Drop});
    pumpMessages();
    EXPECT_TRUE(droppedFiles().empty());  // the list is replaced
}

TEST_F(InputTest, AGestureThePlugInTakesIsALeftPressAndABox)
{
    ASSERT_TRUE(e().plugins.decodeGesture);  // libkvtch.so beside kvengine
    auto gesture = [&](int fingers) {
        platform::Event g{T::Gesture, 0, 30, 40};
        g.fingers = fingers;
        g.durationMs = 120;
        user(g);
        step();
    };
    gesture(1);  // one finger is no click
    EXPECT_LT(frames(1), 0);
    EXPECT_TRUE(e().diagnostics.messages.empty());
    gesture(2);
    EXPECT_EQ(frames(1), 1);
    EXPECT_EQ(e().input.lastButton, 1);
    ASSERT_EQ(e().diagnostics.messages.size(), 1u);
    EXPECT_EQ(e().diagnostics.messages[0].text, "Gesture.");

    // Without the library a gesture does nothing.
    e().plugins.decodeGesture = nullptr;
    gesture(2);
    EXPECT_EQ(frames(1), -1);
    EXPECT_EQ(e().diagnostics.messages.size(), 1u);
}

}  // namespace
}  // namespace kv
