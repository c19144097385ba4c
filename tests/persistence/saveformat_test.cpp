// Save images byte by byte: a file assembled from the format's tables loads
// as it should and is what the save command writes; damaged images of every
// kind are refused with their error or box and change nothing.
#include "persistence/savetest.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

using namespace test;

// A variable record as the tables give it.
std::vector<uint8_t> integerRecord(std::vector<uint32_t> dims, std::vector<int64_t> values)
{
    // Builds the record as type 1, dimension count, each dimension, data byte length, then each
    // value as a little-endian 8-byte two's-complement word; integerRecord({3}, {1, -2,
    // INT64_MAX}) is 4+4+4+4+24 = 40 bytes.
    Bytes r;
    r.u32(1).u32(static_cast<uint32_t>(dims.size()));
    for (uint32_t d : dims) r.u32(d);
    // The data length is 8 per value and is never checked against the dimensions, so the damage
    // cases can build a record such as dims {4} with three values.
    r.u32(static_cast<uint32_t>(8 * values.size()));
    for (int64_t v : values) r.u64(static_cast<uint64_t>(v));
    return r.b;
}
std::vector<uint8_t> textRecord(std::vector<uint32_t> dims, std::vector<std::string> values)
{
    // Each text becomes a 32-bit length followed by its bytes with no terminator, so {"a", "b",
    // "c"} gives 3 × (4 + 1) = 15 data bytes.
    Bytes data;
    for (const auto& v : values) data.u32(static_cast<uint32_t>(v.size())).str(v);
    Bytes r;
    // Same header as integerRecord but type 3; the data length written next is the total of the
    // length-prefixed texts, not the number of texts.
    r.u32(3).u32(static_cast<uint32_t>(dims.size()));
    for (uint32_t d : dims) r.u32(d);
    r.u32(static_cast<uint32_t>(data.b.size())).raw(data.b);
    return r.b;
}

// Block k: number, kind, 1, variable, stored length, unpacked length, payload.
Bytes& block(Bytes& out, uint32_t k, uint8_t kind, uint16_t variable, uint32_t unpacked,
             std::span<const uint8_t> payload)
{
    // The header is 16 bytes, and its stored length at offset 8 is always the payload size, which
    // is what the cut test reads to find where a block ends.
    return out.u32(k).u8(kind).u8(1).u16(variable).u32(static_cast<uint32_t>(payload.size())).u32(unpacked).raw(payload);
}

// Header, count, 1024, the offset table, then the blocks from 4112.
std::vector<uint8_t> image(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& blocks)
{
    Bytes out;
    // The header is 16 bytes: magic, version 480, block count and table size 1024; the 1024
    // four-byte offsets follow, so the first block starts at 16 + 4096 = 4112.
    out.str("KVSD").u32(480).u32(static_cast<uint32_t>(blocks.size())).u32(1024);
    // Entries for blocks not given stay 0, which is how block 7 in the "absent block" case is
    // missing.
    std::vector<uint32_t> table(1024, 0);
    uint32_t at = 4112;
    for (const auto& [k, bytes] : blocks) {
        // k is 1-based; blocks are laid end to end in the order given, so the first sits at 4112
        // and the next at 4112 plus the first one's size.
        table[k - 1] = at;
        at += static_cast<uint32_t>(bytes.size());
    }
    // Block k's offset therefore lies at byte 16 + 4 × (k − 1) = 12 + 4k, the position the damage
    // tests read back.
    for (uint32_t v : table) out.u32(v);
    for (const auto& b : blocks) out.raw(b.second);
    return out.b;
}

// Each test gets a freshly assembled handFile and freshly declared target variables from SetUp.
struct SaveFormat : SaveTest {
    // The four kinds by hand: 1 an integer array, 2 an image object, 3 a
    // group of two integer variables, 1024 the memory rows.
    std::vector<uint8_t> handFile, rowBytes;
    // groupA is a scalar record of 4+4+4+8 = 20 bytes, and groupB a two-element array of
    // 4+4+4+4+16 = 32 bytes.
    std::vector<uint8_t> groupA = integerRecord({}, {11}), groupB = integerRecord({2}, {-5, 6});
    // The layer whose encoded state goes into block 2; the load test checks the restored fields
    // against the same values.
    LayerRecord source;

