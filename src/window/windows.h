// The engine's four window records, the message queue of the window thread
// and the window procedure.
#pragma once

#include "platform/platform.h"
#include "tree/tree.h"

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kv {

constexpr int windowCount = 4;

struct WindowRecord {
    int width = 0;   // client size
    int height = 0;
    uint8_t showMode = 0;  // 1: shown when the first frame is stepped
    std::string title;     // Shift-JIS
    bool framed = true;
    bool resizable = false;
    platform::WindowId platformId = 0;
    bool shown = false;
    int closeMode = 0;  // 2: closed by the program
    // The window picture: width x (height + 1) BGRA pixels and one spare word.
    std::vector<uint32_t> image;
    bool needsPresent = false;
    NodeRef displayTarget;  // the layer set this window shows
};

struct WindowMessage {
    enum class Kind { Close, Quit, Raise, Paint };
    Kind kind = Kind::Close;
    int window = 0;
    int param = 0;
};

struct WindowState {
    std::array<WindowRecord, windowCount> windows;
    std::deque<WindowMessage> queue;  // guarded by the engine lock
    platform::ActivationListener activation;
    bool firstFrameDone = false;
    bool mainWindowActive = true;  // window 0 has the input focus
};

int createWindowRecords();
// The main window from window 0's record; 0 on success.
int createMainWindow();
void postMessage(WindowMessage message);
// Takes the system's events and the posted messages and dispatches them.
// Returns false once the quit message arrived.
bool pumpMessages();
// Shows window 0 on the first frame when its show mode asks for it.
void showOnFirstFrame();
// Presents each window whose picture changed; returns the count presented.
int presentWindows();
void destroyWindows();
// The event log line for a window change.
void logWindow(int index, const char* action);

}  // namespace kv
