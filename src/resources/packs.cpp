#include "resources/packs.h"

#include "core/engine.h"
#include "core/hash.h"
#include "resources/compression.h"
#include "resources/packformat.h"

#include <algorithm>
#include <span>

namespace kv {

namespace {

// In appended mode every pack is the archive inside the executable.
bool openPackFile(pack::Archive& archive, const std::string& diskPath)
{
    const Engine& e = engine();
    const ResourceState& r = e.resources;
    if (r.appendedData) return pack::openArchive(archive, e.core.exePathOnDisk, r.archiveBase, r.packs.archiveEnd);
    return pack::openArchiveBeneath(archive, e.core.programFolderOnDisk, diskPath);
}

bool openRegistered(pack::Archive& archive, uint32_t packIndex)
{
    return openPackFile(archive, engine().resources.packs.packs[packIndex].diskPath);
}

bool isUpdatePackName(std::string_view fileName, int& slot)
{
    // "update1.kpf" ... "update9.kpf", ignoring case.
    if (fileName.size() != 11 || !equalsIgnoringCase(fileName.substr(0, 6), "update") ||
        !equalsIgnoringCase(fileName.substr(7), ".kpf") || fileName[6] < '1' || fileName[6] > '9')
        return false;
    slot = fileName[6] - '1';
    return true;
}

std::string fileNameOf(std::string_view path)
{
    size_t cut = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        if (isSjisLead(static_cast<unsigned char>(path[i])))
            ++i;
        else if (path[i] == '\\')
            cut = i + 1;
    }
    return std::string(path.substr(cut));
}

}  // namespace

int registerPack(const RegisteredPack& p)
{
    PackState& s = engine().resources.packs;
    pack::Archive archive;
    if (!openPackFile(archive, p.diskPath)) {
        reportError(901040, 1, p.path);
        return -2;
    }
    pack::Header header;
    switch (pack::readHeader(archive, header)) {
    case pack::HeaderResult::NotAnArchive: return 0;  // a .kpf that is no archive is ignored
    case pack::HeaderResult::Damaged:
        reportError(104120, 1, p.path);
        return -1;
    case pack::HeaderResult::Ok: break;
    }
    if (header.version < pack::minVersion) {
        reportError(104120, 1, p.path);
        return -1;
    }
    s.totalEntries += header.entryCount;
    if (s.totalEntries > pack::maxEntries) {
        reportError(104140, 1, pack::maxEntries);
        return -1;
    }
    if (s.packs.size() >= pack::maxPacks) {
        reportError(104130, 1, pack::maxPacks);
        return -1;
    }
    s.packs.push_back(p);
    return 0;
}

int scanPackFolders(int depthLimit)
{
    Engine& e = engine();
    PackState& s = e.resources.packs;
    struct Folder {
        std::string path;      // engine form, relative: "." or ".\pac"
        std::string diskPath;  // below the game folder: "" or ending in '/'
        int depth;
    };
    const std::string& base = e.core.programFolderOnDisk;
    std::vector<Folder> queue{{".", "", 1}};
    for (size_t q = 0; q < queue.size(); ++q) {
        Folder folder = queue[q];
        auto names = platform::listFolderBeneath(base, folder.diskPath);
        // Listing order decides which of two equal update packs wins; sorted,
        // it is the same on every disk.
        std::sort(names.begin(), names.end());
        for (const auto& diskName : names) {
            std::string full = folder.diskPath + diskName;
            std::string name = platform::utf8ToSjis(diskName);
            // A link that leads out of the game folder is not there.
            platform::EntryKind kind = platform::entryKindBeneath(base, full);
            if (kind != platform::EntryKind::File) {
                if (folder.depth <= depthLimit && equalsIgnoringCase(name, "pac") &&
                    kind == platform::EntryKind::Folder) {
                    if (queue.size() >= 1000) {
                        reportError(104110, 1);
                        return -1;
                    }
                    if (folder.depth >= 32) {
                        reportError(104111, 1);
                        return -1;
                    }
                    queue.push_back({folder.path + "\\" + name, full + "/", folder.depth + 1});
                }
                continue;
            }
            if (name.size() < 4 || !equalsIgnoringCase(std::string_view(name).substr(name.size() - 4), ".kpf")) continue;
            RegisteredPack p{folder.path + "\\" + name, full};
            lowercaseName(p.path);
            int slot;
            if (isUpdatePackName(name, slot)) {
                s.updateSlots[static_cast<size_t>(slot)] = p;
            } else if (registerPack(p) != 0) {
                return -1;
            }
        }
    }
    return 0;
}

