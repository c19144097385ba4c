// Finding a named file and reading it whole. Names are the engine's:
// relative, Shift-JIS, with '\' between folders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

enum FileSource : uint8_t { SourceNone = 0, SourceLoose = 1, SourcePack = 2, SourceCompiler = 3, SourceCache = 4 };

struct FileRequest {
    int32_t size = 0;
    std::vector<uint8_t> data;
    uint8_t source = SourceNone;
    uint8_t kind = 0;
    uint32_t directoryIndex = 0;
    uint32_t packIndex = 0;
    uint64_t entryPosition = 0;
    uint32_t compilerIndex = 0;
    uint32_t cacheGroup = 0;
    uint32_t cacheSlot = 0;
};

struct ResourceState {
    bool appendedData = false;
    bool packedData = false;
    bool looseFilesFirst = false;
    bool looseFilesFirstWhenPacked = false;
    uint32_t archiveBase = 0;  // offset of the archive appended to the executable
};

// Engine paths and disk paths: Shift-JIS with '\' inside the engine, UTF-8
// with '/' on disk. Letter case is kept both ways.
std::string diskPath(std::string_view enginePath);
std::string enginePath(std::string_view diskPath);

// The disk path of a loose file, relative to the program folder.
std::string looseFilePath(std::string_view name);
bool findLooseFile(std::string_view name);

// The source state (1-4), 0 when no source holds the name, negative on a
// failure passed up from a source.
int findFile(FileRequest& request, std::string_view name, bool wantKind);

// Reads the found file into request.data. 0 on success; -2 or -3 after the
// failure was reported.
int readFoundFile(FileRequest& request, std::string_view name);

}  // namespace kv