    void SetUp() override
    {
        SaveTest::SetUp();
        Bytes b1, b2, b3, b1024;
        // The 40-byte record of three integers goes into block 1 as kind 0 for variable 1000,
        // packed with the block codec, with its unpacked length set to the raw record size.
        const auto record = integerRecord({3}, {1, -2, INT64_MAX});
        const auto packed = blockPacked(record);
        block(b1, 1, 0, 1000, static_cast<uint32_t>(record.size()), packed);

        // The comma operator runs the three assignments in order.
        source.x = 12, source.opacity = 100, source.maskLayerName = "m";
        EXPECT_TRUE(allocImage(source.image, 2, 1, true, ""));
        source.image.pixels()[0] = 0xFF112233, source.image.pixels()[1] = 0x80445566;
        Bytes unpackedImage;
        // The unpacked image is: state size 1680, pixel byte count w × 4 × h = 8, the encoded
        // state, then each pixel as a 32-bit word. The damage cases vary the first two fields on
        // their own.
        unpackedImage.u32(1680).u32(2 * 4 * 1).raw(encodeLayerState(source)).u32(0xFF112233).u32(0x80445566);
        // Block 2 uses kind 1 with variable field 0 and is zlib-packed at level 9. The save test
        // expects the engine to produce the same bytes.
        block(b2, 2, 1, 0, static_cast<uint32_t>(unpackedImage.b.size()), zlibPacked(unpackedImage.b, 9));

        Bytes members;
        // Each member is a block header without its number: kind 0, the constant 1, the variable
        // number, stored length, unpacked length, then the packed record.
        members.u8(0).u8(1).u16(1010).u32(static_cast<uint32_t>(blockPacked(groupA).size()))
            .u32(static_cast<uint32_t>(groupA.size())).raw(blockPacked(groupA));
        members.u8(0).u8(1).u16(1011).u32(static_cast<uint32_t>(blockPacked(groupB).size()))
            .u32(static_cast<uint32_t>(groupB.size())).raw(blockPacked(groupB));
        // The unpacked length of block 3 is the sum of its members' raw record sizes, 20 + 32 =
        // 52, not the size of the members' bytes.
        block(b3, 3, 2, 0, static_cast<uint32_t>(groupA.size() + groupB.size()), members.b);

        // Row 7 holds a 51200-byte row image; the others are empty.
        rowBytes.assign(51200, 0);
        // The row image begins with the file magic, and bytes 4–5 hold 0xE0 + 1 × 256 = 480, the
        // version that image() writes.
        std::memcpy(rowBytes.data(), "KVSD", 4);
        rowBytes[4] = 0xE0, rowBytes[5] = 1;
        Bytes rows;
        uint32_t unpacked = 0;
        // Each of the 500 rows is an 8-byte pair, unpacked length then stored length, followed by
        // its stored bytes. Only row 7 has any, so the unpacked total is 500 × 8 + 51200 = 55200.
        for (int r = 0; r < 500; ++r) {
            if (r == 7) {
                auto z = zlibPacked(rowBytes, 1);
                rows.u32(51200).u32(static_cast<uint32_t>(z.size())).raw(z);
                unpacked += 51200 + 8;
            } else {
                rows.u32(0).u32(0);
                unpacked += 8;
            }
        }
        // The row list goes in unpacked: its stored length is the list's own size, while the
        // unpacked field carries the 55200 total.
        block(b1024, 1024, 0, 0, unpacked, rows.b);
        // Blocks are given in ascending number order, so block 1 sits at 4112 and the others
        // follow it.
        handFile = image({{1, b1.b}, {2, b2.b}, {3, b3.b}, {1024, b1024.b}});

        // The declarations must match the records in type and dimensions; the damage cases show
        // each kind of mismatch refused with its own error.
        declare(1000, TypeInteger, {3});
        // The two group members are declared in group 2, and the save test picks the group with
        // group(1, 2).
        declare(1010, TypeInteger, {}, 2);
        declare(1011, TypeInteger, {2}, 2);
    }
};

