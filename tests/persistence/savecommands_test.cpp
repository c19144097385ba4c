// The save, load and discard commands: round trips of every kind through
// files and memory rows, staging, appends and rewrites, names, every error,
// and saves that fail at each step of the file write.
#include "compose/composite.h"
#include "persistence/savetest.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kv {
namespace {

using namespace test;

using SaveCommands = SaveTest;

// Exercises the save, load and discard commands through the SaveTest fixture. Each test declares
// variables or layers, builds a command with args() naming a file or a memory row, a block and
// what to store, then checks the return value (0 or -1), the error numbers reported and often the
// bytes on disk. A save with no file or row only stages its block, and the next save to a file or
// row commits every staged block at once. Block 1024 carries the rows themselves. pixelHash folds
// each pixel into one order-sensitive value with xor and multiply, so a whole image can be
// compared after a round trip.
uint64_t pixelHash(const Image& image)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < image.pixelCount(); ++i) h = (h ^ image.pixels()[i]) * 1099511628211ull;
    return h;
}

// Every case runs twice, once through file "rt" and once through row 3, with the same block and
// target for both the save and the load.
TEST_F(SaveCommands, VariablesRoundTripWholeAndByElement)
{
    struct Case {
        std::string what;
        uint8_t type;
        std::vector<int32_t> dims;
        // A flat index into the array, the last dimension varying fastest.
        std::optional<int64_t> element;  // saved and loaded by this element
    };
    const Case cases[] = {
        {"integer", TypeInteger, {}, {}},
        {"integer array", TypeInteger, {5}, {}},
        {"integer 8 dimensions", TypeInteger, {1, 2, 1, 1, 3, 1, 1, 2}, {}},
        {"real 2 dimensions", TypeFloat, {2, 3}, {}},
        {"texts", TypeText, {4}, {}},
        {"integer element", TypeInteger, {5}, 3},
        {"real element", TypeFloat, {2, 3}, 4},
        {"text element", TypeText, {4}, 2},
    };
    for (const Case& c : cases) {
        for (bool viaRow : {false, true}) {
            SCOPED_TRACE(c.what + (viaRow ? " via a row" : " via a file"));
            clearReports();
            VariableRecord& v = declare(1000, c.type, c.dims);
            for (size_t i = 0; i < static_cast<size_t>(v.elementCount); ++i) {
                // Values differ per element and element 0 is negative (-7), so a shifted or
                // dropped element shows.
                if (c.type == TypeInteger) v.integers[i] = static_cast<int64_t>(i * 1000003) - 7;
                // Element 0 is -1e300, testing that very large doubles survive exactly, since
                // EXPECT_EQ compares bit-for-bit values.
                if (c.type == TypeFloat) v.floats[i] = static_cast<double>(i) / 3 - 1e300;
                // Element 0 stays empty, so the empty string round trips alongside Shift-JIS text.
                if (c.type == TypeText) v.texts[i] = i == 0 ? "" : sjis("表示テキスト") + std::to_string(i);
            }
            // Copied before the redeclare below wipes the live record.
            const VariableRecord saved = v;
            tools::Expression target = tools::Expression().variable(1000);
            if (c.element) {
                std::vector<tools::Expression> index;
                int64_t rest = *c.element;
                // Turns the flat index into one subscript per dimension; element 4 of {2, 3} gives
                // 4 % 3 = 1, rest 1, then 1 % 2 = 1, so index (1, 1).
                for (size_t k = c.dims.size(); k-- > 0;) {
                    index.insert(index.begin(), n(rest % c.dims[k]));
                    rest /= c.dims[k];
                }
                target = tools::Expression().element(1000, index);
            }
            // Copied into each command so the save and the load start from the same destination.
            SaveArgs where = viaRow ? args().row(3) : args().file("rt");
            ASSERT_EQ(save(SaveArgs(where).block(1).variable(target)), 0);
            declare(1000, c.type, c.dims);  // every element cleared
            ASSERT_EQ(load(SaveArgs(where).block(1).variable(target)), 0);
            EXPECT_TRUE(errorNumbers().empty());
            const VariableRecord& now = variable(1000);
            for (size_t i = 0; i < static_cast<size_t>(saved.elementCount); ++i) {
                // Only the saved element should come back; the others keep the zero or empty value
                // from the redeclare.
                const bool loaded = !c.element || static_cast<int64_t>(i) == *c.element;
                if (c.type == TypeInteger) {
                    EXPECT_EQ(now.integers[i], loaded ? saved.integers[i] : 0) << i;
                }
                if (c.type == TypeFloat) {
                    EXPECT_EQ(now.floats[i], loaded ? saved.floats[i] : 0) << i;
                }
                if (c.type == TypeText) {
                    EXPECT_EQ(now.texts[i], loaded ? saved.texts[i] : "") << i;
                }
            }
        }
    }
}

