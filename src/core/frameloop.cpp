// The main loop, the frame step, frame pacing, the frame thread and the
// script timers.
#include "core/engine.h"

#include <algorithm>

namespace kv {

namespace {

bool frameLimitReached()
{
    Engine& e = engine();
    return e.options.frameLimit >= 0 && e.core.framesStepped >= static_cast<uint64_t>(e.options.frameLimit);
}

// Window messages are taken on the window thread; with a frame thread only
// while that thread sleeps in its pacing and the pixel workers are idle, or
// once it has ended.
bool pumpOnWindowThread()
{
    Engine& e = engine();
    auto& c = e.core;
    if (c.presentPending) {
        // The frame thread waits for this: the pictures are finished.
        std::lock_guard lock(e.lock);
        for (int w = 0; w < windowCount; ++w) presentWindow(w);
        c.presentPending = false;
    }
    if (!c.frameThreadStarted) {
        c.inProcedure = true;
        bool alive = pumpMessages();
        c.inProcedure = false;
        return alive;
    }
    {
        std::lock_guard lock(e.lock);
        bool frameThreadParked = (c.inPacing && c.workerIdle) || c.frameThreadState == 9;
        if (!frameThreadParked) return true;
        c.inProcedure = true;
    }
    bool alive = pumpMessages();
    c.inProcedure = false;
    return alive;
}

// Shows the windows' new pictures: here, or with a frame thread on the
// window thread, which this thread waits for.
void presentFrame()
{
    Engine& e = engine();
    auto& c = e.core;
    // With a frame thread started, frame steps run on it alone.
    if (!c.frameThreadStarted) {
        for (int w = 0; w < windowCount; ++w) presentWindow(w);
        return;
    }
    c.presentPending = true;
    while (c.presentPending && c.running && !c.quitRequested) e.platform->sleepMs(0);
    c.presentPending = false;
}

void updateFpsCounter()
{
    auto& c = engine().core;
    if (c.clock.frameTime / 1000 != c.fps.startTime / 1000) {
        c.fps.previous = c.fps.count;
        c.fps.count = 0;
        c.fps.startTime = c.clock.frameTime;
    }
    ++c.fps.count;
}

}  // namespace

void mainLoop()
{
    Engine& e = engine();
    auto& c = e.core;
    // The pump runs once before the loop; a quit message there ends the run.
    if (!pumpOnWindowThread()) c.running = false;
    while (c.running) {
        if (c.quitRequested) {
            // Whatever set the flag (a severity-1 error outside a frame, a
            // signal), the main window still has to close for the run to end.
            if (!c.closeRequested) requestClose();
            e.platform->sleepMs(1);
        } else {
            pollInput();
            if (c.frameThreadMode) e.platform->sleepMs(1);
            else if (frameStep() != 0) requestClose();
        }
        if (!pumpOnWindowThread()) c.running = false;
    }
}

int frameStep()
{
    Engine& e = engine();
    auto& c = e.core;
    // A run limited to N frames ends as if the game had asked to close.
    if (frameLimitReached()) return 1;
    ++c.framesStepped;
    applyTimedInput();
    ++e.compose.frameStamp;
    if (c.confirmOpen) return 0;
    if (c.quitRequested) return 1;

    updateKeys();
    if (runVirtualMachine() != 0) return 1;

    const bool drawThisFrame = !c.clock.skipDrawing && displayDrawable();
    if (drawThisFrame) {
        for (int w = 0; w < windowCount; ++w)
            if (updateWindow(w) != 0) return 1;
    }
    if (!e.windows.firstFrameDone) {
        e.windows.firstFrameDone = true;
        showOnFirstFrame();
    }
    c.clock.skipDrawing = framePacing();

    if (drawThisFrame) {
        presentFrame();
        ++c.framesPresented;
        resetFrameState(e.trees.layers.root->firstChild);
    }
    captureFrame();
    return c.quitRequested ? 1 : 0;
}

bool framePacing()
{
    Engine& e = engine();
    auto& c = e.core;
    auto& clk = c.clock;
    c.inPacing = true;

    uint32_t interval = (1000u * 65536u) / clk.fps;
    uint32_t now = e.platform->timeMs();
    clk.accumulator = (clk.accumulator & 0xFFFF) + interval;
    uint32_t ms = clk.accumulator >> 16;
    // The reference is the due time of the frame before, so a clock that
    // rounds its milliseconds may read just before it: that frame is early,
    // not four billion milliseconds late. (The signed difference also holds
    // across the wrap of the 32-bit clock.)
    const int32_t elapsed = static_cast<int32_t>(now - clk.referenceTime);
    bool skip = false;
    if (elapsed < static_cast<int32_t>(ms)) {
        e.platform->sleepMs(static_cast<uint32_t>(static_cast<int32_t>(ms) - elapsed));
        clk.referenceTime += ms;
        clk.frameTime = e.platform->timeMs();
    } else {
        uint32_t late = static_cast<uint32_t>(elapsed) - ms;
        if (late >= 250) late = 0;
        skip = late >= 3 * ms && clk.skipAllowed;
        // The frame counts from when it was due, so the next one waits only
        // for what is left of its own interval.
        clk.frameTime = clk.referenceTime = now - late;
    }

    if (c.frameThreadStarted) {
        while (c.inProcedure && !c.quitRequested) e.platform->sleepMs(0);
    }
    {
        std::lock_guard lock(e.lock);
        c.inPacing = false;
    }
    updateFpsCounter();
    return skip;
}

void setFrameRate(int64_t fps, bool skipAllowed)
{
    auto& clk = engine().core.clock;
    // A rate of 0 or below would divide by zero; the previous rate stays.
    if (fps > 0) clk.fps = static_cast<uint32_t>(std::min<int64_t>(fps, 65536000));
    clk.skipAllowed = skipAllowed;
}

void requestClose()
{
    Engine& e = engine();
    e.core.quitRequested = true;
    e.core.closeRequested = true;
    postMessage({WindowMessage::Kind::Close, 0, 1});
}

void startFrameThread()
{
    Engine& e = engine();
    auto& c = e.core;
    c.frameThreadState = 0;
    c.frameThreadStarted = true;
    Engine* owner = &e;
    c.frameThread = std::thread([owner] {
        threadEngine = owner;
        while (frameStep() == 0) {
        }
        requestClose();
        std::lock_guard lock(owner->lock);
        owner->core.frameThreadState = 9;
    });
}

uint32_t scriptTimerValue(int timer)
{
    Engine& e = engine();
    std::lock_guard lock(e.lock);
    const ScriptTimer& t = e.core.timers.at(static_cast<size_t>(timer - 1));
    return (t.running ? e.platform->timeMs() : t.stopTime) - t.base;
}

void switchScriptTimer(int timer, bool on)
{
    Engine& e = engine();
    std::lock_guard lock(e.lock);
    ScriptTimer& t = e.core.timers.at(static_cast<size_t>(timer - 1));
    uint32_t now = e.platform->timeMs();
    if (t.running && !on) {
        t.running = false;
        t.stopTime = now;
    } else if (!t.running && on) {
        t.base += now - t.stopTime;
        t.stopTime = 0;
        t.running = true;
    }
}

void shiftScriptTimers(uint32_t pausedMs)
{
    Engine& e = engine();
    std::lock_guard lock(e.lock);
    for (auto& t : e.core.timers)
        if (t.running) t.base += pausedMs;
}

}  // namespace kv
