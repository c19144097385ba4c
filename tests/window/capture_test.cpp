// Input scripts, the picture hash, and captures of what a headless window
// shows.
#include "harness/harness.h"
#include "image/layerrecord.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// parseInputLine turns one line into a frame, a window and an action. Surrounding spaces and any
// key order are accepted, window is 0 when absent, and fields an event does not use must equal
// those of an Event built from its type alone.
TEST(InputScript, LinesBecomeUserActions)
{
    struct Good {
        const char* line;
        uint64_t frame;
        int window;
        platform::Event action;
    };
    using T = platform::EventType;
    // resize carries width and height into the action, and windowmove carries its x and y, even
    // when negative.
    const Good good[] = {
        {R"({"frame": 30, "event": "resize", "window": 0, "width": 1024, "height": 768})", 30, 0, {T::Resized, 0, 0, 0, 1024, 768}},
        {R"(  {"event":"windowmove","x":-5,"y":7,"frame":2,"window":3}  )", 2, 3, {T::Moved, 0, -5, 7}},
        {R"({"frame": 1, "event": "close"})", 1, 0, {T::Close}},
        {R"({"frame": 9, "event": "minimise"})", 9, 0, {T::Minimised}},
        {R"({"frame": 9, "event": "maximise"})", 9, 0, {T::Maximised}},
        {R"({"frame": 9, "event": "restore"})", 9, 0, {T::Restored}},
        {R"({"frame": 9, "event": "focus"})", 9, 0, {T::FocusGained}},
        {R"({"frame": 9, "event": "blur", "window": 1})", 9, 1, {T::FocusLost}},
        {R"({"frame": 9, "event": "expose"})", 9, 0, {T::Exposed}},
    };
    for (const Good& g : good) {
        SCOPED_TRACE(g.line);
        TimedInput in;
        std::string error;
        ASSERT_TRUE(parseInputLine(g.line, in, error)) << error;
        EXPECT_EQ(in.frame, g.frame);
        EXPECT_EQ(in.window, g.window);
        EXPECT_EQ(in.action.type, g.action.type);
        EXPECT_EQ(std::tie(in.action.x, in.action.y, in.action.width, in.action.height),
                  std::tie(g.action.x, g.action.y, g.action.width, g.action.height));
    }

    struct Bad {
        const char* line;
        const char* error;
    };
    const Bad bad[] = {
        {R"(["frame", 1])", "a line must be one JSON object {...}"},
        {R"({"frame": 1, "event": "close")", "\",\" or \"}\" must follow the value of \"event\""},
        {R"({"frame": 1, "event": "close"} x)", "nothing may follow the object's \"}\""},
        {R"({"frame": 9, "event": "expo\u0073e"})", "the text of \"event\" is not a complete JSON string"},
        {R"({"frame": 1.5, "event": "close"})", "\"frame\" must be a whole number, true, false, a \"quoted\" text or a [list]"},
        {R"({"frame": 1, "frame": 2, "event": "close"})", "\"frame\" is given twice"},
        {R"({"frame": 0, "event": "close"})", "\"frame\" must be a frame number from 1"},
        {R"({"frame": "1", "event": "close"})", "\"frame\" must be a whole number"},
        {R"({"frame": 1})", "\"event\" must name the event: close, resize, windowmove, minimise, maximise, restore, focus, blur, expose, key, move, button, wheel, pad, drop, gesture"},
        {R"({"frame": 1, "event": "explode"})", "unknown event \"explode\"; events are close, resize, windowmove, minimise, maximise, restore, focus, blur, expose, key, move, button, wheel, pad, drop, gesture"},
        {R"({"frame": 1, "event": "close", "window": 4})", "\"window\" must be a window number from 0 to 3"},
        {R"({"frame": 1, "event": "close", "width": 4})", "\"width\" does not belong to the event \"close\""},
        {R"({"frame": 1, "event": "resize", "width": 4})", "\"resize\" needs \"height\" from 1 to 16384"},
        {R"({"frame": 1, "event": "resize", "width": 0, "height": 4})", "\"resize\" needs \"width\" from 1 to 16384"},
        {R"({"frame": 1, "event": "windowmove", "x": 1, "y": 99999999999})", "\"windowmove\" needs \"y\" from -2147483648 to 2147483647"},
        {R"({"frame": 99999999999999999999, "event": "close"})", "\"frame\" must be a whole number, true, false, a \"quoted\" text or a [list]"},
    };
    for (const Bad& b : bad) {
        TimedInput in;
        std::string error;
        EXPECT_FALSE(parseInputLine(b.line, in, error)) << b.line;
        EXPECT_EQ(error, b.error) << b.line;
    }
}