// Variable 1000 + 10 t + s has type t and scope s, so 1023 is type 2, scope 3; each has two
// elements.
TEST_F(SaveCommands, EveryGroupAndTypeRoundTripsAndLeavesOthers)
{
    // 1000 + 10 t + s: type t, scope s; 1099 system-like numbers stay out.
    for (int type = 1; type <= 3; ++type)
        for (int scope = 1; scope <= 4; ++scope)
            declare(static_cast<uint32_t>(1000 + 10 * type + scope), static_cast<uint8_t>(type), {2},
                    static_cast<uint8_t>(scope));
    // Each value encodes seed, type, scope and element; seed 1, type 2, scope 3, element 0 gives
    // 123, stored as 123.5.
    auto fill = [&](int seed) {
        for (int type = 1; type <= 3; ++type)
            for (int scope = 1; scope <= 4; ++scope) {
                VariableRecord& v = variable(static_cast<uint32_t>(1000 + 10 * type + scope));
                for (size_t i = 0; i < 2; ++i) {
                    const int64_t x = seed * 100 + type * 10 + scope + static_cast<int64_t>(i);
                    if (type == 1) v.integers[i] = x;
                    if (type == 2) v.floats[i] = x + 0.5;
                    if (type == 3) v.texts[i] = std::to_string(x);
                }
            }
    };
    for (int type = 1; type <= 3; ++type)
        for (int scope = 1; scope <= 4; ++scope) {
            SCOPED_TRACE("type " + std::to_string(type) + " scope " + std::to_string(scope));
            fill(1);
            // A lower switch of the same command does not change the choice.
            auto a = args().file("groups").block(scope + 4 * type).group(type, scope);
            if (scope > 1) a.group(1, 1);
            ASSERT_EQ(save(a), 0);
            fill(2);
            // The load names no group, so it restores whatever the block holds and nothing else.
            ASSERT_EQ(load(args().file("groups").block(scope + 4 * type)), 0);
            for (int t2 = 1; t2 <= 3; ++t2)
                for (int s2 = 1; s2 <= 4; ++s2) {
                    const VariableRecord& v = variable(static_cast<uint32_t>(1000 + 10 * t2 + s2));
                    // Only the saved pair should hold seed 1 again; every other variable keeps the
                    // values of fill(2).
                    const int seed = t2 == type && s2 == scope ? 1 : 2;
                    const int64_t x = seed * 100 + t2 * 10 + s2;
                    if (t2 == 1) {
                        EXPECT_EQ(v.integers[0], x);
                    }
                    if (t2 == 2) {
                        EXPECT_EQ(v.floats[0], x + 0.5);
                    }
                    if (t2 == 3) {
                        EXPECT_EQ(v.texts[0], std::to_string(x));
                    }
                }
        }
    EXPECT_TRUE(errorNumbers().empty());
}

