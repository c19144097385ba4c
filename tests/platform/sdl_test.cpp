// The SDL backend on SDL's dummy video driver: a window is created, shows
// what is presented, and goes to full screen and back.
#include "platform/platform.h"

#include <atomic>
#include <cstdlib>
#include <tuple>
#include <gtest/gtest.h>

namespace kv::platform {
namespace {

TEST(Sdl, PresentsAndSwitchesFullScreenOnTheDummyDriver)
{
    // Chosen before the platform starts so SDL uses its dummy video driver, which needs no
    // display.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::string why;
    auto p = createSdlPlatform(&why);
    // Without that driver the test is skipped with the platform's reason, not failed.
    if (!p) GTEST_SKIP() << "the dummy video driver did not start: " << why;
    ASSERT_FALSE(p->monitors().empty());

    WindowDesc desc;
    desc.title = "smoke";
    desc.width = 64, desc.height = 48;
    desc.visible = true;
    WindowId id = p->createWindow(desc);
    ASSERT_NE(id, 0);

    // A 40 x 30 picture at (10, 5), the rest black.
    std::vector<uint32_t> picture(40 * 30);
    // Pixel values are scrambled from the index so a shifted row or column shows as a mismatch;
    // alpha is forced opaque.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    // The 40 x 30 source lands at (10, 5) in the 64 x 48 client area, covering x 10 to 49 and y 5
    // to 34; blackOutside paints the rest black.
    p->present(id, {picture.data(), 40, {0, 0, 40, 30}, 10, 5, true});
    std::vector<uint32_t> shown;
    int width = 0, height = 0;
    ASSERT_TRUE(sdlWindowPixels(*p, id, shown, width, height));
    ASSERT_EQ(width, 64);
    ASSERT_EQ(height, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            bool inside = x >= 10 && x < 50 && y >= 5 && y < 35;
            uint32_t want = inside ? picture[static_cast<size_t>(y - 5) * 40 + (x - 10)] : 0xFF000000u;
            // Alpha is forced opaque on the read-back value too, so only the colour bits are
            // compared.
            ASSERT_EQ(shown[static_cast<size_t>(y) * 64 + x] | 0xFF000000u, want) << x << "," << y;
        }

    ASSERT_TRUE(p->setFullScreen(id, true, nullptr));
    WindowInfo info;
    ASSERT_TRUE(p->windowInfo(id, info));
    EXPECT_TRUE(info.fullScreen);
    EXPECT_EQ(info.frame, FrameExtents{});
    // After blank, the whole full-screen surface must read back opaque black, at whatever size it
    // now has.
    p->blank(id);
    ASSERT_TRUE(sdlWindowPixels(*p, id, shown, width, height));
    EXPECT_EQ(std::vector<uint32_t>(shown.size(), 0xFF000000u), shown);

    ASSERT_TRUE(p->setFullScreen(id, false, nullptr));
    ASSERT_TRUE(p->windowInfo(id, info));
    EXPECT_FALSE(info.fullScreen);
    EXPECT_EQ(info.clientWidth, 64);
    EXPECT_EQ(info.clientHeight, 48);
    // The dummy driver has no window shapes, and says so.
    EXPECT_FALSE(p->setShape(id, {{0, 0, 10, 10}}));
    DisplayMode unlisted{12345, 17, 32, 60};
    EXPECT_FALSE(p->setFullScreen(id, true, &unlisted));
    p->destroyWindow(id);
}

// SDL's disk audio driver writes what the device pulls into a file: the
// callback is called with 16-bit stereo frames at the rate reported.
TEST(Sdl, AudioDevicePullsFromTheCallbackOnTheDiskDriver)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    // The raw output file goes under gtest's temporary folder.
    const std::string out = ::testing::TempDir() + "kv-sdl-audio.raw";
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    std::string why;
    auto p = createSdlPlatform(&why);
    if (!p) GTEST_SKIP() << "the dummy video driver did not start: " << why;
    std::atomic<size_t> pulled{0};
    AudioDevice device;
    ASSERT_EQ(p->openAudio(
                  [&](std::span<int16_t> frames) {
                      // Frames are stereo, so the left and right samples alternate +1000 and
                      // -1000, and the frame count is the span length halved.
                      for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<int16_t>(i % 2 ? -1000 : 1000);
                      // Atomic because the callback may run on another thread while the loop below
                      // reads the count.
                      pulled += frames.size() / 2;
                  },
                  device),
              AudioOpen::Ok);
    EXPECT_GT(device.rate, 0u);
    EXPECT_LE(device.periodFrames, 1024u);
    // Waits in 10 ms steps until 4096 frames are pulled, giving up after 200 steps so that a
    // stalled driver fails the check below instead of hanging.
    for (int i = 0; i < 200 && pulled < 4096; ++i) p->sleepMs(10);
    p->closeAudio();
    EXPECT_GE(pulled.load(), 4096u);
    // Later tests in this process must not inherit the disk driver; the dummy video setting stays.
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
}

// The events the engine sees for input SDL queued, ignoring the rest.
std::vector<Event> inputEvents(Platform& p)
{
    std::vector<Event> seen;
    Event ev;
    // Drains the whole queue but keeps only types at or after MouseMove in EventType, so window
    // events such as shown or exposed are dropped.
    while (p.pollEvent(ev))
        if (ev.type >= EventType::MouseMove) seen.push_back(ev);
    return seen;
}

TEST(Sdl, KeysButtonsWheelAndPadsReachTheEngine)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::string why;
    auto p = createSdlPlatform(&why);
    if (!p) GTEST_SKIP() << "the dummy video driver did not start: " << why;
    WindowDesc desc;
    desc.width = 64, desc.height = 48;
    desc.visible = true;
    const WindowId id = p->createWindow(desc);
    ASSERT_NE(id, 0);
    // Discards the events from window creation so each check below sees only what it pushed.
    inputEvents(*p);

