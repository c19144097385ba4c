// The engine's own command-line options, taken out before the remaining
// arguments become the script-visible command arguments.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kv {

struct RunOptions {
    std::string gameFolder;          // --game DIR; empty: the executable's folder
    bool headless = false;           // --headless
    int64_t frameLimit = -1;         // --frames N; -1 runs until the game ends
    std::string eventsPath;          // --events FILE
    std::deque<platform::Answer> answers;  // --answer ok|cancel|yes|no, in order
    std::deque<std::pair<int, int>> cursor;  // --cursor X,Y: headless cursor positions, in order
    std::string dumpVariablesPath;         // --dump-variables FILE
    std::vector<std::string> arguments;    // what is left, the program name first
};

// Parses argv. On a malformed engine option returns false and sets `error`.
bool parseRunOptions(int argc, char** argv, RunOptions& options, std::string& error);

const char* runOptionsHelp();

}  // namespace kv
