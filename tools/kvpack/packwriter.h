// Writes pack archives in the layout the engine reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kv::tools {

struct PackInput {
    PackInput() = default;
    PackInput(std::string n, std::vector<uint8_t> d = {}) : name(std::move(n)), data(std::move(d)) {}
    std::string name;  // engine name: Shift-JIS, lower case, '\' separators
    std::vector<uint8_t> data;
    std::filesystem::path source;  // when set, the data is read from here as it is written
};

struct PackOptions {
    bool compress = true;  // zlib where it makes an entry smaller
    int level = 9;
    uint32_t version = 555;
    // Set: every PNG with transparency is stored as a .kcg picture packed
    // with this method (kind .kcg, its name unchanged); opaque ones stay PNG.
    std::optional<uint32_t> kcgMethod;
    // Called now and then with entries done and the total.
    std::function<void(size_t, size_t)> progress;
};

// The archive bytes; entries sorted by name, so the same input gives the same
// bytes. Throws std::runtime_error for a duplicate name or one longer than
// 255 bytes, and for a PNG that cannot be read when it is to become .kcg.
std::vector<uint8_t> writePack(std::vector<PackInput> entries, const PackOptions& options = {});
// The same, streamed into a file (written beside and renamed when complete).
void writePackFile(const std::filesystem::path& path, std::vector<PackInput> entries, const PackOptions& options = {});

// Every file below `folder`, named relative to it as the engine names files.
// Throws std::runtime_error for a name Shift-JIS cannot hold.
std::vector<PackInput> collectFolder(const std::filesystem::path& folder);

// The engine name of a path relative to a game folder.
std::string engineNameOf(const std::filesystem::path& relative);

}  // namespace kv::tools