TEST_F(SaveFormat, FileAssembledFromTheTablesLoadsEveryKind)
{
    writeFile("hand.sd", handFile);
    // The layer starts as 5×5 noise so the width check below proves block 2 replaced it with the
    // 2×1 image.
    TreeNode* node = layer("W0/pic", 5, 5, 1);
    // hand.sd was written, yet the file argument is just "hand".
    ASSERT_EQ(load(args().file("hand").block(1).variable(1000)), 0);
    EXPECT_EQ(variable(1000).integers, (std::vector<int64_t>{1, -2, INT64_MAX}));
    ASSERT_EQ(load(args().file("hand").block(2).object("W0/pic")), 0);
    const LayerRecord* r = layerRecord(node);
    ASSERT_EQ(r->image.width(), 2);
    EXPECT_EQ(r->image.pixels()[1], 0x80445566u);
    EXPECT_EQ(r->x, 12);
    EXPECT_EQ(r->opacity, 100);
    EXPECT_EQ(r->maskLayerName, "m");
    // No variable is given, because the group block's members name their own variables.
    ASSERT_EQ(load(args().file("hand").block(3)), 0);
    EXPECT_EQ(variable(1010).integers, (std::vector<int64_t>{11}));
    EXPECT_EQ(variable(1011).integers, (std::vector<int64_t>{-5, 6}));
    // Block 1024 restores the memory rows: row 7 gets the 51200 bytes, and its used count equals
    // that length while row 0 stays at 0.
    ASSERT_EQ(load(args().file("hand").block(1024)), 0);
    EXPECT_EQ(t.engine.saves.rows[7].bytes, rowBytes);
    EXPECT_EQ(t.engine.saves.rows[7].used, 51200u);
    EXPECT_EQ(t.engine.saves.rows[0].used, 0u);
    EXPECT_TRUE(errorNumbers().empty());
}

// The engine's output must match handFile byte for byte, so its packing levels and field order
// must equal the hand-built ones.
TEST_F(SaveFormat, SaveCommandWritesTheSameBytes)
{
    variable(1000).integers = {1, -2, INT64_MAX};
    variable(1010).integers = {11};
    variable(1011).integers = {-5, 6};
    TreeNode* node = layer("W0/pic", 2, 1, 1);
    LayerRecord& r = *layerRecord(node);
    // Clearing the record first makes every unset field its default, as in the fixture's source
    // record, so the encoded states are equal.
    r = {};
    r.x = 12, r.opacity = 100, r.maskLayerName = "m";
    ASSERT_TRUE(allocImage(r.image, 2, 1, true, ""));
    r.image.pixels()[0] = 0xFF112233, r.image.pixels()[1] = 0x80445566;
    t.engine.saves.rows[7].bytes = rowBytes;
    t.engine.saves.rows[7].used = rowBytes.size();

    // Staged one by one; the last save commits them in number order.
    ASSERT_EQ(save(args().block(2).object("W0/pic")), 0);
    ASSERT_EQ(save(args().row(99999)), 0);
    ASSERT_EQ(save(args().block(1).variable(1000)), 0);
    ASSERT_EQ(save(args().file("ours").block(3).group(1, 2)), 0);
    // handFile is the hand-built image from SetUp, so this compares the engine's writer against
    // the format tables.
    EXPECT_EQ(fileBytes("ours.sd"), handFile);
}

