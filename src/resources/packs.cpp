#include "resources/packs.h"

#include "core/engine.h"
#include "core/hash.h"
#include "resources/compression.h"
#include "resources/packformat.h"

#include <algorithm>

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

namespace {

constexpr std::string_view settingsFile = "kvbin\\kvcfg.kbn";

// The slot of a hash, or the free slot where it would go.
size_t slotOf(const PackState& s, uint32_t hash)
{
    size_t mask = s.slots.size() - 1;
    size_t i = (hash * 0x9E3779B1u) & mask;
    while (s.slots[i].used && s.slots[i].hash != hash) i = (i + 1) & mask;
    return i;
}

void chainAppend(PackState& s, size_t slot, uint32_t hash, uint32_t index)
{
    PackState::HashSlot& h = s.slots[slot];
    h.used = 1;
    h.hash = hash;
    s.next[index] = 0;
    if (h.head == 0)
        h.head = index + 1;
    else
        s.next[h.tail - 1] = index + 1;
    h.tail = index + 1;
}

// A stored name against an engine name: unmasked, ignoring ASCII case.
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
    s.next.assign(total, 0);
    size_t capacity = 16;
    while (capacity < total * 2) capacity *= 2;
    s.slots.assign(capacity, {});

    for (uint32_t p = 0; p < s.packs.size(); ++p) {
        const RegisteredPack& reg = s.packs[p];
        pack::Archive archive;
        if (!openRegistered(archive, p)) {
            reportError(901040, 1, reg.path);
            return -1;
        }
        int slotNumber;
        bool updatePack = isUpdatePackName(fileNameOf(reg.path), slotNumber);
        pack::Header header;
        bool duplicate = false;
        std::string duplicateName;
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
        // First the pack's entries go into the arrays, in one sequential pass.
        auto first = static_cast<uint32_t>(s.hashes.size());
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
        // Then each is compared with the earlier entries of equal hash only,
        // the table's slots fetched a few entries ahead.
        auto last = static_cast<uint32_t>(s.hashes.size());
        size_t mask = s.slots.size() - 1;
        for (uint32_t index = first; ok && index < last && !duplicate; ++index) {
            if (index + 16 < last) __builtin_prefetch(&s.slots[(s.hashes[index + 16] * 0x9E3779B1u) & mask]);
            uint32_t hash = s.hashes[index];
            size_t slot = slotOf(s, hash);
            uint32_t previous = 0;
            for (uint32_t link = s.slots[slot].head; link != 0;) {
                uint32_t earlier = link - 1;
                link = s.next[earlier];
                if (!pack::maskedNamesEqual(nameOf(s, earlier), nameOf(s, index))) {
                    previous = earlier + 1;
                    continue;
                }
                if (!updatePack) {
                    duplicate = true;
                    duplicateName = pack::unmaskName(nameOf(s, index));
                    break;
                }
                // The update wins: the earlier entry leaves this hash's chain.
                PackState::HashSlot& h = s.slots[slot];
                if (previous)
                    s.next[previous - 1] = link;
                else
                    h.head = link;
                if (h.tail == earlier + 1) h.tail = previous;
                uint32_t moved = s.hashes[earlier] == 0 ? 1 : 0;
                s.hashes[earlier] = moved;
                chainAppend(s, slotOf(s, moved), moved, earlier);
            }
            if (!duplicate) chainAppend(s, slot, hash, index);
        }
        if (duplicate) {
            reportError(104150, 0, duplicateName);
            return -1;
        }
        if (!ok) {
            reportError(104120, 1, reg.path);
            return -1;
        }
    }
    return 0;
}

int findInPacks(FileRequest& request, std::string_view name)
{
    const PackState& s = engine().resources.packs;
    if (s.slots.empty()) return 0;
    size_t slot = slotOf(s, murmurHash2(name));
    for (uint32_t link = s.slots[slot].head; link != 0; link = s.next[link - 1]) {
        uint32_t i = link - 1;
        if (!nameMatches(nameOf(s, i), name)) continue;
        request.source = SourcePack;
        request.kind = s.kinds[i];
        request.directoryIndex = i;
        request.packIndex = s.packOf[i];
        request.entryPosition = s.entryPos[i] + 1 + s.nameLength[i] + 1;
        return SourcePack;
    }
    return 0;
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
