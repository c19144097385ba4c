/*
 * Runs the save (slot 86), load (slot 54) and discard commands. A save reads its arguments into a
 * SaveRequest, builds one block body (a layer's picture, a group of variables, one variable, or
 * all memory rows) and stages it by block number in saves().staged. With a row it commits staged
 * blocks into that memory row, with a file it merges them into the file's image and writes it
 * atomically; without either the block waits staged for a later save or a discard. A load reads
 * one block from a row or a file, unpacks it and checks it against its target before storing.
 */
#include "persistence/savedata.h"

#include "compose/composite.h"
#include "core/bytes.h"
#include "core/engine.h"
#include "core/text.h"
#include "image/layerrecord.h"
#include "persistence/savedlayer.h"
#include "persistence/systemfiles.h"
#include "resources/compression.h"
#include "resources/files.h"
#include "script/commandtable.h"
#include "vm/arguments.h"

#include <cstring>
#include <new>

namespace kv {

namespace {

constexpr uint8_t slotLoad = 54, slotSave = 86;
enum : uint32_t { argFile = 0, argRow = 1, argBlock = 2, argVariable = 3, argObject = 4, argObjectNumber = 5 };
constexpr uint32_t firstSwitch = 6;
// A row value that only save accepts: it stages all memory rows as the rows block instead of
// naming one row.
constexpr int64_t allRows = 99999;
constexpr size_t maxNameLength = 32;
// The shared work buffer grows to at least 1 MiB at once, so later small packs reuse it without
// reallocating.
constexpr size_t minimumWorkBuffer = size_t{1} << 20;
// The largest pixel payload a loaded picture may claim, a square maxImageWidth on a side at 4
// bytes a pixel; loadImage bounds the unpacked length with it before allocating.
constexpr uint64_t maxPixelBytes = uint64_t{maxImageWidth} * 4 * maxImageWidth;
constexpr const char* memorySourceName = "(mem)";

SaveDataState& saves() { return engine().saves; }

void box(const char* utf8) { messageBox("", sjis(utf8)); }
void noMemoryBox() { box("メモリ不足です."); }
void compressBox() { box("圧縮エラー."); }

const char* typeName(uint8_t type)
{
    switch (type) {
    case TypeInteger: return "int";
    case TypeFloat: return "float";
    case TypeText: return "str";
    default: return "";
    }
}

// ------------------------------------------------------------ codecs

// Packs `data` into the shared work buffer; false after the box.
bool pack(Codec codec, int32_t level, std::span<const uint8_t> data, std::span<const uint8_t>& packed)
{
    // The codecs take 32-bit lengths, so data past UINT32_MAX bytes is refused with the
    // compression box.
    if (data.size() > UINT32_MAX) {
        compressBox();
        return false;
    }
    const auto n = static_cast<uint32_t>(data.size());
    const uint32_t capacity = compressCapacity(codec, n);
    if (capacity == 0) {
        compressBox();
        return false;
    }
    // packed points into this shared buffer, so each caller below copies it into its body or
    // payload before the next pack overwrites it.
    std::vector<uint8_t>& work = saves().work;
    try {
        if (work.size() < capacity) work.resize(std::max<size_t>(capacity, minimumWorkBuffer));
    } catch (const std::bad_alloc&) {
        noMemoryBox();
        return false;
    }
    uint32_t length = capacity;
    const int32_t rc = codec == Codec::Zlib ? zlibCompress(work.data(), length, data.data(), n, level)
                                            : blockCompress(data.data(), n, work.data(), length);
    if (rc != 0) {
        compressBox();
        return false;
    }
    packed = {work.data(), length};
    return true;
}

enum class Unpacked { Ok, Failed, NoMemory };

// Unpacks data that must give exactly `length` bytes. The block codec's
// own length is asked first, so nothing is allocated for a lie.
Unpacked unpack(Codec codec, std::span<const uint8_t> packed, uint32_t length, std::vector<uint8_t>& out)
{
    if (codec == Codec::Block) {
        uint32_t stated = 0;
        if (blockUncompressedLength(packed.data(), static_cast<uint32_t>(packed.size()), stated) != 0 ||
            stated != length)
            return Unpacked::Failed;
    }
    try {
        out.resize(length);
    } catch (const std::bad_alloc&) {
        return Unpacked::NoMemory;
    }
    // For an empty result only an empty input counts as a match, and the codec is not called.
    if (length == 0) return packed.empty() ? Unpacked::Ok : Unpacked::Failed;
    uint32_t got = length;
    const auto n = static_cast<uint32_t>(packed.size());
    const int32_t rc = codec == Codec::Zlib ? zlibUncompress(out.data(), got, packed.data(), n)
                                            : blockUncompress(packed.data(), n, out.data(), got);
    // A result shorter than promised also fails, so a zero-filled tail of out is never taken as
    // data.
    return rc == 0 && got == length ? Unpacked::Ok : Unpacked::Failed;
}

// ------------------------------------------------------------ arguments

// Lower case, '/' as '\', at most 32 bytes, no '\' or control byte, ".sd"
// at the end. -1 after reporting.
int prepareName(uint8_t slot, std::string& name)
{
    // Example: "Save/A" becomes "save\a" and is then refused with 102150, so a name can never
    // reach into a folder.
    lowercaseName(name);
    replaceChar(name, '/', '\\');
    if (name.size() > maxNameLength) {
        reportError(102160, 1, commandName(slot), name);
        return -1;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // A Shift-JIS lead byte takes its trail byte with it, so a trail byte of 0x5C is not taken
        // as a '\'.
        if (isSjisLead(c) && i + 1 < name.size()) {
            ++i;
            continue;
        }
        if (c == '\\' || c < 0x20 || c == 0x7F) {
            reportError(102150, 1, commandName(slot), name);
            return -1;
        }
    }
    // Example: "slot1" becomes "slot1.sd" and "slot1.sd" stays. The length check ran first, so the
    // suffix can take a 32-byte name to 35.
    if (name.size() < 3 || name.compare(name.size() - 3, 3, ".sd") != 0) name += ".sd";
    return 0;
}

// A numeric argument limited to low..high (or `extra`): 101000 with the bounds.
bool inRange(uint8_t slot, uint32_t number, int64_t value, int64_t low, int64_t high, int64_t extra = -1)
{
    // extra admits one value outside low..high, such as allRows for save; its default of -1 admits
    // none.
    if ((value >= low && value <= high) || (extra >= 0 && value == extra)) return true;
    const int64_t bounds[] = {low, high};
    reportValueError(101000, slot, number, value, bounds);
    return false;
}

// The highest scope and type among the twelve switches set, or none.
std::optional<std::pair<uint8_t, uint8_t>> chosenGroup()
{
    // Switch argument 6 + 4(t-1) + (s-1) stands for type t and scope s. Maxima are taken apart:
    // with switches 7 (type 1, scope 2) and 14 (type 3, scope 1) set, the result is scope 2, type
    // 3.
    uint8_t scope = 0, type = 0;
    for (uint8_t t = 1; t <= 3; ++t)
        for (uint8_t s = 1; s <= 4; ++s) {
            const auto v = argumentValue(firstSwitch + 4 * (t - 1) + (s - 1));
            if (!v || *v == 0) continue;
            scope = std::max(scope, s);
            type = std::max(type, t);
        }
    if (!scope) return std::nullopt;
    return std::pair{scope, type};
}

// Fills r in the order object, file, row, block, variable, and returns -1 at the first argument
// that fails, leaving r partly filled.
int readRequest(uint8_t slot, SaveRequest& r)
{
    if (fetchArguments(slot) != 0) return -1;
    if (size_t p = argumentSlot(argObject)) {
        const std::string* text = argumentText(p);
        if (!text) return -1;
        std::string name = *text;
        if (const auto number = argumentValue(argObjectNumber)) name = numberedName(name, *number);
        ObjectTree& layers = engine().trees.layers;
        std::string path;
        // A kind of 1 looks the path up as a set, any other non-negative kind as a leaf; an empty
        // path, no node or a node without a layer record gives 101250.
        const int kind = resolvePath(path, name, layers.currentPath);
        if (kind < 0) return -1;
        r.object = path.empty() ? nullptr
                                : findNode(layers.root.get(), path, kind == 1 ? FindMode::Set : FindMode::Leaf);
        if (!r.object || !layerRecord(r.object)) {
            reportError(101250, 1, path);
            return -1;
        }
    }
    if (size_t p = argumentSlot(argFile)) {
        const std::string* text = argumentText(p);
        if (!text) return -1;
        std::string name = *text;
        if (prepareName(slot, name) != 0) return -1;
        r.file = std::move(name);
    }
    if (const auto row = argumentValue(argRow)) {
        // Rows run 0..memoryRowCount-1; only save also accepts allRows.
        if (!inRange(slot, argRow, *row, 0, memoryRowCount - 1, slot == slotSave ? allRows : -1)) return -1;
        r.row = *row;
    }
    if (const auto block = argumentValue(argBlock)) {
        if (!inRange(slot, argBlock, *block, 1, saveBlockCount)) return -1;
        r.block = static_cast<uint32_t>(*block);
        r.hasBlock = true;
    }
    if (size_t p = argumentSlot(argVariable)) {
        const auto& a = argumentAt(p);
        r.variable = a.variable;
        // element is set only for an indexed variable argument; otherwise it stays empty and the
        // whole variable is meant.
        if (a.indexCount > 0) r.element = a.element;
    }
    // Only save reads the switches; a load goes by the stored block's kind instead.
    if (slot == slotSave) r.group = chosenGroup();
    return 0;
}

// ------------------------------------------------------------ building blocks

// The memory rows as block 1024: per row its length, its packed length and
// its bytes packed at level 1.
bool buildRowsBlock(std::vector<uint8_t>& body)
{
    std::vector<uint8_t> payload;
    uint64_t unpacked = 0;
    for (const MemoryRow& row : saves().rows) {
        uint8_t head[8];
        std::span<const uint8_t> packed;
        // An unused row packs nothing and writes a 0,0 header with no bytes.
        if (row.used && !pack(Codec::Zlib, 1, {row.bytes.data(), row.used}, packed)) return false;
        writeLE32(head, static_cast<uint32_t>(row.used));
        writeLE32(head + 4, static_cast<uint32_t>(packed.size()));
        payload.insert(payload.end(), head, head + 8);
        payload.insert(payload.end(), packed.begin(), packed.end());
        // The stated length sums raw row bytes plus headers. Example: rows of 100 and 0 bytes give
        // 108 + 8 = 116.
        unpacked += row.used + 8;
    }
    body = blockBody(BlockVariable, 0, static_cast<uint32_t>(unpacked), payload);
    return true;
}

bool buildImageBlock(TreeNode* object, std::vector<uint8_t>& body)
{
    const LayerRecord& r = *layerRecord(object);
    const std::vector<uint8_t> state = encodeLayerState(r);
    const size_t pixelBytes = r.image.empty() ? 0 : r.image.pixelCount() * 4;
    // Layout: the 4-byte state size, the 4-byte pixel byte count, the encoded layer state, then
    // each pixel as a little-endian 32-bit word; a 2x3 picture gives 24 pixel bytes. loadImage
    // checks both counts against the data.
    std::vector<uint8_t> unpacked(8);
    unpacked.reserve(8 + layerStateSize + pixelBytes);
    writeLE32(&unpacked[0], layerStateSize);
    writeLE32(&unpacked[4], static_cast<uint32_t>(pixelBytes));
    unpacked.insert(unpacked.end(), state.begin(), state.end());
    unpacked.resize(8 + layerStateSize + pixelBytes);
    writeLEArray(&unpacked[8 + layerStateSize], r.image.pixels(), pixelBytes / 4);
    std::span<const uint8_t> packed;
    if (!pack(Codec::Zlib, 9, unpacked, packed)) return false;
    body = blockBody(BlockImage, 0, static_cast<uint32_t>(unpacked.size()), packed);
    return true;
}

bool buildVariableBlock(uint32_t number, std::optional<int64_t> element, std::vector<uint8_t>& body)
{
    // Numbers below firstUserVariable get the same 108010 as a variable that does not exist.
    const VariableRecord* v = number >= firstUserVariable ? variableAt(number) : nullptr;
    if (!v) {
        reportError(108010, 1);
        return false;
    }
    const std::vector<uint8_t> record = encodeVariableRecord(*v, element);
    std::span<const uint8_t> packed;
    if (!pack(Codec::Block, 0, record, packed)) return false;
    body = blockBody(BlockVariable, static_cast<uint16_t>(number), static_cast<uint32_t>(record.size()), packed);
    return true;
}

// Every game variable of one scope and type, each a member record.
bool buildGroupBlock(uint8_t scope, uint8_t type, std::vector<uint8_t>& body)
{
    std::vector<uint8_t> members;
    uint64_t unpacked = 0;
    const auto& variables = engine().vm.variables.variables;
    // Members are matched on group and type. The body's stated length sums the raw record sizes
    // only, not the member headers.
    for (size_t n = firstUserVariable; n < variables.size(); ++n) {
        const VariableRecord& v = variables[n];
        if (v.group != scope || v.type != type) continue;
        const std::vector<uint8_t> record = encodeVariableRecord(v, std::nullopt);
        std::span<const uint8_t> packed;
        if (!pack(Codec::Block, 0, record, packed)) return false;
        appendMember(members, static_cast<uint16_t>(n), static_cast<uint32_t>(record.size()), packed);
        unpacked += record.size();
    }
    body = blockBody(BlockGroup, 0, static_cast<uint32_t>(unpacked), members);
    return true;
}

// ------------------------------------------------------------ committing

void dropStaged(uint32_t last)
{
    // Swapping with an empty vector frees each body's storage. Slot 0 is never used, since blocks
    // start at 1.
    for (uint32_t k = 1; k <= last; ++k) std::vector<uint8_t>().swap(saves().staged[k]);
}

std::vector<ImageBlock> stagedBlocks(uint32_t last)
{
    std::vector<ImageBlock> out;
    for (uint32_t k = 1; k <= last; ++k)
        if (!saves().staged[k].empty()) out.push_back({k, saves().staged[k]});
    return out;
}

// The staged blocks 1-1023 into a row; a staged 1024 waits for a file.
void commitToRow(int64_t row)
{
    MemoryRow& r = saves().rows[static_cast<size_t>(row)];
    const auto blocks = stagedBlocks(rowsBlock - 1);
    r.bytes = assembleImage(blocks, minimumRowSize);
    r.used = r.bytes.size();
    // Only blocks 1 to rowsBlock-1 are committed and dropped; a staged rows block stays for a
    // later file save.
    dropStaged(rowsBlock - 1);
}

void reportWriteFailure(const std::string& name, int number)
{
    SaveDataState& s = saves();
    // Numbers the run-time table has no text for keep the previous text.
    const auto& texts = engine().script.commands.errorNumberTexts;
    // A number outside the table keeps whatever errorText held before, and that text goes into the
    // 102140 report.
    if (number >= 0 && static_cast<size_t>(number) < texts.size()) s.errorText = texts[static_cast<size_t>(number)];
    reportError(102140, 1, commandName(slotSave), name, number, s.errorText);
}

// The new bytes of a save file that holds `old` (empty: none yet). -1
// after reporting a file that is not a save file of ours.
int buildFileImage(const std::vector<uint8_t>& old, std::vector<uint8_t>& out)
{
    const auto staged = stagedBlocks(saveBlockCount);
    // No old file: a fresh image of just the staged blocks.
    if (old.empty()) {
        out = assembleImage(staged);
        return 0;
    }
    SaveImageReader reader(memorySource(old));
    std::vector<StoredBlock> stored;
    uint32_t badNumber = 0;
    ImageCheck check = reader.open();
    if (check == ImageCheck::Ok) check = reader.walk(stored, badNumber);
    switch (check) {
    case ImageCheck::Ok: break;
    case ImageCheck::Magic: reportError(108030, 1); return -1;
    case ImageCheck::Version: reportError(108040, 1); return -1;
    case ImageCheck::BadNumber:
        messageBox("", formatText(sjis("( DNO = %d ) 不正なDNO番号を検出しました。"), formatArgs(badNumber)));
        return -1;
    default: reportError(900000, 1); return -1;
    }
    bool overlap = false;
    // If no staged number is in the file yet, the old bytes are kept as they are and only appended
    // to.
    for (const ImageBlock& b : staged) overlap = overlap || reader.holds(b.number);
    if (!overlap) {
        // Appended after everything the file holds.
        out = old;
        uint32_t count = reader.count();
        for (const ImageBlock& b : staged) {
            // The file's table entry at byte 12 + 4·number gets the block's start, each block is
            // its 4-byte number and then its body, and the count at byte 8 goes up by one.
            // Example: block 3 added to a 500-byte file writes 500 at byte 24.
            writeLE32(&out[12 + 4 * b.number], static_cast<uint32_t>(out.size()));
            uint8_t number[4];
            writeLE32(number, b.number);
            out.insert(out.end(), number, number + 4);
            out.insert(out.end(), b.body.begin(), b.body.end());
            ++count;
        }
        writeLE32(&out[8], count);
        return 0;
    }
    // Rewritten: the stored blocks in their order, a staged one in the place
    // of its number, then the other staged blocks.
    std::vector<ImageBlock> blocks;
    std::array<bool, saveBlockCount + 1> placed{};
    for (const StoredBlock& b : stored) {
        const auto& replacement = saves().staged[b.number];
        if (!replacement.empty()) {
            blocks.push_back({b.number, replacement});
            placed[b.number] = true;
        } else {
            // A kept block is taken raw from the old bytes past its 4-byte number, member header
            // plus stored payload, with nothing unpacked.
            blocks.push_back({b.number, {old.data() + b.offset + 4, memberHeaderSize + b.storedLength}});
        }
    }
    for (const ImageBlock& b : staged)
        if (!placed[b.number]) blocks.push_back(b);
    out = assembleImage(blocks);
    return 0;
}

int commitToFile(const std::string& name)
{
    Engine& e = engine();
    createSaveFolder();
    const std::string& folder = e.persistence.saveFolderOnDisk;
    // Folder kind 0 puts the save folder under the program folder; other kinds use the folder path
    // as it is.
    const std::string path = (e.persistence.saveFolderKind == 0 ? e.core.programFolderOnDisk + folder : folder) +
                             diskPath(name);
    std::vector<uint8_t> old;
    platform::File file;
    if (file.open(path)) {
        try {
            old.resize(file.size());
        } catch (const std::bad_alloc&) {
            noMemoryBox();
            return -1;
        }
        if (!file.readAt(0, old.data(), old.size())) {
            reportWriteFailure(e.persistence.saveFolder + name, 5);
            return -1;
        }
        // An empty file is not a save file.
        if (old.empty()) old.push_back(0);
        file.close();
    }
    std::vector<uint8_t> bytes;
    if (buildFileImage(old, bytes) != 0) return -1;
    platform::AtomicWrite how;
    how.fault = saves().writeFault;
    if (!platform::writeFileAtomically(path, bytes, how)) {
        // The error number comes from the atomic write and picks the report's text in
        // reportWriteFailure.
        reportWriteFailure(e.persistence.saveFolder + name, how.errorNumber);
        return -1;
    }
    return 0;
}

}  // namespace

int saveData(const SaveRequest& r)
{
    SaveDataState& s = saves();
    // With allRows only the rows block is staged; nothing is committed and the other arguments are
    // ignored.
    if (r.row == allRows) {
        std::vector<uint8_t> body;
        if (!buildRowsBlock(body)) return -1;
        s.staged[rowsBlock] = std::move(body);
        return 0;
    }
    if (!r.hasBlock) {
        const int64_t bounds[] = {1, saveBlockCount};
        // A save without a block is reported with value 0 against the range 1..saveBlockCount.
        reportValueError(101000, slotSave, argBlock, 0, bounds);
        return -1;
    }
    // A block number already staged is refused with 102170 until a commit or a discard clears it.
    if (!s.staged[r.block].empty()) {
        reportError(102170, 1, commandName(slotSave), argumentName(slotSave, argBlock), r.block);
        return -1;
    }
    std::vector<uint8_t> body;
    bool built;
    // An object goes first, then a group from the switches, and a single variable only when
    // neither is given.
    if (r.object) {
        built = buildImageBlock(r.object, body);
    } else if (r.group) {
        built = buildGroupBlock(r.group->first, r.group->second, body);
    } else {
        built = buildVariableBlock(r.variable, r.element, body);
    }
    if (!built) return -1;
    s.staged[r.block] = std::move(body);
    // A row wins over a file; a file argument given with a row is not written.
    if (r.row) {
        commitToRow(*r.row);
        return 0;
    }
    if (!r.file) return 0;
    const int result = commitToFile(*r.file);
    // Every staged block, the rows block too, is dropped whether the write worked or not.
    dropStaged(saveBlockCount);
    return result;
}

namespace {

// ------------------------------------------------------------ loading

void loadNoMemoryBox(bool fromRow, uint32_t number, const StoredBlock& b)
{
    if (fromRow)
        messageBox("", formatText(sjis("[Load]メモリ不足エラーです。VAL_ID=%d :%u, %u"),
                                  formatArgs(number, b.storedLength, b.unpackedLength)));
    else
        box("[Load]メモリ不足エラーです。");
}

// Unpacks a block payload with its codec's box on failure.
bool unpackPayload(Codec codec, std::span<const uint8_t> packed, uint32_t length, std::vector<uint8_t>& out,
                   const char* failure, bool fromRow, uint32_t number, const StoredBlock& b)
{
    switch (unpack(codec, packed, length, out)) {
    case Unpacked::Ok: return true;
    case Unpacked::NoMemory: loadNoMemoryBox(fromRow, number, b); return false;
    default: box(failure); return false;
    }
}

// New storage of a variable, made before anything is stored.
struct PreparedStore {
    uint32_t number = 0;
    std::optional<int64_t> element;
    VariableImage image;
};

// Every check of a record against its variable; -1 after reporting.
int checkRecord(std::span<const uint8_t> record, PreparedStore& p, std::string_view sourceName)
{
    const RecordCheck check = readVariableRecord(record, p.image);
    const VariableRecord* v = variableAt(p.number);
    if (check == RecordCheck::Damaged || !v) {
        reportError(900000, 1);
        return -1;
    }
    const VariableImage& img = p.image;
    if (img.type != v->type) {
        reportError(102120, 1, commandName(slotLoad), typeName(v->type));
        return -1;
    }
    if (check == RecordCheck::TooLarge) {
        reportError(108070, 1);
        return -1;
    }
    // Loading one element needs a record with no dimensions; loading a whole variable needs the
    // variable's own dimension count.
    if (p.element ? img.dimensionCount != 0 : img.dimensionCount != v->dimensionCount) {
        reportError(108080, 1);
        return -1;
    }
    for (uint32_t k = 0; k < img.dimensionCount; ++k)
        if (static_cast<int64_t>(img.dimensions[k]) != v->dimensions[k]) {
            reportError(108090, 1);
            return -1;
        }
    // The record is refused with this box and nothing is stored.
    if (img.longestText > maxSavedText) {
        messageBox("", formatText(sjis("※不正セーブファイルの可能性※\r\n\r\n[%s]\r\n\r\nこのままこのセーブファイルを"
                                       "読み込むと、予期せぬ動作をおこなう恐れがあります。\r\n読み込みを強制的に中断します。"),
                                  formatArgs(std::string(sourceName))));
        return -1;
    }
    return 0;
}

// The checked record's values into its variable: one element, or new
// storage for the whole variable.
void store(const PreparedStore& p)
{
    VariableRecord& v = *variableAt(p.number);
    const VariableImage& img = p.image;
    const uint64_t count = img.elementCount;
    const uint8_t* data = img.data.data();
    // Reads count little-endian values of the target's element type, int64_t or double, starting
    // at index first.
    auto integers = [&](auto& target, size_t first) { readLEArray(&target[first], data, count); };
    auto texts = [&](std::vector<std::string>& target, size_t first) {
        size_t at = 0;
        for (uint64_t i = 0; i < count; ++i) {
            // Each text is a 4-byte length followed by its bytes.
            const uint32_t length = readLE32(data + at);
            target[first + i].assign(reinterpret_cast<const char*>(data + at + 4), length);
            at += 4 + length;
        }
    };
    if (p.element) {
        // An element that validElement refuses stores nothing, and the load still returns 0.
        if (!validElement(v, *p.element)) return;
        const auto at = static_cast<size_t>(*p.element);
        if (v.type == TypeInteger) integers(v.integers, at);
        else if (v.type == TypeFloat) integers(v.floats, at);
        else texts(v.texts, at);
        return;
    }
    // New vectors are filled first and swapped in, so a bad_alloc while filling them leaves the
    // variable's old values and count.
    const auto n = static_cast<size_t>(count);
    if (v.type == TypeInteger) {
        std::vector<int64_t> values(n);
        integers(values, 0);
        v.integers.swap(values);
    } else if (v.type == TypeFloat) {
        std::vector<double> values(n);
        integers(values, 0);
        v.floats.swap(values);
    } else {
        std::vector<std::string> values(n);
        texts(values, 0);
        v.texts.swap(values);
    }
    v.elementCount = static_cast<int64_t>(count);
}

int loadVariable(const StoredBlock& b, const LoadTarget& target, std::string_view sourceName, bool fromRow)
{
    if (target.variable < firstUserVariable) {
        reportError(108010, 1);
        return -1;
    }
    // The length is bounded before anything is allocated for the record.
    if (b.unpackedLength > maxVariableRecord) {
        reportError(108070, 1);
        return -1;
    }
    std::vector<uint8_t> record;
    if (!unpackPayload(Codec::Block, b.payload, b.unpackedLength, record, "Snp Uncompress Error.", fromRow, b.number,
                       b))
        return -1;
    return restoreVariable(record, target.variable, target.element, sourceName);
}

int loadGroup(const StoredBlock& b, std::string_view sourceName, bool fromRow)
{
    std::vector<GroupMember> members;
    if (!readGroupMembers(b, members)) {
        reportError(900000, 1);
        return -1;
    }
    const size_t tableSize = engine().vm.variables.variables.size();
    std::vector<std::vector<uint8_t>> records(members.size());
    std::vector<PreparedStore> prepared(members.size());
    // Each member is unpacked and checked before any is stored, so a bad member leaves every
    // variable as it was; only a bad_alloc inside store can leave earlier members stored.
    for (size_t i = 0; i < members.size(); ++i) {
        const GroupMember& m = members[i];
        // Member numbers come from the file, so each must name an existing user variable.
        if (m.variable < firstUserVariable || m.variable >= tableSize) {
            reportError(900000, 1);
            return -1;
        }
        if (m.unpackedLength > maxVariableRecord) {
            reportError(108070, 1);
            return -1;
        }
        if (!unpackPayload(Codec::Block, m.packed, m.unpackedLength, records[i], "Snp Uncompress Error.", fromRow,
                           b.number, b))
            return -1;
        prepared[i].number = m.variable;
        if (checkRecord(records[i], prepared[i], sourceName) != 0) return -1;
    }
    try {
        for (const PreparedStore& p : prepared) store(p);
    } catch (const std::bad_alloc&) {
        loadNoMemoryBox(fromRow, b.number, b);
        return -1;
    }
    return 0;
}

// Replaces the object's record by the saved one; the node, its children and
// everything that refers to it stay.
int loadImage(const StoredBlock& b, TreeNode* node, bool fromRow)
{
    // Bounds the stated length before unpacking: at least the two counts, at most state plus the
    // largest allowed picture.
    if (b.unpackedLength < 8 || b.unpackedLength > 8 + layerStateSize + maxPixelBytes) {
        reportError(900000, 1);
        return -1;
    }
    std::vector<uint8_t> data;
    if (!unpackPayload(Codec::Zlib, b.payload, b.unpackedLength, data, "Uncompress Error.", fromRow, b.number, b))
        return -1;
    const uint32_t stateSize = readLE32(&data[0]), pixelBytes = readLE32(&data[4]);
    // The two counts must add up to exactly the unpacked data.
    if (uint64_t{stateSize} + pixelBytes + 8 != data.size()) {
        reportError(900000, 1);
        return -1;
    }
    if (stateSize != layerStateSize) {
        reportError(108110, 1);
        return -1;
    }
    // nothrow turns a failed allocation into the memory box instead of an exception.
    auto fresh = std::shared_ptr<LayerRecord>(new (std::nothrow) LayerRecord);
    if (!fresh) {
        loadNoMemoryBox(fromRow, b.number, b);
        return -1;
    }
    switch (decodeLayerState({&data[8], layerStateSize}, *fresh)) {
    case LayerStateCheck::Ok: break;
    case LayerStateCheck::Version: reportError(108110, 1); return -1;
    default: reportError(900000, 1); return -1;
    }
    const int64_t w = fresh->width, h = fresh->height;
    // Example: 640x480 needs 1228800 pixel bytes; any other count is 900000.
    if (w * 4 * h != int64_t{pixelBytes}) {
        reportError(900000, 1);
        return -1;
    }
    // A set may have no canvas; everything else is 1..8192 each way.
    const bool canvasless = w == 0 && h == 0 && node->kind == SetNode;
    if (!canvasless && (w < 1 || h < 1 || w > maxImageWidth || h > maxImageWidth)) {
        messageBox("", formatText(sjis("ＣＧサイズが大きすぎます。X=%d, Y=%d"), formatArgs(w, h)));
        reportError(100010, 1);
        return -1;
    }
    if (!canvasless) {
        if (!allocImage(fresh->image, w, h, true, "")) return -1;
        uint32_t* pixels = fresh->image.pixels();
        readLEArray(pixels, &data[8 + layerStateSize], fresh->image.pixelCount());
    }
    const LayerRecord* old = layerRecord(node);
    // The display-target and mask flags belong to the node's role, so they are kept from the old
    // record.
    fresh->isDisplayTarget = old->isDisplayTarget;
    fresh->servesAsMask = old->servesAsMask;
    fresh->fullRedraw = 1;
    fresh->needsRecompose = 1;
    fresh->dirtyLeft = fresh->dirtyTop = 0;
    // The whole picture is marked dirty: 640x480 gives 0..639 and 0..479.
    fresh->dirtyRight = w - 1;
    fresh->dirtyBottom = h - 1;
    auto invalidate = [node] {
        if (node->kind == SetNode)
            invalidateSet(node);
        else
            invalidateLayer(node);
    };
    // Invalidating both before and after the swap covers the old and the new area when their sizes
    // differ.
    invalidate();  // where the old picture was
    node->payload = std::move(fresh);
    invalidate();
    return 0;
}

int loadRows(const StoredBlock& b, bool fromRow)
{
    std::vector<PackedRow> packed;
    // The rows block must be of the variable kind, with its rows read by readPackedRows.
    if (b.kind != BlockVariable || !readPackedRows(b, packed)) {
        reportError(900000, 1);
        return -1;
    }
    std::vector<std::vector<uint8_t>> rows(memoryRowCount);
    for (size_t i = 0; i < memoryRowCount; ++i) {
        // A row stored with length 0 stays empty.
        if (packed[i].length == 0) continue;
        if (!unpackPayload(Codec::Zlib, packed[i].packed, packed[i].length, rows[i], "Load Error.", fromRow, b.number,
                           b))
            return -1;
    }
    // Rows are replaced only after every one has unpacked, so a failure leaves all memory rows
    // untouched.
    for (size_t i = 0; i < memoryRowCount; ++i) {
        MemoryRow& row = saves().rows[i];
        row.used = rows[i].size();
        row.bytes = std::move(rows[i]);
    }
    return 0;
}

}  // namespace

int loadData(const SaveRequest& r)
{
    if (!r.hasBlock) {
        const int64_t bounds[] = {1, saveBlockCount};
        reportValueError(101000, slotLoad, argBlock, 0, bounds);
        return -1;
    }
    LoadTarget target{r.variable, r.element, r.object};
    if (r.row) {
        const MemoryRow& row = saves().rows[static_cast<size_t>(*r.row)];
        // An empty memory row gives the same 102110 as a missing block.
        if (row.used == 0) {
            reportError(102110, 1, commandName(slotLoad), argumentName(slotLoad, argBlock));
            return -1;
        }
        return loadSavedBlock(memorySource({row.bytes.data(), row.used}), memorySourceName, r.block, target, true);
    }
    Engine& e = engine();
    const std::string name = r.file.value_or("");
    const std::string& folder = e.persistence.saveFolderOnDisk;
    const std::string path = (e.persistence.saveFolderKind == 0 ? e.core.programFolderOnDisk + folder : folder) +
                             diskPath(name);
    platform::File file;
    // No file argument, a path that is not a regular file or a failed open all give 102100, with
    // an empty name when there is none.
    if (!r.file || !platform::isRegularFile(path) || !file.open(path)) {
        reportError(102100, 1, commandName(slotLoad), argumentName(slotLoad, argFile), name);
        return -1;
    }
    // The source reads on demand through file, captured by reference, so it must not outlive this
    // call.
    ImageSource source{file.size(), [&file](uint64_t offset, void* destination, size_t length) {
                           return file.readAt(offset, destination, length);
                       }};
    return loadSavedBlock(source, name, r.block, target, false);
}

int restoreVariable(std::span<const uint8_t> record, uint32_t number, std::optional<int64_t> element,
                    std::string_view sourceName)
{
    PreparedStore p{number, element, {}};
    if (checkRecord(record, p, sourceName) != 0) return -1;
    try {
        store(p);
    } catch (const std::bad_alloc&) {
        box("[Load]メモリ不足エラーです。");
        return -1;
    }
    return 0;
}

int loadSavedBlock(const ImageSource& source, std::string_view sourceName, uint32_t number, const LoadTarget& target,
                   bool fromRow)
{
    SaveImageReader reader(source);
    StoredBlock b;
    ImageCheck check = reader.open();
    if (check == ImageCheck::Ok) check = reader.readBlock(number, b);
    switch (check) {
    case ImageCheck::Ok: break;
    case ImageCheck::Magic: reportError(108030, 1); return -1;
    case ImageCheck::Version: reportError(108040, 1); return -1;
    case ImageCheck::Absent:
        reportError(102110, 1, commandName(slotLoad), argumentName(slotLoad, argBlock));
        return -1;
    case ImageCheck::NoMemory: loadNoMemoryBox(fromRow, number, b); return -1;
    default: reportError(900000, 1); return -1;
    }
    // The rows block number is served by loadRows whatever the target; a group block is loaded
    // whatever the object or variable arguments say.
    if (number == rowsBlock) return loadRows(b, fromRow);
    if (b.kind == BlockGroup) return loadGroup(b, sourceName, fromRow);
    if (target.object) {
        // An object target needs a picture block (108100 otherwise), and a variable target refuses
        // one (108050).
        if (b.kind == BlockVariable) {
            reportError(108100, 1);
            return -1;
        }
        return loadImage(b, target.object, fromRow);
    }
    if (b.kind == BlockImage) {
        reportError(108050, 1);
        return -1;
    }
    return loadVariable(b, target, sourceName, fromRow);
}

int32_t saveHandler()
{
    SaveRequest r;
    if (readRequest(slotSave, r) != 0) return -1;
    // Any bad_alloc that escapes saveData ends in the memory box; the load path has no such catch.
    try {
        return saveData(r) == 0 ? 0 : -1;
    } catch (const std::bad_alloc&) {
        noMemoryBox();
        return -1;
    }
}

int32_t loadHandler()
{
    SaveRequest r;
    if (readRequest(slotLoad, r) != 0) return -1;
    return loadData(r) == 0 ? 0 : -1;
}

int32_t saveDiscardHandler()
{
    // Drops every staged block, the rows block included.
    dropStaged(saveBlockCount);
    return 0;
}

}  // namespace kv
