/*
 * Loads the label table and answers lookups by name through an index that is built once, after
 * parsing. The file has a 12-byte header with the label count at offset 8, then 256 bucket start
 * indices, then variable-length records (length byte, name, hash, command index, script number,
 * two depths). buildIndex puts each label whose stored hash matches its name's hash into an
 * open-addressing table, each slot pointing to a run in `chain` of the label indices that share
 * that hash. findLabel hashes the name, probes for its slot and compares names along that run.
 */
#include "script/labels.h"

#include "core/bytes.h"
#include "core/engine.h"
#include "core/hash.h"

#include <algorithm>

namespace kv {

namespace {

constexpr const char* labelTableName = "kvbin\\kvl.kbn";
// A 12-byte header followed by 256 four-byte bucket starts: 1036 bytes.
constexpr size_t headerSize = 12 + 256 * 4;
// The bytes of a record besides its name: length byte, hash 4, command index 4, script number 2
// and two depth bytes.
constexpr size_t entryFixedSize = 13;

size_t slotOf(const LabelTable& t, uint32_t hash)
{
    size_t mask = t.slots.size() - 1;
    // Linear probing stops at an empty slot or at the slot that already holds this hash; the table
    // is at most half full, so an empty slot is always reached.
    size_t i = (hash * 0x9E3779B1u) & mask;
    while (t.slots[i].first != 0 && t.slots[i].hash != hash) i = (i + 1) & mask;
    return i;
}

void buildIndex(LabelTable& t)
{
    // The reachable labels (stored hash = the hash of the name) by hash,
    // each hash's labels in index order.
    std::vector<std::pair<uint32_t, uint32_t>> byHash;
    for (uint32_t i = 0; i < t.labels.size(); ++i)
        if (murmurHash2(t.labels[i].name) == t.labels[i].hash) byHash.emplace_back(t.labels[i].hash, i);
    // stable_sort keeps index order within each hash, so each chain run is ascending and findLabel
    // returns the lowest matching index at or after start.
    std::stable_sort(byHash.begin(), byHash.end(), [](auto& a, auto& b) { return a.first < b.first; });
    size_t capacity = 16;
    while (capacity < byHash.size() * 2) capacity *= 2;
    t.slots.assign(capacity, {});
    t.chain.clear();
    for (auto [hash, index] : byHash) {
        LabelTable::Slot& s = t.slots[slotOf(t, hash)];
        if (s.first == 0) {
            s.hash = hash;
            // Runs in chain are contiguous because byHash is sorted: every label of one hash is
            // appended before the next hash begins.
            s.first = static_cast<uint32_t>(t.chain.size()) + 1;
        }
        t.chain.push_back(index);
        ++s.count;
    }
}

}  // namespace

bool parseLabels(const std::vector<uint8_t>& d, LabelTable& table)
{
    if (d.size() < headerSize) return false;
    uint32_t count = readLE32(d.data() + 8);
    // Counts that the remaining bytes could not hold, even with empty names, are refused before
    // any resize.
    if (count > (d.size() - headerSize) / entryFixedSize) return false;
    for (size_t b = 0; b < 256; ++b) table.bucketStart[b] = readLE32(d.data() + 12 + 4 * b);
    // Bucket 0 always starts at label 0, whatever the file says.
    table.bucketStart[0] = 0;
    table.labels.resize(count);
    size_t pos = headerSize;
    for (auto& l : table.labels) {
        if (d.size() - pos < entryFixedSize) return false;
        size_t n = d[pos];
        if (d.size() - pos < entryFixedSize + n) return false;
        const uint8_t* p = d.data() + pos + 1;
        l.name.assign(reinterpret_cast<const char*>(p), n);
        p += n;
        l.hash = readLE32(p);
        l.commandIndex = readLE32(p + 4);
        l.scriptNumber = readLE16(p + 8);
        l.blockDepth = static_cast<int8_t>(p[10]);
        l.loopDepth = static_cast<int8_t>(p[11]);
        // blockDepth is limited to 0-127 by its type, while loopDepth must also stay within
        // maxLoopDepth.
        if (l.blockDepth < 0 || l.loopDepth < 0 || l.loopDepth > maxLoopDepth) return false;
        pos += entryFixedSize + n;
    }
    buildIndex(table);
    return true;
}

LoadStatus loadLabels()
{
    FileRequest request;
    if (loadDataFile(request, labelTableName) != 0) return LoadStatus::Failed;
    LabelTable table;
    if (!parseLabels(request.data, table)) {
        reportErrorPlain(901050, 1, labelTableName);
        return LoadStatus::Failed;
    }
    engine().script.labels = std::move(table);
    // This check comes after the move because findLabel reads the installed table, so a refused
    // table stays installed.
    if (findLabel("SYSTEM_START") < 0) {
        reportErrorPlain(108180, 1, "SYSTEM_START");
        return LoadStatus::Failed;
    }
    return LoadStatus::Ok;
}

int32_t findLabel(std::string_view name)
{
    const LabelTable& t = engine().script.labels;
    // With no index built, every lookup misses.
    if (t.slots.empty()) return -1;
    uint32_t h = murmurHash2(name);
    // The first label at or after the hash's start index: what a scan from
    // there would find, without walking past it for absent names.
    uint32_t start = t.bucketStart[h >> 24];
    const LabelTable::Slot& s = t.slots[slotOf(t, h)];
    for (uint32_t k = 0; k < s.count; ++k) {
        uint32_t i = t.chain[s.first - 1 + k];
        if (i >= start && t.labels[i].name == name) return static_cast<int32_t>(i);
    }
    return -1;
}

const LabelRecord& labelAt(uint32_t index) { return engine().script.labels.labels.at(index); }

}  // namespace kv
