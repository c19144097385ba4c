// The headless backend: no display and no sound card. Time is virtual and
// moves only when the engine sleeps, so runs are fast and repeatable.
#include "platform/platform.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace kv::platform {

namespace {

class HeadlessPlatform final : public Platform {
public:
    explicit HeadlessPlatform(HeadlessOptions options)
        : clock_(options.startTime),
          answers_(std::move(options.answers)),
          cursor_(std::move(options.cursor))
    {
    }

    const char* name() const override { return "headless"; }

    uint32_t timeMs() override { return clock_.load(); }

    void sleepMs(uint32_t ms) override
    {
        clock_.fetch_add(ms);
        // Other threads (a frame thread) get their turn as they would while
        // this one slept.
        std::this_thread::yield();
    }

    DesktopInfo desktop() override { return DesktopInfo{1920, 1080, 32, 60}; }

    WindowId createWindow(const WindowDesc& desc) override
    {
        std::lock_guard lock(mutex_);
        WindowId id = nextId_++;
        HeadlessWindow& w = windows_[id];
        w.title = desc.title;
        w.width = desc.width;
        w.height = desc.height;
        w.shown = desc.visible;
        return id;
    }

    void destroyWindow(WindowId id) override
    {
        std::lock_guard lock(mutex_);
        windows_.erase(id);
    }

    void setTitle(WindowId id, std::string_view title) override
    {
        if (auto* w = find(id)) w->title = std::string(title);
    }

    void setSize(WindowId id, int width, int height) override
    {
        if (auto* w = find(id)) {
            w->width = width;
            w->height = height;
        }
    }

    void showWindow(WindowId id, bool shown) override
    {
        if (auto* w = find(id)) w->shown = shown;
    }

    void raiseWindow(WindowId id) override
    {
        if (auto* w = find(id)) {
            w->shown = true;
            ++w->raised;
        }
    }

    void present(WindowId id, const uint32_t* pixels, int width, int height, int pitchBytes) override
    {
        auto* w = find(id);
        if (!w || width <= 0 || height <= 0) return;
        w->lastPicture.resize(static_cast<size_t>(width) * height);
        for (int y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + static_cast<size_t>(y) * pitchBytes);
            std::copy(row, row + width, w->lastPicture.begin() + static_cast<size_t>(y) * width);
        }
        ++w->presented;
    }

    bool pollEvent(Event& event) override
    {
        std::lock_guard lock(mutex_);
        if (events_.empty()) return false;
        event = events_.front();
        events_.pop_front();
        return true;
    }

    Answer messageBox(std::string_view, std::string_view, Buttons buttons) override
    {
        bool yesNo = buttons == Buttons::YesNo || buttons == Buttons::YesNoCancel;
        bool cancel = buttons == Buttons::OkCancel || buttons == Buttons::YesNoCancel;
        Answer answer = takeAnswer(yesNo ? Answer::Yes : Answer::Ok, [&](Answer a) {
            return a == (yesNo ? Answer::Yes : Answer::Ok) || (yesNo && a == Answer::No) || (cancel && a == Answer::Cancel);
        });
        return answer;
    }

    Answer errorDialog(std::string_view, std::string_view, EditButton edit) override
    {
        Answer answer = takeAnswer(Answer::Exit, [&](Answer a) {
            return a == Answer::Exit || (a == Answer::Edit && edit == EditButton::Enabled);
        });
        return answer;
    }

    void showCursor(bool shown) override { cursorShown_ = shown; }

    void cursorPosition(int& x, int& y) override
    {
        std::lock_guard lock(mutex_);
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
        auto it = windows_.find(id);
        return it == windows_.end() ? nullptr : &it->second;
    }

    bool cursorShown() const { return cursorShown_; }

    void post(Event event)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }

private:
    // Every box takes the next queued answer; one that the box does not
    // offer gives its default button.
    template <typename Valid>
    Answer takeAnswer(Answer fallback, Valid valid)
    {
        std::lock_guard lock(mutex_);
        if (answers_.empty()) return fallback;
        Answer a = answers_.front();
        answers_.pop_front();
        return valid(a) ? a : fallback;
    }

    std::atomic<uint32_t> clock_;
    bool cursorShown_ = true;
    std::deque<Answer> answers_;
    std::deque<std::pair<int, int>> cursor_;
    std::mutex mutex_;
    std::map<WindowId, HeadlessWindow> windows_;
    std::deque<Event> events_;
    WindowId nextId_ = 1;
};

}  // namespace

std::unique_ptr<Platform> createHeadlessPlatform(HeadlessOptions options)
{
    return std::make_unique<HeadlessPlatform>(std::move(options));
}

HeadlessWindow* headlessWindow(Platform& platform, WindowId id)
{
    auto* h = dynamic_cast<HeadlessPlatform*>(&platform);
    return h ? h->find(id) : nullptr;
}

void headlessPostEvent(Platform& platform, Event event)
{
    if (auto* h = dynamic_cast<HeadlessPlatform*>(&platform)) h->post(event);
}

bool headlessCursorShown(Platform& platform)
{
    auto* h = dynamic_cast<HeadlessPlatform*>(&platform);
    return h && h->cursorShown();
}
}  // namespace kv::platform