TEST_F(SaveCommands, ImageObjectsComeBackWithPixelsAndAttributes)
{
    TreeNode* leaf = layer("W0/pic", 30, 20, 5);
    LayerRecord& r = *layerRecord(leaf);
    r.x = 5, r.y = -6, r.opacity = 77, r.blendMode = 3, r.visible = 0, r.toneColour = 0x112233, r.tagA = 9;
    r.maskLayerName = "mask", r.scaleX = 15000, r.yaw = 12.5, r.deviceValues[4] = 8;
    // The pixel hash and the encoded attributes are taken before anything changes, to compare
    // after the load.
    const uint64_t hash = pixelHash(r.image);
    const std::vector<uint8_t> state = encodeLayerState(r);
    // A second node shows the same record.
    TreeNode* twin = createNode(t.engine.trees.layers.root.get(), "W0/twin", LeafNode, 2);
    // Both nodes now point at one record, to check what the load does to a shared record.
    twin->payload = leaf->payload;
    ASSERT_EQ(save(args().file("img").block(2).object("W0/pic")), 0);

    ASSERT_TRUE(layerRecord(leaf));
    // A 3 x 3 image and reset attributes make it visible whether the load really brought the old
    // ones back.
    replaceImage(r, [] {
        Image other;
        allocImage(other, 3, 3, true, "");
        return other;
    }(), false);
    r.x = 0, r.maskLayerName.clear();
    const LayerRecord* before = layerRecord(leaf);
    ASSERT_EQ(load(args().file("img").block(2).object("W0/pic")), 0);
    const LayerRecord* after = layerRecord(leaf);
    // The load installs a new record in the node rather than writing into the old one.
    EXPECT_NE(after, before);
    EXPECT_EQ(layerRecord(twin), before);  // the twin keeps the old record
    EXPECT_EQ(pixelHash(after->image), hash);
    EXPECT_EQ(after->width, 30);
    EXPECT_EQ(after->height, 20);
    EXPECT_EQ(encodeLayerState(*after), state);

    // A set keeps its children and stays its window's display target.
    TreeNode* set = layer("W0/menu/", 8, 8, 2);
    TreeNode* child = layer("W0/menu/item", 2, 2, 3);
    // Window 1 shows the set, so the load must keep that link and flag the set for recomposition.
    setDisplayTarget(1, set);
    ASSERT_EQ(save(args().row(4).block(9).object("W0/menu/")), 0);
    ASSERT_EQ(load(args().row(4).block(9).object("W0/menu/")), 0);
    EXPECT_EQ(set->firstChild, child);
    EXPECT_EQ(t.engine.windows.windows[1].displayTarget.get(), set);
    EXPECT_EQ(layerRecord(set)->isDisplayTarget, 1);
    EXPECT_EQ(layerRecord(set)->needsRecompose, 1);
    EXPECT_TRUE(errorNumbers().empty());

    // A numbered object and a missing one.
    layer("W0/btn.2", 4, 4, 7);
    // The object name plus number 2 selects the layer "W0/btn.2".
    EXPECT_EQ(save(args().row(4).block(3).object("W0/btn").number(2)), 0);
    // A name with no layer fails with 101250.
    EXPECT_EQ(save(args().row(4).block(3).object("W0/nothing")), -1);
    EXPECT_EQ(errorNumbers(), (std::vector<int>{101250}));
}

TEST_F(SaveCommands, RowsTravelThroughBlock1024)
{
    declare(1000, TypeInteger, {2});
    variable(1000).integers = {4, 5};
    // No file or row: block 1023 is only staged.
    ASSERT_EQ(save(args().block(1023).variable(1000)), 0);
    // Row 99999 stages block 1024 as a copy of the rows at that moment.
    ASSERT_EQ(save(args().row(99999)), 0);  // staged 1024: the rows as they are (all empty)
    // Committing to row 0 takes staged block 1023 with block 1.
    ASSERT_EQ(save(args().row(0).block(1).variable(1000)), 0);
    // 1023 went into the row with 1; the staged 1024 waits for a file.
    EXPECT_FALSE(t.engine.saves.staged[1024].empty());
    EXPECT_TRUE(t.engine.saves.staged[1023].empty());
    // Row 0 holds only a small block and takes the minimum size.
    EXPECT_EQ(t.engine.saves.rows[0].used, minimumRowSize);
    variable(1000).integers = {0, 0};
    ASSERT_EQ(load(args().row(0).block(1023).variable(1000)), 0);
    EXPECT_EQ(variable(1000).integers, (std::vector<int64_t>{4, 5}));
    // Block 1024 never entered row 0, so the load reports 102110.
    EXPECT_EQ(load(args().row(0).block(1024).variable(1000)), -1);
    EXPECT_EQ(errorNumbers(), (std::vector<int>{102110}));
    clearReports();

    // The rows now (row 0 filled) into a file, then lost and restored.
    discard();
    ASSERT_EQ(save(args().row(99999)), 0);
    ASSERT_EQ(save(args().file("rows").block(5).variable(1000)), 0);
    const auto row0 = t.engine.saves.rows[0].bytes;
    t.engine.saves.rows[0] = {};
    EXPECT_EQ(load(args().row(0).block(1).variable(1000)), -1);  // an empty row holds nothing
    EXPECT_EQ(errorNumbers(), (std::vector<int>{102110}));
    // Loading block 1024 from the file writes the saved rows back, byte for byte.
    ASSERT_EQ(load(args().file("rows").block(1024)), 0);
    EXPECT_EQ(t.engine.saves.rows[0].bytes, row0);
    variable(1000).integers = {0, 0};
    ASSERT_EQ(load(args().row(0).block(1).variable(1000)), 0);
    EXPECT_EQ(variable(1000).integers, (std::vector<int64_t>{4, 5}));
}

