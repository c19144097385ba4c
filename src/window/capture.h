// Headless runs seen and driven from outside: timed window events read from
// an input script, and the windows' pictures written as PNG files and
// hashed into the event log.
#pragma once

#include "input/input.h"
#include "platform/platform.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// One line of an input script: what the user does to a window at the start
// of a frame.
struct TimedInput {
    uint64_t frame = 0;
    int window = 0;          // the engine's window number, 0 to 3
    platform::Event action;  // as headlessUserAction takes it
    bool tap = false;        // a key or button goes down and back up before the engine looks
    bool atLastMove = false;  // a button pressed where the window's last move left the cursor
    // A pad line: the slot, and the pad's new state or nothing when it is pulled out.
    int pad = -1;
    std::optional<platform::PadState> padState;
};

struct CaptureState {
    std::vector<TimedInput> input;  // in frame order
    size_t nextInput = 0;
    std::array<ClientPoint, 4> cursor{};  // per window, where the input's last move left the cursor
    // Per window: the platform window and its present count at the last
    // look, so that a new present is seen.
    struct Seen {
        platform::WindowId id = 0;
        int presented = 0;
        // The picture at the end of the latest frame, for the capture of the
        // run's last frame (the window may be gone by then).
        std::vector<uint32_t> pixels;
        int width = 0, height = 0;
        uint64_t frame = 0;
    };
    std::array<Seen, 4> windows;
    bool writeFailed = false;  // said once; nothing more is written
};

// One input line: a flat JSON object such as
// {"frame": 30, "event": "resize", "window": 0, "width": 1024, "height": 768}.
// False with the reason in `error`.
bool parseInputLine(std::string_view line, TimedInput& out, std::string& error);
// A whole input script, one event a line (blank lines are skipped), sorted
// by frame. False with `error` naming the file and the line.
bool readInputScript(const std::string& path, std::vector<TimedInput>& out, std::string& error);

// The hash of a picture in the event log: 64-bit FNV-1a over the bytes B, G,
// R, A of every pixel, rows top first.
uint64_t pictureHash(std::span<const uint32_t> pixels);

// Start of a frame: the user actions of this frame reach the headless
// windows; the engine sees their events at the next message pump, as it
// would a window system's.
void applyTimedInput();
// While the engine is paused no frame passes: the input script's next line,
// whatever its frame, reaches the windows now. False when none is left.
bool applyNextTimedInput();
// After the windows were presented: a frame line in the event log for each
// window that presented, and the PNG files of a frame --capture-frames names.
void captureFrame();
// End of the run: the PNG files of the run's last frame when asked for.
void captureLastFrame();

}  // namespace kv