TEST(InputScript, DeviceLinesBecomeInputEvents)
{
    using T = platform::EventType;
    struct Good {
        const char* line;
        T type;
        int code, x, y;
        bool tap, atLastMove;
    };
    // A key is given by vk or by name: f10 gives code 121, alt gives 18. down picks KeyDown or
    // KeyUp, and tap gives KeyDown with the tap flag set. Button right maps to code 2 and middle
    // to 4; the middle tap, given no x and y, is marked atLastMove. wheel puts its notches in the
    // code.
    const Good good[] = {
        {R"({"frame": 12, "event": "key", "vk": 13, "down": true})", T::KeyDown, 13, 0, 0, false, false},
        {R"({"frame": 12, "event": "key", "name": "f10", "down": false})", T::KeyUp, 121, 0, 0, false, false},
        {R"({"frame": 12, "event": "key", "name": "alt", "tap": true})", T::KeyDown, 18, 0, 0, true, false},
        {R"({"frame": 40, "event": "move", "window": 0, "x": 100, "y": 80})", T::MouseMove, 0, 100, 80, false, false},
        {R"({"frame": 3, "event": "button", "button": "right", "down": true, "x": 5, "y": 6})", T::ButtonDown, 2, 5, 6, false, false},
        {R"({"frame": 3, "event": "button", "button": "middle", "tap": true})", T::ButtonDown, 4, 0, 0, true, true},
        {R"({"frame": 3, "event": "wheel", "notches": -2})", T::Wheel, -2, 0, 0, false, false},
        {R"({"frame": 3, "event": "gesture", "x": 7, "y": 8, "fingers": 2})", T::Gesture, 0, 7, 8, false, false},
    };
    for (const Good& g : good) {
        SCOPED_TRACE(g.line);
        TimedInput in;
        std::string error;
        ASSERT_TRUE(parseInputLine(g.line, in, error)) << error;
        EXPECT_EQ(std::tie(in.action.type, in.action.code, in.action.x, in.action.y, in.tap, in.atLastMove),
                  std::tie(g.type, g.code, g.x, g.y, g.tap, g.atLastMove));
    }

    // One TimedInput and one error string serve every parse from here on, so each parse overwrites
    // them.
    TimedInput in;
    std::string error;
    ASSERT_TRUE(parseInputLine(R"({"frame": 1, "event": "drop", "files": ["/tmp/a", "/tmp/b c"]})", in, error)) << error;
    EXPECT_EQ(in.action.files, (std::vector<std::string>{"/tmp/a", "/tmp/b c"}));
    ASSERT_TRUE(parseInputLine(R"({"frame": 1, "event": "pad", "index": 3, "y": -1, "buttons": [1, 32]})", in, error));
    EXPECT_EQ(in.pad, 3);
    // Axis values are stored offset by 32767: an absent x gives 0x7FFF, y -1 gives 0x7FFE, and
    // below, x 32767 gives 0xFFFE. Button n sets bit n - 1 of the third value, so [1, 32] sets
    // bits 0 and 31.
    EXPECT_EQ(in.padState, (platform::PadState{0x7FFF, 0x7FFE, 1u | 1u << 31}));
    ASSERT_TRUE(parseInputLine(R"({"frame": 1, "event": "pad", "index": 3, "x": 32767, "plug": true})", in, error));
    EXPECT_EQ(in.padState, (platform::PadState{0xFFFE, 0x7FFF, 0}));
    ASSERT_TRUE(parseInputLine(R"({"frame": 1, "event": "pad", "index": 3, "unplug": true})", in, error));
    // After unplug the pad state tests false.
    EXPECT_FALSE(in.padState);

    struct Bad {
        const char* line;
        const char* error;
    };
    // key needs exactly one of down and tap, and a vk from 1 to 255 or a known name, but not both.
    // Button coordinates come in pairs, notches must be non-zero, pads run 0 to 15 with 16-bit
    // axes and buttons 1 to 32. A mixed list has its own message, and unplug takes only index.
    const Bad bad[] = {
        {R"({"frame": 1, "event": "key", "vk": 13})", "\"key\" needs \"down\" (true or false) or \"tap\": true"},
        {R"({"frame": 1, "event": "key", "vk": 13, "down": true, "tap": true})", "\"key\" needs \"down\" (true or false) or \"tap\": true"},
        {R"({"frame": 1, "event": "key", "vk": 256, "tap": true})", "\"key\" needs \"vk\" from 1 to 255"},
        {R"({"frame": 1, "event": "key", "name": "hyper", "tap": true})", "\"key\" names no key \"hyper\""},
        {R"({"frame": 1, "event": "key", "name": "a", "vk": 65, "tap": true})", "\"key\" needs a \"vk\" from 1 to 255 or a key \"name\""},
        {R"({"frame": 1, "event": "key", "vk": 13, "down": 1})", "\"down\" must be true or false"},
        {R"({"frame": 1, "event": "button", "button": "side", "tap": true})", "\"button\" needs \"button\": \"left\", \"right\" or \"middle\""},
        {R"({"frame": 1, "event": "button", "button": "left", "tap": true, "x": 1})", "\"button\" needs both \"x\" and \"y\" or neither"},
        {R"({"frame": 1, "event": "wheel", "notches": 0})", "\"wheel\" needs \"notches\" other than 0"},
        {R"({"frame": 1, "event": "pad", "index": 16})", "\"pad\" needs \"index\" from 0 to 15"},
        {R"({"frame": 1, "event": "pad", "index": 0, "y": 40000})", "\"pad\" needs \"y\" from -32768 to 32767"},
        {R"({"frame": 1, "event": "pad", "index": 0, "buttons": [33]})", "\"pad\" takes \"buttons\" from 1 to 32"},
        {R"({"frame": 1, "event": "pad", "index": 0, "buttons": ["a"]})", "\"buttons\" must be a list of whole numbers"},
        {R"({"frame": 1, "event": "pad", "index": 0, "buttons": [1, "a"]})", "the list \"buttons\" must hold only numbers or only texts"},
        {R"({"frame": 1, "event": "pad", "index": 0, "unplug": true, "x": 1})", "\"pad\" with \"unplug\" takes nothing but \"index\""},
        {R"({"frame": 1, "event": "drop"})", "\"drop\" needs \"files\": a list of texts"},
        {R"({"frame": 1, "event": "gesture", "x": 1, "y": 1})", "\"gesture\" needs \"fingers\" from 1 to 10"},
    };
    for (const Bad& b : bad) {
        EXPECT_FALSE(parseInputLine(b.line, in, error)) << b.line;
        EXPECT_EQ(error, b.error) << b.line;
    }
}