TEST_F(SaveFormat, LayerStateKeepsEveryAttributeAndDefaultsWhatItLacks)
{
    LayerRecord a;
    a.x = -7, a.y = 9, a.xFine = 3, a.yFine = -4, a.scaleX = 5000, a.scaleY = 20000, a.tagA = 1, a.tagB = -1;
    a.brightness = 40, a.toneColour = 0x102030, a.secondBrightness = 50, a.secondToneColour = 0x405060;
    a.opacity = 200, a.maskThreshold = 100, a.maskVague = -3, a.crossFade = 128, a.hasAlpha = 1, a.blendMode = 18;
    a.visible = 0, a.deviceTexture = 2, a.deviceByte = 7, a.deviceFlag = 1, a.yaw = 1.5, a.pitch = -2.25;
    a.roll = 90, a.deviceValues = {1, 2, 3, 4, 5}, a.textureParameter = 77, a.sourceWidth = 30, a.sourceHeight = 40;
    // A 260-character mask name and a Shift-JIS device text test the longer and non-ASCII text
    // fields.
    a.maskLayerName = std::string(260, 'm'), a.deviceText = sjis("表示");
    ASSERT_TRUE(allocImage(a.image, 3, 2, true, ""));
    const auto state = encodeLayerState(a);
    // The state has a fixed size whatever the text lengths, and it starts with the version word.
    ASSERT_EQ(state.size(), layerStateSize);
    EXPECT_EQ(readLE32(&state[0]), layerStateVersion);
    EXPECT_EQ(readLE32(&state[layerStateWidthAt]), 3u);
    EXPECT_EQ(readLE32(&state[layerStateHeightAt]), 2u);
    LayerRecord b;
    ASSERT_EQ(decodeLayerState(state, b), LayerStateCheck::Ok);
    EXPECT_EQ(b.width, 3);
    EXPECT_EQ(b.height, 2);
    // b's image is allocated before re-encoding because the width and height in the state come
    // from the image, as the checks on a's state show.
    ASSERT_TRUE(allocImage(b.image, b.width, b.height, true, ""));
    // Re-encoding the decoded state must give back the same bytes, which proves that every
    // attribute survived the round trip.
    EXPECT_EQ(encodeLayerState(b), state);
    EXPECT_EQ(b.maskLayerName, a.maskLayerName);
    EXPECT_EQ(b.deviceText, a.deviceText);
    EXPECT_EQ(b.deviceValues, a.deviceValues);
    EXPECT_EQ(b.yaw, 1.5);

    auto other = state;
    // Any other version number is reported as Version rather than Damaged.
    writeLE32(&other[0], layerStateVersion + 1);
    EXPECT_EQ(decodeLayerState(other, b), LayerStateCheck::Version);
    other = state;
    writeLE32(&other[188], 261);  // the mask name's length field
    EXPECT_EQ(decodeLayerState(other, b), LayerStateCheck::Damaged);
}

// Every damaged image: the load fails with a report, and nothing it could
// touch has changed.
struct Damage : SaveFormat {
    // Takes snapshots of row 7, variables 1000 and 1011 and the target's layer record pointer,
    // loads from memory, then checks for −1, at least one report and no change. The record is
    // compared by pointer, so a replaced record is caught but an edit made in place is not.
    void expectRefused(const std::vector<uint8_t>& bytes, uint32_t k, const LoadTarget& target,
                       const std::string& what)
    {
        clearReports();
        const auto rows = t.engine.saves.rows[7].bytes;
        const auto v1000 = variable(1000).integers;
        const auto v1011 = variable(1011).integers;
        const LayerRecord* payload = layerRecord(target.object);
        EXPECT_EQ(loadSavedBlock(memorySource(bytes), "x.sd", k, target, false), -1) << what;
        // Passes if there is at least one error or at least one message box.
        EXPECT_FALSE(t.engine.diagnostics.errors.empty() && t.engine.diagnostics.messages.empty()) << what;
        EXPECT_EQ(t.engine.saves.rows[7].bytes, rows) << what;
        EXPECT_EQ(variable(1000).integers, v1000) << what;
        EXPECT_EQ(variable(1011).integers, v1011) << what;
        EXPECT_EQ(layerRecord(target.object), payload) << what;
    }
    // Both helpers return 0 or "" when nothing was reported, the same values a Case uses for "no
    // error" and "no box".
    int lastNumber() const { return errorNumbers().empty() ? 0 : errorNumbers().back(); }
    std::string lastBox() const { return boxes().empty() ? "" : boxes().back(); }
};