// The file keeps its block count at offset 8 and a table of offsets at 12 + 4 × block, so block
// 5's entry sits at 32.
TEST_F(SaveCommands, AppendsKeepBlocksAndRewritesReplaceInPlace)
{
    declare(1000, TypeInteger, {1});
    auto saveValue = [&](int64_t value, int64_t block) {
        variable(1000).integers = {value};
        return save(args().file("a").block(block).variable(1000));
    };
    ASSERT_EQ(saveValue(1, 1), 0);
    ASSERT_EQ(saveValue(3, 3), 0);
    const auto twoBlocks = fileBytes("a.sd");
    ASSERT_EQ(saveValue(5, 5), 0);
    const auto three = fileBytes("a.sd");
    // Appended: everything before is as it was but the count and the table.
    ASSERT_GT(three.size(), twoBlocks.size());
    // Bytes from saveBlocksStart on are unchanged by the append; only the header part differs.
    EXPECT_TRUE(std::equal(twoBlocks.begin() + saveBlocksStart, twoBlocks.end(), three.begin() + saveBlocksStart));
    EXPECT_EQ(readLE32(&three[8]), 3u);
    // The appended block 5 starts where the two-block file used to end.
    EXPECT_EQ(readLE32(&three[12 + 4 * 5]), twoBlocks.size());

    // Rewriting block 3 keeps the count at 3 and its place in the order.
    ASSERT_EQ(saveValue(33, 3), 0);
    const auto rewritten = fileBytes("a.sd");
    EXPECT_EQ(readLE32(&rewritten[8]), 3u);
    // Block 3 stays between 1 and 5.
    EXPECT_LT(readLE32(&rewritten[12 + 4 * 1]), readLE32(&rewritten[12 + 4 * 3]));
    EXPECT_LT(readLE32(&rewritten[12 + 4 * 3]), readLE32(&rewritten[12 + 4 * 5]));
    for (auto [block, value] : {std::pair{1, 1}, {3, 33}, {5, 5}}) {
        ASSERT_EQ(load(args().file("a").block(block).variable(1000)), 0);
        EXPECT_EQ(variable(1000).integers[0], value);
    }
}

TEST_F(SaveCommands, StagedBlocksWaitForOneCommit)
{
    declare(1000, TypeInteger, {1});
    variable(1000).integers = {2};
    ASSERT_EQ(save(args().block(2).variable(1000)), 0);
    variable(1000).integers = {4};
    ASSERT_EQ(save(args().block(4).variable(1000)), 0);
    // Staging block 4 a second time is refused with 102170 while the first is still waiting.
    EXPECT_EQ(save(args().block(4).variable(1000)), -1);
    ASSERT_EQ(errorNumbers(), (std::vector<int>{102170}));
    EXPECT_EQ(utf8(t.engine.diagnostics.errors[0].text).find("save の block\nブロック 4 はすでに書き込まれています。") !=
                  std::string::npos,
              true)
        << utf8(t.engine.diagnostics.errors[0].text);
    clearReports();
    variable(1000).integers = {6};
    // This file save commits the staged blocks 2 and 4 together with block 6.
    ASSERT_EQ(save(args().file("s").block(6).variable(1000)), 0);
    const auto bytes = fileBytes("s.sd");
    EXPECT_EQ(readLE32(&bytes[8]), 3u);
    // Walks the blocks in order from saveBlocksStart: each starts with its number, keeps its
    // payload size at offset 8, and the next begins blockHeaderSize + size later.
    uint32_t expected = saveBlocksStart;
    for (uint32_t k : {2u, 4u, 6u}) {
        EXPECT_EQ(readLE32(&bytes[12 + 4 * k]), expected);
        EXPECT_EQ(readLE32(&bytes[expected]), k);
        expected += blockHeaderSize + readLE32(&bytes[expected + 8]);
        ASSERT_EQ(load(args().file("s").block(k).variable(1000)), 0);
        EXPECT_EQ(variable(1000).integers[0], k);
    }
    // Committed blocks are no longer staged; discard drops the rest.
    ASSERT_EQ(save(args().block(4).variable(1000)), 0);
    discard();
    ASSERT_EQ(save(args().block(4).variable(1000)), 0);
    EXPECT_TRUE(errorNumbers().empty());
}

