// The tools' command lines: --help, wrong arguments (usage, exit 2),
// failures (one line naming the tool, exit 1), and the line each says when
// it has written something.
#include "harness/harness.h"
#include "kcgwriter.h"

#include <fstream>
#include <gtest/gtest.h>

namespace kv {
namespace {

namespace fs = std::filesystem;

// The exit code and both captured output streams of one tool run.
struct ToolRun {
    int code = -1;
    std::string out, err;
};

// test::runTool gives the exit code and fills the two strings it is handed.
ToolRun tool(const std::string& name, const std::vector<std::string>& args)
{
    ToolRun r;
    r.code = test::runTool(name, args, &r.out, &r.err);
    return r;
}

// With no newline, find gives npos and substr keeps the whole text; an empty text stays empty.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(ToolsCommandLine, HelpGoesToStandardOutput)
{
    // Three tools with two spellings of help: six runs, each exiting 0 with the usage on standard
    // output and nothing on standard error.
    for (const char* name : {"kvasm", "kbnwrite", "kvpack"})
        for (const char* help : {"--help", "-h"}) {
            ToolRun r = tool(name, {help});
            EXPECT_EQ(r.code, 0) << name << " " << help;
            // rfind with position 0 only matches at the very start, so this is a starts-with test.
            EXPECT_EQ(r.out.rfind(std::string("usage: ") + name, 0), 0u) << name << " " << help << ": " << r.out;
            EXPECT_EQ(r.err, "") << name << " " << help;
        }
}

TEST(ToolsCommandLine, WrongArgumentsAndMissingInputs)
{
    test::TempDir work;
    // `game` is an empty folder, and `file` is an ordinary file passed wherever a folder, pack,
    // compiled script or PNG is expected, so each tool reaches its "not a ..." and "cannot write"
    // answers.
    const std::string w = work.str(), game = w + "/game", file = w + "/file.txt";
    std::ofstream(file) << "not a pack";
    fs::create_directories(game);
    std::ofstream(w + "/ok.kva") << "global int a\na = 1\n";
    // bad.kva assigns the undeclared b on its second line, which gives the "bad.kva:2:1" line in
    // the cases below.
    std::ofstream(w + "/bad.kva") << "global int a\nb = 1\n";
    // The built engine stands as a real executable for kvpack append, so that only the pack
    // argument is wrong.
    const std::string engine = test::binFolder() + "/kvengine";

    // `code` is 2 for wrong arguments and 1 for failures; `error` must equal the first line on
    // standard error exactly.
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        int code;
        std::string error;  // the first line on standard error
    };
    // The "given twice" case reaches ok.kva again through "..", so duplicates are found by the
    // file and not by the text of the path, yet the message quotes the path as given; "-o file"
    // puts the output folder under an ordinary file, so writing kvbin fails.
    const Case cases[] = {
        {"kvasm", {}, 2, "kvasm: no game folder (-o GAMEDIR)"},
        {"kvasm", {"-o", game}, 2, "kvasm: no source files"},
        {"kvasm", {"-o"}, 2, "kvasm: -o needs a value"},
        {"kvasm", {"--fast", "-o", game, w + "/ok.kva"}, 2, "kvasm: unknown option --fast"},
        {"kvasm", {"-o", game, w + "/missing.kva"}, 1, "kvasm: no such file: " + w + "/missing.kva"},
        {"kvasm", {"-o", game, w}, 1, "kvasm: " + w + " is a folder, not a file"},
        {"kvasm", {"-o", game, w + "/ok.kva", w + "/../" + work.path().filename().string() + "/ok.kva"}, 1,
         "kvasm: " + w + "/../" + work.path().filename().string() + "/ok.kva is given twice"},
        {"kvasm", {"-o", game, w + "/bad.kva"}, 1, w + "/bad.kva:2:1: 'b' is not declared"},
        {"kvasm", {"-o", file, w + "/ok.kva"}, 1, "kvasm: cannot write " + file + "/kvbin/kvt00000.kbn"},
        {"kbnwrite", {}, 2, "usage: kbnwrite settings OUT [--width N] [--height N] [--title TEXT] [--show N]"},
        {"kbnwrite", {"compile", file}, 2, "kbnwrite: unknown command compile"},
        {"kbnwrite", {"settings"}, 2, "kbnwrite: settings needs a file"},
        {"kbnwrite", {"scripts"}, 2, "kbnwrite: scripts needs a game folder"},
        {"kbnwrite", {"errors", w + "/e.kbn", "extra"}, 2, "kbnwrite: unexpected argument extra"},
        {"kbnwrite", {"settings", w + "/s.kbn", "--width", "wide"}, 2, "kbnwrite: --width takes a whole number, not 'wide'"},
        {"kbnwrite", {"settings", w + "/s.kbn", "--height"}, 2, "kbnwrite: --height needs a value"},
        {"kbnwrite", {"settings", w + "/s.kbn", "--depth", "3"}, 2, "kbnwrite: unknown option --depth"},
        {"kbnwrite", {"labels", w + "/l.kbn", "START"}, 2, "kbnwrite: a label is NAME:SCRIPT:COMMAND, not START"},
        {"kbnwrite", {"labels", w + "/l.kbn", "START:0:x"}, 2, "kbnwrite: a label's command takes a whole number, not 'x'"},
        {"kbnwrite", {"declarations", w + "/v.kbn", "12:int"}, 2, "kbnwrite: a variable's number is 1000-65534, not 12"},
        {"kbnwrite", {"declarations", w + "/v.kbn", "1000:real"}, 2,
         "kbnwrite: a variable is NUMBER:int|float|text[:SIZExSIZE...], not 1000:real"},
        {"kbnwrite", {"declarations", w + "/v.kbn", "1000:int:3x0"}, 2, "kbnwrite: a dimension is 1 or more"},
        {"kbnwrite", {"dump", w + "/missing.kbn"}, 1, "kbnwrite: no such file: " + w + "/missing.kbn"},
        {"kbnwrite", {"dump", file}, 1, "kbnwrite: " + file + " is not a compiled script, or a damaged one"},
        {"kbnwrite", {"errors", file + "/kve.kbn"}, 1, "kbnwrite: cannot write " + file + "/kve.kbn"},
        {"kbnwrite", {"kcg", file}, 2, "kbnwrite: kcg needs IN.png and OUT.kcg"},
        {"kbnwrite", {"kcg", file, w + "/a.kcg", "--method", "4"}, 2, "kbnwrite: --method takes 0, 1, 2 or 3"},
        {"kbnwrite", {"kcg", w + "/missing.png", w + "/a.kcg"}, 1, "kbnwrite: no such file: " + w + "/missing.png"},
        {"kbnwrite", {"kcg", file, w + "/a.kcg"}, 1, "kbnwrite: " + file + " is not a readable PNG: Not a PNG file"},
        {"kvpack", {}, 2, "usage: kvpack build DIR -o NAME.kpf [--store] [--kcg METHOD]"},
        {"kvpack", {"pack", game}, 2, "kvpack: unknown command pack"},
        {"kvpack", {"build", game}, 2, "kvpack: build needs DIR and -o NAME.kpf"},
        {"kvpack", {"build", game, "--fast", "-o", w + "/p.kpf"}, 2, "kvpack: unexpected argument --fast"},
        {"kvpack", {"build", w + "/missing", "-o", w + "/p.kpf"}, 1, "kvpack: no such folder: " + w + "/missing"},
        {"kvpack", {"build", file, "-o", w + "/p.kpf"}, 1, "kvpack: " + file + " is not a folder"},
        {"kvpack", {"build", game, "-o", w + "/missing/p.kpf"}, 1, "kvpack: cannot write " + w + "/missing/p.kpf"},
        {"kvpack", {"build", game, "-o", w + "/p.kpf", "--kcg", "4"}, 2, "kvpack: --kcg takes 0, 1, 2 or 3"},
        {"kvpack", {"list"}, 2, "kvpack: list takes one PACK"},
        {"kvpack", {"list", w + "/missing.kpf"}, 1, "kvpack: no such file: " + w + "/missing.kpf"},
        {"kvpack", {"verify", file}, 1, "kvpack: " + file + " is not a pack archive"},
        {"kvpack", {"extract", w + "/missing.kpf"}, 2, "kvpack: extract needs PACK and -o DIR"},
        {"kvpack", {"extract", w + "/missing.kpf", "-o", w + "/out"}, 1, "kvpack: no such file: " + w + "/missing.kpf"},
        {"kvpack", {"append", "--exe", w + "/missing", "-o", w + "/g.run", game}, 1, "kvpack: no such file: " + w + "/missing"},
        {"kvpack", {"append", "--exe", engine, "-o", w + "/g.run", file}, 1, "kvpack: " + file + " is not a pack archive"},
    };
    for (const Case& c : cases) {
        // The tool and its arguments, joined, are attached to each failure so the failing case can
        // be told apart.
        std::string what = std::string(c.tool);
        for (const auto& a : c.args) what += " " + a;
        ToolRun r = tool(c.tool, c.args);
        EXPECT_EQ(r.code, c.code) << what;
        EXPECT_EQ(firstLine(r.err), c.error) << what << "\n" << r.err;
        // Standard output stays empty on every error; the usage for wrong arguments goes to
        // standard error, unlike --help.
        EXPECT_EQ(r.out, "") << what;
        // Wrong arguments are answered with the usage.
        EXPECT_EQ(r.err.find("usage: ") != std::string::npos, c.code == 2) << what << "\n" << r.err;
    }
    // A failed assembly ends with one line that says so, and writes nothing.
    ToolRun r = tool("kvasm", {"-o", game, w + "/bad.kva"});
    // Searching back from size - 2 skips the trailing newline and finds the one before the last
    // line: for "a\nb\n", rfind('\n', 2) is 1 and the rest is "b\n".
    EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1), "kvasm: 1 error, nothing written\n");
    // Every case above that named `game` as output failed as well, so no kvbin folder may exist at
    // all.
    EXPECT_FALSE(fs::exists(game + "/kvbin"));
}

