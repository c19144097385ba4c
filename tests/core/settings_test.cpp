// The compiled settings file: every check, the stored values, the derived
// texture sizes.
#include "harness/harness.h"

#include <fstream>
#include <gtest/gtest.h>

namespace kv {
namespace {

// One settings file to check: the fields written, the expected return of loadEngineSettings, and
// the one error number expected (error 0 means no error).
struct SettingsCase {
    const char* name;
    int32_t width, height;
    uint32_t frameThread;
    size_t titleBytes;
    int result;
    int error;  // 0: none reported
};

// Test names print the case name, not its bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class SettingsCheck : public ::testing::TestWithParam<SettingsCase> {};

// A refused case must leave exactly one error of severity 1, and that error also requests a quit.
TEST_P(SettingsCheck, ReportsWhatIsOutOfRange)
{
    const SettingsCase& c = GetParam();
    test::TestEngine t;
    tools::SettingsSpec spec;
    spec.gameWidth = c.width;
    spec.gameHeight = c.height;
    spec.frameThreadMode = c.frameThread;
    // The title is titleBytes bytes of 'a', so the 128 and 129 cases sit on either side of the
    // title length limit.
    spec.title = std::string(c.titleBytes, 'a');
    t.writeSettings(spec);
    EXPECT_EQ(loadEngineSettings(), c.result);
    auto& errors = t.engine.diagnostics.errors;
    if (c.error == 0) {
        EXPECT_TRUE(errors.empty());
    } else {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].number, c.error);
        EXPECT_EQ(errors[0].severity, 1);
        EXPECT_TRUE(t.engine.core.quitRequested);
    }
}

