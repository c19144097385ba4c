// The headless backend: no display and no sound card. Time is virtual and
// moves only when the engine sleeps, so runs are fast and repeatable.
#include "platform/platform.h"
#include "platform/presentcopy.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace kv::platform {

namespace {

// Declared ahead so that HeadlessWaiter can hold a reference to it; the waiter's methods are
// defined after the class, once the platform's members are known.
class HeadlessPlatform;

// A thread's wait on the virtual clock. Its state lives under the
// platform's time mutex.
class HeadlessWaiter final : public ClockWaiter {
public:
    explicit HeadlessWaiter(HeadlessPlatform& platform);
    ~HeadlessWaiter() override;
    void waitUntil(uint32_t deadline) override;
    void wake() override;

    // Absolute virtual time in ms; it is only compared by signed difference from the clock, so it
    // stays correct when the 32-bit clock wraps.
    uint32_t deadline = 0;
    bool waiting = false;  // false while the thread runs
    bool woken = false;    // a wake() came while the thread ran

private:
    HeadlessPlatform& platform_;
};

// Windows here are in-memory records with a pixel surface, events come from a queue filled by post
// and userAction, and dialog answers come from a scripted queue. mutex_ guards windows, events,
// pads, the cursor script and the answers; timeMutex_ guards the waiters; audioMutex_ guards the
// device.
class HeadlessPlatform final : public Platform {
public:
    friend class HeadlessWaiter;

    explicit HeadlessPlatform(HeadlessOptions options)
        : clock_(options.startTime),
          answers_(std::move(options.answers)),
          cursor_(std::move(options.cursor)),
          afterSleep_(std::move(options.afterSleep)),
          audioOpen_(options.audioOpen),
          keepAudio_(options.keepAudio)
    {
        // A zero or negative display size becomes 1 so that the monitor always has an area.
        int width = std::max(options.displayWidth, 1), height = std::max(options.displayHeight, 1);
        monitor_ = {{0, 0, width, height}, {0, 0, width, height}, "headless"};
        // With no modes given, the only mode offered is the display's own size.
        modes_ = options.modes.empty() ? std::vector<DisplayMode>{{width, height, 32, 60}} : std::move(options.modes);
    }

    const char* name() const override { return "headless"; }

    // An atomic load with no lock, so any thread may read the time while a sleep is advancing it.
    uint32_t timeMs() override { return clock_.load(); }

    // The clock moves by `ms`, stopping at every waiter's deadline on the
    // way to let that thread run first; the sound device plays the frames of
    // each stretch.
    void sleepMs(uint32_t ms) override
    {
        // Held for the whole sleep so that two sleeping threads never advance the clock in
        // interleaved steps.
        std::lock_guard advancing(advanceMutex_);
        uint32_t left = ms;
        for (;;) {
            HeadlessWaiter* due = nullptr;
            uint32_t step = left;
            {
                std::unique_lock lock(timeMutex_);
                // Time moves only once every waiter is parked in waitUntil (or the grace period
                // ends), so no waiting thread is mid-work when the clock jumps.
                waitForIdleWaiters(lock);
                const uint32_t now = clock_.load();
                for (HeadlessWaiter* w : waiters_) {
                    // Deadlines already passed are due now.
                    const auto ahead = static_cast<int32_t>(w->deadline - now);
                    const uint32_t wait = ahead < 0 ? 0 : static_cast<uint32_t>(ahead);
                    // Picks the earliest deadline within the remaining time; among equal deadlines
                    // the first in waiters_ wins and the others follow on later passes with a step
                    // of 0. For example, a 100 ms sleep with waiters due at +30 and +70 advances
                    // 30, then 40, then the last 30.
                    if (wait <= step && (!due || wait < step)) due = w, step = wait;
                }
            }
            // Runs outside timeMutex_; the clock and the audio frames move together.
            advanceClock(step);
            left -= step;
            // With no waiter due inside the remaining time, the whole remainder has just been
            // advanced.
            if (!due) break;
            std::lock_guard lock(timeMutex_);
            // Releases the due thread at exactly its deadline; the next pass's idle wait holds the
            // clock until that thread parks again or is destroyed.
            due->waiting = false;
            timeCv_.notify_all();
        }
        // Other threads (a frame thread) get their turn as they would while
        // this one slept.
        std::this_thread::yield();
        // The hook receives the virtual time after the whole sleep.
        if (afterSleep_) afterSleep_(clock_.load());
    }