TEST(InputScript, FileIsSortedByFrameAndErrorsNameTheLine)
{
    test::TempDir dir;
    std::string path = dir.str() + "/input.jsonl";
    test::writeInputScript(path, {R"({"frame": 5, "event": "close"})", "", R"({"frame": 2, "event": "focus"})",
                                  R"({"frame": 2, "event": "blur"})"});
    std::vector<TimedInput> inputs;
    std::string error;
    // readInputScript skips blank lines and orders its entries by frame, keeping file order within
    // a frame: focus and blur at frame 2 come first, as written, and the close at 5 comes last.
    ASSERT_TRUE(readInputScript(path, inputs, error)) << error;
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs[0].action.type, platform::EventType::FocusGained);  // same frame: file order
    EXPECT_EQ(inputs[1].action.type, platform::EventType::FocusLost);
    EXPECT_EQ(inputs[2].frame, 5u);

    test::writeInputScript(path, {R"({"frame": 5, "event": "close"})", "", R"({"frame": 2, "event": "resize"})"});
    EXPECT_FALSE(readInputScript(path, inputs, error));
    // A parse error is prefixed with the path and the line number counted from 1, blank lines
    // included, so the resize on the third line reports 3.
    EXPECT_EQ(error, path + ":3: \"resize\" needs \"width\" from 1 to 16384");
    EXPECT_FALSE(readInputScript(dir.str() + "/none", inputs, error));
    EXPECT_EQ(error, "cannot read the input file " + dir.str() + "/none");
}

TEST(Capture, PictureHashIsFnv1aOverTheBytesBgra)
{
    // An empty picture hashes to the 64-bit FNV offset basis; pixels are hashed as their bytes in
    // memory order, which on a little-endian machine is B, G, R, A.
    EXPECT_EQ(pictureHash({}), 0xcbf29ce484222325ull);
    // The bytes 61 62 63 64 ("abcd") and 10 20 30 ff.
    const uint32_t pixels[] = {0x64636261u, 0xff302010u};
    EXPECT_EQ(pictureHash(std::span(pixels, 1)), 0xfc179f83ee0724ddull);
    EXPECT_EQ(pictureHash(pixels), 0x0f7e0dc729f8a380ull);
}

