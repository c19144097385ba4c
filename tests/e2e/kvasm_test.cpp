// kvasm: small programs assembled and run by kvengine, checked through the
// variables they leave; bad sources give file:line:column errors.
#include "assembler.h"
#include "harness/fonts.h"
#include "harness/harness.h"
#include "harness/picturecheck.h"
#include "oggwriter.h"
#include "text/fontrender.h"
#include "picture.h"
#include "shapes.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

namespace kv {
namespace {

// One case of ProgramsComputeWhatTheySay: a name shown when a check fails, a whole main.kva, and
// the dump lines it must leave, keyed by variable number (globals are numbered from 1000 in
// declaration order).
struct Program {
    const char* name;
    const char* source;
    std::map<int, std::string> expected;  // dumped values by variable number
};

struct KvasmTest : ::testing::Test {
    test::TempDir game, runtime, out;
    // Assembly errors are reported as test failures but do not stop the run, so a bad source still
    // reaches runGame; the caller checks exitCode and the variable dump, and `extra` passes
    // further engine flags such as --capture.
    test::RunResult run(const std::vector<kvasm::SourceFile>& sources, int frames = 50, std::vector<std::string> extra = {})
    {
        kvasm::Result r = kvasm::assemble(sources);
        for (const auto& e : r.errors) ADD_FAILURE() << e.format();
        for (const auto& [name, bytes] : r.files) tools::writeBinaryFile(game.str() + "/kvbin/" + name, bytes);
        return test::runGame(game.str(), runtime.str(), frames, out.str() + "/vars.json", extra);
    }
};

TEST_F(KvasmTest, ProgramsComputeWhatTheySay)
{
    // Worked values: a = (7 + 3) * 2 = 20, so b[0] = 20 % 6 = 2, b[1] = -20 / 3 = -6 (truncated),
    // b[2] = 9 - 4 = 5, and 0xFF & ~15 is 240, which with 1 and 3 gives 242. In "loops", the while
    // counts n[2] to 10 while n[3] counts only the odd steps 1, 3, 5, 7, 9, so 5. In "str()", a
    // float anywhere makes the whole text expression floating, so 7 / 2 prints as 3.500000 there
    // but as 3 alone.
    const Program programs[] = {
        {"arithmetic", R"(
global int a = 7
global int b[4]
global float f = 0.5
global text t = "x"
a += 3
a *= 2
b[0] = a % 6
b[1] = -a / 3
b[2] = (1 + 2) * 3 - 8 / 2
b[3] = 0xFF & ~15 | 1 ^ 3
f = f * 3 + 1
t += "y" + str(a)
)", {{1000, "[20]"}, {1001, "[2,-6,5,242]"}, {1002, "[2.5]"}, {1003, "[\"xy20\"]"}}},
        {"conditions", R"(
global int r[4]
if 1 < 2 && 2 >= 2 || 0
  r[0] = 1
end
if 0
  r[1] = 1
elif !0
  r[1] = 2
else
  r[1] = 3
end
r[2] = "a" == "a"
r[3] = num("12") + 1
)", {{1000, "[1,2,1,13]"}}},
        {"loops", R"(
global int n[4]
loop 3
  n[0] += 1
end
loop -1
  n[1] += 1
  if n[1] == 5
    break
  end
end
while n[2] < 10
  n[2] += 1
  if n[2] % 2 == 0
    continue
  end
  n[3] += 1
end
)", {{1000, "[3,5,10,5]"}}},
        {"calls and labels", R"(
global int r[3]
global text s
global float f
call twice(21)
r[0] = $result[1]
call ("tw" + "ice")(5)
r[1] = $result[1]
call greet(1.5, "kv")
s = $tresult[1] + " " + str(f)
goto skip
r[2] = 99
skip:
quit
twice:
return $param[1] * 2
greet:
f = $fparam[1]
return "hi " + $tparam[1]
)", {{1000, "[42,10,0]"}, {1001, "[\"hi kv 1.500000\"]"}, {1002, "[1.5]"}}},
        {"tasks and waits", R"(
global int c[2]
task task="worker" label="work" order=10
wait 3
quit
work:
c[0] += 1
wait 1
goto work
)", {{1000, "[2,0]"}}},  // frames 2 and 3; in frame 4 SYSTEM quits first
        {"messages, slots and kept values", R"(
kept int k = 3
global text m
msgtext "ab"
@112 0="c"
m = $message
k += 1
msgend 1 2
)", {{1000, "[4]"}, {1001, "[\"abc\"]"}}},
        {"str() in texts with floating arithmetic", R"(
global text t[4]
global int i = 7
global float f = 0.5
t[0] = str(i) + " " + str(f)
t[1] = str(7 / 2) + " " + str(1.5)
t[2] = str(7 / 2)
t[3] = str(i)
t[3] += " " + str(f)
)", {{1000, "[\"7.000000 0.500000\",\"3.500000 1.500000\",\"3\",\"7 0.500000\"]"}}},
        {"system values and commands", R"(
global float x
global int r[2]
math result=x x=0.0 cos=1
r[0] = $argc
varinfo source=x result=r[1] type=1
)", {{1000, "[1]"}, {1001, "[0,2]"}}},
        {"bare selectors and raw texts", R"(
global float x
global int r
global text t[4]
math result=x x=0.0 cos
varinfo source=x result=r type
t[0] = 'bg\room01'
t[1] = 'it''s "#" ' # a comment
t[2] = ''
t[3] = "a\\b\"" + 'c'
)", {{1000, "[1]"}, {1001, "[2]"}, {1002, R"(["bg\\room01","it's \"#\" ","","a\\b\"c"])"}}},
    };
    // Every program reuses the same game, runtime and out folders, so each run overwrites the
    // previous kvbin files and vars.json before they are read.
    for (const Program& p : programs) {
        run({{"main.kva", p.source}});
        auto dump = test::readVariableDump(out.str() + "/vars.json");
        // dump[number] inserts an empty string for a number the dump lacks, so a missing variable
        // fails as a mismatch rather than an exception.
        for (const auto& [number, values] : p.expected) EXPECT_EQ(dump[number], values) << p.name << " " << number;
    }
}

