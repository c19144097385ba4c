// The headless window system: geometry, show states, full screen, presents
// into the client-size surface, and the events that user actions queue.
#include "platform/platform.h"

#include <atomic>
#include <thread>
#include <algorithm>
#include <gtest/gtest.h>

namespace kv::platform {
namespace {

constexpr uint32_t black = 0xFF000000u;

struct Headless : ::testing::Test {
    std::unique_ptr<Platform> p;
    WindowId id = 0;

    void open(HeadlessOptions options, WindowDesc desc)
    {
        p = createHeadlessPlatform(std::move(options));
        id = p->createWindow(desc);
        ASSERT_NE(id, 0);
    }
    HeadlessWindow& w() { return *headlessWindow(*p, id); }
    WindowInfo info()
    {
        WindowInfo i;
        EXPECT_TRUE(p->windowInfo(id, i));
        return i;
    }
    std::vector<Event> events()
    {
        std::vector<Event> list;
        for (Event e; p->pollEvent(e);) list.push_back(e);
        return list;
    }
    uint32_t at(int x, int y) { return w().surface[static_cast<size_t>(y) * w().info.clientWidth + x]; }
};

WindowDesc window(int width, int height, bool framed = true)
{
    WindowDesc d;
    d.title = "t";
    d.width = width;
    d.height = height;
    d.framed = framed;
    return d;
}

TEST_F(Headless, MonitorModesAndPlacement)
{
    HeadlessOptions o;
    o.displayWidth = 1280, o.displayHeight = 720;
    open(o, window(640, 480));
    auto monitors = p->monitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].bounds, (ScreenRect{0, 0, 1280, 720}));
    EXPECT_EQ(monitors[0].workArea, monitors[0].bounds);
    EXPECT_EQ(p->displayModes(0), (std::vector<DisplayMode>{{1280, 720, 32, 60}}));
    EXPECT_TRUE(p->displayModes(1).empty());
    EXPECT_EQ(p->desktop().width, 1280);
    // Centred on the work area with its frame.
    EXPECT_EQ(info().outer, (ScreenRect{(1280 - 648) / 2, (720 - 512) / 2, 648, 512}));
    EXPECT_EQ(info().frame, (FrameExtents{4, 28, 4, 4}));

    WindowDesc placed = window(100, 50, false);
    placed.position = std::pair{-10, 20};
    WindowId second = p->createWindow(placed);
    WindowInfo i;
    ASSERT_TRUE(p->windowInfo(second, i));
    EXPECT_EQ(i.outer, (ScreenRect{-10, 20, 100, 50}));
    EXPECT_EQ(i.frame, FrameExtents{});
    EXPECT_FALSE(p->windowInfo(second + 1, i));
}

TEST_F(Headless, PresentCopiesTheClippedRectangleAndBlacksTheRest)
{
    open({}, window(8, 6));
    // A 10 x 10 picture, each pixel its own value, with a pitch of 12. The
    // screen shows it opaque.
    std::vector<uint32_t> picture(12 * 10);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = 0x10000000u + static_cast<uint32_t>(i);
    auto pixel = [&](int x, int y) { return picture[static_cast<size_t>(y) * 12 + x] | 0xFF000000u; };
    struct Case {
        const char* name;
        ScreenRect source;
        int destX, destY;
        ScreenRect shown;  // where the copy lands in the 8 x 6 client area
        int sourceX, sourceY;  // the picture pixel at shown's top-left
    };
    const Case cases[] = {
        {"inside", {2, 3, 4, 2}, 1, 1, {1, 1, 4, 2}, 2, 3},
        {"past right and bottom", {0, 0, 10, 10}, 5, 4, {5, 4, 3, 2}, 0, 0},
        {"negative destination", {1, 1, 6, 6}, -2, -3, {0, 0, 4, 3}, 3, 4},
        {"source past the pitch", {9, 0, 6, 2}, 0, 0, {0, 0, 3, 2}, 9, 0},
        {"negative source", {-3, -1, 5, 4}, 0, 0, {3, 1, 2, 3}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p->blank(id);
        // A stale mark outside the copy shows what blackOutside clears.
        w().surface.assign(w().surface.size(), 0x12345678u);
        for (bool blackOutside : {false, true}) {
            p->present(id, {picture.data(), 12, c.source, c.destX, c.destY, blackOutside});
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 8; ++x) {
                    bool inside = x >= c.shown.x && x < c.shown.x + c.shown.width && y >= c.shown.y &&
                                  y < c.shown.y + c.shown.height;
                    uint32_t want = inside ? pixel(c.sourceX + x - c.shown.x, c.sourceY + y - c.shown.y)
                                           : (blackOutside ? black : 0x12345678u);
                    ASSERT_EQ(at(x, y), want) << x << "," << y << " blackOutside " << blackOutside;
                }
        }
    }
    // Nothing to copy: with blackOutside all of it turns black.
    w().surface.assign(w().surface.size(), 1u);
    p->present(id, {picture.data(), 12, {0, 0, 4, 4}, 8, 0, true});
    EXPECT_EQ(w().surface, std::vector<uint32_t>(48, black));
    EXPECT_EQ(w().presented, 16);  // blanks count too
}