// The window's picture, presented, is written as a PNG of the window's
// surface and named in the event log with its size and hash.
TEST(Capture, WritesTheSurfaceOfTheNamedFrames)
{
    test::TestEngine t;
    Engine& e = t.engine;
    test::TempDir out;
    // Frame 2 is named for capture, and captureLast adds whatever the window shows when
    // captureLastFrame runs.
    e.options.capturePath = out.str() + "/frames";  // made on the first write
    e.options.captureFrames = {2};
    e.options.captureLast = true;
    ASSERT_TRUE(e.diagnostics.log.open(out.str() + "/events.jsonl"));

    // The window's game size is 5 x 3, shown from a canvas set of the same size.
    WindowRecord& w = e.windows.windows[0];
    w.width = 5, w.height = 3;
    TreeNode* set = createCanvasSet("P", 5, 3, 0);
    Image& picture = layerRecord(set)->image;
    // Pixel i gets full alpha over i * 0x0a1b2c. For the largest index, 14, that is 0x8D7C68,
    // below 2^24, so the alpha byte stays 0xFF.
    for (size_t i = 0; i < picture.pixelCount(); ++i)
        picture.pixels()[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x0a1b2c);
    w.displayTarget = set;
    // The headless platform window has a 7 x 4 client, larger than the picture.
    w.platformId = e.platform->createWindow({"t", 7, 4, true, false, true, false, {}});
    auto* surface = platform::headlessWindow(*e.platform, w.platformId);
    w.shown = true;
    // framesStepped is set before each present and capture, because the capture file name and the
    // log entry carry that frame number.
    for (uint64_t frame = 1; frame <= 3; ++frame) {
        e.core.framesStepped = frame;
        w.needsPresent = frame != 3;  // frame 3 shows nothing new
        presentWindow(0);
        captureFrame();
    }
    // Frame 3 presented nothing new, so the surface still shows frame 2's picture, and the last
    // capture, w0-3.png, matches it.
    captureLastFrame();
    ASSERT_TRUE(e.diagnostics.log.close());

    // The 5 x 3 picture at the top-left of the 7 x 4 client area, black around it.
    for (uint64_t frame : {2, 3}) {
        tools::Picture png = test::readCapture(out.str() + "/frames/w0-" + std::to_string(frame) + ".png");
        ASSERT_EQ(png.width, 7);
        ASSERT_EQ(png.height, 4);
        EXPECT_EQ(png.pixels, surface->surface);
        // Pixel 8 of the 7-wide surface and pixel 6 of the 5-wide picture are both at row 1,
        // column 1. Pixel 5, column 5 of row 0, lies to the right of the picture.
        EXPECT_EQ(png.pixels[8], picture.pixels()[6]);
        EXPECT_EQ(png.pixels[5], 0xFF000000u);
    }
    // Frame 1 was presented but not named for capture, so it has no file.
    EXPECT_FALSE(std::filesystem::exists(out.str() + "/frames/w0-1.png"));

    auto lines = test::readLines(out.str() + "/events.jsonl");
    std::vector<std::string> frames;
    char hash[17];
    // The hash is written as 16 lower-case hex digits, the form the log is compared against.
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(pictureHash(surface->surface)));
    for (const auto& line : lines) {
        // Only frame entries count; each carries the surface hash, since all three frames showed
        // one picture.
        if (test::jsonField(line, "event") != "frame") continue;
        EXPECT_EQ(test::jsonField(line, "hash"), hash) << line;
        EXPECT_EQ(test::jsonField(line, "width") + "x" + test::jsonField(line, "height"), "7x4") << line;
        frames.push_back(test::jsonField(line, "frame") + ":" + test::jsonField(line, "captured"));
    }
    // Presented at 1 and 2, captured at 2, and the last frame captured at the end.
    EXPECT_EQ(frames, (std::vector<std::string>{"1:false", "2:true", "3:true"}));
}

TEST(Capture, AnUnwritableFolderEndsTheRunWithAnError)
{
    test::TestEngine t;
    Engine& e = t.engine;
    // A folder under /proc/none cannot be created, so the first write fails.
    e.options.capturePath = "/proc/none/frames";
    e.options.captureFrames = {1};
    WindowRecord& w = e.windows.windows[0];
    w.platformId = e.platform->createWindow({"t", 2, 2, true, false, true, false, {}});
    e.core.framesStepped = 1;
    testing::internal::CaptureStderr();
    captureFrame();
    captureFrame();  // said once
    std::string said = testing::internal::GetCapturedStderr();
    // rfind from position 0 is a starts-with test; the reason that follows the colon is not
    // compared.
    EXPECT_EQ(said.rfind("kvengine: cannot write /proc/none/frames/w0-1.png: ", 0), 0u) << said;
    // The only newline ends the text: one line, though captureFrame ran twice.
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    // The failure marks the core as failed.
    EXPECT_TRUE(e.core.failed);
}

}  // namespace
}  // namespace kv