// Each pair must assemble to byte-identical files; the EXPECT_FALSE guards against both sides
// failing to the same empty result and comparing equal.
TEST_F(KvasmTest, ShortFormsCompileAsTheirLongForms)
{
    // A bare selector is the argument given 1; a raw text is the escaped
    // text; the layer commands' names are their slots.
    const std::pair<const char*, const char*> forms[] = {
        {"global int w\nlayerget path='bg' width result=w\n", "global int w\n@4 0=\"bg\" 13=1 33=w\n"},
        {"layer path='bg' order=1 image='bg\\room01' x+=4 visible\n",
         "@1 0=\"bg\" 6=1 46=\"bg\\\\room01\" 4+=4 2=1\n"},
        {"layerdel path='bg'\noption switch1=0\nwindow window=1 display=':W0/'\n",
         "@3 0=\"bg\"\n@14 3=0\n@105 0=1 21=\":W0/\"\n"},
    };
    for (const auto& [shortForm, longForm] : forms) {
        // Both forms are assembled directly and never run, so this checks only the encoding and
        // not what the engine does with it.
        kvasm::Result a = kvasm::assemble({{"main.kva", shortForm}}), b = kvasm::assemble({{"main.kva", longForm}});
        for (const auto& e : a.errors) ADD_FAILURE() << e.format();
        for (const auto& e : b.errors) ADD_FAILURE() << e.format();
        EXPECT_FALSE(a.files.empty());
        EXPECT_EQ(a.files, b.files) << shortForm;
    }
}

TEST_F(KvasmTest, LocalVariablesAndScripts)
{
    // The global g is 1000 and other.kva's local mine is 1001; main calls into other.kva's label,
    // which sets g = 4 * 10 = 40, and main then adds 1, giving 41.
    run({{"main.kva", "global int g\ncall sub\ng += 1\n"},
         {"other.kva", "local int mine = 4\nsub:\ng = mine * 10\nreturn\n"}});
    auto dump = test::readVariableDump(out.str() + "/vars.json");
    EXPECT_EQ(dump[1000], "[41]");
    EXPECT_EQ(dump[1001], "[4]");
    // The dump names the variables as the sources do.
    auto lines = test::readLines(out.str() + "/vars.json");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                // rfind(..., 0) == 0 is a prefix test, matching each variable's
                                // dump line by its number and name whatever fields follow; a local
                                // is named with its file as "other.kva:mine".
                                return l.rfind("{\"number\":1000,\"name\":\"g\",", 0) == 0 ||
                                       l.rfind("{\"number\":1001,\"name\":\"other.kva:mine\",", 0) == 0;
                            }),
              2);
}

