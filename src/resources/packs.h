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
    std::string diskPath;  // what is opened, below the game folder
};

struct PackState {
    std::vector<RegisteredPack> packs;
    std::array<std::optional<RegisteredPack>, 9> updateSlots;
    uint64_t totalEntries = 0;
    uint64_t archiveEnd = 0;  // appended mode: where the archive ends in the executable

    // The directory in registration order. Names are kept masked, as stored,
    // inside the directories' bytes (`names`).
    // An entry that an update pack replaced has its hash changed (to 0, or 1
    // when it was 0) and is left out of the lookup order.
    std::vector<uint32_t> hashes;
    std::vector<uint32_t> packOf;
    std::vector<uint64_t> entryPos;  // the entry's length byte
    std::vector<uint32_t> nameOffset;
    std::vector<uint8_t> nameLength;
    std::vector<uint8_t> kinds;
    std::string names;
    // The lookup order: the live entries by hash, entries of one hash by
    // name (lower case). `bucketStart[b]` is where the hashes whose top bits
    // are b begin; a lookup searches that bucket, and the names of one hash
    // by halving, so that however many names a pack gives one hash a lookup
    // stays short.
    struct HashedEntry {
        uint32_t hash;
        uint32_t entry;
    };
    std::vector<HashedEntry> byHash;
    std::vector<uint32_t> bucketStart;
    uint32_t bucketShift = 32;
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
