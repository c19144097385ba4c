#include "window/windows.h"

#include "core/engine.h"

namespace kv {

namespace {

int indexOf(platform::WindowId id)
{
    auto& ws = engine().windows.windows;
    for (int i = 0; i < windowCount; ++i)
        if (ws[i].platformId == id && id != 0) return i;
    return -1;
}

void destroyWindow(int index)
{
    Engine& e = engine();
    WindowRecord& w = e.windows.windows[static_cast<size_t>(index)];
    if (!w.platformId) return;
    e.platform->destroyWindow(w.platformId);
    w.platformId = 0;
    w.shown = false;
    logWindow(index, "closed");
}

void closeWindow(int index)
{
    Engine& e = engine();
    destroyWindow(index);
    // Closing the main window ends the run.
    if (index == 0) {
        e.core.quitRequested = true;
        postMessage({WindowMessage::Kind::Quit, 0, e.core.exitCode});
    }
}

}  // namespace

void logWindow(int index, const char* action)
{
    Engine& e = engine();
    const WindowRecord& w = e.windows.windows[static_cast<size_t>(index)];
    e.diagnostics.log.window(index, action, w.title, w.width, w.height, w.shown);
}

int createWindowRecords()
{
    auto& ws = engine().windows.windows;
    for (auto& w : ws) w = WindowRecord{};
    return 0;
}

int createMainWindow()
{
    Engine& e = engine();
    WindowRecord& w = e.windows.windows[0];
    platform::WindowDesc desc{w.title, w.width, w.height, w.framed, w.resizable, false, false, {}};
    w.platformId = e.platform->createWindow(desc);
    if (!w.platformId) return 1;
    logWindow(0, "created");
    return 0;
}

void postMessage(WindowMessage message)
{
    Engine& e = engine();
    std::lock_guard lock(e.lock);
    e.windows.queue.push_back(message);
}

bool pumpMessages()
{
    Engine& e = engine();
    platform::Event ev;
    while (e.platform->pollEvent(ev)) {
        int index = indexOf(ev.window);
        switch (ev.type) {
        case platform::EventType::Quit:
            postMessage({WindowMessage::Kind::Close, 0, 0});
            break;
        case platform::EventType::Close:
            if (index >= 0) postMessage({WindowMessage::Kind::Close, index, 0});
            break;
        case platform::EventType::FocusGained:
        case platform::EventType::FocusLost:
            if (index == 0) e.windows.mainWindowActive = ev.type == platform::EventType::FocusGained;
            break;
        case platform::EventType::Exposed:
        case platform::EventType::Resized:
            if (index >= 0) e.windows.windows[static_cast<size_t>(index)].needsPresent = true;
            break;
        default:
            break;
        }
    }
    if (e.windows.activation.takeRequest()) postMessage({WindowMessage::Kind::Raise, 0, 0});

    for (;;) {
        WindowMessage m;
        {
            std::lock_guard lock(e.lock);
            if (e.windows.queue.empty()) break;
            m = e.windows.queue.front();
            e.windows.queue.pop_front();
        }
        WindowRecord& w = e.windows.windows[static_cast<size_t>(m.window)];
        switch (m.kind) {
        case WindowMessage::Kind::Close:
            closeWindow(m.window);
            break;
        case WindowMessage::Kind::Quit:
            e.core.exitCode = m.param;
            return false;
        case WindowMessage::Kind::Raise:
            if (w.platformId) {
                e.platform->raiseWindow(w.platformId);
                w.shown = true;
                w.needsPresent = true;
                logWindow(m.window, "raised");
            }
            break;
        case WindowMessage::Kind::Paint:
            w.needsPresent = true;
            break;
        }
    }
    return true;
}

void showOnFirstFrame()
{
    Engine& e = engine();
    WindowRecord& w = e.windows.windows[0];
    if (w.showMode == 1 && w.platformId && !w.shown) {
        e.platform->showWindow(w.platformId, true);
        w.shown = true;
        w.needsPresent = true;
        logWindow(0, "shown");
    }
}

int presentWindows()
{
    Engine& e = engine();
    int count = 0;
    for (auto& w : e.windows.windows) {
        if (!w.platformId || !w.shown || !w.needsPresent || w.image.empty()) continue;
        platform::PresentRequest request{w.image.data(), w.width, {0, 0, w.width, w.height}, 0, 0, true};
        e.platform->present(w.platformId, request);
        w.needsPresent = false;
        ++count;
    }
    return count;
}

void destroyWindows()
{
    for (int i = 0; i < windowCount; ++i) destroyWindow(i);
}

}  // namespace kv