TEST_F(SaveCommands, NamesAreCheckedAndMadeFileNames)
{
    declare(1000, TypeInteger, {1});
    struct Case {
        // Names are folded to lower case and get ".sd"; 32 characters fit and 33 fail with 102160.
        std::string name;
        int error;          // 0: saved
        std::string onDisk;
    };
    const Case cases[] = {
        {"a", 0, "a.sd"},
        {"B.SD", 0, "b.sd"},
        {std::string(32, 'n'), 0, std::string(32, 'n') + ".sd"},
        {std::string(33, 'n'), 102160, ""},
        {"sub\\a", 102150, ""},
        {"sub/a", 102150, ""},
        {std::string("a\x01", 2), 102150, ""},
        {sjis("表"), 0, "表.sd"},  // its second byte is '\'
    };
    for (const Case& c : cases) {
        clearReports();
        // Each case is discarded afterwards so no staged block carries into the next.
        EXPECT_EQ(save(args().file(c.name).block(1).variable(1000)), c.error ? -1 : 0) << c.name;
        EXPECT_EQ(errorNumbers(), c.error ? std::vector<int>{c.error} : std::vector<int>{}) << c.name;
        if (!c.error) {
            EXPECT_TRUE(std::filesystem::exists(savePath(c.onDisk))) << c.onDisk;
        }
        discard();
    }
}

// Slot 86 runs save and slot 54 runs load, as the messages and the load-only case show.
TEST_F(SaveCommands, ArgumentErrors)
{
    declare(1000, TypeInteger, {1});
    declare(1001, TypeText, {1});
    ASSERT_EQ(save(args().file("e").block(1).variable(1000)), 0);
    struct Case {
        std::string what;
        uint8_t slot;
        SaveArgs a;
        int error;
    };
    const Case cases[] = {
        {"block 0", 86, args().row(1).block(0).variable(1000), 101000},
        {"block 1025", 54, args().file("e").block(1025).variable(1000), 101000},
        {"block 2^32 + 1", 86, args().row(1).block((int64_t{1} << 32) + 1).variable(1000), 101000},
        {"row 500", 86, args().row(500).block(1).variable(1000), 101000},
        {"row 99999 for a load", 54, args().row(99999).block(1).variable(1000), 101000},
        {"no such file", 54, args().file("none").block(1).variable(1000), 102100},
        {"block absent", 54, args().file("e").block(7).variable(1000), 102110},
        {"type differs", 54, args().file("e").block(1).variable(1001), 102120},
        {"object for a variable block", 54, args().file("e").block(1).object("W0/"), 108100},
    };
    for (const Case& c : cases) {
        clearReports();
        EXPECT_EQ(call(c.slot, c.a), -1) << c.what;
        EXPECT_EQ(errorNumbers(), std::vector<int>{c.error}) << c.what;
    }
    clearReports();
    // The message names the command, the argument, the value and the range 0 to 499.
    call(86, args().row(500).block(1).variable(1000));
    EXPECT_NE(utf8(t.engine.diagnostics.errors.at(0).text).find("save の row に指定された値 500 は範囲外です。\n(0 ～ 499)"),
              std::string::npos);
}

TEST_F(SaveCommands, FilesFailingTheirChecksAreNeverReplaced)
{
    declare(1000, TypeInteger, {1});
    // A foreign file, then one of ours with a block number above 1024.
    std::vector<uint8_t> foreign{'K', 'V', 'S', 'X', 0xE0, 1, 0, 0};
    foreign.resize(5000);
    writeFile("f.sd", foreign);
    EXPECT_EQ(save(args().file("f").block(1).variable(1000)), -1);
    EXPECT_EQ(errorNumbers(), (std::vector<int>{108030}));
    EXPECT_EQ(fileBytes("f.sd"), foreign);

    clearReports();
    ASSERT_EQ(save(args().file("d").block(1).variable(1000)), 0);
    auto bytes = fileBytes("d.sd");
    // The first block's number is set to 1025, above the 1024 allowed.
    writeLE32(&bytes[saveBlocksStart], 1025);
    writeFile("d.sd", bytes);
    EXPECT_EQ(save(args().file("d").block(2).variable(1000)), -1);
    // This check reports through a message box, not an error number.
    EXPECT_EQ(boxes(), (std::vector<std::string>{"( DNO = 1025 ) 不正なDNO番号を検出しました。"}));
    EXPECT_EQ(fileBytes("d.sd"), bytes);
    // Nothing stays staged after a failed commit.
    EXPECT_TRUE(t.engine.saves.staged[2].empty());
}