TEST_F(KvasmTest, BadSourcesGiveTheirPlace)
{
    struct Case {
        const char* source;
        const char* error;  // the first error, without the file name
    };
    // Each case checks only the first error and that no files were produced, so a source may give
    // further errors after it.
    const Case cases[] = {
        {"global int a\na = \"text\"\n", "2:5: a text cannot go into a int"},
        {"global int a\na = 1 + \"x\"\n", "2:7: '+' cannot join a int and a text"},
        {"b = 1\n", "1:1: 'b' is not declared"},
        {"if 1\n", "1:1: this block has no 'end'"},
        {"end\n", "1:1: 'end' without a block"},
        {"loop 5\nif 2 d\nend\n", "1:1: this block has no 'end'"},  // the end closed the if
        {"if 1\nelse\nelif 1\nend\n", "3:1: 'elif' after 'else'"},
        {"break\n", "1:1: 'break' outside a loop"},
        {"goto nowhere\n", "1:6: no label 'nowhere'"},
        {"wait \"x\"\n", "1:1: a wait is an integer"},
        {"global int a[2]\na[1][1] = 0\n", "2:1: 'a' has 1 dimensions"},
        {"global int a\nglobal int a\n", "2:12: 'a' is declared twice"},
        {"math result=1 nosuch=1\n", "1:15: math has no argument 'nosuch'"},
        {"global text t = \"open\n", "1:17: a text without its closing quote"},
        {"x:\nx:\n", "2:1: the label 'x' is defined twice"},
        {"global int a[4000001]\n", "1:14: a dimension is a whole number from 1 to 4000000"},
        {"global int a = 0x11112222333344445\n", "1:16: a hex number has 1 to 16 digits"},
        {"global text t = 'open\n", "1:17: a raw text without its closing quote"},
        {"global text t = 'it''s\n", "1:17: a raw text without its closing quote"},
        {"global text t = \"bg\\room\"\n", "1:20: unknown escape '\\r': write '\\\\' for a backslash, or a raw text '...'"},
        {"layerget path result=1\n", "1:10: layerget's path needs '=' and a value"},
        {"layer path='a' x 5\n", "1:18: argument 5 needs '=' and a value"},
        {"textfile file=\"a.txt\" lines=\"x\"\n", "1:29: textfile's lines is a number or a variable"},
        {"global text t[2]\ntextfile file=\"a.txt\" lines=t[0] + \"\"\n", "2:29: textfile's lines is a number or a variable"},
    };
    for (const Case& c : cases) {
        kvasm::Result r = kvasm::assemble({{"bad.kva", c.source}});
        ASSERT_FALSE(r.errors.empty()) << c.source;
        EXPECT_TRUE(r.files.empty());
        EXPECT_EQ(r.errors[0].format(), std::string("bad.kva:") + c.error) << c.source;
    }
    // Labels the label table cannot hold.
    std::string deep;
    for (int i = 0; i < 64; ++i) deep += "loop 1\n";
    deep += "inside:\n";
    for (int i = 0; i < 64; ++i) deep += "end\n";
    // 256 bytes of 'n' is one over the 255-byte limit; both cases must give exactly one error, so
    // the assembler stops at that label without cascading.
    const std::pair<std::string, std::string> labels[] = {
        {std::string(256, 'n') + ":\n", "bad.kva:1:1: a label name is at most 255 bytes"},
        {deep, "bad.kva:65:1: a label inside more than 127 blocks or 63 loops"},
    };
    for (const auto& [source, error] : labels) {
        kvasm::Result r = kvasm::assemble({{"bad.kva", source}});
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0].format(), error);
    }
    // A line that does not lex gives its lexing errors alone, and still
    // declares or opens its block, so later lines give no errors of their own.
    const std::pair<std::string, std::vector<std::string>> unlexed[] = {
        {"global text t\nt = 'abc\n", {"bad.kva:2:5: a raw text without its closing quote"}},
        {"global text t = \"a\\q\"\nif t == 'x\nt = \"b\" 1\nend\n",
         {"bad.kva:1:19: unknown escape '\\q': write '\\\\' for a backslash, or a raw text '...'",
          "bad.kva:2:9: a raw text without its closing quote", "bad.kva:3:9: unexpected '1' after the statement"}},
    };
    // Here the whole error list is compared, so an extra error from a line after an unlexed one
    // fails the case.
    for (const auto& [source, expected] : unlexed) {
        std::vector<std::string> errors;
        for (const auto& e : kvasm::assemble({{"bad.kva", source}}).errors) errors.push_back(e.format());
        EXPECT_EQ(errors, expected) << source;
    }
    // What the script builder refuses is an error too.
    std::string crowded = "math";
    // i runs from 0 to 103 inclusive, so 104 "x=1" arguments, one over the 103 the builder
    // accepts.
    for (int i = 0; i <= 103; ++i) crowded += " x=1";
    kvasm::Result refused = kvasm::assemble({{"bad.kva", crowded}});
    ASSERT_EQ(refused.errors.size(), 1u);
    EXPECT_EQ(refused.errors[0].format(), "bad.kva:1:1: more than 103 arguments");
    // Every error of a run, each once, by file (in the order given) and line,
    // whichever pass found it.
    kvasm::Result r = kvasm::assemble({{"b.kva", "goto nowhere\nif 1\nx = 1\nglobal int q\nglobal int q\n"},
                                       {"a.kva", "global int r[0]\nglobal text t = \"open\n"},
                                       {"b.kva", "goto nowhere\nif 1\nx = 1\nglobal int q\nglobal int q\n"}});
    std::vector<std::string> errors;
    for (const auto& e : r.errors) errors.push_back(e.format());
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "b.kva:1:6: no label 'nowhere'",
                          "b.kva:2:1: this block has no 'end'",
                          "b.kva:3:1: 'x' is not declared",
                          "b.kva:4:12: 'q' is declared twice",  // the same name from the second b.kva
                          "b.kva:5:12: 'q' is declared twice",
                          "a.kva:1:14: a dimension is a whole number from 1 to 4000000",
                          "a.kva:2:17: a text without its closing quote",
                      }));
}