    AudioOpen openAudio(AudioCallback callback, AudioDevice& device) override
    {
        // A failure set in the options is returned without touching the device.
        if (audioOpen_ != AudioOpen::Ok) return audioOpen_;
        std::lock_guard lock(audioMutex_);
        audio_ = std::move(callback);
        // The counters restart so that the device's time runs from this open.
        audioMs_ = 0;
        audioFrames_ = 0;
        device = AudioDevice{audioRate, audioPeriod};
        return AudioOpen::Ok;
    }

    void closeAudio() override
    {
        std::lock_guard lock(audioMutex_);
        // Pulls stop at once; the counters stay until the next open resets them.
        audio_ = nullptr;
    }

    std::unique_ptr<ClockWaiter> createWaiter() override { return std::make_unique<HeadlessWaiter>(*this); }

    std::vector<int16_t> playedAudio()
    {
        std::lock_guard lock(audioMutex_);
        // A copy taken under the lock; it holds frames only when keepAudio_ is set.
        return played_;
    }

    DesktopInfo desktop() override { return DesktopInfo{monitor_.bounds.width, monitor_.bounds.height, 32, 60}; }

    std::vector<Monitor> monitors() override { return {monitor_}; }

    std::vector<DisplayMode> displayModes(int monitor) override
    {
        return monitor == 0 ? modes_ : std::vector<DisplayMode>{};
    }

    WindowId createWindow(const WindowDesc& desc) override
    {
        std::lock_guard lock(mutex_);
        // Ids start at 1 and only increase, so a destroyed window's id is never handed out again.
        WindowId id = nextId_++;
        Window& w = windows_[id];
        w.title = desc.title;
        w.framed = desc.framed;
        w.resizable = desc.resizable;
        w.topmost = desc.topmost;
        w.info.visible = desc.visible;
        // The frame is set before setClient so that the outer size includes it.
        w.info.frame = frameOf(w);
        setClient(w, desc.width, desc.height);
        const ScreenRect& area = monitor_.workArea;
        if (desc.position) {
            w.info.outer.x = desc.position->first;
            w.info.outer.y = desc.position->second;
        } else {
            // Centred in the work area: with a 1920-wide area and a 640-wide framed client (outer
            // 648), x is 636.
            w.info.outer.x = area.x + (area.width - w.info.outer.width) / 2;
            w.info.outer.y = area.y + (area.height - w.info.outer.height) / 2;
        }
        return id;
    }

    void destroyWindow(WindowId id) override
    {
        std::lock_guard lock(mutex_);
        windows_.erase(id);
    }

    void setTitle(WindowId id, std::string_view title) override
    {
        std::lock_guard lock(mutex_);
        if (auto* w = lookup(id)) w->title = std::string(title);
    }

    void setSize(WindowId id, int width, int height) override
    {
        std::lock_guard lock(mutex_);
        if (auto* w = lookup(id)) setClient(*w, width, height);
    }

    void moveWindow(WindowId id, int x, int y) override
    {
        std::lock_guard lock(mutex_);
        if (auto* w = lookup(id)) w->info.outer.x = x, w->info.outer.y = y;
    }

    void showWindow(WindowId id, bool shown) override
    {
        std::lock_guard lock(mutex_);
        if (auto* w = lookup(id)) w->info.visible = shown;
    }

