// Pack archives: discovery, update packs, limits, the directory's checks,
// lookups, and entry reading with checksum and repair.
#include "core/bytes.h"
#include "core/hash.h"
#include "harness/harness.h"
#include "packwriter.h"
#include "resources/packformat.h"

#include <fstream>
#include <gtest/gtest.h>
#include <numeric>
#include <random>

namespace kv {
namespace {

namespace fs = std::filesystem;

TEST(PackFormat, ChecksumsAndNameMasking)
{
    const std::string nine = "123456789";
    // 0xCBF43926 is the standard CRC-32 check value for "123456789", and an empty input gives 0.
    EXPECT_EQ(crc32(reinterpret_cast<const uint8_t*>(nine.data()), 9), 0xCBF43926u);
    EXPECT_EQ(crc32(nullptr, 0), 0u);
    std::vector<uint8_t> odd(1027);
    // 1027 is not a multiple of four, so a tail shorter than a word is left after any four-byte
    // steps. std::iota on uint8_t wraps from 255 back to 0.
    std::iota(odd.begin(), odd.end(), uint8_t{0});
    // Four bytes a step or one: the same CRC.
    uint32_t bytewise = 0xFFFFFFFFu;
    // The reference computes the reflected CRC-32 one bit at a time: start from all ones, shift
    // right, XOR in 0xEDB88320 whenever the low bit was set, and invert at the end.
    for (uint8_t b : odd) {
        bytewise ^= b;
        for (int k = 0; k < 8; ++k) bytewise = (bytewise & 1) ? 0xEDB88320u ^ (bytewise >> 1) : bytewise >> 1;
    }
    EXPECT_EQ(crc32(odd.data(), odd.size()), ~bytewise);

    std::vector<bool> seen(256);
    // Every byte value appears in the table, so encodeLength is one-to-one and decodeLength can
    // undo it, as the round trip over all 256 values checks.
    for (uint8_t v : pack::lengthTable()) seen[v] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);  // a permutation
    // The first and last values the format document publishes.
    EXPECT_EQ(pack::lengthTable()[0], 0x01);
    EXPECT_EQ(pack::lengthTable()[1], 0x18);
    EXPECT_EQ(pack::lengthTable()[15], 0x12);
    EXPECT_EQ(pack::lengthTable()[255], 0xFA);
    for (int n = 0; n < 256; ++n) EXPECT_EQ(pack::decodeLength(pack::encodeLength(static_cast<uint8_t>(n))), n);
    // maskName must change the text, yet unmaskName must restore it exactly.
    EXPECT_EQ(pack::unmaskName(pack::maskName("bg\\room01.png")), "bg\\room01.png");
    EXPECT_NE(pack::maskName("bg"), "bg");
}

struct PackTest : ::testing::Test {
    test::TestEngine t;

