#include "resources/packs.h"

#include "core/engine.h"
#include "core/hash.h"
#include "resources/compression.h"
#include "resources/packformat.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

namespace kv {

namespace {

// In appended mode every pack is the archive inside the executable.
bool openPackFile(pack::Archive& archive, const std::string& diskPath)
{
    const Engine& e = engine();
    const ResourceState& r = e.resources;
    if (r.appendedData) return pack::openArchive(archive, e.core.exePathOnDisk, r.archiveBase, r.packs.archiveEnd);
    return pack::openArchive(archive, diskPath, 0, UINT64_MAX);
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
        std::string diskPath;  // ends in '/'
        int depth;
    };
    std::vector<Folder> queue{{".", e.core.programFolderOnDisk, 1}};
    for (size_t q = 0; q < queue.size(); ++q) {
        Folder folder = queue[q];
        auto names = platform::listFolder(folder.diskPath);
        // Listing order decides which of two equal update packs wins; sorted,
        // it is the same on every disk.
        std::sort(names.begin(), names.end());
        for (const auto& diskName : names) {
            std::string full = folder.diskPath + diskName;
            std::string name = platform::utf8ToSjis(diskName);
            if (!platform::isRegularFile(full)) {
                if (folder.depth <= depthLimit && equalsIgnoringCase(name, "pac") && platform::exists(full)) {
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

    // Every entry of every pack, in registration order. Earlier entries are
    // found by hash through a map, so that the duplicate check costs
    // n log n, not n squared.
    std::vector<uint32_t> hashes, packOf, nameOffset;
    std::vector<uint64_t> positions;
    std::vector<uint8_t> nameLength, kinds;
    std::string names;
    std::unordered_map<uint32_t, std::vector<uint32_t>> byHash;
    auto nameAt = [&](uint32_t i) { return std::string_view(names).substr(nameOffset[i], nameLength[i]); };

    for (uint32_t p = 0; p < s.packs.size(); ++p) {
        const RegisteredPack& reg = s.packs[p];
        pack::Archive archive;
        if (!openRegistered(archive, p)) {
            reportError(901040, 1, reg.path);
            return -1;
        }
        pack::Header header;
        std::vector<uint8_t> directory;
        std::vector<pack::DirectoryEntry> entries;
        bool ok = pack::readHeader(archive, header) == pack::HeaderResult::Ok;
        if (ok) {
            directory.resize(header.directoryLength);
            ok = archive.readAt(pack::headerSize, directory.data(), directory.size()) &&
                 pack::parseDirectory(directory.data(), directory.size(), header.entryCount, archive.size(), entries);
        }
        if (!ok) {
            reportError(104120, 1, reg.path);
            return -1;
        }
        bool updatePack = false;
        int slot;
        updatePack = isUpdatePackName(fileNameOf(reg.path), slot);
        for (auto& entry : entries) {
            auto index = static_cast<uint32_t>(hashes.size());
            if (!r.packedData && equalsIgnoringCase(pack::unmaskName(entry.maskedName), "kvbin\\kvcfg.kbn")) r.packedData = true;
            auto& same = byHash[entry.hash];
            for (size_t k = 0; k < same.size(); ++k) {
                uint32_t earlier = same[k];
                if (!pack::maskedNamesEqual(nameAt(earlier), entry.maskedName)) continue;
                if (!updatePack) {
                    reportError(104150, 0, pack::unmaskName(entry.maskedName));
                    return -1;
                }
                // The update wins: the earlier entry's hash changes so that its
                // name no longer finds it.
                uint32_t moved = hashes[earlier] == 0 ? 1 : 0;
                hashes[earlier] = moved;
                same.erase(same.begin() + static_cast<std::ptrdiff_t>(k));
                --k;
                byHash[moved].push_back(earlier);
            }
            byHash[entry.hash].push_back(index);
            hashes.push_back(entry.hash);
            packOf.push_back(p);
            positions.push_back(entry.position);
            nameOffset.push_back(static_cast<uint32_t>(names.size()));
            nameLength.push_back(static_cast<uint8_t>(entry.maskedName.size()));
            kinds.push_back(entry.kind);
            names += entry.maskedName;
        }
    }

    // Sorted together by hash; entries of equal hash keep registration order.
    std::vector<uint32_t> order(hashes.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return hashes[a] < hashes[b]; });
    for (uint32_t i : order) {
        s.hashes.push_back(hashes[i]);
        s.packOf.push_back(packOf[i]);
        s.entryPos.push_back(positions[i]);
        s.nameOffset.push_back(nameOffset[i]);
        s.nameLength.push_back(nameLength[i]);
        s.kinds.push_back(kinds[i]);
    }
    s.names = std::move(names);
    return 0;
}

int findInPacks(FileRequest& request, std::string_view name)
{
    const PackState& s = engine().resources.packs;
    uint32_t h = murmurHash2(name);
    auto range = std::equal_range(s.hashes.begin(), s.hashes.end(), h);
    for (auto it = range.first; it != range.second; ++it) {
        auto i = static_cast<size_t>(it - s.hashes.begin());
        std::string_view masked = std::string_view(s.names).substr(s.nameOffset[i], s.nameLength[i]);
        if (masked.size() != name.size()) continue;
        bool same = true;
        for (size_t k = 0; k < name.size() && same; ++k) {
            auto a = pack::unmaskByte(static_cast<uint8_t>(masked[k]));
            auto b = static_cast<uint8_t>(name[k]);
            same = a == b || ((a | 0x20) == (b | 0x20) && (a | 0x20) >= 'a' && (a | 0x20) <= 'z');
        }
        if (!same) continue;
        request.source = SourcePack;
        request.kind = s.kinds[i];
        request.directoryIndex = static_cast<uint32_t>(i);
        request.packIndex = s.packOf[i];
        request.entryPosition = s.entryPos[i] + 1 + s.nameLength[i] + 1;
        return SourcePack;
    }
    return 0;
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
    if (!archive.readAt(entry.dataOffset, stream.data(), stream.size())) {
        reportError(104100, 1, packPath, name);
        return -2;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint32_t length = entry.unpackedSize;
        int32_t rc = zlibUncompress(request.data.data(), length, stream.data(), entry.storedSize);
        // A stream that ends short of the recorded size is as damaged as one
        // that does not decode.
        if (rc == 0 && length != entry.unpackedSize) rc = -3;
        if (rc == 0) return 0;
        if (rc == -5) {
            reportError(900040, 1, name);
            return -2;
        }
        if (rc != -3) {
            reportError(106010, 1, name);
            return -2;
        }
        if (attempt == 1 ||
            pack::verifyAndRepair(archive, recordPosition, stream.data(), entry.storedSize, entry.checksum) < 0) {
            reportError(104100, 1, packPath, name);
            return -2;
        }
    }
    return -2;
}

}  // namespace kv
