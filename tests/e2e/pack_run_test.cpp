// Games from packs: the kvpack tool's commands, an executable that carries
// its game, and one whose trailer points at its own end.
#include "appendeddata.h"
#include "core/bytes.h"
#include "harness/harness.h"

#include <fstream>
#include <gtest/gtest.h>

namespace kv {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a missing or unreadable path gives an empty vector, since the
// stream then yields no characters.
std::vector<uint8_t> fileBytes(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(PackTool, BuildListVerifyExtract)
{
    // source holds the input tree, out receives the extracted files and work holds the packs; the
    // Japanese folder and file names check that non-ASCII names survive every command.
    test::TempDir source, out, work;
    fs::create_directories(source.path() / "BG");
    fs::create_directories(source.path() / "シナリオ");
    std::ofstream(source.path() / "BG" / "Room01.BMP", std::ios::binary) << std::string(5000, 'r');
    std::ofstream(source.path() / "シナリオ" / "第1話.txt", std::ios::binary) << "はじまり";
    // A zero-length file, so the pack has to carry an entry with no stored bytes.
    std::ofstream(source.path() / "empty.bin", std::ios::binary) << "";
    std::string packPath = work.str() + "/data.kpf";
    ASSERT_EQ(test::runTool("kvpack", {"build", source.str(), "-o", packPath}), 0);
    // The same input gives the same bytes.
    ASSERT_EQ(test::runTool("kvpack", {"build", source.str(), "-o", packPath + "2"}), 0);
    // The two builds of the same tree go to different output paths, so anything that varies
    // between them, such as a timestamp or the output name, makes the bytes differ and fails this
    // check.
    EXPECT_EQ(fileBytes(packPath), fileBytes(packPath + "2"));

    std::string listing;
    ASSERT_EQ(test::runTool("kvpack", {"list", packPath}, &listing), 0);
    // The listing shows each name folded to lower case with a backslash between folders, so
    // BG/Room01.BMP appears as bg\room01.bmp; the literal doubles the backslash only because it is
    // C++.
    EXPECT_NE(listing.find("bg\\room01.bmp"), std::string::npos) << listing;
    EXPECT_NE(listing.find("シナリオ\\第1話.txt"), std::string::npos) << listing;
    // The listing has to name zlib for at least one entry.
    EXPECT_NE(listing.find("zlib"), std::string::npos);

    ASSERT_EQ(test::runTool("kvpack", {"extract", packPath, "-o", out.str()}), 0);
    // Extraction writes the folded names, so the file comes back as out/bg/room01.bmp with the
    // original's bytes.
    EXPECT_EQ(fileBytes(out.path() / "bg" / "room01.bmp"), fileBytes(source.path() / "BG" / "Room01.BMP"));
    EXPECT_EQ(fileBytes(out.path() / "シナリオ" / "第1話.txt"), fileBytes(source.path() / "シナリオ" / "第1話.txt"));
    // The empty entry is only checked to exist, since it has no content to compare.
    EXPECT_TRUE(fs::exists(out.path() / "empty.bin"));

    std::string report;
    EXPECT_EQ(test::runTool("kvpack", {"verify", packPath}, &report), 0);
    // The summary counts all three files, the empty one included.
    EXPECT_NE(report.find("3 entries: 3 intact"), std::string::npos) << report;
    // One damaged byte is repairable; the tool says so and succeeds.
    auto bytes = fileBytes(packPath);
    // XOR with 0xFF flips every bit, so the byte changes whatever its value was; the index holds
    // only while the pack is longer than 1200 bytes.
    bytes[bytes.size() - 1200] ^= 0xFF;  // inside the last entry's stored bytes or record
    ASSERT_TRUE(tools::writeBinaryFile(packPath, bytes));
    test::runTool("kvpack", {"verify", packPath}, &report);
    // Only the absence of the damaged marker is checked here; this verify's exit code is not.
    EXPECT_EQ(report.find("damaged  "), std::string::npos) << report;

    // Two names that differ only in case cannot share a pack.
    std::ofstream(source.path() / "BG" / "ROOM01.bmp") << "x";
    // Room01.BMP and ROOM01.bmp fold to the same name, so the build must fail and, as the next
    // check shows, leave no partial pack behind.
    EXPECT_NE(test::runTool("kvpack", {"build", source.str(), "-o", work.str() + "/dup.kpf"}), 0);
    EXPECT_FALSE(fs::exists(work.path() / "dup.kpf"));
    // --help succeeds without a pack or any other argument.
    EXPECT_EQ(test::runTool("kvpack", {"--help"}), 0);
}

TEST(PackTool, ExtractNeverWritesThroughALink)
{
    test::TempDir source, out, elsewhere, work;
    fs::create_directories(source.path() / "sub");
    std::ofstream(source.path() / "a.txt") << "a";
    std::ofstream(source.path() / "b.txt") << "b";
    std::ofstream(source.path() / "sub" / "c.txt") << "c";
    std::string packPath = work.str() + "/data.kpf";
    ASSERT_EQ(test::runTool("kvpack", {"build", source.str(), "-o", packPath}), 0);
    std::ofstream(elsewhere.path() / "victim.txt") << "victim";
    fs::create_symlink(elsewhere.path() / "victim.txt", out.path() / "a.txt");
    fs::create_symlink(elsewhere.path(), out.path() / "sub");
    EXPECT_NE(test::runTool("kvpack", {"extract", packPath, "-o", out.str()}), 0);
    // The file behind the a.txt link keeps its six original bytes.
    EXPECT_EQ(fileBytes(elsewhere.path() / "victim.txt"), std::vector<uint8_t>({'v', 'i', 'c', 't', 'i', 'm'}));
    // Writing sub/c.txt through the linked folder would have created c.txt here.
    EXPECT_FALSE(fs::exists(elsewhere.path() / "c.txt"));
    EXPECT_EQ(fileBytes(out.path() / "b.txt"), std::vector<uint8_t>({'b'}));  // the rest is written
}

// Each test writes a 320×240 game with a Shift-JIS title into game, ships it as ship/mygame and
// hands runtime to the run as its runtime folder.
struct Shipped : ::testing::Test {
    test::TempDir game, ship, runtime;
    std::string exe;

    void SetUp() override
    {
        tools::SettingsSpec spec;
        spec.title = sjis("箱入りの遊戯");
        spec.gameWidth = 320;
        spec.gameHeight = 240;
        test::writeGame(game.path(), spec);
        exe = ship.str() + "/mygame";
    }
    void pluginsBeside()
    {
        // Copies the three plug-in libraries from the build folder to sit beside the shipped
        // executable.
        for (const char* f : {"libzeduz.so", "libzudad.so", "libvezuz.so"})
            fs::copy_file(test::binFolder() + "/" + f, ship.path() / f);
    }

    test::RunResult run()
    {
        test::EngineLaunch spec;
        spec.executable = exe;
        // No --game is given, so the game has to come from data the executable carries or from a
        // pack beside it.
        spec.args = {"--headless", "--frames", "4"};
        spec.runtimeFolder = runtime.str();
        return test::runEngine(spec);
    }
};

TEST_F(Shipped, AnExecutableCarriesItsGameAndPlugins)
{
    ASSERT_EQ(test::runTool("kvpack", {"append", "--exe", test::binFolder() + "/kvengine", "-o", exe, game.str()}), 0);
    // The output folder holds only the executable, so the game and plug-ins can come from nowhere
    // but its appended data.
    ASSERT_EQ(std::distance(fs::directory_iterator(ship.path()), fs::directory_iterator()), 1);  // nothing beside it
    auto r = run();
    EXPECT_EQ(r.exitCode, 0);
    // The title was written through sjis() but is matched as the source text, so the log carries
    // it converted.
    EXPECT_EQ(r.find({"\"action\":\"created\"", "\"title\":\"箱入りの遊戯\"", "\"width\":320"}).size(), 1u);
    EXPECT_TRUE(r.find({"\"event\":\"error\""}).empty());
    EXPECT_TRUE(r.find({"\"event\":\"messagebox\""}).empty());
    // The last event reports the four frames asked for.
    EXPECT_NE(r.events.back().find("\"frames\":4"), std::string::npos);
}

TEST_F(Shipped, WithoutItsPluginsTheyAreLookedUpBesideIt)
{
    // --no-plugins leaves the libraries out, so the first run shows three DLL error messages and
    // the second, after pluginsBeside, finds them in the executable's folder.
    ASSERT_EQ(test::runTool("kvpack", {"append", "--no-plugins", "--exe", test::binFolder() + "/kvengine", "-o", exe,
                                       game.str()}),
              0);
    EXPECT_EQ(run().find({"DLL エラーです。"}).size(), 3u);
    pluginsBeside();
    auto r = run();
    EXPECT_TRUE(r.find({"\"event\":\"messagebox\""}).empty());
    EXPECT_EQ(r.find({"\"action\":\"created\""}).size(), 1u);
}

TEST_F(Shipped, ATrailerPointingAtTheEndMeansNoAppendedData)
{
    fs::copy_file(test::binFolder() + "/kvengine", exe);
    // The trailer's value is the length of the whole file, trailer included.
    uint8_t trailer[16] = {0, 0, 0, 0, 0, 0, 0, 0, 'K', 'V', '_', 'R', 'E', 'S', 0, 1};
    // writeLE64 fills the trailer's first eight bytes with the size before appending plus the 16
    // trailer bytes, which is the new file length; a 1,000,000-byte engine gives 1,000,016.
    writeLE64(trailer, fs::file_size(exe) + sizeof trailer);
    std::ofstream(exe, std::ios::binary | std::ios::app).write(reinterpret_cast<const char*>(trailer), sizeof trailer);
    // With no data appended, the engine has to find data.kpf beside itself.
    ASSERT_EQ(test::runTool("kvpack", {"build", game.str(), "-o", ship.str() + "/data.kpf"}), 0);
    pluginsBeside();
    auto r = run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.find({"\"action\":\"created\"", "\"title\":\"箱入りの遊戯\""}).size(), 1u);
}

}  // namespace
}  // namespace kv