TEST_F(Damage, EveryCutOfEveryKindIsRefused)
{
    TreeNode* node = layer("W0/pic", 4, 4, 9);
    // Nonzero values and the 3-byte row make a wrongful overwrite or clear visible to
    // expectRefused.
    variable(1011).integers = {100, 200};
    t.engine.saves.rows[7].bytes = {1, 2, 3};
    const LoadTarget toVariable{1000, std::nullopt, nullptr}, toObject{0, std::nullopt, node};
    // Each prefix length of the file is tried against every block that the prefix leaves
    // incomplete, including cuts inside the header and the offset table.
    for (size_t cut = 0; cut < handFile.size(); ++cut) {
        std::vector<uint8_t> cutFile(handFile.begin(), handFile.begin() + static_cast<std::ptrdiff_t>(cut));
        for (uint32_t k : {1u, 2u, 3u, 1024u}) {
            // Block k's offset comes from the whole file's table at 12 + 4k, because the cut copy
            // may not contain it.
            const uint32_t offset = readLE32(&handFile[12 + 4 * k]);
            // The block ends at offset + 16 + stored length; block 1 at 4112 with stored length S
            // ends at 4128 + S, so every cut at or past that point leaves it intact.
            if (cut >= offset + 16 + readLE32(&handFile[offset + 8])) continue;  // the block is whole
            const std::string what = "block " + std::to_string(k) + " cut at " + std::to_string(cut);
            // Only block 2 needs the layer object; the group and row blocks carry their own
            // targets, so they get the variable target.
            expectRefused(cutFile, k, k == 2 ? toObject : toVariable, what);
        }
    }
}