TEST(ToolsCommandLine, KcgPicturesFromPngs)
{
    test::TempDir work;
    const std::string w = work.str();
    // A 3x2 picture needs six pixels and a 2x1 one two; the top byte varies in `transparent` and
    // is 0xFF in every pixel of `opaque`.
    tools::Picture transparent{3, 2, {0x00112233, 0x80FFFFFF, 0xFF000000, 0x01020304, 0xFE102030, 0x7F7F7F7F}};
    tools::Picture opaque{2, 1, {0xFF123456, 0xFF654321}};
    ASSERT_TRUE(tools::writeBinaryFile(w + "/game/bg/a.png", tools::writePng(transparent)));
    ASSERT_TRUE(tools::writeBinaryFile(w + "/game/bg/b.png", tools::writePng(opaque, false)));

    // Method 2 must give a file byte for byte equal to what tools::writeKcg makes with
    // kcg::Snappy.
    ToolRun r = tool("kbnwrite", {"kcg", w + "/game/bg/a.png", w + "/a.kcg", "--method", "2"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "kbnwrite: wrote " + w + "/a.kcg\n");
    std::ifstream in(w + "/a.kcg", std::ios::binary);
    std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, tools::writeKcg(transparent, kcg::Snappy));

    // The transparent PNG becomes a .kcg entry under its own name; the
    // opaque one stays PNG.
    r = tool("kvpack", {"build", w + "/game", "-o", w + "/p.kpf", "--kcg", "3"});
    EXPECT_EQ(r.code, 0) << r.err;
    r = tool("kvpack", {"list", w + "/p.kpf"});
    // list names entries with backslash separators, and the converted entry keeps its .png name.
    EXPECT_NE(r.out.find(" 8 bg\\a.png\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 2 bg\\b.png\n"), std::string::npos) << r.out;
}