TEST_F(KvasmTest, TextArraysGoToCommandsThatFillThem)
{
    std::filesystem::create_directories(game.path() / "data");
    // The file is written in binary so the CRLF after alpha and the bare LF after beta reach the
    // engine unchanged.
    std::ofstream(game.path() / "data" / "names.txt", std::ios::binary) << "alpha\r\nbeta\n";
    run({{"main.kva", "global text names[4] = \"-\"\ntextfile file=\"data/names.txt\" lines=names\n"}});
    auto dump = test::readVariableDump(out.str() + "/vars.json");
    // All four elements are overwritten, the "-" default included, with the carriage return kept
    // on each line that had text.
    EXPECT_EQ(dump[1000], "[\"alpha\\r\",\"beta\\r\",\"\\r\",\"\"]");
}

// The indented block of docs/kvasm.md that begins with `first`, without its
// indent: an example as a game maker copies it.
std::string guideExample(const std::string& first)
{
    std::string example;
    bool inside = false;
    for (const std::string& line : test::readLines(KV_DOCS_DIR "/kvasm.md")) {
        // A line counts as indented only with four leading spaces; the block starts at the
        // indented line equal to `first` and ends at the next non-empty unindented line.
        bool indented = line.rfind("    ", 0) == 0;
        if (!inside && indented && line.substr(4) == first) inside = true;
        if (inside && !indented && !line.empty()) break;
        // Blank lines inside the block are kept as blank lines, so an example with empty lines
        // between indented parts stays whole.
        if (inside) example += (line.empty() ? line : line.substr(4)) + "\n";
    }
    return example;
}

TEST_F(KvasmTest, TheGuidesLayerSceneDoesWhatItSays)
{
    // The scene must contain the option line verbatim, since the second half of the test removes
    // exactly that text to get the strict variant.
    const std::string scene = guideExample("# scene.kva"), lenient = "option switch1=0\n";
    ASSERT_NE(scene.find(lenient), std::string::npos) << scene;
    const std::pair<const char*, tools::Picture> pictures[] = {
        {"bg/room01.png", tools::drawShapes(640, 480, {"vgradient:#304060:#a08050", "rect:0,400,640,80:#403020"})},
        {"chara/hero.png", tools::drawShapes(48, 120, {"roundrect:4,0,40,120,12:#e0c0a0"})},
    };
    for (const auto& [file, picture] : pictures)
        ASSERT_TRUE(tools::writeBinaryFile((game.path() / file).string(), tools::writePng(picture)));
    test::RunResult r = run({{"scene.kva", scene}}, 400);
    EXPECT_EQ(r.exitCode, 0) << r.errorOutput;
    auto dump = test::readVariableDump(out.str() + "/vars.json");
    EXPECT_EQ(dump[1000], "[48]");   // heroWidth
    EXPECT_EQ(dump[1001], "[480]");  // heroX
    EXPECT_EQ(dump[1002], "[0]");    // there
    // Without the option switch, moving the deleted sprite ends the run.
    std::string strict = scene;
    strict.erase(strict.find(lenient), lenient.size());
    // Erasing the option makes moving the deleted sprite a refused command, so the run must end
    // with exit code 1 and one error 101230 naming W0/hero.
    r = run({{"scene.kva", strict}}, 400);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.find({"\"event\":\"error\",\"number\":101230", "W0/hero"}).size(), 1u) << r.errorOutput;
}