    // Keys by position (USB usages): A, Return, Left, left Shift, the
    // Japanese keyboard's yen and ro keys.
    const std::pair<int, int> keys[] = {{4, 65}, {40, 13}, {80, 37}, {225, 160}, {137, 220}, {135, 226}};
    for (auto [scancode, vk] : keys) {
        ASSERT_TRUE(sdlPushKey(*p, id, scancode, true));
        ASSERT_TRUE(sdlPushKey(*p, id, scancode, false));
        const std::vector<Event> seen = inputEvents(*p);
        ASSERT_EQ(seen.size(), 2u) << scancode;
        EXPECT_EQ(std::tie(seen[0].type, seen[0].code, seen[0].window), std::make_tuple(EventType::KeyDown, vk, id));
        EXPECT_EQ(std::tie(seen[1].type, seen[1].code), std::make_tuple(EventType::KeyUp, vk));
    }

    // SDL's right button 3 reaches the engine as 2, as the expectations below show, while the left
    // button stays 1 and keeps its position.
    ASSERT_TRUE(sdlPushButton(*p, id, 1, true, 10, 20));  // left
    ASSERT_TRUE(sdlPushButton(*p, id, 3, false, 11, 21));  // right
    ASSERT_TRUE(sdlPushWheel(*p, id, -1));
    std::vector<Event> seen = inputEvents(*p);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(std::tie(seen[0].type, seen[0].code, seen[0].x, seen[0].y), std::make_tuple(EventType::ButtonDown, 1, 10, 20));
    EXPECT_EQ(std::tie(seen[1].type, seen[1].code), std::make_tuple(EventType::ButtonUp, 2));
    EXPECT_EQ(std::tie(seen[2].type, seen[2].code), std::make_tuple(EventType::Wheel, -1));

    // A virtual joystick takes slot 0; its axes read around 0x7FFF.
    ASSERT_TRUE(p->openPads());
    const int device = sdlAttachVirtualPad(*p);
    if (device < 0) GTEST_SKIP() << "SDL made no virtual joystick";
    inputEvents(*p);
    PadState pad;
    ASSERT_TRUE(p->readPad(0, pad));
    EXPECT_FALSE(p->readPad(1, pad));
    ASSERT_TRUE(sdlMoveVirtualPad(*p, 0, 0, -1, 1u << 31 | 1u));
    inputEvents(*p);
    ASSERT_TRUE(p->readPad(0, pad));
    // Axes read shifted up by 0x7FFF, so 0 gives 0x7FFF and -1 gives 0x7FFE; the button mask, with
    // its top and bottom bits set, passes through unchanged.
    EXPECT_EQ(pad, (PadState{0x7FFF, 0x7FFE, 1u << 31 | 1u}));
    ASSERT_TRUE(sdlMoveVirtualPad(*p, 0, 32767, -32768, 0));
    inputEvents(*p);
    ASSERT_TRUE(p->readPad(0, pad));
    // The same shift holds at the extremes: 32767 reads 65534, and -32768, which would give -1,
    // reads 0.
    EXPECT_EQ(pad, (PadState{65534, 0, 0}));
    ASSERT_TRUE(sdlDetachVirtualPad(*p, device));
    inputEvents(*p);
    EXPECT_FALSE(p->readPad(0, pad));
    p->destroyWindow(id);
}

}  // namespace
}  // namespace kv::platform