TEST(ToolsCommandLine, TheWalkThroughMakesAGameThatStarts)
{
    // The commands the README shows, each saying what it wrote; the game
    // they make starts and runs without an error.
    test::TempDir work, runtime;
    // Every kbnwrite step below writes into `bin`, the game's kvbin folder.
    const std::string game = work.str() + "/mygame", bin = game + "/kvbin";
    struct Step {
        const char* tool;
        std::vector<std::string> args;
        std::string said;
    };
    // The steps run in order, each on what earlier ones wrote: the pack is built from the folder
    // the kbnwrite steps filled, and extract reads that pack back.
    const Step steps[] = {
        {"kbnwrite", {"settings", bin + "/kvcfg.kbn", "--width", "320", "--height", "240", "--title", "私のゲーム"},
         "kbnwrite: wrote " + bin + "/kvcfg.kbn"},
        {"kbnwrite", {"errors", bin + "/kve.kbn"}, "kbnwrite: wrote " + bin + "/kve.kbn"},
        {"kbnwrite", {"commands", bin + "/kvc.kbn"}, "kbnwrite: wrote " + bin + "/kvc.kbn"},
        {"kbnwrite", {"scripts", game}, "kbnwrite: wrote 5 files to " + bin},
        {"kbnwrite", {"declarations", bin + "/kvv.kbn", "1000:int:3x4", "1001:text"}, "kbnwrite: wrote " + bin + "/kvv.kbn"},
        {"kvpack", {"build", game, "-o", work.str() + "/data.kpf"}, "kvpack: wrote " + work.str() + "/data.kpf (8 files, "},
        {"kvpack", {"extract", work.str() + "/data.kpf", "-o", work.str() + "/copy"},
         "kvpack: wrote 8 files to " + work.str() + "/copy"},
    };
    for (const Step& s : steps) {
        ToolRun r = tool(s.tool, s.args);
        EXPECT_EQ(r.code, 0) << s.said << "\n" << r.err;
        EXPECT_EQ(r.out.rfind(s.said, 0), 0u) << r.out;
        // Each step prints exactly one line on standard output.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
    auto run = test::runGame(game, runtime.str(), 5, work.str() + "/vars.json");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.find({"\"event\":\"error\""}).empty()) << run.find({"\"event\":\"error\""})[0];
    // "1000:int:3x4" declares 3 * 4 = 12 integers, and all of them are still 0 after the run.
    EXPECT_EQ(test::readVariableDump(work.str() + "/vars.json")[1000], "[0,0,0,0,0,0,0,0,0,0,0,0]");

    std::ofstream(work.path() / "main.kva") << "global int a\na = 1\n";
    ToolRun r = tool("kvasm", {"-o", game, work.str() + "/main.kva"});
    EXPECT_EQ(r.code, 0) << r.err;
    // kvasm writes its 9 files into the same kvbin folder the walk-through filled.
    EXPECT_EQ(r.out, "kvasm: wrote 9 files to " + bin + "\n");
    EXPECT_EQ(r.err, "");

    // A source path the script list cannot hold is compiled, with a warning.
    fs::create_directories(work.path() / "café");
    fs::copy_file(work.path() / "main.kva", work.path() / "café" / "main.kva");
    // The path is given relative to the game folder: with the game at work/mygame,
    // work/café/main.kva becomes ../café/main.kva; the é is what Shift-JIS cannot hold, yet the
    // run succeeds with only the warning.
    r = tool("kvasm", {"-o", game, work.str() + "/café/main.kva"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "kvasm: Shift-JIS cannot hold the path ../café/main.kva: the Edit button will not find this source\n");
}

}  // namespace
}  // namespace kv
