// Numbered errors: the error-text table, the texts' precedence, the location
// block, severities, the one dialog of a run and the jump to the editor.
#include "errortexts.h"
#include "harness/harness.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace kv {
namespace {

namespace fs = std::filesystem;

// Writes the bytes as kvbin/kve.kbn in the engine's folder. The ASSERT inside this void helper
// ends only the helper, not the calling test.
void writeTable(const test::TestEngine& t, const std::vector<uint8_t>& bytes)
{
    ASSERT_TRUE(tools::writeBinaryFile(t.folder.str() + "/kvbin/kve.kbn", bytes));
}

TEST(ErrorTexts, TableBuiltInsAndFallback)
{
    test::TestEngine t;
    // 104060 is given in the table and is also built in; 555001 exists only in the table.
    writeTable(t, tools::writeErrorTexts({{104060, sjis("表の 104060 [%s]")}, {555001, sjis("表の文 %d")}}));
    ASSERT_EQ(loadErrorTexts(), LoadStatus::Ok);
    // A built-in text takes precedence over a table entry with the same number.
    EXPECT_EQ(errorTextFor(104060), sjis("[%s]ファイルが\n存在しません。"));  // built in wins
    EXPECT_EQ(errorTextFor(555001), sjis("表の文 %d"));
    // A number found neither built in nor in the table gets the internal-error fallback text.
    EXPECT_EQ(errorTextFor(555002),
              sjis("[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。"));
    // Number 0 also falls back, so zeroed table slots never match as entries.
    EXPECT_EQ(errorTextFor(0), errorTextFor(555002));  // unused slots are not entries

    // A report formats the looked-up text with its arguments: "%d" with 42 gives "表の文 42".
    reportError(555001, 0, 42);
    EXPECT_EQ(t.engine.diagnostics.errors.back().text, sjis("表の文 42"));
}

// Every number in the default table must resolve to something other than the fallback and have a
// non-empty text. The table has 111 entries.
TEST(ErrorTexts, DefaultTableCoversEveryNumber)
{
    test::TestEngine t;
    auto texts = tools::defaultErrorTexts();
    writeTable(t, tools::writeErrorTexts(texts));
    ASSERT_EQ(loadErrorTexts(), LoadStatus::Ok);
    // -1 is a number no table holds, so its text is the fallback used for comparison.
    const std::string fallback = errorTextFor(-1);
    for (const auto& e : texts) {
        EXPECT_NE(errorTextFor(e.number), fallback) << e.number;
        EXPECT_FALSE(e.text.empty()) << e.number;
    }
    EXPECT_EQ(texts.size(), 111u);
}

// 300 entries are written but only the first 256 are loaded (700000 to 700255). 700256 therefore
// gets the fallback.
TEST(ErrorTexts, OnlyTheFirst256EntriesCount)
{
    test::TestEngine t;
    std::vector<tools::ErrorText> entries;
    for (int i = 0; i < 300; ++i) entries.push_back({700000 + i, "t" + std::to_string(i)});
    writeTable(t, tools::writeErrorTexts(entries));
    ASSERT_EQ(loadErrorTexts(), LoadStatus::Ok);
    EXPECT_EQ(t.engine.diagnostics.table.size(), 256u);
    EXPECT_EQ(errorTextFor(700255), "t255");
    EXPECT_EQ(errorTextFor(700256), errorTextFor(-1));
}

// Each case damages a copy of a valid two-entry table. Two cases overwrite a single header byte,
// one drops the final byte, and two cut the file to 26 and 12 bytes. A refusal must keep no
// partial table, report 104010 once and request a quit.
TEST(ErrorTexts, DamagedTablesAreRefused)
{
    auto good = tools::writeErrorTexts({{555001, "one"}, {555002, "two"}});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    auto countBeyond = good;
    countBeyond[8] = 200;
    auto countHuge = good;
    countHuge[11] = 0xFF;
    auto unterminated = good;
    unterminated.pop_back();
    auto cutNumber = std::vector<uint8_t>(good.begin(), good.begin() + 26);
    const Case cases[] = {{"countBeyond", countBeyond},
                          {"countHuge", countHuge},
                          {"unterminated", unterminated},
                          {"cutInANumber", cutNumber},
                          {"shortHeader", std::vector<uint8_t>(good.begin(), good.begin() + 12)}};
    for (const auto& c : cases) {
        test::TestEngine t;
        writeTable(t, c.bytes);
        EXPECT_EQ(loadErrorTexts(), LoadStatus::Failed) << c.name;
        ASSERT_EQ(t.engine.diagnostics.errors.size(), 1u) << c.name;
        EXPECT_EQ(t.engine.diagnostics.errors[0].number, 104010);
        EXPECT_TRUE(t.engine.diagnostics.table.empty());
        EXPECT_TRUE(t.engine.core.quitRequested);
    }
    // With no table file at all, the error is 104060, and its text names the path with a backslash
    // separator.
    test::TestEngine missing;
    EXPECT_EQ(loadErrorTexts(), LoadStatus::Failed);
    EXPECT_EQ(missing.engine.diagnostics.errors.at(0).number, 104060);
    EXPECT_EQ(missing.engine.diagnostics.errors.at(0).text, sjis("[kvbin\\kve.kbn]ファイルが\n存在しません。"));
}

// locateCommand supplies the script name and line. reportError puts them in a location block ahead
// of the message and records them in errorScriptName and errorLine.
TEST(ErrorReports, LocationBlockAndPlainVariants)
{
    test::TestEngine t;
    t.engine.diagnostics.locateCommand = [](std::string& name, int& line) {
        name = sjis("シナリオ\\第1話%s.txt");  // a '%' in a name is not a conversion
        line = 57;
        return true;
    };
    reportError(104060, 0, "bg.png");
    const auto& d = t.engine.diagnostics;
    EXPECT_EQ(d.errors.back().text, sjis("[対象ファイル]\nシナリオ\\第1話%s.txt\n\n[場所]\n57 行目\n\n[内容]\n\n"
                                          "[bg.png]ファイルが\n存在しません。"));
    EXPECT_EQ(d.errorScriptName, sjis("シナリオ\\第1話%s.txt"));
    EXPECT_EQ(d.errorLine, 57);

    // The plain variant has no location block; it clears errorScriptName and resets errorLine to
    // 1.
    reportErrorPlain(104060, 0, "bg.png");
    EXPECT_EQ(d.errors.back().text, sjis("[bg.png]ファイルが\n存在しません。"));
    EXPECT_FALSE(d.errorScriptName);
    EXPECT_EQ(d.errorLine, 1);

    reportErrorNoArgs(104060, 0);  // a conversion without its argument prints nothing
    // ends_with is used because the location block still comes before the message.
    EXPECT_TRUE(d.errors.back().text.ends_with(sjis("\n\n[]ファイルが\n存在しません。")));
    reportErrorPlainNoArgs(104060, 0);
    EXPECT_EQ(d.errors.back().text, sjis("[]ファイルが\n存在しません。"));

    // A text is cut at 1023 bytes, the location block included.
    reportError(104060, 0, std::string(3000, 'x'));
    EXPECT_EQ(d.errors.back().text.size(), 1023u);
}

// Severity 1 requests a quit; severity 0 neither requests one nor cancels it. All three reports
// are recorded, but only the first opens a dialog, and opening it shows the cursor.
TEST(ErrorReports, SeverityAndTheOneDialog)
{
    test::TestEngine t;
    const auto& d = t.engine.diagnostics;
    reportErrorPlain(104060, 0, "a");
    EXPECT_FALSE(t.engine.core.quitRequested);
    reportErrorPlain(104060, 1, "b");
    EXPECT_TRUE(t.engine.core.quitRequested);
    reportErrorPlain(104060, 0, "c");  // a severity-0 report does not take a quit back
    EXPECT_TRUE(t.engine.core.quitRequested);
    EXPECT_EQ(d.errors.size(), 3u);
    ASSERT_EQ(d.dialogs.size(), 1u);  // the first report only
    EXPECT_EQ(d.dialogs[0].caption, "KIRAVO Debug Info.");
    EXPECT_EQ(d.dialogs[0].text, sjis("[a]ファイルが\n存在しません。"));
    EXPECT_TRUE(platform::headlessCursorShown(*t.engine.platform));
}

// An Edit button appears only with debugMode 1, and it is enabled only when the script location is
// known. With no scripted answers, the headless dialog answers Exit.
TEST(ErrorDialog, EditButtonFollowsDebugModeAndLocation)
{
    using platform::EditButton;
    struct Case {
        uint8_t debugMode;
        bool located;
        EditButton edit;
    };
    for (const Case& c : {Case{0, true, EditButton::Absent}, Case{1, false, EditButton::Disabled},
                          Case{1, true, EditButton::Enabled}, Case{2, true, EditButton::Absent}}) {
        test::TestEngine t;
        t.engine.settings.debugMode = c.debugMode;
        if (c.located)
            t.engine.diagnostics.locateCommand = [](std::string& n, int& l) { n = "a.txt"; l = 3; return true; };
        reportError(104060, 1, "x");
        ASSERT_EQ(t.engine.diagnostics.dialogs.size(), 1u);
        EXPECT_EQ(t.engine.diagnostics.dialogs[0].edit, c.edit);
        EXPECT_EQ(t.engine.diagnostics.dialogs[0].answer, platform::Answer::Exit);
    }
}

// A fake editor named sakura.exe writes each argument on its own line. It writes to a temporary
// file and then renames it, so the marker appears only when complete. VISUAL points at this script
// during the report.
TEST(ErrorDialog, EditOpensTheEditorAtTheLineAndComesBack)
{
    test::TempDir bin;
    std::string marker = bin.str() + "/args";
    fs::path editor = bin.path() / "sakura.exe";
    {
        std::ofstream f(editor);
        f << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << marker << ".tmp' && mv '" << marker
          << ".tmp' '" << marker << "'\n";
    }
    fs::permissions(editor, fs::perms::owner_all);
    const char* old = std::getenv("VISUAL");
    std::string saved = old ? old : "";
    setenv("VISUAL", editor.c_str(), 1);

    platform::HeadlessOptions options;
    // The headless dialog takes the answers in order: Edit on the first showing, Exit on the
    // second.
    options.answers = {platform::Answer::Edit, platform::Answer::Exit};
    test::TestEngine t{options};
    t.engine.settings.debugMode = 1;
    t.engine.diagnostics.locateCommand = [](std::string& n, int& l) {
        n = sjis("シナリオ\\第1話.txt");
        l = 42;
        return true;
    };
    reportError(104060, 1, "x");
    // VISUAL is restored before any assertion, so a failing ASSERT cannot leave it changed.
    if (old) setenv("VISUAL", saved.c_str(), 1); else unsetenv("VISUAL");

    const auto& dialogs = t.engine.diagnostics.dialogs;
    ASSERT_EQ(dialogs.size(), 2u);  // shown again after Edit
    EXPECT_EQ(dialogs[0].answer, platform::Answer::Edit);
    EXPECT_EQ(dialogs[1].answer, platform::Answer::Exit);
    // The editor runs as a separate process, so the test polls for the marker for up to 500 × 10
    // ms = 5 s.
    for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The backslash in the script name becomes a folder separator under the game folder, and the
    // line is passed in the "-Y=42" form the sakura branch uses.
    EXPECT_EQ(test::readLines(marker),
              (std::vector<std::string>{t.folder.str() + "/シナリオ/第1話.txt", "-Y=42"}));
}

// The argument form is chosen from the executable's file name, ignoring its folder and letter case
// ("/opt/SAKURA.EXE" matches). A path with a space stays one argument. An unrecognised editor gets
// the path alone.
TEST(ErrorDialog, EditorArguments)
{
    const std::string p = "/g/a b.txt";
    EXPECT_EQ(editorArguments("/opt/SAKURA.EXE", p, 7), (std::vector<std::string>{p, "-Y=7"}));
    EXPECT_EQ(editorArguments("EmEditor.exe", p, 7), (std::vector<std::string>{p, "/l", "7"}));
    EXPECT_EQ(editorArguments("MIW.exe", p, 7), (std::vector<std::string>{p + "+7"}));
    EXPECT_EQ(editorArguments("QXW32.exe", p, 7), (std::vector<std::string>{"-J7", p}));
    EXPECT_EQ(editorArguments("/usr/bin/code", p, 7), (std::vector<std::string>{"--goto", p + ":7"}));
    EXPECT_EQ(editorArguments("vim", p, 7), (std::vector<std::string>{"+7", p}));
    EXPECT_EQ(editorArguments("kate", p, 7), (std::vector<std::string>{"-l", "7", p}));
    EXPECT_EQ(editorArguments("geany", p, 7), (std::vector<std::string>{"--line", "7", p}));
    EXPECT_EQ(editorArguments("myeditor", p, 7), (std::vector<std::string>{p}));
}

}  // namespace
}  // namespace kv