TEST_F(Headless, SurfaceFollowsTheClientSize)
{
    open({}, window(4, 3));
    EXPECT_EQ(w().surface, std::vector<uint32_t>(12, black));  // black before any present
    std::vector<uint32_t> white(12, 0xFFFFFFFFu);
    p->present(id, {white.data(), 4, {0, 0, 4, 3}, 0, 0, false});
    p->setSize(id, 6, 2);
    ASSERT_EQ(w().surface.size(), 12u);
    EXPECT_EQ(info().clientWidth, 6);
    EXPECT_EQ(info().outer.width, 6 + 8);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(at(x, y), x < 4 ? 0xFFFFFFFFu : black) << x << "," << y;
    // A wild size is held within the window system's bounds.
    p->setSize(id, 100000, -5);
    EXPECT_EQ(info().clientWidth, 16384);
    EXPECT_EQ(info().clientHeight, 1);
    EXPECT_EQ(w().surface.size(), 16384u);
    p->setSize(id, 6, 2);
    // Dropping the frame keeps the client size and the outer top-left.
    ScreenRect before = info().outer;
    p->setFramed(id, false);
    EXPECT_EQ(info().outer, (ScreenRect{before.x, before.y, 6, 2}));
}

TEST_F(Headless, FullScreenAndMaximise)
{
    HeadlessOptions o;
    o.modes = {{1920, 1080, 32, 60}, {1280, 720, 32, 60}};
    open(o, window(800, 600));
    const WindowInfo windowed = info();
    auto isWindowed = [&] {
        WindowInfo now = info();
        EXPECT_EQ(now.outer, windowed.outer);
        EXPECT_EQ(now.frame, windowed.frame);
        EXPECT_EQ(now.state, ShowState::Normal);
        EXPECT_FALSE(now.fullScreen);
    };

    DisplayMode unlisted{1024, 768, 32, 60};
    EXPECT_FALSE(p->setFullScreen(id, true, &unlisted));
    isWindowed();

    DisplayMode small{1280, 720, 32, 60};
    ASSERT_TRUE(p->setFullScreen(id, true, &small));
    EXPECT_TRUE(info().fullScreen);
    EXPECT_EQ(info().outer, (ScreenRect{0, 0, 1280, 720}));
    EXPECT_EQ(info().frame, FrameExtents{});
    EXPECT_EQ(w().surface.size(), 1280u * 720);
    // Without a mode: the whole monitor; off gives the window back as it was.
    ASSERT_TRUE(p->setFullScreen(id, true, nullptr));
    EXPECT_EQ(info().outer, (ScreenRect{0, 0, 1920, 1080}));
    ASSERT_TRUE(p->setFullScreen(id, false, nullptr));
    isWindowed();
    EXPECT_EQ(w().surface.size(), 800u * 600);

    p->setShowState(id, ShowState::Maximised);
    EXPECT_EQ(info().outer, (ScreenRect{0, 0, 1920, 1080}));
    EXPECT_EQ(info().clientWidth, 1920 - 8);
    EXPECT_EQ(info().clientHeight, 1080 - 32);
    // Minimised keeps the geometry; the icon restores to maximised.
    p->setShowState(id, ShowState::Minimised);
    EXPECT_EQ(info().outer.width, 1920);
    p->raiseWindow(id);
    EXPECT_EQ(info().state, ShowState::Maximised);
    // Full screen from maximised returns to maximised.
    ASSERT_TRUE(p->setFullScreen(id, true, nullptr));
    ASSERT_TRUE(p->setFullScreen(id, false, nullptr));
    EXPECT_EQ(info().clientWidth, 1920 - 8);
    p->setShowState(id, ShowState::Normal);
    isWindowed();
}