TEST_F(Damage, BadFieldsGiveTheirErrorOrBox)
{
    TreeNode* node = layer("W0/pic", 4, 4, 9);
    const LoadTarget toVariable{1000, std::nullopt, nullptr}, toObject{0, std::nullopt, node};
    // Table entry 0 at byte 16 gives block 1's offset, 4112 in handFile, and the patches below are
    // relative to it.
    const uint32_t at1 = readLE32(&handFile[16]);
    // Returns a copy of handFile with one little-endian 32-bit field overwritten.
    auto patched = [&](size_t offset, uint32_t value) {
        auto f = handFile;
        writeLE32(&f[offset], value);
        return f;
    };
    // Wraps a record as the only block of an image: block 1, kind 0, for variable 1000.
    auto variableBlock = [&](const std::vector<uint8_t>& record) {
        Bytes b;
        block(b, 1, 0, 1000, static_cast<uint32_t>(record.size()), blockPacked(record));
        return image({{1, b.b}});
    };
    // Uses a default state with the given width and height. The state size and pixel byte fields
    // are set independently of the real contents, so a mismatch between them can be built.
    auto imageBlock = [&](uint32_t stateSize, int32_t w, int32_t h, uint32_t pixelBytes) {
        LayerRecord r;
        auto state = encodeLayerState(r);
        writeLE32(&state[layerStateWidthAt], static_cast<uint32_t>(w));
        writeLE32(&state[layerStateHeightAt], static_cast<uint32_t>(h));
        // Shrinking to 1679 drops the state's last byte; growing would pad with zeros.
        state.resize(stateSize);
        Bytes u;
        u.u32(stateSize).u32(pixelBytes).raw(state).raw(std::vector<uint8_t>(pixelBytes, 0x7F));
        Bytes b;
        block(b, 2, 1, 0, static_cast<uint32_t>(u.b.size()), zlibPacked(u.b, 9));
        return image({{2, b.b}});
    };
    // Five bytes that are not valid packed data, under a claimed unpacked length, so only the
    // unpacking step can fail.
    auto garbage = [&](uint32_t k, uint8_t kind, uint32_t unpacked) {
        Bytes b;
        block(b, k, kind, 0, unpacked, std::vector<uint8_t>{0x10, 0xFF, 0x00, 0x33, 0x99});
        return image({{k, b.b}});
    };
    // Eight dimensions of 0xFFFFFFFF whose product overflows, followed by 8 bytes of data.
    Bytes overflowing;
    overflowing.u32(1).u32(8);
    for (int i = 0; i < 8; ++i) overflowing.u32(0xFFFFFFFF);
    overflowing.u32(8).u64(1);
    // One text of 40,000,001 data bytes in all.
    std::vector<uint8_t> huge = textRecord({}, {std::string(40000001 - 4, 'a')});
    // Variable 1050 is declared as text so the huge text record matches its target's type.
    declare(1050, TypeText);

    struct Case {
        std::string what;
        std::vector<uint8_t> bytes;
        uint32_t k;
        LoadTarget target;
        int error;        // the last error reported, or 0
        std::string box;  // the last box shown, or ""
    };
    // The patched offsets are: 0 magic, 4 version, 8 block count, 16 block 1's table entry, at1 +
    // 8 stored length, and at1 + 12 unpacked length (23 against the true 40). Block 1024's entry +
    // 12 is its unpacked total, and block 3's offset + 20 is its first member's stored length.
    const Case cases[] = {
        {"offset below 4112", patched(16, 4000), 1, toVariable, 900000, ""},
        {"offset past the end", patched(16, static_cast<uint32_t>(handFile.size())), 1, toVariable, 900000, ""},
        {"header number not k", patched(at1, 2), 1, toVariable, 900000, ""},
        {"stored length past the end", patched(at1 + 8, 0x7FFFFFF0), 1, toVariable, 900000, ""},
        {"count above 1024", patched(8, 1025), 1, toVariable, 900000, ""},
        {"wrong magic", patched(0, 0x4453564C), 1, toVariable, 108030, ""},
        {"wrong version", patched(4, 479), 1, toVariable, 108040, ""},
        {"absent block", handFile, 7, toVariable, 102110, ""},
        {"dimension product overflows", variableBlock(overflowing.b), 1, toVariable, 900000, ""},
        {"type 4", variableBlock(Bytes().u32(4).u32(0).u32(0).b), 1, toVariable, 900000, ""},
        {"nine dimensions", variableBlock(Bytes().u32(1).u32(9).b), 1, toVariable, 900000, ""},
        {"data shorter than the dimensions", variableBlock(integerRecord({4}, {1, 2, 3})), 1, toVariable, 900000, ""},
        {"text past the data", variableBlock(Bytes().u32(3).u32(0).u32(4).u32(5).b), 1, toVariable, 900000, ""},
        {"40,000,001 data bytes", variableBlock(huge), 1, {1050, std::nullopt, nullptr}, 108070, ""},
        {"type differs", variableBlock(textRecord({3}, {"a", "b", "c"})), 1, toVariable, 102120, ""},
        {"dimension count differs", variableBlock(integerRecord({3, 1}, {1, 2, 3})), 1, toVariable, 108080, ""},
        {"dimension size differs", variableBlock(integerRecord({2}, {1, 2})), 1, toVariable, 108090, ""},
        {"element load of an array", variableBlock(integerRecord({3}, {1, 2, 3})), 1, {1000, 0, nullptr}, 108080, ""},
        {"variable garbage", garbage(1, 0, 24), 1, toVariable, 0, "Snp Uncompress Error."},
        {"variable length lies", patched(at1 + 12, 23), 1, toVariable, 0, "Snp Uncompress Error."},
        {"image garbage", garbage(2, 1, 1700), 2, toObject, 0, "Uncompress Error."},
        {"rows garbage", [&] {
             // Row 0 claims 51200 unpacked bytes from 5 bytes that are not valid zlib data. The
             // block's unpacked total of 51200 + 500 × 8 matches, so only the unpacking fails.
             Bytes rows;
             rows.u32(51200).u32(5).raw(std::vector<uint8_t>{1, 2, 3, 4, 5});
             for (int r = 1; r < 500; ++r) rows.u32(0).u32(0);
             Bytes b;
             block(b, 1024, 0, 0, 51200 + 500 * 8, rows.b);
             return image({{1024, b.b}});
         }(), 1024, toVariable, 0, "Load Error."},
        {"rows lengths do not add up", patched(readLE32(&handFile[12 + 4 * 1024]) + 12, 1), 1024, toVariable, 900000, ""},
        {"image into a variable", handFile, 2, toVariable, 108050, ""},
        {"variable into an object", handFile, 1, toObject, 108100, ""},
        {"state size 1679", imageBlock(1679, 1, 1, 4), 2, toObject, 108110, ""},
        {"pixel bytes not w x 4 x h", imageBlock(1680, 2, 2, 12), 2, toObject, 900000, ""},
        {"8193 wide", imageBlock(1680, 8193, 1, 8193 * 4), 2, toObject, 100010, "ＣＧサイズが大きすぎます。X=8193, Y=1"},
        {"0 high", imageBlock(1680, 4, 0, 0), 2, toObject, 100010, "ＣＧサイズが大きすぎます。X=4, Y=0"},
        {"group member below 1000", [&] {
             // The member is well formed except that it names variable 999.
             Bytes m, b;
             m.u8(0).u8(1).u16(999).u32(static_cast<uint32_t>(blockPacked(groupA).size()))
                 .u32(static_cast<uint32_t>(groupA.size())).raw(blockPacked(groupA));
             block(b, 3, 2, 0, static_cast<uint32_t>(groupA.size()), m.b);
             return image({{3, b.b}});
         }(), 3, toVariable, 900000, ""},
        {"group member past its block", patched(readLE32(&handFile[12 + 12]) + 16 + 4, 0xFFFF), 3, toVariable, 900000, ""},
    };
    // Besides the refusal checks, each case must end with exactly its expected last error number
    // and last box.
    for (const Case& c : cases) {
        expectRefused(c.bytes, c.k, c.target, c.what);
        EXPECT_EQ(lastNumber(), c.error) << c.what;
        EXPECT_EQ(lastBox(), c.box) << c.what;
    }
}

