// kvasm: a small script language compiled into a game's kvbin files. One
// source file becomes one compiled script; every command keeps its source
// line, and the script list records where its source is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kv::kvasm {

struct SourceFile {
    std::string name;  // in error messages
    std::string text;  // UTF-8
    // Recorded in the script list, where the engine's Edit button looks for
    // the source (UTF-8; see sourcePathFrom); `name` when empty.
    std::string listed = {};
};

struct Error {
    std::string file;
    int line = 0, column = 0;
    std::string message;
    std::string format() const { return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message; }
};

struct Result {
    std::vector<Error> errors;  // by file (in the order given), line and column; each once
    // kvbin file names and their bytes; empty when there were errors.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
};

Result assemble(const std::vector<SourceFile>& sources);

// Where a game in `gameFolder` finds `source`: its path relative to the game
// folder ('/' separators), so that it stays right when the two move
// together; the absolute path when there is no relative one.
std::string sourcePathFrom(const std::filesystem::path& gameFolder, const std::filesystem::path& source);

}  // namespace kv::kvasm