    void raiseWindow(WindowId id) override
    {
        std::lock_guard lock(mutex_);
        if (auto* w = lookup(id)) {
            // A minimised window returns to the state it had before it was minimised.
            if (w->info.state == ShowState::Minimised) changeState(*w, w->beforeMinimise);
            w->info.visible = true;
            // Counts raises so that a caller can check them through HeadlessWindow.
            ++w->raised;
        }
    }

    bool windowInfo(WindowId id, WindowInfo& info) override
    {
        std::lock_guard lock(mutex_);
        auto* w = lookup(id);
        if (w) info = w->info;
        return w != nullptr;
    }

    void setShowState(WindowId id, ShowState state) override
    {
        std::lock_guard lock(mutex_);
        if (auto* w = lookup(id)) changeState(*w, state);
    }

    void setResizable(WindowId id, bool resizable) override
    {
        std::lock_guard lock(mutex_);
        if (auto* w = lookup(id)) w->resizable = resizable;
    }

    void setFramed(WindowId id, bool framed) override
    {
        std::lock_guard lock(mutex_);
        if (auto* w = lookup(id)) {
            w->framed = framed;
            // The client size stays; the frame grows or shrinks around it.
            w->info.frame = frameOf(*w);
            setClient(*w, w->info.clientWidth, w->info.clientHeight);
        }
    }

    void setTopmost(WindowId id, bool topmost) override
    {
        std::lock_guard lock(mutex_);
        if (auto* w = lookup(id)) w->topmost = topmost;
    }

    void setSizeLimits(WindowId id, int minWidth, int minHeight, int maxWidth, int maxHeight) override
    {
        std::lock_guard lock(mutex_);
        if (auto* w = lookup(id)) {
            w->minWidth = std::max(minWidth, 0), w->minHeight = std::max(minHeight, 0);
            w->maxWidth = std::max(maxWidth, 0), w->maxHeight = std::max(maxHeight, 0);
        }
    }

    bool setFullScreen(WindowId id, bool on, const DisplayMode* mode) override
    {
        std::lock_guard lock(mutex_);
        auto* w = lookup(id);
        if (!w) return false;
        // Turning full screen off when it is already off changes nothing and still succeeds.
        if (!on) {
            if (w->info.fullScreen) {
                w->info.fullScreen = false;
                restore(*w, w->beforeFullScreen);
                // The saved geometry is the windowed one, so a maximised window is refitted to the
                // work area afterwards.
                if (w->info.state != ShowState::Minimised) fitState(*w);
            }
            return true;
        }
        // A mode that is not in the list is refused and the window stays as it was.
        if (mode && std::find(modes_.begin(), modes_.end(), *mode) == modes_.end()) return false;
        // Saved only on entry, so that a second call, such as a mode change, keeps the original
        // windowed geometry.
        if (!w->info.fullScreen) w->beforeFullScreen = saved(*w);
        w->info.fullScreen = true;
        // fullScreen is already true here, so frameOf gives no frame.
        w->info.frame = frameOf(*w);
        ScreenRect r = monitor_.bounds;
        if (mode) r.width = mode->width, r.height = mode->height;
        // The window covers the monitor from its origin, at the mode's size when one is given.
        w->info.outer = {r.x, r.y, 0, 0};
        setClient(*w, r.width, r.height);
        return true;
    }

    void flash(WindowId id) override
    {
        std::lock_guard lock(mutex_);
        if (auto* w = lookup(id)) ++w->flashed;
    }

    bool setShape(WindowId id, const std::vector<ScreenRect>& rects) override
    {
        std::lock_guard lock(mutex_);
        auto* w = lookup(id);
        if (w) w->shape = rects;
        return w != nullptr;
    }

    void allowScreenSaver(bool) override {}