TEST_F(Damage, TamperWarningAboveFourKilobytesNamesTheSource)
{
    declare(1050, TypeText, {2});
    // A 4096-byte text is accepted, and the Shift-JIS second element is restored unchanged.
    const auto ok = textRecord({2}, {std::string(4096, 'x'), sjis("表")});
    ASSERT_EQ(restoreVariable(ok, 1050, std::nullopt, "a.sd"), 0);
    EXPECT_EQ(variable(1050).texts[1], sjis("表"));
    // The first text is empty; only the 4097-byte second one is over the limit.
    const auto bad = textRecord({2}, {"", std::string(4097, 'x')});
    for (const char* source : {"a.sd", "(mem)"}) {
        clearReports();
        EXPECT_EQ(restoreVariable(bad, 1050, std::nullopt, source), -1);
        // Exactly one box, whose text contains the source name given to restoreVariable inside the
        // brackets.
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0], std::string("※不正セーブファイルの可能性※\r\n\r\n[") + source +
                                  "]\r\n\r\nこのままこのセーブファイルを読み込むと、予期せぬ動作をおこなう恐れがあります。"
                                  "\r\n読み込みを強制的に中断します。");
        // Element 0 still holds the earlier 4096-byte text, so the refused record wrote nothing,
        // not even its valid empty first element.
        EXPECT_EQ(variable(1050).texts[0], std::string(4096, 'x'));
    }
}

TEST_F(Damage, MissingCodecEntriesShowTheirBoxes)
{
    writeFile("hand.sd", handFile);
    TreeNode* node = layer("W0/pic", 4, 4, 9);
    // With the unpacking entries removed, each block kind fails with its own box: block codec for
    // variables, zlib for images, and a generic box for rows.
    t.engine.plugins.blockUncompress = nullptr;
    t.engine.plugins.blockUncompressedLength = nullptr;
    t.engine.plugins.zlibUncompress = nullptr;
    expectRefused(handFile, 1, {1000, std::nullopt, nullptr}, "block codec");
    EXPECT_EQ(lastBox(), "Snp Uncompress Error.");
    expectRefused(handFile, 2, {0, std::nullopt, node}, "zlib");
    EXPECT_EQ(lastBox(), "Uncompress Error.");
    // The rows block needs no target, so an empty LoadTarget is enough.
    expectRefused(handFile, 1024, {}, "rows");
    EXPECT_EQ(lastBox(), "Load Error.");
    // Removing the packing entries as well makes a save fail with a single box.
    t.engine.plugins.blockCompress = nullptr;
    t.engine.plugins.blockCompressedLength = nullptr;
    clearReports();
    EXPECT_EQ(save(args().file("x").block(1).variable(1000)), -1);
    EXPECT_EQ(boxes(), (std::vector<std::string>{"圧縮エラー."}));
}

}  // namespace
}  // namespace kv
