/*
 * Turns the engine's Shift-JIS, backslash-separated names into files. findFile looks in cached
 * files, then compiler files, then in loose files under the game folder and in packs, in an order
 * that ResourceState chooses, and records the source and place in a FileRequest. readFoundFile or
 * viewFoundFile must then be called on that same request to get the bytes. A loose name is tried
 * exactly first, then component by component ignoring ASCII case, through folder listings kept in
 * folderListings until forgetFolderListing drops them.
 */
#include "resources/files.h"

#include "core/engine.h"
#include "diagnostics/errors.h"

#include <algorithm>

namespace kv {

std::string diskPath(std::string_view enginePath)
{
    // In UTF-8 a backslash byte is always a backslash; in Shift-JIS it may be
    // the second byte of a character.
    std::string path = platform::sjisToUtf8(enginePath);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string enginePath(std::string_view diskPath)
{
    std::string path = platform::utf8ToSjis(diskPath);
    replaceChar(path, '/', '\\');
    return path;
}

uint8_t kindFromExtension(std::string_view name)
{
    static constexpr std::pair<std::string_view, uint8_t> endings[] = {
        {".bmp", KindBmp}, {".png", KindPng}, {".jpg", KindJpeg}, {".gif", KindGif},  {".psd", KindPsd},
        {".kcg", KindKcg}, {".psb", KindPsb}, {".webp", KindWebp}, {".wav", KindWav}, {".ogg", KindOgg},
    };
    // Each ending is compared with the tail of the name, ignoring case, so "A.PNG" gives KindPng.
    // A name shorter than an ending skips that ending, and ".jpeg" is not in the list, so it gives
    // KindUnknown.
    for (auto [ending, kind] : endings)
        if (name.size() >= ending.size() && equalsIgnoringCase(name.substr(name.size() - ending.size()), ending))
            return kind;
    return KindUnknown;
}

// ---------------------------------------------------------------- loose files
namespace {

std::string asciiLower(std::string s)
{
    // Only A to Z are folded; bytes of 0x80 and above are left as they are.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// The names in a folder below the game folder ("" the game folder itself),
// kept under the folder's disk path.
const std::unordered_map<std::string, std::string>& listing(const std::string& base, const std::string& folder)
{
    auto& listings = engine().resources.folderListings;
    // If both parts were empty the key would be empty, so "." is used instead; otherwise the key
    // is the two strings joined as given.
    std::string key = base.empty() && folder.empty() ? "." : base + folder;
    auto it = listings.find(key);
    if (it != listings.end()) return it->second;
    // operator[] inserts the empty map before the folder is listed. References into an
    // unordered_map survive later inserts, so the returned reference stays valid while other
    // folders are listed. A folder that lists nothing is still kept, as empty.
    auto& names = listings[key];
    auto entries = platform::listFolderBeneath(base, folder);
    // Of names that differ only in case, the first in byte order wins.
    std::sort(entries.begin(), entries.end());
    for (auto& n : entries) names.emplace(asciiLower(n), n);
    return names;
}

// The path below the game folder that a name means, and what lies there:
// the exact name first, else each component matched ignoring ASCII case.
// None for a name that would leave the game folder, on its own or through a
// symbolic link, or that ends inside a Shift-JIS character.
std::optional<std::string> resolveLoose(std::string_view name, platform::EntryKind& kind)
{
    // kind is set to Missing before any early return, because looseFilePath checks kind and not
    // the optional.
    kind = platform::EntryKind::Missing;
    std::string n(name);
    replaceChar(n, '/', '\\');
    // This rejects an empty name, a name starting at the root and any name holding ':'.
    if (n.empty() || n[0] == '\\' || n.find(':') != std::string::npos) return std::nullopt;
    std::vector<std::string> components;
    size_t start = 0;
    for (size_t i = 0; i <= n.size(); ++i) {
        // The byte after a lead byte is skipped, so a second byte of 0x5C is never taken for a
        // separator.
        if (i < n.size() && isSjisLead(static_cast<unsigned char>(n[i]))) {
            if (i + 1 == n.size()) return std::nullopt;  // a lead byte without its second byte
            ++i;
            continue;
        }
        if (i == n.size() || n[i] == '\\') {
            std::string c = n.substr(start, i - start);
            // ".." anywhere rejects the whole name. Empty and "." components are dropped, so
            // "a\\.\\\\b.png" gives the components a and b.png.
            if (c == "..") return std::nullopt;
            if (!c.empty() && c != ".") components.push_back(platform::sjisToUtf8(c));
            start = i + 1;
        }
    }
    // A name made only of separators and dots resolves to nothing.
    if (components.empty()) return std::nullopt;

    const std::string& base = engine().core.programFolderOnDisk;
    std::string path;
    for (size_t i = 0; i < components.size(); ++i) path += (i ? "/" : "") + components[i];
    kind = platform::entryKindBeneath(base, path);
    if (kind != platform::EntryKind::Missing) return path;

    path.clear();
    // The fallback looks up each lower-cased component in its parent's listing and builds the path
    // from the names as they are on disk. For example, "DATA\\Bg.PNG" with Data/bg.png on disk
    // finds "Data" in the listing of "", then "bg.png" in the listing of "Data".
    for (size_t i = 0; i < components.size(); ++i) {
        const auto& names = listing(base, path);
        auto it = names.find(asciiLower(components[i]));
        if (it == names.end()) return std::nullopt;
        path += (i ? "/" : "") + it->second;
    }
    kind = platform::entryKindBeneath(base, path);
    // The built path is checked again, because a kept listing can name an entry that has since
    // gone.
    if (kind == platform::EntryKind::Missing) return std::nullopt;
    return path;
}

}  // namespace

std::optional<std::string> looseFilePath(std::string_view name)
{
    platform::EntryKind kind;
    auto path = resolveLoose(name, kind);
    // A folder, a missing entry and a rejected name all give none here.
    if (kind != platform::EntryKind::File) return std::nullopt;
    return path;
}

bool findLooseFile(std::string_view name) { return looseFilePath(name).has_value(); }

void forgetFolderListing(const std::string& diskFolder)
{
    // Trailing slashes are trimmed, keeping a lone "/". Then both spellings are erased, because a
    // key may have been stored with or without its final '/'.
    std::string key = diskFolder;
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    auto& listings = engine().resources.folderListings;
    listings.erase(key);
    listings.erase(key + "/");
}

// ---------------------------------------------------------------- sources
int findInCache(FileRequest& request, std::string_view name)
{
    const auto& cache = engine().resources.cache;
    // Every group is scanned in order, ignoring case; the first match wins, and its kind is taken
    // from the entry.
    for (size_t g = 0; g < cache.size(); ++g)
        for (size_t i = 0; i < cache[g].size(); ++i)
            if (equalsIgnoringCase(cache[g][i].name, name)) {
                request.source = SourceCache;
                request.cacheGroup = static_cast<uint32_t>(g);
                request.cacheSlot = static_cast<uint32_t>(i);
                request.kind = cache[g][i].kind;
                return SourceCache;
            }
    return 0;
}

int findInCompilerFiles(FileRequest& request, std::string_view name)
{
    const auto& files = engine().resources.compilerFiles;
    for (size_t i = 0; i < files.size(); ++i)
        if (equalsIgnoringCase(files[i].name, name)) {
            request.source = SourceCompiler;
            request.compilerIndex = static_cast<uint32_t>(i);
            return SourceCompiler;
        }
    return 0;
}

namespace {

int findLoose(FileRequest& request, std::string_view name, bool wantKind)
{
    auto path = looseFilePath(name);
    if (!path) return 0;
    request.source = SourceLoose;
    request.loosePath = std::move(*path);
    if (wantKind) request.kind = kindFromExtension(name);
    return SourceLoose;
}

}  // namespace

int findFile(FileRequest& request, std::string_view name, bool wantKind)
{
    const ResourceState& r = engine().resources;
    // Loose files never come first when appendedData is set. Otherwise the order depends on
    // packedData: looseFilesFirstWhenPacked when it is set, looseFilesFirst when it is not. Cached
    // and compiler files are always searched first.
    bool looseFirst = !r.appendedData && ((!r.packedData && r.looseFilesFirst) ||
                                          (r.packedData && r.looseFilesFirstWhenPacked));
    if (int found = findInCache(request, name)) return found;
    if (int found = findInCompilerFiles(request, name)) return found;
    if (looseFirst) {
        if (int found = findLoose(request, name, wantKind)) return found;
        return findInPacks(request, name);
    }
    // Any nonzero pack result, including a negative one, ends the search before loose files are
    // tried.
    if (int found = findInPacks(request, name)) return found;
    return findLoose(request, name, wantKind);
}

namespace {

int copyInto(FileRequest& request, std::string_view name, const std::vector<uint8_t>& bytes)
{
    try {
        // The bytes are copied, so request.data does not depend on the cache entry or compiler
        // file staying as it is.
        request.data = bytes;
    } catch (const std::bad_alloc&) {
        reportError(104030, 1, name);
        return -3;
    }
    request.size = static_cast<int32_t>(bytes.size());
    return 0;
}

int readLooseFile(FileRequest& request, std::string_view name)
{
    std::vector<uint8_t> data;
    // A short read returns -3 without a report of its own; every other failure is reported before
    // it returns.
    switch (platform::readFileBeneath(engine().core.programFolderOnDisk, request.loosePath, data)) {
    case platform::ReadResult::Ok:
        request.data = std::move(data);
        request.size = static_cast<int32_t>(request.data.size());
        return 0;
    case platform::ReadResult::OpenFailed: reportError(104010, 1, name); return -3;
    case platform::ReadResult::TooLarge:
    case platform::ReadResult::NoMemory: reportError(104030, 1, name); return -3;
    case platform::ReadResult::ShortRead: return -3;
    }
    // This is reached only for a ReadResult that the cases above do not list.
    return -3;
}

// The bytes of a found file that the engine holds in memory: a cached or a
// compiler file. Null for other sources and for a stale request.
const std::vector<uint8_t>* heldBytes(const FileRequest& request)
{
    const ResourceState& r = engine().resources;
    switch (request.source) {
    case SourceCache:
        // The indices are checked against the current cache, so a request whose slot has since
        // gone gives null.
        if (request.cacheGroup < r.cache.size() && request.cacheSlot < r.cache[request.cacheGroup].size())
            return &r.cache[request.cacheGroup][request.cacheSlot].data;
        return nullptr;
    case SourceCompiler:
        return request.compilerIndex < r.compilerFiles.size() ? &r.compilerFiles[request.compilerIndex].data : nullptr;
    default: return nullptr;
    }
}

}  // namespace

int readFoundFile(FileRequest& request, std::string_view name)
{
    switch (request.source) {
    case SourceLoose: return readLooseFile(request, name);
    case SourcePack: return readPackEntry(request, name);
    default:
        if (const std::vector<uint8_t>* held = heldBytes(request)) return copyInto(request, name, *held);
        break;
    }
    // This is reached for SourceNone, for other unlisted sources and for held indices that are out
    // of range.
    reportError(104010, 1, name);
    return -2;
}

int viewFoundFile(FileRequest& request, std::string_view name, std::span<const uint8_t>& bytes)
{
    // Held bytes are viewed where they lie without a copy. The span stays valid only while that
    // vector is neither changed nor destroyed.
    if (const std::vector<uint8_t>* held = heldBytes(request)) {
        bytes = *held;
        request.size = static_cast<int32_t>(held->size());
        return 0;
    }
    int result = readFoundFile(request, name);
    // For other sources the span points into request.data, which belongs to the request.
    if (result == 0) bytes = request.data;
    return result;
}

int loadDataFile(FileRequest& request, std::string_view name)
{
    int found = findFile(request, name, false);
    // 0, -1 and -2 each get a report; any other negative value returns -1 silently. A read failure
    // also gives -1, with whatever report readFoundFile made.
    if (found <= 0) {
        if (found == 0) reportErrorPlain(104060, 1, name);
        if (found == -1) reportErrorPlain(104010, 1, name);
        if (found == -2) reportErrorPlain(901040, 1, name);
        return -1;
    }
    return readFoundFile(request, name) == 0 ? 0 : -1;
}

int findMediaFile(FileRequest& request, std::string& name, MediaKind kind)
{
    // Normalise: '/' between folders for resolving, then lower case and '\'.
    std::string slashes = name;
    replaceChar(slashes, '\\', '/');
    std::string resolved;
    resolvePath(resolved, slashes, "", true);
    lowercaseName(resolved);
    replaceChar(resolved, '/', '\\');
    // The caller's name is rewritten to this normalised form even when nothing is found.
    name = resolved;

    auto tryName = [&](const std::string& candidate) {
        // Source and kind are reset before each try, so a failed try leaves no fields from an
        // earlier one.
        request.source = SourceNone;
        request.kind = KindUnknown;
        int found = findFile(request, candidate, true);
        if (found > 0) name = candidate;
        return found;
    };
    auto endsWith = [&](std::initializer_list<std::string_view> endings) {
        return std::any_of(endings.begin(), endings.end(), [&](std::string_view e) {
            return resolved.size() >= e.size() && resolved.compare(resolved.size() - e.size(), e.size(), e) == 0;
        });
    };
    // The order bytes are 1-based codes into the list of extensions, and codes of 0 or past its
    // end are skipped. With the image order starting {2, 1}, ".bmp" is tried before ".png". The
    // first nonzero result, found or error, ends the search.
    auto complete = [&](const uint8_t* order, size_t count, std::initializer_list<std::string_view> extensions) {
        std::vector<std::string_view> table(extensions);
        for (size_t i = 0; i < count; ++i) {
            uint8_t code = order[i];
            if (code < 1 || code > table.size()) continue;
            int found = tryName(resolved + std::string(table[code - 1]));
            if (found != 0) return found;
        }
        return 0;
    };

    int found = 0;
    const EngineSettings& s = engine().settings;
    switch (kind) {
    case MediaKind::Image:
        // A name that already ends in a known extension is tried only as written.
        found = endsWith({".bmp", ".png", ".jpg", ".gif", ".psb", ".webp"})
                    ? tryName(resolved)
                    : complete(s.imageExtensionOrder.data(), 7, {".png", ".bmp", ".jpg", ".gif", ".psb", ".webp"});
        break;
    case MediaKind::Sound:
        found = endsWith({".wav", ".ogg"}) ? tryName(resolved) : complete(s.soundExtensionOrder.data(), 2, {".ogg", ".wav"});
        break;
    case MediaKind::Exact: found = tryName(resolved); break;
    }
    // The result is 0 when found, -1 on an error and 1 when nothing is found.
    return found > 0 ? 0 : found < 0 ? -1 : 1;
}

bool addCachedFile(size_t group, std::string name, std::vector<uint8_t> data)
{
    auto& cache = engine().resources.cache;
    // A group index out of range, or a group already at cacheGroupCapacity, refuses the file.
    if (group >= cache.size() || cache[group].size() >= cacheGroupCapacity) return false;
    uint8_t kind = kindFromExtension(name);
    cache[group].push_back({std::move(name), std::move(data), kind});
    return true;
}

void addCompilerFile(std::string name, std::vector<uint8_t> data)
{
    // Duplicates are not checked; findInCompilerFiles returns the first entry whose name matches
    // ignoring case.
    engine().resources.compilerFiles.push_back({std::move(name), std::move(data)});
}

}  // namespace kv