namespace {

constexpr std::string_view settingsFile = "kvbin\\kvcfg.kbn";

uint8_t lowerAscii(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

// Orders two names by their bytes as `view` shows them, ASCII letters folded
// to lower case; a name before every longer name it begins.
template <typename ViewA, typename ViewB>
int compareFolded(std::string_view a, ViewA viewA, std::string_view b, ViewB viewB)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t k = 0; k < n; ++k) {
        uint8_t x = lowerAscii(viewA(static_cast<uint8_t>(a[k])));
        uint8_t y = lowerAscii(viewB(static_cast<uint8_t>(b[k])));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// How compareFolded sees a name's bytes: as they stand, or unmasked.
constexpr auto asStored = [](uint8_t c) { return c; };
constexpr auto unmasked = [](uint8_t c) { return pack::unmaskByte(c); };

// A stored name against an engine name: unmasked, ignoring ASCII case
// (compareFolded's equality, at a lookup's speed).
bool nameMatches(std::string_view masked, std::string_view name)
{
    if (masked.size() != name.size()) return false;
    for (size_t k = 0; k < name.size(); ++k) {
        auto a = pack::unmaskByte(static_cast<uint8_t>(masked[k]));
        auto b = static_cast<uint8_t>(name[k]);
        if (a == b) continue;
        if ((a | 0x20) != (b | 0x20) || (a | 0x20) < 'a' || (a | 0x20) > 'z') return false;
    }
    return true;
}

std::string_view nameOf(const PackState& s, uint32_t i)
{
    return std::string_view(s.names).substr(s.nameOffset[i], s.nameLength[i]);
}

// Entries go into 2^bits buckets by the top bits of their hash, about one a
// bucket.
uint32_t bucketBits(size_t entries)
{
    uint32_t bits = 4;
    while (bits < 20 && (size_t{1} << bits) < entries) ++bits;
    return bits;
}

// The entries in lookup order: by bucket (a counting sort, which keeps
// directory order), then by hash within each bucket.
void orderByHash(PackState& s)
{
    uint32_t bits = bucketBits(s.hashes.size());
    s.bucketShift = 32 - bits;
    s.bucketStart.assign((size_t{1} << bits) + 1, 0);
    for (uint32_t h : s.hashes) ++s.bucketStart[(h >> s.bucketShift) + 1];
    for (size_t b = 1; b < s.bucketStart.size(); ++b) s.bucketStart[b] += s.bucketStart[b - 1];
    s.byHash.resize(s.hashes.size());
    std::vector<uint32_t> fill(s.bucketStart.begin(), s.bucketStart.end() - 1);
    for (uint32_t i = 0; i < s.hashes.size(); ++i) s.byHash[fill[s.hashes[i] >> s.bucketShift]++] = {s.hashes[i], i};
    for (size_t b = 0; b + 1 < s.bucketStart.size(); ++b)
        if (s.bucketStart[b + 1] - s.bucketStart[b] > 1)
            std::sort(s.byHash.begin() + s.bucketStart[b], s.byHash.begin() + s.bucketStart[b + 1],
                      [](const PackState::HashedEntry& x, const PackState::HashedEntry& y) {
                          return x.hash != y.hash ? x.hash < y.hash : x.entry < y.entry;
                      });
}

// Entries of one hash that hold the same file: their stored names agree,
// ignoring ASCII case as the masked bytes stand. Of each such group the last
// entry stays and the earlier ones are replaced, which only an update pack
// may do. The run is left in lookup order: by name in lower case. Returns
// the first entry that repeats a name outside an update pack.
std::optional<uint32_t> resolveRun(PackState& s, std::span<PackState::HashedEntry> run,
                                   const std::vector<bool>& inUpdatePack, std::vector<uint32_t>& replaced)
{
    auto ordered = [&](auto view) {
        return [&s, view](const PackState::HashedEntry& x, const PackState::HashedEntry& y) {
            int names = compareFolded(nameOf(s, x.entry), view, nameOf(s, y.entry), view);
            return names != 0 ? names < 0 : x.entry < y.entry;
        };
    };
    std::sort(run.begin(), run.end(), ordered(asStored));
    std::optional<uint32_t> repeated;
    for (size_t k = 1; k < run.size(); ++k) {
        uint32_t earlier = run[k - 1].entry, later = run[k].entry;
        if (compareFolded(nameOf(s, earlier), asStored, nameOf(s, later), asStored) != 0) continue;
        if (!inUpdatePack[s.packOf[later]] && (!repeated || later < *repeated)) repeated = later;
        replaced.push_back(earlier);
    }
    std::sort(run.begin(), run.end(), ordered(unmasked));
    return repeated;
}

// Builds the lookup order and settles repeated names: the first entry that
// repeats a name outside an update pack, or none, the replaced entries then
// disabled (their hashes changed) and left out of the lookup order.
std::optional<uint32_t> buildLookup(PackState& s, const std::vector<bool>& inUpdatePack)
{
    orderByHash(s);
    std::optional<uint32_t> repeated;
    std::vector<uint32_t> replaced;
    for (size_t k = 0; k < s.byHash.size();) {
        size_t end = k + 1;
        while (end < s.byHash.size() && s.byHash[end].hash == s.byHash[k].hash) ++end;
        if (end - k > 1) {
            auto first = resolveRun(s, std::span(s.byHash).subspan(k, end - k), inUpdatePack, replaced);
            if (first && (!repeated || *first < *repeated)) repeated = first;
        }
        k = end;
    }
    if (repeated || replaced.empty()) return repeated;

    std::vector<bool> disabled(s.hashes.size());
    for (uint32_t i : replaced) {
        disabled[i] = true;
        s.hashes[i] = s.hashes[i] == 0 ? 1 : 0;
    }
    // Left out, the buckets close up behind them.
    size_t kept = 0;
    for (size_t b = 0; b + 1 < s.bucketStart.size(); ++b) {
        uint32_t from = s.bucketStart[b], to = s.bucketStart[b + 1];
        s.bucketStart[b] = static_cast<uint32_t>(kept);
        for (uint32_t k = from; k < to; ++k)
            if (!disabled[s.byHash[k].entry]) s.byHash[kept++] = s.byHash[k];
    }
    s.bucketStart.back() = static_cast<uint32_t>(kept);
    s.byHash.resize(kept);
    return std::nullopt;
}

}  // namespace

int buildPackDirectory()
{
    Engine& e = engine();
    ResourceState& r = e.resources;
    PackState& s = r.packs;
    uint64_t archiveEnd = s.archiveEnd;
    s = PackState{};
    s.archiveEnd = archiveEnd;
    if (r.appendedData) {
        if (registerPack({"<appended>", e.core.exePathOnDisk}) != 0) return -1;
    } else if (scanPackFolders(1) != 0) {
        return -1;
    }
    for (const auto& slot : s.updateSlots)
        if (slot && registerPack(*slot) != 0) return -1;

    size_t total = s.totalEntries;
    s.hashes.reserve(total);
    s.packOf.reserve(total);
    s.entryPos.reserve(total);
    s.nameOffset.reserve(total);
    s.nameLength.reserve(total);
    s.kinds.reserve(total);

    // Every pack's directory is read, in order, until one fails; a name
    // repeated before that pack is reported first, as it comes first.
    std::vector<bool> inUpdatePack(s.packs.size());
    int failure = 0;
    std::string failedPack;
    for (uint32_t p = 0; p < s.packs.size() && !failure; ++p) {
        const RegisteredPack& reg = s.packs[p];
        pack::Archive archive;
        if (!openRegistered(archive, p)) {
            failure = 901040;
            failedPack = reg.path;
            break;
        }
        int slotNumber;
        inUpdatePack[p] = isUpdatePackName(fileNameOf(reg.path), slotNumber);
        pack::Header header;
        bool ok = pack::readHeader(archive, header) == pack::HeaderResult::Ok &&
                  header.entryCount <= total - s.hashes.size();
        // The directory is read once, behind those of the packs before: the
        // names stay where it has them, each entry keeping its name's offset.
        size_t base = s.names.size();
        ok = ok && header.directoryLength <= UINT32_MAX - base;
        if (ok) {
            s.names.resize(base + header.directoryLength);
            ok = archive.readAt(pack::headerSize, s.names.data() + base, header.directoryLength);
        }
        size_t first = s.hashes.size();
        const char* directoryStart = s.names.data() + base;
        ok = ok && pack::forEachEntry(reinterpret_cast<const uint8_t*>(directoryStart), header.directoryLength,
                                      header.entryCount, archive.size(), [&](const pack::EntryView& v) {
            if (!r.packedData && nameMatches(v.maskedName, settingsFile)) r.packedData = true;
            s.hashes.push_back(v.hash);
            s.packOf.push_back(p);
            s.entryPos.push_back(v.position);
            s.nameOffset.push_back(static_cast<uint32_t>(base + (v.maskedName.data() - directoryStart)));
            s.nameLength.push_back(static_cast<uint8_t>(v.maskedName.size()));
            s.kinds.push_back(v.kind);
        });
        if (!ok) {
            // Its entries stay out of the duplicate check.
            s.hashes.resize(first);
            s.packOf.resize(first);
            s.entryPos.resize(first);
            s.nameOffset.resize(first);
            s.nameLength.resize(first);
            s.kinds.resize(first);
            failure = 104120;
            failedPack = reg.path;
        }
    }

    if (auto repeated = buildLookup(s, inUpdatePack)) {
        reportError(104150, 0, pack::unmaskName(nameOf(s, *repeated)));
        return -1;
    }
    if (failure) {
        reportError(failure, 1, failedPack);
        return -1;
    }
    return 0;
}

int findInPacks(FileRequest& request, std::string_view name)
{
    const PackState& s = engine().resources.packs;
    if (s.bucketStart.empty()) return 0;
    uint32_t hash = murmurHash2(name);
    size_t bucket = hash >> s.bucketShift;
    auto last = s.byHash.begin() + s.bucketStart[bucket + 1];
    auto at = std::partition_point(s.byHash.begin() + s.bucketStart[bucket], last,
                                   [hash](const PackState::HashedEntry& e) { return e.hash < hash; });
    // Names of one hash are in order: the first not before the name matches
    // if any does.
    if (at + 1 < last && (at + 1)->hash == hash)
        at = std::partition_point(at, last, [&](const PackState::HashedEntry& e) {
            return e.hash == hash && compareFolded(nameOf(s, e.entry), unmasked, name, asStored) < 0;
        });
    if (at == last || at->hash != hash || !nameMatches(nameOf(s, at->entry), name)) return 0;
    uint32_t i = at->entry;
    request.source = SourcePack;
    request.kind = s.kinds[i];
    request.directoryIndex = i;
    request.packIndex = s.packOf[i];
    request.entryPosition = s.entryPos[i] + 1 + s.nameLength[i] + 1;
    return SourcePack;
}

bool readAppendedStoredEntry(std::string_view name, std::vector<uint8_t>& out)
{
    const Engine& e = engine();
    const ResourceState& r = e.resources;
    if (!r.appendedData) return false;
    pack::Archive archive;
    pack::Header header;
    if (!pack::openArchive(archive, e.core.exePathOnDisk, r.archiveBase, r.packs.archiveEnd) ||
        pack::readHeader(archive, header) != pack::HeaderResult::Ok)
        return false;
    std::vector<uint8_t> directory(header.directoryLength);
    if (!archive.readAt(pack::headerSize, directory.data(), directory.size())) return false;
    bool found = false;
    bool ok = pack::forEachEntry(directory.data(), directory.size(), header.entryCount, archive.size(),
                                 [&](const pack::EntryView& v) {
        if (found || v.compression != 0 || !nameMatches(v.maskedName, name)) return;
        out.resize(v.storedSize);
        found = archive.readAt(v.dataOffset, out.data(), out.size()) &&
                pack::verifyAndRepair(archive, v.dataOffset + v.storedSize, out.data(), v.storedSize, v.checksum) >= 0;
    });
    return ok && found;
}

int readPackEntry(FileRequest& request, std::string_view name)
{
    const PackState& s = engine().resources.packs;
    if (request.packIndex >= s.packs.size()) {
        reportError(104010, 1, name);
        return -3;
    }
    const std::string& packPath = s.packs[request.packIndex].path;
    pack::Archive archive;
    if (!openRegistered(archive, request.packIndex)) {
        reportError(901040, 1, packPath);
        return -3;
    }
    pack::DirectoryEntry entry;
    if (!pack::readEntryHeader(archive, request.entryPosition, entry)) {
        reportError(104100, 1, packPath, name);
        return -2;
    }
    if (entry.compression > 1) {
        reportError(901040, 1, packPath);
        return -3;
    }
    try {
        request.data.assign(entry.unpackedSize, 0);
    } catch (const std::bad_alloc&) {
        reportError(104030, 1, name);
        return -3;
    }
    request.size = static_cast<int32_t>(entry.unpackedSize);
    uint64_t recordPosition = entry.dataOffset + entry.storedSize;

    if (entry.compression == 0) {
        if (entry.unpackedSize != entry.storedSize ||
            !archive.readAt(entry.dataOffset, request.data.data(), entry.storedSize) ||
            pack::verifyAndRepair(archive, recordPosition, request.data.data(), entry.storedSize, entry.checksum) < 0) {
            reportError(104100, 1, packPath, name);
            return -2;
        }
        return 0;
    }

    std::vector<uint8_t> stream;
    try {
        stream.resize(entry.storedSize);
    } catch (const std::bad_alloc&) {
        reportError(104030, 1, name);
        return -3;
    }
    // The stream is checked before it is decompressed, not only when zlib
    // refuses it: a damaged stream can decode without complaint (its Adler-32
    // matching by chance) or fail in any way zlib has, and is mended first.
    if (!archive.readAt(entry.dataOffset, stream.data(), stream.size()) ||
        pack::verifyAndRepair(archive, recordPosition, stream.data(), entry.storedSize, entry.checksum) < 0) {
        reportError(104100, 1, packPath, name);
        return -2;
    }
    uint32_t length = entry.unpackedSize;
    int32_t rc = zlibUncompress(request.data.data(), length, stream.data(), entry.storedSize);
    if (rc == 0 && length == entry.unpackedSize) return 0;
    // The stream is as written: it is the directory's sizes, or zlib, that fail.
    if (rc == -5) {
        reportError(900040, 1, name);
    } else if (rc == 0 || rc == -3) {
        reportError(104100, 1, packPath, name);  // ends short of its recorded size, or does not decode
    } else {
        reportError(106010, 1, name);
    }
    return -2;
}

}  // namespace kv
