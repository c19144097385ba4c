// The plug-in register: where libraries are looked up, and the exact
// message for every library or entry that is missing.
#include "harness/harness.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

namespace fs = std::filesystem;

struct RegisterTest : ::testing::Test {
    test::TestEngine t;
    test::TempDir exeFolder;

    void SetUp() override { computeProgramPaths(exeFolder.str() + "/kvengine", t.folder.str()); }

    static void copy(const std::string& from, const fs::path& toFolder)
    {
        fs::copy_file(from, toFolder / fs::path(from).filename(), fs::copy_options::overwrite_existing);
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& m : t.engine.diagnostics.messages) {
            EXPECT_EQ(m.caption, "");
            out.push_back(test::utf8(m.text));
        }
        return out;
    }
};

TEST_F(RegisterTest, FileNames)
{
    EXPECT_EQ(pluginFileName("ZEDUZ.DLL"), "libzeduz.so");
    EXPECT_EQ(pluginFileName("KVEmote.dll"), "libkvemote.so");
}

TEST_F(RegisterTest, AllPresentLoadsQuietly)
{
    for (const char* f : {"libzeduz.so", "libzudad.so", "libvezuz.so"}) copy(test::binFolder() + "/" + f, exeFolder.path());
    loadCodecPlugins();
    EXPECT_TRUE(texts().empty());
    const auto& p = t.engine.plugins;
    EXPECT_TRUE(p.zlibUncompress && p.zlibCompress && p.pngPreload && p.pngLoad && p.pngEnd && p.blockCompress &&
                p.blockUncompress && p.blockCompressedLength && p.blockUncompressedLength);
    releasePlugins();
    EXPECT_FALSE(t.engine.plugins.zeduz.library.isOpen());
    EXPECT_EQ(t.engine.plugins.blockUncompress, nullptr);
}

TEST_F(RegisterTest, MissingLibrariesAreEachReported)
{
    loadCodecPlugins();
    auto shown = texts();
    ASSERT_EQ(shown.size(), 3u);
    const char* names[] = {"ZEDUZ.DLL", "ZUDAD.DLL", "VEZUZ.DLL"};
    for (int i = 0; i < 3; ++i) {
        std::string head = std::string(names[i]) + " エラーです。\r\n\r\nエラー番号 = ";
        EXPECT_EQ(shown[i].rfind(head, 0), 0u) << shown[i];
        // The system's number and text follow.
        EXPECT_NE(shown[i].find("\r\n\r\n", head.size()), std::string::npos);
        EXPECT_NE(shown[i].find(".so"), std::string::npos) << shown[i];
    }
    EXPECT_FALSE(t.engine.plugins.zeduz.loaded);
}

TEST_F(RegisterTest, MissingEntriesAreReportedInOrder)
{
    for (const char* f : {"libzeduz.so", "libzudad.so", "libvezuz.so"})
        copy(test::testPluginFolder() + "/missing/" + f, exeFolder.path());
    loadCodecPlugins();
    // ZEDUZ lacks its compressor, ZUDAD its END, VEZUZ its compressor and the
    // worst-case length, which is not reported.
    EXPECT_EQ(texts(), (std::vector<std::string>{"ZEDUZ_PRELOAD が見つかりません。", "ZUDAD_END が見つかりません。",
                                                 "VEZuz_Compress が見つかりません。"}));
    const auto& p = t.engine.plugins;
    EXPECT_NE(p.zlibUncompress, nullptr);
    EXPECT_EQ(p.zlibCompress, nullptr);
    EXPECT_EQ(p.pngEnd, nullptr);
    EXPECT_EQ(p.blockCompress, nullptr);
    EXPECT_EQ(p.blockCompressedLength, nullptr);
}

TEST_F(RegisterTest, BesideTheExecutableWinsAndAWrongVersionIsNotLoaded)
{
    // A good set beside the game, a ZEDUZ of another interface version beside
    // the executable: that one is found first and refused.
    for (const char* f : {"libzeduz.so", "libzudad.so", "libvezuz.so"}) copy(test::binFolder() + "/" + f, t.folder.path());
    copy(test::testPluginFolder() + "/badabi/libzeduz.so", exeFolder.path());
    loadCodecPlugins();
    auto shown = texts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("ZEDUZ.DLL エラーです。\r\n\r\nエラー番号 = 0\r\n\r\n", 0), 0u) << shown[0];
    EXPECT_NE(shown[0].find("version 99"), std::string::npos) << shown[0];
    EXPECT_FALSE(t.engine.plugins.zeduz.loaded);
    EXPECT_TRUE(t.engine.plugins.zudad.loaded);  // found beside the game
    EXPECT_TRUE(t.engine.plugins.vezuz.loaded);
}

// A plug-in in the game folder that is a link out of it is not loaded; one
// that links to a file inside is.
TEST_F(RegisterTest, GameFolderLinksThatLeaveItAreNotFollowed)
{
    test::TempDir outside;
    copy(test::binFolder() + "/libzeduz.so", outside.path());
    fs::create_symlink(outside.path() / "libzeduz.so", t.folder.path() / "libzeduz.so");
    copy(test::binFolder() + "/libvezuz.so", t.folder.path() / "");
    fs::create_directory(t.folder.path() / "lib");
    copy(test::binFolder() + "/libzudad.so", t.folder.path() / "lib");
    fs::create_symlink("lib/libzudad.so", t.folder.path() / "libzudad.so");
    loadCodecPlugins();
    EXPECT_FALSE(t.engine.plugins.zeduz.loaded);
    EXPECT_TRUE(t.engine.plugins.zudad.loaded);
    EXPECT_TRUE(t.engine.plugins.vezuz.loaded);
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_EQ(texts()[0].rfind("ZEDUZ.DLL エラーです。", 0), 0u);
}

TEST_F(RegisterTest, TheWebpLibraryIsQuietAndReleasedLast)
{
    // Missing: no message, the run stays clean, WebP is off.
    loadWebpPlugin();
    EXPECT_TRUE(texts().empty());
    EXPECT_FALSE(t.engine.core.failed);
    EXPECT_FALSE(t.engine.plugins.webpAvailable);
    EXPECT_EQ(t.engine.plugins.webpDecode, nullptr);

    copy(test::binFolder() + "/libkvwbp.so", exeFolder.path());
    loadWebpPlugin();
    const auto& p = t.engine.plugins;
    EXPECT_TRUE(p.webpAvailable);
    EXPECT_TRUE(p.webpVersion && p.webpInfo && p.webpDecode);
    EXPECT_GT(p.webpVersion(), 0);
    releasePlugins();
    EXPECT_FALSE(t.engine.plugins.kvwbp.library.isOpen());
    EXPECT_FALSE(t.engine.plugins.webpAvailable);
}

}  // namespace
}  // namespace kv