    void present(WindowId id, const PresentRequest& request) override
    {
        std::lock_guard lock(mutex_);
        auto* w = lookup(id);
        if (!w) return;
        const int width = w->info.clientWidth;
        // The part of the request that lands inside the client area, as the loop below copies it.
        PresentCopy copy = clipPresent(request, width, w->info.clientHeight);
        for (int y = 0; y < copy.dest.height; ++y) {
            // Rows in the source are pitchPixels apart, not the copied width.
            const uint32_t* from = request.pixels + static_cast<size_t>(copy.sourceY + y) * request.pitchPixels + copy.sourceX;
            // A screen has no alpha: what shows is opaque.
            std::transform(from, from + copy.dest.width,
                           w->surface.begin() + static_cast<ptrdiff_t>(copy.dest.y + y) * width + copy.dest.x,
                           [](uint32_t p) { return p | 0xFF000000u; });
        }
        if (request.blackOutside)
            for (const ScreenRect& band : bandsAround(copy.dest, width, w->info.clientHeight)) fillBlack(*w, band);
        ++w->presented;
    }

    void blank(WindowId id) override
    {
        std::lock_guard lock(mutex_);
        if (auto* w = lookup(id)) {
            std::fill(w->surface.begin(), w->surface.end(), blackPixel);
            ++w->presented;
        }
    }

    bool pollEvent(Event& event) override
    {
        std::lock_guard lock(mutex_);
        if (events_.empty()) return false;
        // Events come out in the order they were queued.
        event = events_.front();
        events_.pop_front();
        return true;
    }

    bool openPads() override { return true; }

    bool readPad(int slot, PadState& state) override
    {
        std::lock_guard lock(mutex_);
        // An empty slot reads as no pad, as does a slot out of range.
        if (slot < 0 || slot >= maxPads || !pads_[static_cast<size_t>(slot)]) return false;
        state = *pads_[static_cast<size_t>(slot)];
        return true;
    }

    void setPad(int slot, const PadState* state)
    {
        std::lock_guard lock(mutex_);
        if (slot < 0 || slot >= maxPads) return;
        auto& pad = pads_[static_cast<size_t>(slot)];
        // A null state unplugs the pad in that slot.
        if (state) pad = *state;
        else pad.reset();
    }

    void setDragTest(WindowId id, DragTest test) override
    {
        std::lock_guard lock(mutex_);
        if (auto* w = lookup(id)) w->dragTest = std::move(test);
    }

    Answer messageBox(std::string_view, std::string_view, Buttons buttons) override
    {
        // Yes/No boxes default to Yes and the others to Ok; Cancel is accepted only from boxes
        // that offer it.
        bool yesNo = buttons == Buttons::YesNo || buttons == Buttons::YesNoCancel;
        bool cancel = buttons == Buttons::OkCancel || buttons == Buttons::YesNoCancel;
        // With OkCancel and a queued No, No is not offered, so the box answers Ok.
        Answer answer = takeAnswer(yesNo ? Answer::Yes : Answer::Ok, [&](Answer a) {
            return a == (yesNo ? Answer::Yes : Answer::Ok) || (yesNo && a == Answer::No) || (cancel && a == Answer::Cancel);
        });
        return answer;
    }

    Answer errorDialog(std::string_view, std::string_view, EditButton edit) override
    {
        Answer answer = takeAnswer(Answer::Exit, [&](Answer a) {
            // Edit counts only when the dialog enables it; any other answer gives Exit.
            return a == Answer::Exit || (a == Answer::Edit && edit == EditButton::Enabled);
        });
        return answer;
    }

    void showCursor(bool shown) override { cursorShown_ = shown; }

    void cursorPosition(int& x, int& y) override
    {
        std::lock_guard lock(mutex_);
        // The scripted positions are used up one per call until the last, which then repeats: with
        // (1,1),(2,2) queued, calls give (1,1), (2,2), (2,2). An empty script gives 0,0.
        if (cursor_.size() > 1) {
            x = cursor_.front().first, y = cursor_.front().second;
            cursor_.pop_front();
        } else {
            x = cursor_.empty() ? 0 : cursor_.front().first;
            y = cursor_.empty() ? 0 : cursor_.front().second;
        }
    }