    static std::vector<uint8_t> text(std::string_view s) { return {s.begin(), s.end()}; }
    // Creates any parent folders, such as pac/pac, before writing the pack.
    void write(const fs::path& relative, std::vector<tools::PackInput> entries, tools::PackOptions options = {})
    {
        fs::create_directories((t.folder.path() / relative).parent_path());
        tools::writePackFile(t.folder.path() / relative, std::move(entries), options);
    }
    void writeBytes(const fs::path& relative, const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE(tools::writeBinaryFile((t.folder.path() / relative).string(), bytes));
    }
    std::string read(std::string_view name, int* source = nullptr)
    {
        FileRequest r;
        int found = findFile(r, name, false);
        if (source) *source = found;
        if (found <= 0) return "<none>";
        if (readFoundFile(r, name) != 0) return "<failed>";
        return std::string(r.data.begin(), r.data.end());
    }
    int lastError() const { return t.engine.diagnostics.errors.empty() ? 0 : t.engine.diagnostics.errors.back().number; }
};

TEST_F(PackTest, UpdatePacksOverrideInSlotOrder)
{
    write("data.kpf", {{"kvbin\\kvt00001.kbn", text("data")}, {"bg\\a.png", text("data a")}});
    write("update3.kpf", {{"bg\\a.png", text("update3 a")}});
    write("update1.kpf", {{"bg\\a.png", text("update1 a")}, {"kvbin\\kvt00001.kbn", text("update1")}});
    // This second write replaces the first update1.kpf, so the root copy no longer holds
    // kvbin\kvt00001.kbn. That entry comes from data.kpf and from pac/update1.kpf.
    write("update1.kpf", {{"bg\\a.png", text("update1 root")}});
    write("pac/update1.kpf", {{"bg\\a.png", text("update1 pac")}, {"kvbin\\kvt00001.kbn", text("update1 pac")}});
    // A pack two pac levels down is never read, as the lookup of deep.txt shows.
    write("pac/pac/deep.kpf", {{"deep.txt", text("deep")}});
    ASSERT_EQ(buildPackDirectory(), 0);
    int source = 0;
    EXPECT_EQ(read("bg\\a.png", &source), "update3 a");  // slot 3 registers after slot 1
    EXPECT_EQ(source, SourcePack);
    EXPECT_EQ(read("kvbin\\kvt00001.kbn"), "update1 pac");  // the pac folder is listed after the root
    EXPECT_EQ(read("deep.txt"), "<none>");
    EXPECT_EQ(t.engine.resources.packs.packs.size(), 3u);
    // packedData stays false. Unlike the pack in SourceOrderWithPacks, none of these packs holds
    // kvbin\kvcfg.kbn.
    EXPECT_FALSE(t.engine.resources.packedData);
    EXPECT_TRUE(t.engine.diagnostics.errors.empty());
}

TEST_F(PackTest, TheSameNameInTwoOrdinaryPacksStops)
{
    write("a.kpf", {{"x.txt", text("a")}});
    write("b.kpf", {{"x.txt", text("b")}});
    // Two ordinary packs holding one name stop the build: -1, and one error 104150 of severity 0
    // whose text names the clashing entry.
    EXPECT_EQ(buildPackDirectory(), -1);
    ASSERT_EQ(t.engine.diagnostics.errors.size(), 1u);
    EXPECT_EQ(t.engine.diagnostics.errors[0].number, 104150);
    EXPECT_EQ(t.engine.diagnostics.errors[0].severity, 0);
    EXPECT_NE(t.engine.diagnostics.errors[0].text.find("x.txt"), std::string::npos);
}

TEST_F(PackTest, VersionsAndNonArchives)
{
    // Versions 234 and 555 are accepted, and a .kpf that is not an archive is skipped without
    // error, leaving one pack. Each version gets its own engine folder so the two a.kpf files stay
    // apart.
    for (uint32_t version : {234u, 555u}) {
        test::TestEngine u;
        tools::PackOptions o;
        o.version = version;
        tools::writePackFile(u.folder.path() / "a.kpf", {{"a.txt", text("v")}}, o);
        std::ofstream(u.folder.path() / "notes.kpf") << "not an archive";
        EXPECT_EQ(buildPackDirectory(), 0) << version;
        EXPECT_EQ(u.engine.resources.packs.packs.size(), 1u);
    }
    tools::PackOptions old;
    old.version = 233;
    write("a.kpf", {{"a.txt", text("v")}}, old);
    // Version 233 is refused with error 104120.
    EXPECT_EQ(buildPackDirectory(), -1);
    EXPECT_EQ(lastError(), 104120);
}

TEST_F(PackTest, AtMost100Packs)
{
    // 100 packs, each holding a distinct name, are accepted. The 101st fails the build with
    // 104130, and the message text contains 100.
    for (int i = 0; i < 100; ++i) write("p" + std::to_string(i) + ".kpf", {{"f" + std::to_string(i), text("x")}});
    ASSERT_EQ(buildPackDirectory(), 0);
    EXPECT_EQ(read("f99"), "x");
    write("p100.kpf", {{"f100", text("x")}});
    EXPECT_EQ(buildPackDirectory(), -1);
    EXPECT_EQ(lastError(), 104130);
    EXPECT_NE(t.engine.diagnostics.errors.back().text.find("100"), std::string::npos);
}

TEST_F(PackTest, AtMost200000Entries)
{
    // Builds count empty entries named e<from> up to e<from + count - 1>.
    auto many = [](int from, int count) {
        std::vector<tools::PackInput> in;
        for (int i = from; i < from + count; ++i) in.push_back({"e" + std::to_string(i), {}});
        return in;
    };
    write("a.kpf", many(0, 100000));
    write("b.kpf", many(100000, 100000));
    // Two packs of 100000 entries reach exactly 200000 hashes, and empty entries read back as "".
    // One entry more gives 104140.
    ASSERT_EQ(buildPackDirectory(), 0);
    EXPECT_EQ(t.engine.resources.packs.hashes.size(), 200000u);
    EXPECT_EQ(read("e199999"), "");
    EXPECT_EQ(read("e0"), "");
    write("c.kpf", many(200000, 1));
    EXPECT_EQ(buildPackDirectory(), -1);
    EXPECT_EQ(lastError(), 104140);
}

TEST_F(PackTest, SourceOrderWithPacks)
{
    write("data.kpf", {{"both.txt", text("pack")}, {"kvbin\\kvcfg.kbn", text("cfg")}});
    std::ofstream(t.folder.path() / "both.txt") << "loose";
    ASSERT_EQ(buildPackDirectory(), 0);
    auto& r = t.engine.resources;
    EXPECT_TRUE(r.packedData);  // a pack holds the settings
    struct Case {
        bool packed, looseFirst, looseFirstPacked, appended;
        const char* expected;
    };
    // The cases show which switch counts. looseFilesFirst applies only when packedData is false,
    // and looseFilesFirstWhenPacked only when it is true. With neither set while packed, the pack
    // wins.
    for (const Case& c : {Case{true, false, false, false, "pack"}, Case{true, true, false, false, "pack"},
                          Case{true, false, true, false, "loose"}, Case{false, true, false, false, "loose"},
                          Case{false, false, true, false, "pack"}, Case{true, true, true, true, "pack"}}) {
        r.packedData = c.packed;
        r.looseFilesFirst = c.looseFirst;
        r.looseFilesFirstWhenPacked = c.looseFirstPacked;
        r.appendedData = c.appended;
        if (c.appended) continue;  // appended mode reads the executable: covered by the runs
        EXPECT_EQ(read("both.txt"), c.expected) << c.packed << c.looseFirst << c.looseFirstPacked;
    }
}

// The pack's bytes with its directory parsed, for tests that damage them.
struct RawPack {
    // The whole pack file as the writer produced it; tests damage these bytes before writing them
    // out.
    std::vector<uint8_t> bytes;
    // The directory as parsed from bytes; positions and offsets in it index into bytes.
    std::vector<pack::DirectoryEntry> entries;
    explicit RawPack(std::vector<tools::PackInput> in, tools::PackOptions options = {})
    {
        bytes = tools::writePack(std::move(in), options);
        // The entry count sits at byte 8 and the directory's length at byte 12, both
        // little-endian. The directory itself starts at byte 32.
        uint32_t count = readLE32(&bytes[8]), length = readLE32(&bytes[12]);
        EXPECT_TRUE(pack::parseDirectory(&bytes[32], length, count, bytes.size(), entries));
    }
    const pack::DirectoryEntry& entry(std::string_view name) const
    {
        // Entries are found by unmasking each stored name. A name that is not there throws, so a
        // wrong setup fails loudly.
        for (const auto& e : entries)
            if (pack::unmaskName(e.maskedName) == name) return e;
        throw std::runtime_error("no entry");
    }
};

TEST_F(PackTest, NamesMatchIgnoringCaseOnlyOnEqualHashes)
{
    RawPack raw({{"bg\\a.png", text("A")}, {"bg\\b.png", text("B")}});
    // The stored name in upper case: its hash is still that of the lower-case name.
    const auto& a = raw.entry("bg\\a.png");
    std::string upper = pack::maskName("BG\\A.PNG");
    // Each entry's position holds its encoded name length, so the masked name starts one byte
    // later. The upper-case name has the same length and fits exactly.
    std::copy(upper.begin(), upper.end(), raw.bytes.begin() + static_cast<std::ptrdiff_t>(a.position + 1));
    // Entry b takes a's hash: a lookup of a passes over it.
    writeLE32(&raw.bytes[raw.entry("bg\\b.png").position - 4], murmurHash2("bg\\a.png"));
    writeBytes("raw.kpf", raw.bytes);
    ASSERT_EQ(buildPackDirectory(), 0);
    // Looking up bg\a.png visits both entries with that hash and compares names ignoring case. The
    // upper-case stored name matches, and b's name does not.
    EXPECT_EQ(read("bg\\a.png"), "A");
    EXPECT_EQ(read("BG\\A.PNG"), "<none>");  // hashed as requested
    // b's own hash is no longer stored anywhere, so b cannot be reached.
    EXPECT_EQ(read("bg\\b.png"), "<none>");
}

TEST_F(PackTest, DamagedDirectoriesAreRefused)
{
    tools::PackOptions store;
    store.compress = false;
    RawPack good({{"a.txt", text("aaaa")}, {"b.txt", text("bbbb")}}, store);
    auto countBeyond = good.bytes;
    // Each copy breaks one rule: three entries claimed for two, a directory as long as the whole
    // file, a 200-byte name, data starting at the file's end, a size near 2 GiB, an unpacked size
    // of 5 for four stored bytes, and a file cut to 40 bytes.
    writeLE32(&countBeyond[8], 3);
    auto dirBeyond = good.bytes;
    writeLE32(&dirBeyond[12], static_cast<uint32_t>(good.bytes.size()));
    auto nameBeyond = good.bytes;
    nameBeyond[good.entries[1].position] = pack::encodeLength(200);
    auto dataBeyond = good.bytes;
    // Offsets from headerPosition as used here and in RepairTest: +0 compression, +1 unpacked
    // size, +5 a second 32-bit size, +9 the 64-bit data offset.
    writeLE64(&dataBeyond[good.entries[0].headerPosition() + 9], good.bytes.size());
    auto sizeBeyond = good.bytes;
    writeLE32(&sizeBeyond[good.entries[0].headerPosition() + 5], 0x7FFFFFF0);
    auto sizesDisagree = good.bytes;
    writeLE32(&sizesDisagree[good.entries[0].headerPosition() + 1], 5);
    auto truncated = std::vector<uint8_t>(good.bytes.begin(), good.bytes.begin() + 40);
    // A megabyte of zeros packs into about a kilobyte; claimed to unpack to
    // 1.7 GB it is more than zlib can expand to and nothing is allocated.
    RawPack zeros({{"zeros.bin", std::vector<uint8_t>(1 << 20, 0)}});
    ASSERT_EQ(zeros.entries[0].compression, 1);
    auto bomb = zeros.bytes;
    // 0x68000000 is 1744830464 bytes, far more than zlib can expand about a kilobyte to, so the
    // directory check refuses the entry during the build.
    writeLE32(&bomb[zeros.entries[0].headerPosition() + 1], 0x68000000);
    // Each damaged file goes into a fresh engine as data.kpf. The build must fail with exactly one
    // 104120 whose text names the pack as .\data.kpf.
    for (const auto& bytes :
         {countBeyond, dirBeyond, nameBeyond, dataBeyond, sizeBeyond, sizesDisagree, truncated, bomb}) {
        test::TestEngine u;
        ASSERT_TRUE(tools::writeBinaryFile(u.folder.str() + "/data.kpf", bytes));
        EXPECT_EQ(buildPackDirectory(), -1);
        ASSERT_EQ(u.engine.diagnostics.errors.size(), 1u);
        EXPECT_EQ(u.engine.diagnostics.errors[0].number, 104120);
        EXPECT_NE(u.engine.diagnostics.errors[0].text.find(".\\data.kpf"), std::string::npos);
    }
}

TEST_F(PackTest, ADirectoryLongerThanItsEntriesIsRefusedUnread)
{
    tools::PackOptions store;
    store.compress = false;
    RawPack raw({{"a.txt", {}}}, store);
    // One entry in a directory of almost 4 GiB, its data after it: a sparse
    // file that would open, if the directory were read.
    constexpr uint64_t length = 0xFFFFFFF0;
    // Keeps only the header and the real directory, so the claimed length runs far past them.
    std::vector<uint8_t> bytes(raw.bytes.begin(), raw.bytes.begin() + 32 + readLE32(&raw.bytes[12]));
    writeLE32(&bytes[12], static_cast<uint32_t>(length));
    // The entry's data offset is placed just after the claimed directory, so the offset itself
    // stays inside the file.
    writeLE64(&bytes[raw.entries[0].headerPosition() + 9], 32 + length);
    writeBytes("data.kpf", bytes);
    // The four zero bytes past the data are the same record the "no repair data" case in
    // RepairTest writes.
    fs::resize_file(t.folder.path() / "data.kpf", 32 + length + 4);  // the record: no repair data
    EXPECT_EQ(buildPackDirectory(), -1);
    EXPECT_EQ(lastError(), 104120);
    // packs.names never grew toward the claimed length, so the directory was refused before being
    // read into memory.
    EXPECT_LT(t.engine.resources.packs.names.capacity(), 1u << 20);
}

// Names of 8 bytes that all have one MurmurHash2: four letters from `i`,
// then the word that brings the hash back to the same state.
std::string collidingName(uint32_t i)
{
    // m is MurmurHash2's multiplier. Being odd, it has an inverse modulo 2^32.
    constexpr uint32_t m = 0x5bd1e995;
    uint32_t inverse = m;
    // Newton's step x *= 2 - m·x doubles the number of correct low bits. Starting from m, which is
    // its own inverse mod 8 like every odd number, five steps pass 32 bits.
    for (int k = 0; k < 5; ++k) inverse *= 2 - m * inverse;
    // The per-word scramble: multiply, XOR the top 8 bits down, multiply again.
    auto mix = [](uint32_t k) {
        k *= m;
        k ^= k >> 24;
        return k * m;
    };
    // Undoes mix in reverse order. Multiplying by the inverse undoes a multiply, and k ^= k >> 24
    // is its own inverse on 32 bits because a second shift pushes the bits off the end.
    auto unmix = [&](uint32_t k) {
        k *= inverse;
        k ^= k >> 24;
        return k * inverse;
    };
    std::string name(8, '\0');
    // The first four bytes are base-26 digits of i written as letters, so every i below 26^4 =
    // 456976 gives a different name.
    for (int k = 0; k < 4; ++k, i /= 26) name[k] = static_cast<char>('a' + i % 26);
    // The state after the first word, taking the starting state as the length 8. The equal-hash
    // assertion in ManyNamesOfOneHash checks that this agrees with murmurHash2.
    uint32_t h = (8u * m) ^ mix(readLE32(reinterpret_cast<const uint8_t*>(name.data())));
    // The second word is chosen so that after h *= m and h ^= mix(word) the state is 0x12345678.
    // The final mixing then sees the same state and length for every name.
    writeLE32(reinterpret_cast<uint8_t*>(name.data() + 4), unmix(0x12345678u ^ (h * m)));
    return name;
}

TEST_F(PackTest, ManyNamesOfOneHash)
{
    std::vector<tools::PackInput> in;
    for (uint32_t i = 0; i < 20000; ++i) in.push_back({collidingName(i), text("file " + std::to_string(i))});
    // The first and last names share one hash yet differ.
    ASSERT_EQ(murmurHash2(in[0].name), murmurHash2(in[19999].name));
    ASSERT_NE(in[0].name, in[19999].name);
    write("data.kpf", in);
    write("update1.kpf", {{collidingName(7), text("updated")}});
    ASSERT_EQ(buildPackDirectory(), 0);
    // Every 1009th name and the last are read through the one long run of equal hashes.
    for (uint32_t i = 0; i < 20000; i += 1009) EXPECT_EQ(read(collidingName(i)), "file " + std::to_string(i));
    EXPECT_EQ(read(collidingName(19999)), "file 19999");
    // The update pack's entry replaces data.kpf's entry for the same name even inside the shared
    // run.
    EXPECT_EQ(read(collidingName(7)), "updated");
    EXPECT_EQ(read(collidingName(20000)), "<none>");  // the hash, but no such name
    write("other.kpf", {{collidingName(12345), text("again")}});
    // A duplicate from another ordinary pack is still caught among thousands of equal hashes.
    EXPECT_EQ(buildPackDirectory(), -1);
    EXPECT_EQ(lastError(), 104150);
}

struct RepairTest : PackTest {
    // 2500 bytes from a seeded generator are incompressible, so the writer stores them
    // (compression 0). As the tests' offsets imply, these are 1024-byte blocks: two full ones and
    // a last one of 452.
    std::vector<uint8_t> content = [] {
        std::vector<uint8_t> v(2500);
        std::mt19937 rng(9);
        for (auto& b : v) b = static_cast<uint8_t>(rng());
        return v;
    }();
    // Four letters at random: compresses to a few blocks.
    std::vector<uint8_t> compressible = [] {
        std::vector<uint8_t> v(12000);
        std::mt19937 rng(4);
        for (auto& b : v) b = static_cast<uint8_t>("abcd"[rng() % 4]);
        return v;
    }();
    // Each test loads the codec plug-ins for its compressed entries and releases them afterwards.
    void SetUp() override { computeProgramPaths(test::binFolder() + "/kvengine", t.folder.str()); loadCodecPlugins(); }
    void TearDown() override { releasePlugins(); }

