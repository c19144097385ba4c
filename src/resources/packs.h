// The engine's packs: discovery in the game folder, the directory of every
// entry sorted by name hash, and reading an entry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv {

struct FileRequest;

struct RegisteredPack {
    std::string path;      // engine form, lower case: what messages show
    std::string diskPath;  // what is opened
};

struct PackState {
    std::vector<RegisteredPack> packs;
    std::array<std::optional<RegisteredPack>, 9> updateSlots;
    uint64_t totalEntries = 0;
    uint64_t archiveEnd = 0;  // appended mode: where the archive ends in the executable

    // The directory, sorted by hash. Names are kept masked, as stored.
    std::vector<uint32_t> hashes;
    std::vector<uint32_t> packOf;
    std::vector<uint64_t> entryPos;  // the entry's length byte
    std::vector<uint32_t> nameOffset;
    std::vector<uint8_t> nameLength;
    std::vector<uint8_t> kinds;
    std::string names;
};

int buildPackDirectory();
int scanPackFolders(int depthLimit);
int registerPack(const RegisteredPack& pack);

// Reads a pack entry found by the lookup. 0, or -2 / -3 after a report.
int readPackEntry(FileRequest& request, std::string_view name);

}  // namespace kv