    HeadlessWindow* find(WindowId id)
    {
        std::lock_guard lock(mutex_);
        // The window record for the id, or null for an unknown id.
        return lookup(id);
    }

    bool cursorShown() const { return cursorShown_; }

    void post(Event event)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }

    void userAction(WindowId id, const Event& action)
    {
        std::lock_guard lock(mutex_);
        // Quit belongs to no window, so it is queued even when the id is unknown.
        if (action.type == EventType::Quit) {
            events_.push_back({EventType::Quit, 0});
            return;
        }
        Window* w = lookup(id);
        if (!w) return;
        // Snapshot taken before the change, so that queueGeometry reports only what actually moved
        // or resized.
        const WindowInfo before = w->info;
        auto queue = [&](EventType type) { events_.push_back({type, id}); };
        switch (action.type) {
        case EventType::Resized: {
            // The user drags within the window's limits, never below a pixel.
            auto limit = [](int value, int low, int high) {
                // A maximum of 0 means no upper bound; with a maximum of 800 and a minimum of 200,
                // a request for 1000 gives 800, and a request for 0 with no minimum gives 1.
                if (high > 0) value = std::min(value, high);
                return std::max({value, low, 1});
            };
            setClient(*w, limit(action.width, w->minWidth, w->maxWidth), limit(action.height, w->minHeight, w->maxHeight));
            queueGeometry(id, before, w->info);
            // A resized window needs repainting, so Exposed follows the geometry events.
            queue(EventType::Exposed);
            break;
        }
        case EventType::Moved:
            w->info.outer.x = action.x, w->info.outer.y = action.y;
            queueGeometry(id, before, w->info);
            break;
        case EventType::Minimised:
            changeState(*w, ShowState::Minimised);
            // Minimising keeps the geometry, so only the state event is queued.
            queue(EventType::Minimised);
            break;
        case EventType::Maximised:
        case EventType::Restored:
            // A restored icon comes back as it was before, maximised or not.
            if (action.type == EventType::Maximised) changeState(*w, ShowState::Maximised);
            else changeState(*w, w->info.state == ShowState::Minimised ? w->beforeMinimise : ShowState::Normal);
            queueGeometry(id, before, w->info);
            queue(action.type);
            queue(EventType::Exposed);
            break;
        case EventType::FocusGained:
        case EventType::FocusLost:
            // Only the focus flag changes; the event passes through as given.
            w->info.focused = action.type == EventType::FocusGained;
            queue(action.type);
            break;
        case EventType::Shown:
            w->info.visible = true;
            queue(EventType::Shown);
            // A window that reappears needs repainting.
            queue(EventType::Exposed);
            break;
        case EventType::Hidden:
            w->info.visible = false;
            queue(EventType::Hidden);
            break;
        case EventType::Close:
        case EventType::Exposed:
            queue(action.type);
            break;
        case EventType::MouseMove:
        case EventType::ButtonDown:
        case EventType::ButtonUp:
        case EventType::Wheel:
        case EventType::KeyDown:
        case EventType::KeyUp:
        case EventType::Drop:
        case EventType::Gesture: {
            // Input reaches the window as it is.
            Event event = action;
            event.window = id;
            events_.push_back(std::move(event));
            break;
        }
        case EventType::None:
        case EventType::Quit:
            break;
        }
    }

private:
    struct Geometry {
        ScreenRect outer;
        int clientWidth = 0, clientHeight = 0;
    };
    struct Window : HeadlessWindow {
        // The geometry to return to when maximise or full screen ends.
        Geometry beforeMaximise, beforeFullScreen;
        ShowState beforeMinimise = ShowState::Normal;
        bool maximisedGeometry = false;  // the windowed geometry is the work area
        DragTest dragTest;  // kept as a window system keeps it; presses come as events
    };

