// The engine's own command-line options, taken out before the remaining
// arguments become the script-visible command arguments.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace kv {

struct RunOptions {
    std::string gameFolder;          // --game DIR; empty: the executable's folder
    bool headless = false;           // --headless
    int64_t frameLimit = -1;         // --frames N; -1 runs until the game ends
    std::optional<uint32_t> clockStart;  // --clock-start MS: the headless clock's first reading
    std::string eventsPath;          // --events FILE
    std::deque<platform::Answer> answers;  // --answer A, in order
    std::deque<std::pair<int, int>> cursor;  // --cursor X,Y: headless cursor positions, in order
    std::string dumpVariablesPath;         // --dump-variables FILE
    // The headless monitor (--display WxH) and its display modes (--modes
    // W1xH1,...; empty: the display's size alone).
    int displayWidth = 1920, displayHeight = 1080;
    std::vector<platform::DisplayMode> modes;
    std::string capturePath;            // --capture DIR
    std::vector<uint64_t> captureFrames;  // --capture-frames: these frame numbers,
    bool captureLast = true;              // and the run's last frame
    std::string inputPath;              // --input FILE: timed window events
    std::string audioCapturePath;       // --capture-audio FILE: the run's mix as WAV
    std::vector<std::string> arguments;    // what is left, the program name first
    // The engine options as given, for a restart of the same run.
    std::vector<std::string> engineArguments;
};

enum class ParseResult { Run, Help, Version, Error };

// Parses argv. Engine options start with "--"; "--" ends them, and every
// other argument (a game's "/kvcfg" among them) is the game's. Sets `error`
// for a malformed or unknown option.
ParseResult parseRunOptions(int argc, char** argv, RunOptions& options, std::string& error);

const char* runOptionsHelp();

}  // namespace kv