// The cases bracket each limit: width 128 to 8192, height at least 16, frame thread mode 0 or 1. A
// zero width with a non-zero height is refused with 901020, unlike the all-zero size in
// ZeroSizeMeansTheDesktopAndEmptyTitleASpace. An overlong title gives 901000 instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsCheck,
    ::testing::Values(SettingsCase{"plain", 640, 480, 0, 10, 0, 0},
                      SettingsCase{"smallest", 128, 16, 0, 10, 0, 0},
                      SettingsCase{"largest", 8192, 8192, 1, 10, 0, 0},
                      SettingsCase{"narrow", 127, 480, 0, 10, 1, 901020},
                      SettingsCase{"wide", 8193, 480, 0, 10, 1, 901020},
                      SettingsCase{"low", 640, 15, 0, 10, 1, 901020},
                      SettingsCase{"widthOnlyZero", 0, 480, 0, 10, 1, 901020},
                      SettingsCase{"frameThread2", 640, 480, 2, 10, 1, 901020},
                      SettingsCase{"title128", 640, 480, 0, 128, 0, 0},
                      SettingsCase{"title129", 640, 480, 0, 129, 1, 901000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Settings, StoresEveryField)
{
    test::TestEngine t;
    tools::SettingsSpec spec;
    spec.gameWidth = 800;
    spec.gameHeight = 600;
    spec.showMode = 0x101;  // only the low byte counts
    spec.imageExtensionOrder = {6, 5, 4, 3, 2, 1, 7, 9};
    spec.soundExtensionOrder = {2, 1, 3, 3};
    spec.frameThreadMode = 1;
    // As with showMode, only the low byte is kept: 0x201 is stored as debugMode 1.
    spec.debugMode = 0x201;
    spec.soundMode = 2;
    spec.resizable = 1;
    spec.framed = 0;
    spec.looseFilesFirst = 0x100;  // low byte 0
    spec.looseFilesFirstWhenPacked = 1;
    // The title is written in Shift-JIS and expected back byte for byte in the window record.
    spec.title = sjis("夜明けの図書館");
    t.writeSettings(spec);
    ASSERT_EQ(loadEngineSettings(), 0);

    const Engine& e = t.engine;
    const WindowRecord& w = e.windows.windows[0];
    EXPECT_EQ(w.width, 800);
    EXPECT_EQ(w.height, 600);
    EXPECT_EQ(w.showMode, 1);
    EXPECT_EQ(w.title, spec.title);
    EXPECT_TRUE(w.resizable);
    EXPECT_FALSE(w.framed);
    // The first 7 image and 2 sound entries are taken.
    EXPECT_EQ(e.settings.imageExtensionOrder, (std::array<uint8_t, 8>{6, 5, 4, 3, 2, 1, 7, 0}));
    EXPECT_EQ(e.settings.soundExtensionOrder, (std::array<uint8_t, 4>{2, 1, 0, 0}));
    EXPECT_TRUE(e.core.frameThreadMode);
    EXPECT_EQ(e.settings.debugMode, 1);
    EXPECT_EQ(e.settings.soundMode, 2);
    EXPECT_FALSE(e.resources.looseFilesFirst);
    EXPECT_TRUE(e.resources.looseFilesFirstWhenPacked);
    // 800 rounds up to 1024 (see TextureSizes), and so does 600.
    EXPECT_EQ(e.settings.textureWidth, 1024);
    EXPECT_EQ(e.settings.textureHeight, 1024);
}

// The desktop size is set on core before loading, because an all-zero size is replaced by
// screenWidth and screenHeight. The default empty title becomes a single space. The 1920 width
// then gives a 2048 texture width.
TEST(Settings, ZeroSizeMeansTheDesktopAndEmptyTitleASpace)
{
    test::TestEngine t;
    t.engine.core.screenWidth = 1920;
    t.engine.core.screenHeight = 1080;
    tools::SettingsSpec spec;
    spec.gameWidth = 0;
    spec.gameHeight = 0;
    t.writeSettings(spec);
    ASSERT_EQ(loadEngineSettings(), 0);
    EXPECT_EQ(t.engine.windows.windows[0].width, 1920);
    EXPECT_EQ(t.engine.windows.windows[0].height, 1080);
    EXPECT_EQ(t.engine.windows.windows[0].title, " ");
    EXPECT_EQ(t.engine.settings.textureWidth, 2048);
}

TEST(Settings, TextureSizes)
{
    // Each size is the smallest power of two at or above the dimension, but at least 256 and at
    // most 4096. For example, 257 gives 512, 2049 gives 4096, and 8192 is capped at 4096.
    const std::pair<int, int> cases[] = {{1, 256},     {256, 256},   {257, 512},   {800, 1024},
                                         {2048, 2048}, {2049, 4096}, {4000, 4096}, {8192, 4096}};
    for (auto [dimension, size] : cases) EXPECT_EQ(textureSizeFor(dimension), size) << dimension;
}

TEST(Settings, MissingOrTruncatedFileIsReported)
{
    test::TestEngine t;
    // No settings file was written, so loading returns -1 with error 104060, which names the
    // expected path.
    EXPECT_EQ(loadEngineSettings(), -1);
    ASSERT_EQ(t.engine.diagnostics.errors.size(), 1u);
    EXPECT_EQ(t.engine.diagnostics.errors[0].number, 104060);
    EXPECT_EQ(t.engine.diagnostics.errors[0].text, sjis("[kvbin\\kvcfg.kbn]ファイルが\n存在しません。"));

    // A title length that runs past the end of the file, and a file shorter
    // than its fixed fields.
    tools::SettingsSpec spec;
    spec.title = "title";
    auto bytes = tools::writeSettings(spec);
    // Each truncated copy is loaded by a fresh engine, so the error count starts from zero. Error
    // 104010 (damaged) is distinct from the 104060 reported for a missing file.
    for (size_t keep : {bytes.size() - 1, size_t{40}}) {
        test::TestEngine u;
        auto cut = bytes;
        cut.resize(keep);
        ASSERT_TRUE(tools::writeBinaryFile(u.folder.str() + "/kvbin/kvcfg.kbn", cut));
        EXPECT_EQ(loadEngineSettings(), -1);
        ASSERT_EQ(u.engine.diagnostics.errors.size(), 1u);
        EXPECT_EQ(u.engine.diagnostics.errors[0].number, 104010);
    }
}

}  // namespace
}  // namespace kv
