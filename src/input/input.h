// Input: the window system's keys, buttons, wheel, moves, drops and gestures
// and the game pads become, once a frame, the key table scripts read.
#pragma once

#include "input/keytable.h"
#include "platform/platform.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// Devices scripts switch on and off (slot 49): on while not 0.
struct InputSwitches {
    uint8_t keyboard = 1;
    uint8_t joystick = 0;
    uint8_t mouse = 1;
    bool cursorHidden = false;
};

struct ClientPoint {
    int x = 0, y = 0;
};

// A left press on the drag mask, started as a caption drag at the next update.
struct PendingDrag {
    bool pending = false;
    int window = 0;
    int x = 0, y = 0;  // client position of the press
};

struct InputState {
    KeyTable keys;
    // Keys 0-255 as the window system's events left them, and the presses
    // since the last update: a press released before the engine looked
    // still counts as down for one update.
    std::array<uint8_t, 256> held{}, latched{}, polledLatch{};
    int activeWindow = -1;
    int64_t lastButton = 0;
    int64_t lastKey = 0;
    int64_t wheelDelta = 0;  // notches turned since the last update
    uint8_t moved = 0;
    InputSwitches switches;
    std::array<ClientPoint, 4> clientMouse{};  // each window's last cursor position
    int joystickCount = 0;
    std::array<platform::PadState, platform::maxPads> joysticks{};
    std::array<bool, platform::maxPads> answered{};
    std::vector<std::string> droppedFiles;  // engine names; guarded by the engine lock
    PendingDrag drag;
};

// Start-up: the pad service, when the system has one.
void initJoysticks();
// The main loop, before each frame step: the keyboard sample and the
// windows' mouse positions.
void pollInput();
// The frame step, first thing: the key table, the pads, window activity,
// the background pause and a pending caption drag.
void updateKeys();
// The pause of a game that does not run in the background while window 0
// is inactive; the paused time is added to the running script timers.
void updatePauseState();
// An input event of window `index` from the window system.
void handleInputEvent(int index, const platform::Event& event);
// Whether a press at a client position of window `index` lies on a lit
// pixel of its drag mask; a hit schedules the caption drag.
bool dragMaskHit(int index, int x, int y);
// Makes the window's drag-mask layer the one at `path`, or switches the
// mask off when there is none.
void setDragMask(int index, const std::string& path);
// The names of the last drop, Shift-JIS with '\' separators, folders
// ending in '\'.
std::vector<std::string> droppedFiles();
// Slot 49.
int32_t inputSwitchesHandler();

// The key a key-state system value (144, 147-280, 281-414) reads at element
// e, or -1 when there is none; `presses` says which counter it is.
int keyOfSystemValue(uint32_t number, int64_t e, bool& presses);
// Reads and writes the input system values 133-146 and 147-414.
int64_t inputSystemValue(uint32_t number, int64_t e);
// The new value of a writable input value, the operator applied to it.
void setInputSystemValue(uint32_t number, int64_t e, uint8_t op, int64_t operand);

}  // namespace kv
