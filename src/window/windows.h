// The engine's four windows: their records, the screen modes of window 0,
// the events the window system sends, and presenting each window's
// display target.
#pragma once

#include "platform/platform.h"
#include "tree/tree.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kv {

constexpr int windowCount = 4;

struct WindowRecord {
    int index = 0;
    int x = 0, y = 0;           // requested outer position on the screen
    int width = 0, height = 0;  // logical (game) size of the window's picture
    platform::ScreenRect outer;  // the outer rectangle last seen, where a drag starts
    int alpha = 256;
    uint8_t visible = 1;   // 0: hidden, shows nothing
    uint8_t showMode = 0;  // window 0: 1 shows it when the first frame is stepped
    uint8_t closeMode = 1;  // the close box: 0 tells the script, 1 asks, 2 closes, 3 closes without quitting
    uint8_t maximiseAllowed = 0;
    uint8_t minimiseAllowed = 1;
    std::string title;  // Shift-JIS; an empty title is one space
    bool framed = true;
    bool resizable = false;
    int created = -1;  // -1 while the window does not exist, 1 after
    platform::WindowId platformId = 0;
    bool shown = false;      // has shown a picture since it was last blacked
    bool active = false;     // has the focus and is not minimised
    bool minimised = false;
    bool needsPresent = false;  // exposed, resized, switched or shown: copy it all again
    bool blanked = false;       // black because it shows nothing
    // A change of frame is under way: the client area keeps its centre.
    bool frameCorrection = false;
    platform::FrameExtents savedFrame;
    NodeRef displayTarget;  // the layer set this window shows
    int mouseX = 0, mouseY = 0;  // the mouse's last position in the window's picture
    uint8_t mouseOutside = 1;      // outside the picture
    uint8_t mouseOutsideArea = 1;  // outside the client area, letterbox margins included
    NodeRef dragMask;  // the layer whose lit pixels drag the window; null: no dragging
};

// Window 0's screen modes.
struct ScreenState {
    bool fullScreen = false;
    bool maximised = false;
    bool restoring = false;  // a restore from maximised is under way
    platform::ScreenRect monitor;  // the monitor that holds window 0
    int adapterIndex = 0;
    // Area and output sizes kept while full screen or maximised.
    int savedAreaWidth = 0, savedAreaHeight = 0, savedOutputWidth = 0, savedOutputHeight = 0;
    platform::ScreenRect savedWindow;  // the windowed rectangle before full screen
    bool preventScreenSaver = false;
    // The game runs on (and its sound plays) while window 0 is inactive.
    bool runInBackground = true;
    // Requests stored for the scripts (system values 117 to 120, 132).
    int64_t maximiseRequest = 0, minimiseRequest = 0, closeRequest = 0, doubleClickRequest = 0;
    int64_t lastMenuCommand = 0;
};

// How window 0's picture is scaled to its output.
struct PresentState {
    int outputWidth = 0, outputHeight = 0;
    std::vector<uint32_t> outputBuffer;  // outputWidth x outputHeight, empty when refused
    int offsetX = 0, offsetY = 0;
    uint8_t scaleMode = 1;  // 0 none, 1 fit, 2 fill, 3 stretch
    uint8_t bilinear = 1;
    uint8_t simdAllowed = 1;
    int areaWidth = 0, areaHeight = 0;  // where the output is centred
};

struct WindowMessage {
    enum class Kind { Close, Quit, Raise };
    Kind kind = Kind::Close;
    int window = 0;
    int param = 0;  // Close: 1 closes without asking; Quit: the exit code
};

struct WindowState {
    std::array<WindowRecord, windowCount> windows;
    ScreenState screen;
    PresentState present;
    std::deque<WindowMessage> queue;  // guarded by the engine lock
    platform::ActivationListener activation;
    bool firstFrameDone = false;
    bool firstPictureShown = false;  // a window presented a picture
    // Window 0's activity as the last frame's pause update saw it, for the
    // sound thread.
    std::atomic<bool> mainWindowActive{true};
};

int createWindowRecords();
// The main window from window 0's record; 0 on success.
int createMainWindow();
// Creates window `index` from its record; false when the system refused.
bool createWindow(int index);
void postMessage(WindowMessage message);
// Takes the system's events and the posted messages and handles them.
// Returns false once the quit message arrived.
bool pumpMessages();
// Shows window 0 on the first frame when its show mode asks for it.
void showOnFirstFrame();
void destroyWindows();
// Keeps the window's outer rectangle as it is now, where the user's next
// drag starts; every change the program makes to a window ends with it.
void rememberOuter(WindowRecord& w);
// The event log line for a window change.
void logWindow(int index, const char* action);

// ---------------------------------------------------------------- screen modes
// Reads the monitor that holds window 0 into the screen state.
void lookUpMonitor();
// Switches window 0 into or out of full screen; true when the mode changed.
bool setFullScreen(bool on);
// Window 0's output size for a picture of width x height shown in an area
// of targetWidth x targetHeight, and its buffer. False after a reported
// error (no buffer is left then).
bool computeOutputSize(int width, int height, int targetWidth, int targetHeight);
// A new logical size for window 0 (the system command).
void setGameSize(int width, int height);
// Maximises, restores or minimises a window as its system command would.
void maximiseWindow(int index);
void restoreWindow(int index);
void minimiseWindow(int index, bool hide);

// ---------------------------------------------------------------- presentation
// Whether the windows are drawn this frame: not in full screen while
// window 0 is inactive.
bool displayDrawable();
// Recomposes a window's display target when it changed. -1 when the
// composition failed, else 0.
int updateWindow(int index);
// Shows a window's new picture, or blacks a hidden one.
void presentWindow(int index);
// Copies a window's whole picture to the screen now.
void paintWindow(int index);

}  // namespace kv