    static constexpr uint32_t blackPixel = 0xFF000000u;
    // The device plays 44100 frames a second and hands the callback at most 1024 frames per pull.
    static constexpr uint32_t audioRate = 44100, audioPeriod = 1024;
    // How long a sleep waits (in real time) for a waiting thread that does
    // not come back to its wait, say one blocked on a lock the sleeper holds.
    static constexpr auto idleGrace = std::chrono::seconds(2);

    void waitForIdleWaiters(std::unique_lock<std::mutex>& lock)
    {
        // Returns once every registered waiter is parked, at once when there are none, or after
        // idleGrace of real time; waitUntil, wake and the waiter's destructor notify timeCv_ so
        // the condition is rechecked.
        timeCv_.wait_for(lock, idleGrace, [&] {
            return std::all_of(waiters_.begin(), waiters_.end(), [](const HeadlessWaiter* w) { return w->waiting; });
        });
    }

    // Moves the clock and plays the frames from the device's start up to the
    // new time, in pulls of at most one period.
    void advanceClock(uint32_t ms)
    {
        // The clock moves first, so the callback's pulls happen with the new time already visible.
        clock_.fetch_add(ms);
        std::lock_guard lock(audioMutex_);
        if (!audio_) return;
        audioMs_ += ms;
        // Derived from the total time since open, not per step, so rounding never accumulates: ten
        // 1 ms steps give 44, 88, 132 and so on, reaching 441 after ten steps.
        const uint64_t due = audioMs_ * audioRate / 1000;
        // Two int16 values per frame, one period's worth.
        int16_t frames[audioPeriod * 2];
        while (audioFrames_ < due) {
            // A 100 ms step due 4410 frames is pulled as four pulls of 1024 and one of 314.
            const auto n = static_cast<size_t>(std::min<uint64_t>(due - audioFrames_, audioPeriod));
            std::span<int16_t> pull(frames, n * 2);
            audio_(pull);
            if (keepAudio_) played_.insert(played_.end(), pull.begin(), pull.end());
            audioFrames_ += n;
        }
    }
    static constexpr int maxClientSide = 16384;

    Window* lookup(WindowId id)
    {
        // Callers hold mutex_ while using the returned pointer.
        auto it = windows_.find(id);
        return it == windows_.end() ? nullptr : &it->second;
    }

    static FrameExtents frameOf(const HeadlessWindow& w)
    {
        // A fixed frame for a framed window that is not full screen; no frame otherwise.
        return w.framed && !w.info.fullScreen ? FrameExtents{4, 28, 4, 4} : FrameExtents{};
    }

    // A new client size: the outer top-left stays, and the surface keeps
    // the pixels both sizes share, black elsewhere. Like a real window
    // system's, the size has bounds, so that a wild request cannot ask for
    // gigabytes of surface.
    static void setClient(HeadlessWindow& w, int width, int height)
    {
        // Every size is bounded to 1 to 16384 on each side.
        width = std::clamp(width, 1, maxClientSide);
        height = std::clamp(height, 1, maxClientSide);
        WindowInfo& i = w.info;
        if (width != i.clientWidth || height != i.clientHeight) {
            std::vector<uint32_t> surface(static_cast<size_t>(width) * height, blackPixel);
            // Only the shared region is copied: going from 640x480 to 800x400 copies 400 rows of
            // 640 pixels, and the rest is black.
            int rows = std::min(height, i.clientHeight), columns = std::min(width, i.clientWidth);
            for (int y = 0; y < rows; ++y) {
                auto from = w.surface.begin() + static_cast<ptrdiff_t>(y) * i.clientWidth;
                std::copy(from, from + columns, surface.begin() + static_cast<ptrdiff_t>(y) * width);
            }
            w.surface = std::move(surface);
            i.clientWidth = width;
            i.clientHeight = height;
        }
        // The outer size is recomputed even when the client size is unchanged, so a frame change
        // alone still shows.
        i.outer.width = width + i.frame.left + i.frame.right;
        i.outer.height = height + i.frame.top + i.frame.bottom;
    }

