// kvasm: a small script language compiled into a game's kvbin files. One
// source file becomes one compiled script; every command keeps its source
// line, and the recorded source name is the file's name.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kv::kvasm {

struct SourceFile {
    std::string name;  // as recorded in the script list (the file name)
    std::string text;  // UTF-8
};

struct Error {
    std::string file;
    int line = 0, column = 0;
    std::string message;
    std::string format() const { return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message; }
};

struct Result {
    std::vector<Error> errors;
    // kvbin file names and their bytes; empty when there were errors.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
};

Result assemble(const std::vector<SourceFile>& sources);

}  // namespace kv::kvasm