    // Writes the damaged bytes as data.kpf, rebuilds the directory, and then reads the one entry.
    std::string readBack(RawPack& raw, std::string_view name)
    {
        writeBytes("data.kpf", raw.bytes);
        EXPECT_EQ(buildPackDirectory(), 0);
        return read(name);
    }
};

TEST_F(RepairTest, OneDamagedBlockIsMendedSilently)
{
    RawPack raw({{"stored.bin", content}, {"text.txt", compressible}});
    const auto& stored = raw.entry("stored.bin");
    const auto& packed = raw.entry("text.txt");
    ASSERT_EQ(stored.compression, 0);
    ASSERT_EQ(packed.compression, 1);
    // Offsets 1500 and 1900 both lie in block 1 (1024 to 2047), so only one block is damaged. Byte
    // 20 of the compressed entry lies in its first block.
    raw.bytes[stored.dataOffset + 1500] ^= 0x40;  // two bytes of block 1
    raw.bytes[stored.dataOffset + 1900] ^= 0x01;
    raw.bytes[packed.dataOffset + 20] ^= 0xFF;
    EXPECT_EQ(readBack(raw, "stored.bin"), std::string(content.begin(), content.end()));
    EXPECT_EQ(read("text.txt"), std::string(compressible.begin(), compressible.end()));
    // Mending is silent: no error is recorded.
    EXPECT_TRUE(t.engine.diagnostics.errors.empty());
}

TEST_F(RepairTest, TheShortLastBlockIsRebuiltToTheEntrysEnd)
{
    RawPack raw({{"stored.bin", content}});
    const auto& e = raw.entry("stored.bin");
    // Block 2 runs from 2048 to 2499. It must be rebuilt up to the entry's end, not to a full
    // block.
    raw.bytes[e.dataOffset + 2499] ^= 0x80;  // the last byte of a 452-byte last block
    EXPECT_EQ(readBack(raw, "stored.bin"), std::string(content.begin(), content.end()));
}

TEST_F(RepairTest, WhatCannotBeMendedIsReported)
{
    struct Case {
        const char* what;
        std::function<void(RawPack&)> damage;
        const char* name;
        int error;
    };
    // Each case must fail the read with exactly one error. Two damaged blocks, or one flip once
    // the 32-bit record after the stored data is zeroed, cannot be mended. Compression 2 and a
    // too-small unpacked size fail with their own numbers.
    const Case cases[] = {
        {"two blocks", [](RawPack& r) { auto& e = r.entry("stored.bin"); r.bytes[e.dataOffset + 10] ^= 1; r.bytes[e.dataOffset + 1100] ^= 1; },
         "stored.bin", 104100},
        {"no repair data", [](RawPack& r) { auto& e = r.entry("stored.bin"); r.bytes[e.dataOffset] ^= 1; writeLE32(&r.bytes[e.dataOffset + e.storedSize], 0); },
         "stored.bin", 104100},
        {"compressed, two blocks", [](RawPack& r) { auto& e = r.entry("text.txt"); r.bytes[e.dataOffset + 5] ^= 0xFF; r.bytes[e.dataOffset + e.storedSize - 1] ^= 0xFF; },
         "text.txt", 104100},
        {"compression 2", [](RawPack& r) { r.bytes[r.entry("stored.bin").headerPosition()] = 2; }, "stored.bin", 901040},
        {"unpacked size too small, stream intact", [](RawPack& r) { auto& e = r.entry("text.txt"); writeLE32(&r.bytes[e.headerPosition() + 1], e.unpackedSize - 1); },
         "text.txt", 900040},
    };
    for (const auto& c : cases) {
        test::TestEngine u;
        computeProgramPaths(test::binFolder() + "/kvengine", u.folder.str());
        loadCodecPlugins();
        RawPack raw({{"stored.bin", content}, {"text.txt", compressible}});
        // More than 2048 stored bytes put offsets 5 and storedSize - 1 in different blocks, which
        // the "compressed, two blocks" case relies on.
        ASSERT_GT(raw.entry("text.txt").storedSize, 2048u);
        c.damage(raw);
        ASSERT_TRUE(tools::writeBinaryFile(u.folder.str() + "/data.kpf", raw.bytes));
        ASSERT_EQ(buildPackDirectory(), 0) << c.what;
        FileRequest r;
        ASSERT_EQ(findFile(r, c.name, false), SourcePack);
        EXPECT_LT(readFoundFile(r, c.name), 0) << c.what;
        ASSERT_EQ(u.engine.diagnostics.errors.size(), 1u) << c.what;
        EXPECT_EQ(u.engine.diagnostics.errors[0].number, c.error) << c.what;
        // Only error 900040 is not checked for the pack's name. Error 104100 must also name the
        // entry.
        if (c.error != 900040) {
            EXPECT_NE(u.engine.diagnostics.errors[0].text.find(".\\data.kpf"), std::string::npos) << c.what;
        }
        if (c.error == 104100) {
            EXPECT_NE(u.engine.diagnostics.errors[0].text.find(c.name), std::string::npos);
        }
        // Released in each pass, since each pass loads the plug-ins for its own engine.
        releasePlugins();
    }
}

TEST_F(RepairTest, EveryFlippedByteOfACompressedEntryIsMendedOrReported)
{
    std::vector<uint8_t> original(compressible.begin(), compressible.begin() + 4000);
    RawPack raw({{"text.txt", original}});
    const auto& e = raw.entry("text.txt");
    ASSERT_EQ(e.compression, 1);
    std::string expected(original.begin(), original.end());
    writeBytes("data.kpf", raw.bytes);
    ASSERT_EQ(buildPackDirectory(), 0);
    // Every byte of the compressed data is flipped by 0x01 and then by 0xFF. The directory built
    // once stays usable because each rewrite keeps the same length and layout.
    for (uint8_t flip : {0x01, 0xFF}) {
        for (uint32_t k = 0; k < e.storedSize; ++k) {
            auto bytes = raw.bytes;
            bytes[e.dataOffset + k] ^= flip;
            writeBytes("data.kpf", bytes);
            std::string got = read("text.txt");
            if (got == expected) continue;
            // A read that does not give the original must fail with 104100; wrong content or any
            // other error fails the test.
            EXPECT_EQ(got, "<failed>") << "byte " << k << " ^ " << int(flip);
            EXPECT_EQ(lastError(), 104100) << "byte " << k << " ^ " << int(flip);
        }
    }
}

TEST_F(RepairTest, EmptyEntryAndMissingZlib)
{
    RawPack raw({{"empty.bin", {}}, {"text.txt", compressible}});
    // An empty entry's checksum is 0, the CRC of no bytes, as crc32(nullptr, 0) shows.
    EXPECT_EQ(raw.entry("empty.bin").checksum, 0u);
    EXPECT_EQ(readBack(raw, "empty.bin"), "");
    releasePlugins();  // a compressed entry without zlib fails with its error
    EXPECT_EQ(read("text.txt"), "<failed>");
    // Error 106010 is the one reported for this failure.
    EXPECT_EQ(lastError(), 106010);
}

}  // namespace
}  // namespace kv