    static void fillBlack(HeadlessWindow& w, const ScreenRect& r)
    {
        // The rectangle must lie inside the client area; no clipping is done here.
        for (int y = r.y; y < r.y + r.height; ++y) {
            auto row = w.surface.begin() + static_cast<ptrdiff_t>(y) * w.info.clientWidth;
            std::fill(row + r.x, row + r.x + r.width, blackPixel);
        }
    }

    static Geometry saved(const Window& w) { return {w.info.outer, w.info.clientWidth, w.info.clientHeight}; }

    static void restore(Window& w, const Geometry& g)
    {
        // The frame is recomputed because framed may have changed since the geometry was saved.
        w.info.frame = frameOf(w);
        w.info.outer = g.outer;
        setClient(w, g.clientWidth, g.clientHeight);
    }

    // Maximised fills the work area and Normal comes back from it; a
    // minimised window keeps its geometry and returns to its former state.
    void changeState(Window& w, ShowState state)
    {
        ShowState& now = w.info.state;
        if (state == ShowState::Minimised) {
            // Minimising an already minimised window keeps the state from before the first
            // minimise.
            if (now != state) w.beforeMinimise = now;
        }
        now = state;
        // A minimised window keeps its geometry.
        if (state != ShowState::Minimised) fitState(w);
    }

    // Gives a window that is not full screen the geometry of its state.
    // Full screen keeps its own: the state applies once it ends.
    void fitState(Window& w)
    {
        if (w.info.fullScreen) return;
        bool maximised = w.info.state == ShowState::Maximised;
        // maximisedGeometry stops a second maximise from saving the maximised geometry as the one
        // to return to.
        if (maximised && !w.maximisedGeometry) {
            w.beforeMaximise = saved(w);
            const ScreenRect& area = monitor_.workArea;
            const FrameExtents& f = w.info.frame;
            w.info.outer = {area.x, area.y, 0, 0};
            // The client fills the work area less the frame, so the outer rectangle matches the
            // work area.
            setClient(w, area.width - f.left - f.right, area.height - f.top - f.bottom);
        } else if (!maximised && w.maximisedGeometry) {
            restore(w, w.beforeMaximise);
        }
        w.maximisedGeometry = maximised;
    }

    // Moved and Resized, each when its part of the geometry changed.
    void queueGeometry(WindowId id, const WindowInfo& before, const WindowInfo& after)
    {
        if (before.outer.x != after.outer.x || before.outer.y != after.outer.y)
            events_.push_back({EventType::Moved, id, after.outer.x, after.outer.y});
        if (before.clientWidth != after.clientWidth || before.clientHeight != after.clientHeight)
            events_.push_back({EventType::Resized, id, 0, 0, after.clientWidth, after.clientHeight});
    }

    // Every box takes the next queued answer; one that the box does not
    // offer gives its default button.
    template <typename Valid>
    Answer takeAnswer(Answer fallback, Valid valid)
    {
        std::lock_guard lock(mutex_);
        // With no answer queued, the box gives its default.
        if (answers_.empty()) return fallback;
        Answer a = answers_.front();
        answers_.pop_front();
        // An answer that is not valid is still used up.
        return valid(a) ? a : fallback;
    }

    // Atomic so that timeMs can read it without taking timeMutex_.
    std::atomic<uint32_t> clock_;
    // One sleep advances the clock at a time; waiters change state under
    // timeMutex_.
    std::mutex advanceMutex_, timeMutex_;
    std::condition_variable timeCv_;
    // Registered and removed by each HeadlessWaiter's constructor and destructor.
    std::vector<HeadlessWaiter*> waiters_;
    bool cursorShown_ = true;
    std::deque<Answer> answers_;
    std::deque<std::pair<int, int>> cursor_;
    std::function<void(uint32_t)> afterSleep_;
    // The device: its callback, the time and frames played since it opened.
    std::mutex audioMutex_;
    AudioCallback audio_;
    AudioOpen audioOpen_;
    bool keepAudio_;
    // Time and frames since the device opened; advanceClock derives the due frames from audioMs_.
    uint64_t audioMs_ = 0, audioFrames_ = 0;
    std::vector<int16_t> played_;
    // Guards windows, events, pads, the cursor script and the answers.
    std::mutex mutex_;
    Monitor monitor_;
    std::vector<DisplayMode> modes_;
    std::map<WindowId, Window> windows_;
    std::array<std::optional<PadState>, maxPads> pads_;
    std::deque<Event> events_;
    // Never reset, so ids stay unique for the platform's lifetime.
    WindowId nextId_ = 1;
};