TEST_F(Headless, UserActionsChangeTheWindowAndQueueItsEvents)
{
    open({}, window(640, 480));
    p->setSizeLimits(id, 320, 240, 1000, 0);
    auto ev = [&](EventType type, int a = 0, int b = 0) {
        Event e{type, id};
        if (type == EventType::Moved) e.x = a, e.y = b;
        if (type == EventType::Resized) e.width = a, e.height = b;
        return e;
    };
    auto same = [](const std::vector<Event>& got, const std::vector<Event>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].type, want[i].type) << i;
            EXPECT_EQ(got[i].window, want[i].window) << i;
            EXPECT_EQ(std::tie(got[i].x, got[i].y, got[i].width, got[i].height),
                      std::tie(want[i].x, want[i].y, want[i].width, want[i].height))
                << i;
        }
    };
    struct Step {
        const char* name;
        Event action;
        std::vector<Event> queued;
    };
    const WindowInfo start = info();
    const Step steps[] = {
        // The limits hold the drag: the width stops at 1000, the height at 240.
        {"resize", ev(EventType::Resized, 1200, 100),
         {ev(EventType::Resized, 1000, 240), ev(EventType::Exposed)}},
        {"resize to the same size", ev(EventType::Resized, 1000, 240), {ev(EventType::Exposed)}},
        {"move", ev(EventType::Moved, 30, 40), {ev(EventType::Moved, 30, 40)}},
        {"maximise", ev(EventType::Maximised),
         {ev(EventType::Moved, 0, 0), ev(EventType::Resized, 1920 - 8, 1080 - 32), ev(EventType::Maximised),
          ev(EventType::Exposed)}},
        {"minimise", ev(EventType::Minimised), {ev(EventType::Minimised)}},
        {"restore the icon", ev(EventType::Restored), {ev(EventType::Restored), ev(EventType::Exposed)}},
        {"restore", ev(EventType::Restored),
         {ev(EventType::Moved, 30, 40), ev(EventType::Resized, 1000, 240), ev(EventType::Restored),
          ev(EventType::Exposed)}},
        {"focus", ev(EventType::FocusGained), {ev(EventType::FocusGained)}},
        {"show", ev(EventType::Shown), {ev(EventType::Shown), ev(EventType::Exposed)}},
        {"close", ev(EventType::Close), {ev(EventType::Close)}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        headlessUserAction(*p, id, s.action);
        same(events(), s.queued);
    }
    EXPECT_EQ(info().outer, (ScreenRect{30, 40, 1008, 272}));
    EXPECT_EQ(w().surface.size(), 1000u * 240);
    EXPECT_TRUE(info().focused && info().visible);
    EXPECT_NE(info().outer, start.outer);
    // A close box only asks: the window stays until the program closes it.
    WindowInfo stays;
    EXPECT_TRUE(p->windowInfo(id, stays));
}

// The headless sound device plays, as the virtual clock moves, exactly the
// frames of 44.1 kHz each stretch holds, in pulls of at most 1024.
TEST(HeadlessAudio, PlaysTheFramesOfVirtualTime)
{
    HeadlessOptions o;
    o.keepAudio = true;
    auto p = createHeadlessPlatform(o);
    size_t largest = 0, calls = 0;
    AudioDevice device;
    ASSERT_EQ(p->openAudio(
                  [&](std::span<int16_t> frames) {
                      largest = std::max(largest, frames.size() / 2);
                      std::fill(frames.begin(), frames.end(), static_cast<int16_t>(++calls));
                  },
                  device),
              AudioOpen::Ok);
    EXPECT_EQ(device.rate, 44100u);
    for (int i = 0; i < 10; ++i) p->sleepMs(1);  // 441 frames, never rounded away
    EXPECT_EQ(headlessAudio(*p).size(), 441u * 2);
    p->sleepMs(990);
    EXPECT_EQ(headlessAudio(*p).size(), 44100u * 2);
    EXPECT_EQ(largest, 1024u);
    p->closeAudio();
    p->sleepMs(100);
    EXPECT_EQ(headlessAudio(*p).size(), 44100u * 2);

    HeadlessOptions failing;
    failing.audioOpen = AudioOpen::Busy;
    EXPECT_EQ(createHeadlessPlatform(failing)->openAudio([](std::span<int16_t>) {}, device), AudioOpen::Busy);
}

// A thread waiting for a deadline runs when a sleep passes it, at that very
// time, and the sleep goes on only once the thread waits again.
TEST(HeadlessAudio, WaitersRunAtTheirDeadlinesWithinASleep)
{
    auto p = createHeadlessPlatform();
    std::vector<uint32_t> seen;
    std::atomic<bool> stop{false};
    auto waiter = p->createWaiter();
    std::thread worker([&] {
        uint32_t deadline = 0;
        while (!stop) {
            seen.push_back(p->timeMs());
            deadline = p->timeMs() + 20;
            waiter->waitUntil(deadline);
        }
    });
    p->sleepMs(50);
    EXPECT_EQ(p->timeMs(), 50u);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 20, 40}));
    waiter->wake();  // runs at once, at the same time
    p->sleepMs(0);
    EXPECT_EQ(seen.back(), 50u);
    stop = true;
    waiter->wake();
    worker.join();
}

}  // namespace
}  // namespace kv::platform
