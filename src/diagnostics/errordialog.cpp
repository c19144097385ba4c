// The error dialog and the jump into the developer's editor.
#include "core/engine.h"
#include "diagnostics/errors.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace kv {

namespace {

// All program names in a row share the same argument list.
struct EditorRow {
    std::vector<const char*> programs;  // file names, compared ignoring case
    std::vector<const char*> arguments; // {P} the script's path, {L} the line
};

// How each known editor is told to open a file at a line.
const std::vector<EditorRow>& editorTable()
{
    // Rows are searched in order, so the first row naming a program wins.
    static const std::vector<EditorRow> rows = {
        {{"apsaly.exe"}, {"/j{L}", "{P}"}},
        {{"EmEditor.exe"}, {"{P}", "/l", "{L}"}},
        {{"Ginnie.exe", "GinnieFE.exe", "Jcref.exe"}, {"{P}", "/r{L}"}},
        {{"JmEdit2.exe"}, {"{P}/{L}"}},
        {{"K2Editor.exe"}, {"{P}", "/j{L}"}},
        {{"MIW.exe"}, {"{P}+{L}"}},
        {{"oseditor2.exe"}, {"/j{L}", "{P}"}},
        {{"otbedit.exe"}, {"{P}", "/r{L}"}},
        {{"QXW32.exe"}, {"-J{L}", "{P}"}},
        {{"tepa.exe"}, {"/j{L}", "{P}"}},
        {{"TeraPad.exe"}, {"/jl={L}", "{P}"}},
        {{"whinny.exe"}, {"{P}/{L}"}},
        {{"WZEDITOR.exe"}, {"{P}", "/j{L}"}},
        {{"sakura.exe"}, {"{P}", "-Y={L}"}},
        {{"hidemaru.exe"}, {"/j{L}", "{P}"}},
        {{"code", "codium", "code-oss"}, {"--goto", "{P}:{L}"}},
        {{"gedit", "gnome-text-editor", "vim", "vi", "nvim", "gvim", "nano", "emacs", "emacsclient", "micro"},
         {"+{L}", "{P}"}},
        {{"kate", "kwrite"}, {"-l", "{L}", "{P}"}},
        {{"geany", "mousepad", "pluma", "xed"}, {"--line", "{L}", "{P}"}},
        {{"subl", "sublime_text"}, {"{P}:{L}"}},
    };
    return rows;
}

bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    // Each byte is folded with std::tolower, so only the current C locale's letters fold.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string fill(std::string_view pattern, const std::string& path, int line)
{
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.substr(i, 3) == "{P}") {
            out += path;
            i += 2;
        } else if (pattern.substr(i, 3) == "{L}") {
            out += std::to_string(line);
            i += 2;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> editorArguments(std::string_view program, const std::string& path, int line)
{
    // Everything up to the last '/' or '\' is dropped, so "/usr/bin/vim" is matched as "vim".
    // Extensions are kept, so "vim.exe" does not match "vim".
    std::string_view name = program.substr(program.find_last_of("/\\") == std::string_view::npos
                                               ? 0
                                               : program.find_last_of("/\\") + 1);
    for (const auto& row : editorTable()) {
        bool match = std::any_of(row.programs.begin(), row.programs.end(),
                                 [&](const char* p) { return sameIgnoringCase(p, name); });
        if (!match) continue;
        std::vector<std::string> args;
        for (const char* a : row.arguments) args.push_back(fill(a, path, line));
        return args;
    }
    // An unknown editor gets only the path, with no line.
    return {path};
}

void openEditorAtLine(const std::string& path, int line)
{
    std::vector<std::string> command = platform::textEditorCommand();
    // With no editor configured, nothing is started and nothing is logged.
    if (command.empty()) return;
    // The command's own arguments come before the editor-specific ones; its first element is the
    // program.
    std::vector<std::string> args(command.begin() + 1, command.end());
    for (auto& a : editorArguments(command.front(), path, line)) args.push_back(std::move(a));
    bool started = platform::startProcess(command.front(), args);
    // The program, the argument count and whether the start succeeded are logged.
    engine().diagnostics.log.process(command.front(), static_cast<int>(args.size()), started);
}

int showErrorDialog(const std::string& text)
{
    Engine& e = engine();
    auto& d = e.diagnostics;
    // Only the first call in a run shows the dialog; later calls return 0 at once.
    if (d.dialogShown) return 0;
    d.dialogShown = true;
    // The game may have hidden the cursor.
    e.platform->showCursor(true);

    using platform::EditButton;
    // The Edit button exists only in debug mode 1, and it is enabled only when the reported error
    // carried a script name.
    EditButton edit = e.settings.debugMode != 1 ? EditButton::Absent
                      : d.errorScriptName     ? EditButton::Enabled
                                              : EditButton::Disabled;
    // Each pass shows the dialog again and records that showing.
    for (;;) {
        platform::Answer answer = e.platform->errorDialog(d.dialogTitle, text, edit);
        d.dialogs.push_back({d.dialogTitle, text, edit, answer});
        d.log.dialog(d.dialogTitle, text, platform::editButtonName(edit), platform::answerName(answer));
        // Any other answer, or Edit while the button is not enabled, ends the loop with 1034.
        if (answer != platform::Answer::Edit || edit != EditButton::Enabled) return 1034;
        // Edit leaves the dialog open. The script list names the source
        // from the game folder, or with an absolute path.
        std::filesystem::path source = std::filesystem::path(e.core.programFolderOnDisk) / diskPath(*d.errorScriptName);
        // std::filesystem's operator/ gives the right-hand path itself when it is absolute, which
        // is how an absolute script name replaces the game folder.
        openEditorAtLine(source.string(), d.errorLine);
    }
}

}  // namespace kv
