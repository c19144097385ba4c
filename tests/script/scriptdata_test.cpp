// The command table and the label table: writers and loaders agree, the
// fixtures are what the format says byte for byte, damaged files are
// refused, and the command slots hold their handlers.
#include "core/bytes.h"
#include "core/hash.h"
#include "harness/harness.h"
#include "errortexts.h"
#include "scriptdata.h"

#include <gtest/gtest.h>
#include <random>

namespace kv {
namespace {

// Checks the writer's output for a single label against the file layout. The header is 1036 bytes:
// 12 leading bytes, the label count at offset 8, then 256 little-endian bucket starts from offset
// 12.
TEST(Labels, OneLabelFixtureByteForByte)
{
    auto bytes = tools::writeLabels({{"SYSTEM_START"}});
    // One entry is 13 bytes for the length byte and the 12-character name, plus 12 bytes that
    // follow the name.
    ASSERT_EQ(bytes.size(), 1036u + 13 + 12);
    EXPECT_EQ(readLE32(&bytes[8]), 1u);
    // Bucket b starts at entry 0 up to the only label's top hash byte, and at 1 above it. 1 is
    // past the last entry, so a lookup that lands in a higher bucket scans nothing.
    for (uint32_t b = 0; b < 256; ++b) EXPECT_EQ(readLE32(&bytes[12 + 4 * b]), b <= 0x67 ? 0u : 1u) << b;
    // The entry is the length byte, the name, and four hash bytes. Then come eight zeros for the
    // fields the spec left at their defaults.
    const uint8_t entry[] = {0x0C, 'S', 'Y', 'S', 'T', 'E', 'M', '_', 'S', 'T', 'A', 'R', 'T',
                             0x92, 0x00, 0x4E, 0x67, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(entry), std::end(entry), bytes.begin() + 1036));
}

// Hashes "label0", "label1" and so on, and keeps one name per top hash byte. With 256 possible top
// bytes, a clash is sure within 257 names. Returns the earlier name and the later one, which land
// in the same bucket.
std::pair<std::string, std::string> twoNamesSharingATopByte()
{
    std::vector<std::string> seen(256);
    for (int i = 0;; ++i) {
        std::string n = "label" + std::to_string(i);
        auto& other = seen[murmurHash2(n) >> 24];
        if (!other.empty()) return {other, n};
        other = n;
    }
}

// Two labels share a bucket, so a lookup has to step past the first to reach the second. The empty
// name and a Shift-JIS name must also round-trip.
TEST(Labels, LookupsAndDepths)
{
    test::TestEngine t;
    auto [a, b] = twoNamesSharingATopByte();
    // The specs read as name, command index, script number, block depth, loop depth. For example,
    // b is command 20 of script 2 at depths 127 and 63.
    ASSERT_TRUE(tools::writeBinaryFile(t.folder.str() + "/kvbin/kvl.kbn",
                                       tools::writeLabels({{"SYSTEM_START", 0, 0},
                                                           {a, 10, 1, 3, 2},
                                                           {b, 20, 2, 127, 63},
                                                           {"", 5, 3},
                                                           {sjis("開始"), 7, 4}})));
    ASSERT_EQ(loadLabels(), LoadStatus::Ok);
    for (auto [name, command] : {std::pair{a, 10u}, {b, 20u}, {std::string(), 5u}, {sjis("開始"), 7u}}) {
        int32_t i = findLabel(name);
        ASSERT_GE(i, 0) << name;
        EXPECT_EQ(labelAt(static_cast<uint32_t>(i)).commandIndex, command) << name;
        EXPECT_EQ(labelAt(static_cast<uint32_t>(i)).name, name);
    }
    const LabelRecord& deep = labelAt(static_cast<uint32_t>(findLabel(b)));
    EXPECT_EQ(deep.scriptNumber, 2);
    // 127 and 63 are the deepest values accepted; the damaged-file test shows that 128 and 64 are
    // refused.
    EXPECT_EQ(deep.blockDepth, 127);
    EXPECT_EQ(deep.loopDepth, 63);
    EXPECT_EQ(findLabel("system_start"), -1);  // case counts
    EXPECT_EQ(findLabel("absent"), -1);
    // The writer refuses a repeated name rather than writing a table with two equal entries.
    EXPECT_THROW(tools::writeLabels({{"x"}, {"x"}}), std::invalid_argument);
}

// The lookup as a scan from the bucket start would do it.
int32_t scanFrom(const LabelTable& t, std::string_view name)
{
    // Returns the first entry at or after the bucket start whose hash and name both match, or -1.
    // A start at or past the label count finds nothing.
    uint32_t h = murmurHash2(name);
    for (size_t i = t.bucketStart[h >> 24]; i < t.labels.size(); ++i)
        if (t.labels[i].hash == h && t.labels[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

// findLabel must give the same answer as the plain scan, even when the bucket starts are wrong and
// a name appears twice.
TEST(Labels, SameAnswersAsTheScanWhateverTheBucketStarts)
{
    test::TestEngine t;
    std::vector<tools::LabelSpec> specs;
    // 600 labels plus SYSTEM_START makes 601 entries. Random starts up to 699 therefore include
    // some that lie past the end.
    for (int i = 0; i < 600; ++i) specs.push_back({"l" + std::to_string(i), static_cast<uint32_t>(i)});
    specs.push_back({"SYSTEM_START"});
    auto bytes = tools::writeLabels(specs);
    std::mt19937 rng(5);
    for (int round = 0; round < 20; ++round) {
        auto damaged = bytes;
        // Bucket starts that point anywhere, and a label repeated later on.
        for (int k = 0; k < 40; ++k) writeLE32(&damaged[12 + 4 * (rng() % 256)], rng() % 700);
        // The first entry is one length byte, the name, and 12 more bytes, so this is the offset
        // just past it.
        size_t first = 1036 + damaged[1036] + 13;
        // Appending a copy of the first entry means a scan that starts after the original still
        // finds its name.
        damaged.insert(damaged.end(), damaged.begin() + 1036, damaged.begin() + static_cast<std::ptrdiff_t>(first));
        // Raising the count makes the parser read the appended copy.
        writeLE32(&damaged[8], readLE32(&damaged[8]) + 1);
        LabelTable table;
        ASSERT_TRUE(parseLabels(damaged, table));
        t.engine.script.labels = table;
        // Names l600 to l619 do not exist, so both lookups must return -1 for them.
        for (int i = 0; i < 620; ++i) {
            std::string name = "l" + std::to_string(i);
            EXPECT_EQ(findLabel(name), scanFrom(table, name)) << name;
        }
    }
}

TEST(CommandTable, RoundTripWithEmptyTextsAndNoArguments)
{
    test::TestEngine t;
    CommandTable table = tools::defaultCommandTable();
    // Covers each value type, a Shift-JIS name, an empty name, and a check code.
    table.commands[1].arguments = {{sjis("画像"), ValueText, 0}, {"", ValueNumber, 3}, {"raw", ValueRaw, 28}};
    table.commands[2].name = "";
    table.errorNumberTexts[5] = "";
    table.keyMap[200] = 7;
    auto bytes = tools::writeCommandTable(table);
    ASSERT_TRUE(tools::writeBinaryFile(t.folder.str() + "/kvbin/kvc.kbn", bytes));
    ASSERT_EQ(loadCommandTable(), LoadStatus::Ok);
    const CommandTable& loaded = t.engine.script.commands;
    // 121 is the command count the loader expects; the damaged-file test refuses both 120 and 122.
    ASSERT_EQ(loaded.commands.size(), 121u);
    EXPECT_EQ(loaded.commands[0].name, "nop");
    EXPECT_TRUE(loaded.commands[0].arguments.empty());
    EXPECT_EQ(loaded.commands[2].name, "");
    ASSERT_EQ(loaded.commands[1].arguments.size(), 3u);
    EXPECT_EQ(loaded.commands[1].arguments[0].name, sjis("画像"));
    EXPECT_EQ(loaded.commands[1].arguments[1].checkCode, 3);
    EXPECT_EQ(loaded.commands[1].arguments[2].valueType, ValueRaw);
    // The default table's texts that were not changed must survive the round trip.
    EXPECT_EQ(loaded.errorNumberTexts[2], "No such file or directory");
    EXPECT_EQ(loaded.errorNumberTexts[5], "");
    EXPECT_EQ(loaded.keyMap[200], 7);
    // A command with no arguments is its name and one zero byte.
    EXPECT_EQ(std::string(bytes.begin() + 16, bytes.begin() + 21), std::string("nop\0\0", 5));
}

TEST(ScriptData, DamagedFilesAreRefused)
{
    auto commands = tools::writeCommandTable(tools::defaultCommandTable());
    auto labels = tools::writeLabels({{"SYSTEM_START"}, {"other", 4, 0, 2, 1}});
    // Every shorter file is damaged.
    for (size_t n = 0; n < commands.size(); ++n) {
        CommandTable t;
        // Every prefix of a valid command file must fail to parse, from zero bytes up to one byte
        // short.
        ASSERT_FALSE(parseCommandTable(std::vector<uint8_t>(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(n)), t)) << n;
    }
    for (size_t n = 0; n < labels.size(); ++n) {
        LabelTable t;
        // The same holds for every prefix of the label file.
        ASSERT_FALSE(parseLabels(std::vector<uint8_t>(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(n)), t)) << n;
    }
    auto withCount = [&](uint32_t count) {
        auto b = commands;
        // The command count sits at offset 8.
        writeLE32(&b[8], count);
        return b;
    };
    auto unterminated = commands;
    std::fill(unterminated.end() - 256, unterminated.end(), 'x');  // no key map, and the last text runs on
    // 56 of the 'x' bytes remain, so the file ends in a text that has no terminating zero.
    unterminated.resize(unterminated.size() - 200);
    auto manyArguments = commands;
    // nop's name starts at offset 16, so "nop" and its zero fill offsets 16 to 19, and offset 20
    // is its argument count.
    manyArguments[16 + 4] = 255;  // nop claims 255 arguments
    auto labelCount = labels;
    // Two entries are written but three are claimed, so the reader runs past the end of the file.
    writeLE32(&labelCount[8], 3);
    auto hugeCount = labels;
    writeLE32(&hugeCount[8], 0xFFFFFFFF);
    auto blockTooDeep = labels;
    auto loopTooDeep = labels;
    size_t second = 1036 + labels[1036] + 13;  // the second entry
    // After the length byte and the name, the bytes at +10 and +11 hold the block and loop depth.
    // 128 and 64 are each one above the largest value accepted.
    blockTooDeep[second + 1 + labels[second] + 10] = 128;
    loopTooDeep[second + 1 + labels[second] + 11] = 64;

    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {{"kvc.kbn", withCount(120)},    {"kvc.kbn", withCount(122)},  {"kvc.kbn", unterminated},
                          {"kvc.kbn", manyArguments},     {"kvl.kbn", labelCount},       {"kvl.kbn", hugeCount},
                          {"kvl.kbn", blockTooDeep},      {"kvl.kbn", loopTooDeep}};
    for (const auto& c : cases) {
        test::TestEngine t;
        ASSERT_TRUE(tools::writeBinaryFile(t.folder.str() + "/kvbin/" + c.file, c.bytes));
        // Picks the loader that reads the damaged file.
        LoadStatus status = std::string(c.file) == "kvc.kbn" ? loadCommandTable() : loadLabels();
        EXPECT_EQ(status, LoadStatus::Failed) << c.file;
        // Each refusal gives exactly one error, 901050, and its text names the file.
        ASSERT_EQ(t.engine.diagnostics.errors.size(), 1u);
        EXPECT_EQ(t.engine.diagnostics.errors[0].number, 901050);
        EXPECT_NE(t.engine.diagnostics.errors[0].text.find(c.file), std::string::npos);
    }
}

TEST(ScriptData, LabelTableNeedsSystemStart)
{
    test::TestEngine t;
    // Error texts are loaded first. No label file exists yet, so the first load fails with 104060.
    ASSERT_TRUE(tools::writeBinaryFile(t.folder.str() + "/kvbin/kve.kbn", tools::writeErrorTexts(tools::defaultErrorTexts())));
    ASSERT_EQ(loadErrorTexts(), LoadStatus::Ok);
    EXPECT_EQ(loadLabels(), LoadStatus::Failed);
    EXPECT_EQ(t.engine.diagnostics.errors.back().number, 104060);
    // A label file without SYSTEM_START fails with 108180, and the message names the missing
    // label.
    ASSERT_TRUE(tools::writeBinaryFile(t.folder.str() + "/kvbin/kvl.kbn", tools::writeLabels({{"elsewhere"}})));
    EXPECT_EQ(loadLabels(), LoadStatus::Failed);
    EXPECT_EQ(t.engine.diagnostics.errors.back().number, 108180);
    EXPECT_NE(t.engine.diagnostics.errors.back().text.find("SYSTEM_START"), std::string::npos);
}

TEST(CommandSlots, NothingAndUnassigned)
{
    test::TestEngine t;
    CommandSlots slots{};
    fillCommandSlots(slots);
    // These slots hold handlers that return 0 and report nothing.
    for (int s : {0, 9, 77, 80, 82, 83, 84}) EXPECT_EQ(slots[static_cast<size_t>(s)](), 0) << s;
    EXPECT_TRUE(t.engine.diagnostics.errors.empty());
    // These slots share unassignedSlotHandler. Calling one returns -1, reports 900050 and requests
    // quit.
    for (int s : {16, 19, 29, 41, 59, 85, 113, 115, 117, 120}) EXPECT_EQ(slots[static_cast<size_t>(s)], &unassignedSlotHandler);
    EXPECT_EQ(slots[16](), -1);
    ASSERT_EQ(t.engine.diagnostics.errors.size(), 1u);
    EXPECT_EQ(t.engine.diagnostics.errors[0].number, 900050);
    EXPECT_TRUE(t.engine.core.quitRequested);
}

}  // namespace
}  // namespace kv