// A waiter begins as running: the thread it belongs to is on its way to its
// first wait, and sleeps hold back until it gets there.
HeadlessWaiter::HeadlessWaiter(HeadlessPlatform& platform) : platform_(platform)
{
    std::lock_guard lock(platform_.timeMutex_);
    // Registered as not waiting, so sleeps hold back for up to idleGrace until this thread reaches
    // its first wait.
    platform_.waiters_.push_back(this);
}

HeadlessWaiter::~HeadlessWaiter()
{
    std::lock_guard lock(platform_.timeMutex_);
    auto& list = platform_.waiters_;
    list.erase(std::find(list.begin(), list.end(), this));
    // Wakes a sleeper waiting for idle waiters, since a departing running waiter no longer holds
    // the clock back.
    platform_.timeCv_.notify_all();
}

void HeadlessWaiter::waitUntil(uint32_t when)
{
    std::unique_lock lock(platform_.timeMutex_);
    // Returns at once when a wake came while the thread ran or the deadline has already been
    // reached; the pending wake is used up either way.
    if (woken || static_cast<int32_t>(when - platform_.clock_.load()) <= 0) {
        woken = false;
        return;
    }
    deadline = when;
    waiting = true;
    // Lets a sleeper blocked in waitForIdleWaiters see that this thread is now parked.
    platform_.timeCv_.notify_all();
    // Parked until sleepMs releases it at its deadline or wake clears waiting.
    platform_.timeCv_.wait(lock, [&] { return !waiting; });
}

void HeadlessWaiter::wake()
{
    std::lock_guard lock(platform_.timeMutex_);
    // A parked thread is released now; a running one is remembered, so its next waitUntil returns
    // immediately.
    if (waiting) waiting = false;
    else woken = true;
    platform_.timeCv_.notify_all();
}

}  // namespace

std::unique_ptr<Platform> createHeadlessPlatform(HeadlessOptions options)
{
    return std::make_unique<HeadlessPlatform>(std::move(options));
}

HeadlessWindow* headlessWindow(Platform& platform, WindowId id)
{
    // Other backends give null here, so every helper below does nothing or returns empty, false or
    // null for them.
    auto* h = dynamic_cast<HeadlessPlatform*>(&platform);
    return h ? h->find(id) : nullptr;
}

void headlessPostEvent(Platform& platform, Event event)
{
    // The event goes straight to the queue with no window check or geometry change, unlike
    // userAction.
    if (auto* h = dynamic_cast<HeadlessPlatform*>(&platform)) h->post(event);
}

void headlessUserAction(Platform& platform, WindowId id, const Event& action)
{
    if (auto* h = dynamic_cast<HeadlessPlatform*>(&platform)) h->userAction(id, action);
}

bool headlessCursorShown(Platform& platform)
{
    auto* h = dynamic_cast<HeadlessPlatform*>(&platform);
    return h && h->cursorShown();
}

std::vector<int16_t> headlessAudio(Platform& platform)
{
    auto* h = dynamic_cast<HeadlessPlatform*>(&platform);
    return h ? h->playedAudio() : std::vector<int16_t>{};
}
void headlessSetPad(Platform& platform, int slot, const PadState* state)
{
    if (auto* h = dynamic_cast<HeadlessPlatform*>(&platform)) h->setPad(slot, state);
}

}  // namespace kv::platform
