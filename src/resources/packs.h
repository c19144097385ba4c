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

    // The directory in registration order. Names are kept masked, as stored,
    // inside the directories' bytes (`names`).
    // An entry that an update pack replaced has its hash changed (to 0, or 1
    // when it was 0), so that its name no longer finds it.
    std::vector<uint32_t> hashes;
    std::vector<uint32_t> packOf;
    std::vector<uint64_t> entryPos;  // the entry's length byte
    std::vector<uint32_t> nameOffset;
    std::vector<uint8_t> nameLength;
    std::vector<uint8_t> kinds;
    std::string names;
    // Entries by hash: an open-addressing table from a hash to the chain of
    // entries holding it, linked through `next`. A slot keeps its hash once
    // taken, also when its chain empties, so that probes never break.
    struct HashSlot {
        uint32_t hash = 0;
        uint32_t head = 0;  // entry index + 1; 0: no entry
        uint32_t tail = 0;
        uint32_t used = 0;
    };
    std::vector<HashSlot> slots;
    std::vector<uint32_t> next;  // entry index + 1; 0 ends a chain
};

int buildPackDirectory();
int scanPackFolders(int depthLimit);
int registerPack(const RegisteredPack& pack);

// Reads a pack entry found by the lookup. 0, or -2 / -3 after a report.
int readPackEntry(FileRequest& request, std::string_view name);

// Reads a stored (uncompressed) entry of the archive appended to the
// executable, before the pack directory exists: how plug-ins that travel
// inside a shipped executable are found. False when there is none.
bool readAppendedStoredEntry(std::string_view name, std::vector<uint8_t>& out);

}  // namespace kv