TEST_F(KvasmTest, TheGuidesFontExampleDoesWhatItSays)
{
    // useTestFonts supplies the fonts the guide's example enumerates; the expected count of 2 and
    // the face name depend on them.
    test::useTestFonts();
    test::RunResult r = run({{"fonts.kva", guideExample("# fonts.kva")}});
    EXPECT_EQ(r.exitCode, 0) << r.errorOutput;
    auto dump = test::readVariableDump(out.str() + "/vars.json");
    EXPECT_EQ(dump[1000], "[2]");                                          // fonts
    EXPECT_EQ(dump[1001], "[\"" + test::utf8(sjis("IPAゴシック")) + "\"]");  // face
    EXPECT_EQ(dump[1002], "[32]");                                         // wide
    EXPECT_EQ(dump[1003], "[16]");                                         // narrow
    EXPECT_EQ(dump[1004], "[256]");                                        // size
}

TEST_F(KvasmTest, TheGuidesSaveExampleDoesWhatItSays)
{
    test::RunResult r = run({{"save.kva", guideExample("# save.kva")}});
    EXPECT_EQ(r.exitCode, 0) << r.errorOutput;
    auto dump = test::readVariableDump(out.str() + "/vars.json");
    EXPECT_EQ(dump[1000], "[120]");                  // score
    EXPECT_EQ(dump[1001], "[0,0,0,0,0,7,0,0,0]");    // board
    EXPECT_EQ(dump[1002], "[\"hero\"]");             // name
    // Beyond the variables, the save example must leave slot1.sd in the game's save folder.
    EXPECT_TRUE(std::filesystem::exists(game.path() / "save" / "slot1.sd"));
}

TEST_F(KvasmTest, TheGuidesSoundExampleDoesWhatItSays)
{
    tools::OggContent theme;
    // Notes are frequency:milliseconds at 44100 Hz in 2 channels; 4 * 500 + 1000 + 1000 = 4000 ms,
    // the length the example reads back.
    theme.samples = tools::playNotes(44100, 2, {"523:500", "659:500", "784:500", "659:500", "523:1000", "0:1000"});
    ASSERT_TRUE(tools::writeBinaryFile((game.path() / "theme.ogg").string(), tools::writeOgg(theme)));
    test::RunResult r = run({{"sound.kva", guideExample("# sound.kva")}}, 200);
    EXPECT_EQ(r.exitCode, 0) << r.errorOutput;
    auto dump = test::readVariableDump(out.str() + "/vars.json");
    EXPECT_EQ(dump[1000], "[1]");     // playing
    EXPECT_EQ(dump[1001], "[64]");    // volume
    EXPECT_EQ(dump[1002], "[4000]");  // length
    EXPECT_EQ(dump[1003], "[0]");     // there
}

// A game that draws text, brightens and copies with the layer operation
// command; its last frame is frozen by a hash that belongs to the font
// library's version and IPA Gothic's file, like the text goldens.
TEST_F(KvasmTest, LayerOperationsDrawTextBrightenAndCopy)
{
    test::useTestFonts();
    // The expected hash depends on the font library's rasterizer, so any other version skips
    // rather than fails.
    if (fontLibraryVersion() != "2.12.1")
        GTEST_SKIP() << "the hash belongs to FreeType 2.12.1; this is " << fontLibraryVersion();
    ASSERT_TRUE(tools::writeBinaryFile(
        (game.path() / "bg.png").string(),
        tools::writePng(tools::drawShapes(160, 120, {"vgradient:#203050:#806040", "rect:100,70,40,30:#c04040"}))));
    const char* source = R"(settings width=160 height=120 title="Operations"
layer path="bg" order=1 image='bg'
layerop layer="bg" brightness value=200 right=79
layerop layer="bg" result="copy" copy right=99 bottom=59
layer path="copy" order=5 x=80 y=60 opacity=192
font size=16 size2=16 colour=0xFFFFE0 drawMode=1
layerop layer="bg" drawText text="文字 Text" x=6 y=8 value=0
wait 2
quit
)";
    // Frames are captured to out/frames; 20 frames is room enough since the script quits after its
    // wait 2.
    test::RunResult r = run({{"ops.kva", source}}, 20, {"--capture", out.str() + "/frames"});
    ASSERT_EQ(r.exitCode, 0) << r.errorOutput;
    std::string shot;
    // The loop keeps the path of the last entry the directory iteration yields; the assertion
    // below only proves that at least one capture was written.
    for (const auto& f : std::filesystem::directory_iterator(out.str() + "/frames")) shot = f.path().string();
    ASSERT_FALSE(shot.empty());
    tools::Picture png = test::readCapture(shot);
    test::expectPictureHash(png.pixels, png.width, png.height, 0x14c6a5df2ebddfdc, "layerop-game");
}

