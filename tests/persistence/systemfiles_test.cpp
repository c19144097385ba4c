// The player's option file, the save-folder choice and the project-folder
// write test.
#include "harness/harness.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kv {
namespace {

namespace fs = std::filesystem;

void writeInts(const fs::path& path, std::vector<int32_t> values, size_t bytes = SIZE_MAX)
{
    // Each value is written as 4 little-endian bytes; a byte count shorter than the whole
    // truncates the file, possibly in the middle of an entry.
    std::vector<uint8_t> out(values.size() * 4);
    for (size_t i = 0; i < values.size(); ++i)
        for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(static_cast<uint32_t>(values[i]) >> (8 * b));
    if (bytes < out.size()) out.resize(bytes);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

TEST(EngineOptions, MissingFileKeepsTheDefaults)
{
    // The engine's folder has no option file, so every option keeps its default.
    test::TestEngine t;
    readEngineOptions();
    const EngineOptions& o = t.engine.persistence.options;
    EXPECT_FALSE(o.fileRead);
    EXPECT_EQ(o.movieMethod, 1);
    EXPECT_EQ(o.workerThreadLimit, 4u);
    EXPECT_TRUE(o.changeDisplayMode);
    EXPECT_EQ(o.scaleMode, 1);
    EXPECT_EQ(o.drawMethod, 0);
    EXPECT_EQ(o.smoothScaling, 1);
    EXPECT_TRUE(o.deviceRenderingAllowed);
    EXPECT_EQ(o.dither, 1);
    EXPECT_EQ(o.textureBits, 0);
    EXPECT_EQ(o.tileLimitWidth, 0u);
}

TEST(EngineOptions, EntriesMapAsTheSettingsProgramMeansThem)
{
    struct Case {
        int entry;
        int32_t value;
        std::function<bool(const EngineOptions&)> check;
    };
    // Entry 7 maps 0→1, 1→2, 2→3, 3→0 and 4→1. In entry 8, −1 leaves the defaults, and entry 13
    // sets a texture format along with the bit depth.
    const Case cases[] = {
        {0, 0, [](auto& o) { return o.movieMethod == 0; }},
        {2, 0, [](auto& o) { return o.allowSse == 0; }},
        {3, 0, [](auto& o) { return o.allowSse2 == 0; }},
        {4, 0, [](auto& o) { return o.workerThreadLimit == 1; }},
        {4, 7, [](auto& o) { return o.workerThreadLimit == 4; }},
        {6, 0, [](auto& o) { return o.changeDisplayMode; }},  // stored inverted
        {6, 1, [](auto& o) { return !o.changeDisplayMode; }},
        {6, 2, [](auto& o) { return o.changeDisplayMode; }},  // unchanged
        {7, 0, [](auto& o) { return o.scaleMode == 1; }},
        {7, 1, [](auto& o) { return o.scaleMode == 2; }},
        {7, 2, [](auto& o) { return o.scaleMode == 3; }},
        {7, 3, [](auto& o) { return o.scaleMode == 0; }},
        {7, 4, [](auto& o) { return o.scaleMode == 1; }},
        {8, 0, [](auto& o) { return o.drawMethod == 3 && o.smoothScaling == 1 && o.deviceRenderingAllowed; }},
        {8, 1, [](auto& o) { return o.drawMethod == 2 && o.smoothScaling == 1 && o.deviceRenderingAllowed; }},
        {8, 2, [](auto& o) { return o.drawMethod == 1 && o.smoothScaling == 1 && !o.deviceRenderingAllowed; }},
        {8, 3, [](auto& o) { return o.drawMethod == 0 && o.smoothScaling == 0 && !o.deviceRenderingAllowed; }},
        {8, -1, [](auto& o) { return o.drawMethod == 0 && o.smoothScaling == 1 && o.deviceRenderingAllowed; }},
        {9, 1, [](auto& o) { return o.doubleClickMaximise == 1; }},
        {10, 1, [](auto& o) { return o.optionFlag10 == 1; }},
        {12, 1, [](auto& o) { return o.skipHardwareVertexProcessing == 1; }},
        {13, 1, [](auto& o) { return o.textureBits == 16 && o.textureFormat == 26; }},
        {13, 0, [](auto& o) { return o.textureBits == 32 && o.textureFormat == 21; }},
        {14, 1, [](auto& o) { return o.dither == 1; }},
        {14, 0, [](auto& o) { return o.dither == 0; }},
        {22, 1, [](auto& o) { return o.disableComposition == 1; }},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh engine, so no option carries over from the previous one.
        test::TestEngine t;
        // Every other entry holds a value that no entry takes.
        std::vector<int32_t> values(32, 9);
        values[static_cast<size_t>(c.entry)] = c.value;
        writeInts(t.folder.path() / "kvcfg.dat", values);
        readEngineOptions();
        const EngineOptions& o = t.engine.persistence.options;
        EXPECT_TRUE(c.check(o)) << "entry " << c.entry << " = " << c.value;
        // Once a file is read the tile limits become 512 × 256, whatever the entries hold; without
        // a file they stay 0.
        EXPECT_EQ(o.tileLimitWidth, 512u);
        EXPECT_EQ(o.tileLimitHeight, 256u);
    }
}

TEST(EngineOptions, AShortFileReadsTheRestAsZero)
{
    test::TestEngine t;
    std::vector<int32_t> values(32, 1);
    // 42 bytes hold entries 0–9 whole and two bytes of entry 10, which then reads as 0 like every
    // later entry.
    writeInts(t.folder.path() / "kvcfg.dat", values, 42);  // 10 whole entries and a stray half
    readEngineOptions();
    const EngineOptions& o = t.engine.persistence.options;
    EXPECT_EQ(o.dither, 0);            // entry 14 = 0
    // A short file reads as zeros: entry 13 = 0 gives 32 bits.
    EXPECT_EQ(o.textureBits, 32);      // entry 13 = 0
    EXPECT_EQ(o.optionFlag10, 0);      // entry 10 = 0
    EXPECT_FALSE(o.changeDisplayMode); // entry 6 = 1 was read
    EXPECT_EQ(o.scaleMode, 2);         // entry 7 = 1
    EXPECT_EQ(o.doubleClickMaximise, 1);
}

TEST(EngineOptions, FoundAsLooseFilesAre)
{
    test::TestEngine t;
    std::vector<int32_t> values(32, 0);
    values[7] = 3;
    values[21] = 2;
    // The names differ from kvcfg.dat and kvsfs.dat only in case, yet both files are found.
    writeInts(t.folder.path() / "KVCFG.DAT", values);
    writeInts(t.folder.path() / "KvSfs.Dat", values);
    readEngineOptions();
    EXPECT_TRUE(t.engine.persistence.options.fileRead);
    // Entry 7 = 3 maps to scale mode 0.
    EXPECT_EQ(t.engine.persistence.options.scaleMode, 0);
    readSaveFolderSetting();
    EXPECT_EQ(t.engine.persistence.saveFolderKind, 2);
}

TEST(EngineOptions, OnlyRegularFilesInsideTheGameFolderAreRead)
{
    test::TestEngine t;
    test::TempDir outside;
    std::vector<int32_t> values(32, 0);
    values[21] = 3;
    // A FIFO that nobody writes: start-up goes on with the defaults.
    ASSERT_EQ(mkfifo((t.folder.path() / "kvcfg.dat").c_str(), 0600), 0);
    // The folder setting outside the game folder is reached only through a symlink, and it is
    // ignored.
    writeInts(outside.path() / "kvsfs.dat", values);
    fs::create_symlink(outside.path() / "kvsfs.dat", t.folder.path() / "kvsfs.dat");
    readEngineOptions();
    EXPECT_FALSE(t.engine.persistence.options.fileRead);
    readSaveFolderSetting();
    // Kind 0 shows that the symlinked file's entry 21 = 3 was not used.
    EXPECT_EQ(t.engine.persistence.saveFolderKind, 0);
}

TEST(SaveFolder, KindsAndTheirFolders)
{
    test::TestEngine t;
    // Engine paths use backslashes, and the expected folders below are built in the same form.
    t.engine.core.appDataFolder = "\\home\\u\\.local\\share";
    t.engine.core.documentsFolder = "\\home\\u\\Documents";
    struct Case {
        int32_t value;  // -2: no file
        int kind;
        std::string folder;
    };
    const std::string g = "\\lumenfax_SaveData\\SampleMaker_GameTitle\\save\\";
    const Case cases[] = {
        {-2, 0, "save\\"},
        {0, 0, "save\\"},
        {1, 1, "\\home\\u\\.local\\share" + g},
        {2, 2, "\\home\\u\\Documents" + g},
        {3, 3, "\\home\\u\\Documents\\My Games" + g},
        {4, 0, "save\\"},
        {-1, 0, "save\\"},
    };
    for (const auto& c : cases) {
        // The file is removed before each case, so the −2 case runs without one.
        fs::remove(t.folder.path() / "kvsfs.dat");
        if (c.value != -2) {
            // Every other entry holds 3, so only entry 21 decides the kind.
            std::vector<int32_t> values(32, 3);
            values[21] = c.value;
            writeInts(t.folder.path() / "kvsfs.dat", values);
        }
        readSaveFolderSetting();
        EXPECT_EQ(t.engine.persistence.saveFolderKind, c.kind) << c.value;
        EXPECT_EQ(t.engine.persistence.saveFolder, c.folder) << c.value;
    }
    // After the last case (kind 0) the on-disk path uses '/' and is relative to the game folder.
    EXPECT_EQ(t.engine.persistence.saveFolderOnDisk, "save/");
}

TEST(SaveFolder, CreatedOneLevelDeep)
{
    test::TestEngine t;
    readSaveFolderSetting();
    EXPECT_TRUE(createSaveFolder());
    EXPECT_TRUE(fs::is_directory(t.folder.path() / "save"));
    // A second call on the existing folder also succeeds.
    EXPECT_TRUE(createSaveFolder());  // an existing folder is fine

    // Kind 3 needs its chain made first.
    test::TempDir documents;
    t.engine.core.documentsFolder = enginePath(documents.str());
    std::vector<int32_t> values(32, 0);
    values[21] = 3;
    writeInts(t.folder.path() / "kvsfs.dat", values);
    readSaveFolderSetting();
    EXPECT_EQ(t.engine.persistence.saveFolderOnDisk,
              documents.str() + "/My Games/lumenfax_SaveData/SampleMaker_GameTitle/save/");
    // Only the last level is created, so this fails while the parent folders are missing.
    EXPECT_FALSE(createSaveFolder());
    fs::create_directories(documents.path() / "My Games" / "lumenfax_SaveData" / "SampleMaker_GameTitle");
    // Once the parents exist, creating the last level succeeds.
    EXPECT_TRUE(createSaveFolder());
}

TEST(ProjectFolder, WritableTestLeavesNothingBehind)
{
    test::TestEngine t;
    testProjectFolderWritable();
    EXPECT_FALSE(t.engine.persistence.projectFolderReadOnly);
    // The probe file is removed, so the game folder is left empty.
    EXPECT_TRUE(fs::is_empty(t.folder.path()));

    // A folder that takes no new files, even for the superuser.
    t.engine.core.programFolderOnDisk = "/proc/self/";
    testProjectFolderWritable();
    EXPECT_TRUE(t.engine.persistence.projectFolderReadOnly);
}

}  // namespace
}  // namespace kv
