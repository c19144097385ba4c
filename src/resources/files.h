// Finding a named file and reading it whole. Names are the engine's:
// relative, Shift-JIS, lower case, with '\' between folders. Four sources
// answer in turn: the file cache, the compiler's files, the packs and the
// loose files of the game folder.
#pragma once

#include "resources/packs.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kv {

enum FileSource : uint8_t { SourceNone = 0, SourceLoose = 1, SourcePack = 2, SourceCompiler = 3, SourceCache = 4 };

// File kind codes: the pack entries, the cache and the decoders use them.
enum FileKind : uint8_t {
    KindUnknown = 0, KindBmp = 1, KindPng = 2, KindJpeg = 3, KindGif = 4, KindWav = 5, KindOgg = 6,
    KindPsd = 7, KindKcg = 8, KindPsb = 9, KindWebp = 10
};

struct FileRequest {
    int32_t size = 0;
    std::vector<uint8_t> data;
    uint8_t source = SourceNone;
    uint8_t kind = KindUnknown;
    uint32_t directoryIndex = 0;
    uint32_t packIndex = 0;
    uint64_t entryPosition = 0;
    uint32_t compilerIndex = 0;
    uint32_t cacheGroup = 0;
    uint32_t cacheSlot = 0;
    std::string loosePath;  // source 1: the file, below the game folder
};

struct CachedFile {
    std::string name;  // engine name
    std::vector<uint8_t> data;
    uint8_t kind = KindUnknown;
};

struct CompilerFile {
    std::string name;
    std::vector<uint8_t> data;
};

constexpr size_t cacheGroups = 4;
constexpr size_t cacheGroupCapacity = 512;

struct ResourceState {
    bool appendedData = false;
    bool packedData = false;
    bool looseFilesFirst = false;
    bool looseFilesFirstWhenPacked = false;
    uint64_t archiveBase = 0;  // where the appended archive begins in the executable
    PackState packs;

    std::array<std::vector<CachedFile>, cacheGroups> cache;
    std::vector<CompilerFile> compilerFiles;
    // Folder listings for matching names that differ in letter case: folder
    // on disk -> lower-case name -> name on disk.
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> folderListings;
};

// Engine paths and disk paths: Shift-JIS with '\' inside the engine, UTF-8
// with '/' on disk. Letter case is kept both ways.
std::string diskPath(std::string_view enginePath);
std::string enginePath(std::string_view diskPath);

uint8_t kindFromExtension(std::string_view name);

// The regular file that an engine name means, as a '/'-separated path below
// the game folder: the exact name first, else each component matched
// ignoring ASCII case. None for a name that would leave the game folder, on
// its own or through a symbolic link, and for one that ends in a Shift-JIS
// lead byte without its second byte.
std::optional<std::string> looseFilePath(std::string_view name);
bool findLooseFile(std::string_view name);
// Forgets what is known of a folder's names, after the engine writes there.
void forgetFolderListing(const std::string& diskFolder);

int findInCache(FileRequest& request, std::string_view name);
int findInCompilerFiles(FileRequest& request, std::string_view name);
int findInPacks(FileRequest& request, std::string_view name);

// The source state (1-4), 0 when no source holds the name, negative on a
// failure passed up from a source.
int findFile(FileRequest& request, std::string_view name, bool wantKind);

// Reads the found file into request.data. 0 on success; -2 or -3 after the
// failure was reported (a short read of a loose file gives -3 silently).
int readFoundFile(FileRequest& request, std::string_view name);
// The found file's bytes as `bytes`, without copying a cached or compiler
// file: `bytes` then views the engine's own copy, valid while that table is
// unchanged. Other files are read into request.data, which `bytes` views.
// 0, or readFoundFile's failure.
int viewFoundFile(FileRequest& request, std::string_view name, std::span<const uint8_t>& bytes);

// findFile and readFoundFile with the lookup failures reported (104060,
// 104010, 901040): what every data-file loader does. 0 or -1.
int loadDataFile(FileRequest& request, std::string_view name);

enum class MediaKind { Image = 0, Sound = 1, Exact = 9 };
// Completes a media name with the configured extension orders; `name` holds
// the completed, normalised name afterwards. 0 found, 1 not, -1 a source failed.
int findMediaFile(FileRequest& request, std::string& name, MediaKind kind);

// Programmatic entries of the cache and the compiler table, for the
// commands and the compiler link that fill them.
bool addCachedFile(size_t group, std::string name, std::vector<uint8_t> data);
void addCompilerFile(std::string name, std::vector<uint8_t> data);

}  // namespace kv