// Debug mode offers Edit on an error of this source's line 4; the editor,
// one named vim, writes the arguments it was started with into a file.
struct EditTest : KvasmTest {
    const std::string source = "settings debug=1\nglobal int a\na = 1\ngoto (\"no\" + \"where\")\n";
    test::TempDir bin;

    // The error's text and the editor's arguments.
    std::pair<std::string, std::vector<std::string>> edit(const std::string& gameFolder)
    {
        std::string marker = bin.str() + "/opened", editor = bin.str() + "/vim";
        // The script writes its arguments one per line into a temporary file and renames it into
        // place, so the marker appears only when complete and the polling loop below never reads
        // half a file.
        std::ofstream(editor) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << marker << ".tmp' && mv '"
                              << marker << ".tmp' '" << marker << "'\n";
        std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
        // The answers pick edit on the error's box and then exit; VISUAL names the script, so the
        // engine starts it as the editor.
        auto r = test::runGame(gameFolder, runtime.str(), 10, out.str() + "/vars.json",
                               {"--answer", "edit", "--answer", "exit"}, {{"VISUAL", editor}});
        auto errors = r.find({"\"event\":\"error\",\"number\":108180"});
        // Polls up to 500 times 10 ms, about 5 seconds, since the editor may still be running when
        // the game run returns.
        for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // An empty error text stands for "not exactly one 108180 error", and readLines on a marker
        // that never appeared gives the editor arguments the caller compares.
        return {errors.size() == 1 ? errors[0] : "", test::readLines(marker)};
    }
};

TEST_F(EditTest, EditOpensTheSourceWhereItIs)
{
    // kvasm records the source's path from the game folder, so the jump
    // still finds it after the project has moved as a whole.
    namespace fs = std::filesystem;
    test::TempDir project;
    fs::create_directories(project.path() / "before" / "src");
    std::ofstream(project.path() / "before" / "src" / "main.kva") << source;
    std::string built = project.str() + "/before/build/game";
    // The source is built with the kvasm tool into before/build/game, so the recorded path is
    // relative to that folder: ../../src/main.kva.
    ASSERT_EQ(test::runTool("kvasm", {"-o", built, project.str() + "/before/src/main.kva"}), 0);
    // Renaming the whole tree keeps the relative path valid while breaking any absolute path that
    // pointed into before/.
    fs::rename(project.path() / "before", project.path() / "after");

    std::string moved = project.str() + "/after/build/game";
    auto [error, opened] = edit(moved);
    EXPECT_NE(error.find("../../src/main.kva\\n\\n[場所]\\n4 行目"), std::string::npos) << error;
    // The editor gets +4 for the line and the game folder joined with the recorded relative path,
    // not a resolved one; fs::equivalent then checks it reaches the moved source.
    ASSERT_EQ(opened, (std::vector<std::string>{"+4", moved + "/../../src/main.kva"}));
    EXPECT_TRUE(fs::equivalent(opened[1], project.path() / "after" / "src" / "main.kva"));
}

TEST_F(EditTest, AnAbsoluteSourcePathIsOpenedAsItIs)
{
    test::TempDir sources;
    std::string path = sources.str() + "/main.kva";
    // The third field gives the source's own absolute path, which is recorded and handed to the
    // editor unchanged.
    kvasm::Result assembled = kvasm::assemble({{"main.kva", source, path}});
    ASSERT_TRUE(assembled.errors.empty());
    for (const auto& [name, bytes] : assembled.files) tools::writeBinaryFile(game.str() + "/kvbin/" + name, bytes);
    EXPECT_EQ(edit(game.str()).second, (std::vector<std::string>{"+4", path}));
}

}  // namespace
}  // namespace kv