// Each step of the file write failing in turn: 102140 with the number and
// its text, the old file as it was, no new file left in the folder.
TEST_F(SaveCommands, AFailedWriteLeavesTheOldFile)
{
    // Blocks of 1.6 MB that do not pack: a file of several writes.
    declare(1000, TypeInteger, {200000});
    // The values shift with the seed, so block 2's data differs from block 1's.
    auto fill = [&](uint64_t seed) {
        for (size_t i = 0; i < variable(1000).integers.size(); ++i)
            variable(1000).integers[i] = static_cast<int64_t>((i + seed) * 0x9E3779B97F4A7C15ull);
    };
    fill(0);
    ASSERT_EQ(save(args().file("c").block(1).variable(1000)), 0);
    const auto old = fileBytes("c.sd");
    const auto names = folderNames();
    fill(1);
    auto expectRefused = [&](const platform::WriteFault& fault) {
        // The trace is step × 100 + writeIndex, telling the failing case apart.
        SCOPED_TRACE(static_cast<int>(fault.step) * 100 + fault.writeIndex);
        clearReports();
        t.engine.saves.writeFault = fault;
        EXPECT_EQ(save(args().file("c").block(2).variable(1000)), -1);
        ASSERT_EQ(errorNumbers(), std::vector<int>{102140});
        const std::string text = utf8(t.engine.diagnostics.errors[0].text);
        EXPECT_NE(text.find("save\nセーブファイル[save\\c.sd]を作成できませんでした。\n(" + std::to_string(fault.error) + ") "),
                  std::string::npos)
            << text;
        // After each failure the old file is unchanged and no temporary file is left in the
        // folder.
        EXPECT_EQ(fileBytes("c.sd"), old);
        EXPECT_EQ(folderNames(), names);
    };
    for (const auto& fault : {platform::WriteFault{platform::WriteStep::Create, 0, EACCES},
                              platform::WriteFault{platform::WriteStep::Sync, 0, EIO},
                              platform::WriteFault{platform::WriteStep::Rename, 0, EXDEV},
                              platform::WriteFault{platform::WriteStep::FolderSync, 0, EIO}})
        expectRefused(fault);
    // Every write of the new file, until there is none left to fail.
    int writes = 0;
    // The failing write index grows until it passes the last write, and then the save succeeds.
    for (;; ++writes) {
        t.engine.saves.writeFault = {platform::WriteStep::Write, writes, ENOSPC};
        if (save(args().file("c").block(2).variable(1000)) == 0) break;
        expectRefused(t.engine.saves.writeFault);
        EXPECT_NE(utf8(t.engine.diagnostics.errors[0].text).find("No space left on device"), std::string::npos);
    }
    // The 1.6 MB blocks need at least three writes.
    EXPECT_GE(writes, 3);
    // Rebuilds block 1's values to check that the successful save kept it intact.
    fill(0);
    const auto first = variable(1000).integers;
    ASSERT_EQ(load(args().file("c").block(1).variable(1000)), 0);
    EXPECT_EQ(variable(1000).integers, first);
}

TEST_F(SaveCommands, LeftoversOfAKilledSaveGoAtTheNextSave)
{
    declare(1000, TypeInteger, {1});
    std::filesystem::create_directories(saveFolder);
    // Only leftovers named after "k.sd" are removed by the save of k.
    writeFile("k.sd.partial-Ab3xYz", {1, 2, 3});
    writeFile("k.sd.partial-old", {4});
    writeFile("other.sd.partial-Qq", {5});
    ASSERT_EQ(save(args().file("k").block(1).variable(1000)), 0);
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"k.sd", "other.sd.partial-Qq"}));
}

TEST_F(SaveCommands, AMissingSaveFolderChainIs102140)
{
    // Kind 3 puts the save folder under a documents folder that does not exist.
    t.engine.persistence.saveFolderKind = 3;
    t.engine.core.documentsFolder = t.folder.str() + "/docs";
    readSaveFolderSetting();
    // Set again after reading the setting, so kind 3 holds whatever the read chose.
    t.engine.persistence.saveFolderKind = 3;
    t.engine.persistence.saveFolder = saveFolderFor(3);
    t.engine.persistence.saveFolderOnDisk = diskPath(t.engine.persistence.saveFolder);
    declare(1000, TypeInteger, {1});
    // Creating the file under the missing folder chain fails with the same 102140 as any failed
    // write.
    EXPECT_EQ(save(args().file("m").block(1).variable(1000)), -1);
    EXPECT_EQ(errorNumbers(), (std::vector<int>{102140}));
}

}  // namespace
}  // namespace kv
