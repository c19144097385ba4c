// Numbered errors: their texts (built in, or from the game's error table),
// the location of the command that raised them, and the one error dialog of
// a run. Plain message boxes too. Everything shown is also recorded.
#pragma once

#include "core/loadstatus.h"
#include "core/text.h"
#include "diagnostics/eventlog.h"
#include "platform/platform.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct ShownMessage {
    std::string caption;  // Shift-JIS
    std::string text;
    platform::Answer answer = platform::Answer::Ok;
};

struct ShownDialog {
    std::string caption;  // Shift-JIS
    std::string text;
    platform::EditButton edit = platform::EditButton::Absent;
    platform::Answer answer = platform::Answer::Exit;
};

struct ReportedError {
    int number = 0;
    int severity = 0;
    std::string text;  // Shift-JIS, as shown
};

struct ErrorTextEntry {
    int32_t number = 0;
    std::string text;  // Shift-JIS format
};

constexpr size_t errorTableCapacity = 256;
constexpr size_t errorTextLimit = 1023;  // bytes of a shown text

struct DiagnosticsState {
    EventLog log;
    // What this run showed, in order; the event log writes the same.
    std::vector<ShownMessage> messages;
    std::vector<ShownDialog> dialogs;
    std::vector<ReportedError> errors;

    std::vector<ErrorTextEntry> table;  // from kvbin\kve.kbn, at most 256

    // The error context that the dialog reads.
    std::optional<std::string> errorScriptName;
    int errorLine = 1;
    std::string errorText;
    bool dialogShown = false;
    std::string dialogTitle = "KIRAVO Debug Info.";
    // Also write every reported error and message box to standard error as
    // one UTF-8 line (kvengine does; tests read the records instead).
    bool terminal = false;

    // Names the script source and line of the command being executed; false
    // when no script command is running. Set by the scheduler.
    std::function<bool(std::string& scriptName, int& line)> locateCommand;
};

// The built-in text of a number (UTF-8), or null.
const char* builtinErrorText(int number);
// The text for an error number: a built-in text wins over the table; a
// number known to neither gets the fallback text.
std::string errorTextFor(int number);

// Loads kvbin\kve.kbn.
LoadStatus loadErrorTexts();

// Reports `number`: its text formatted with `args`, with the location block
// in front when `located` and a script command is running. Severity 1 asks
// the engine to quit; 0 leaves the quit flag as it is.
void reportErrorArgs(int number, int severity, bool located, std::span<const FormatArg> args);

template <typename... Args>
void reportError(int number, int severity, Args&&... args)
{
    auto list = formatArgs(std::forward<Args>(args)...);
    reportErrorArgs(number, severity, true, list);
}

template <typename... Args>
void reportErrorPlain(int number, int severity, Args&&... args)
{
    auto list = formatArgs(std::forward<Args>(args)...);
    reportErrorArgs(number, severity, false, list);
}

inline void reportErrorNoArgs(int number, int severity) { reportErrorArgs(number, severity, true, {}); }
inline void reportErrorPlainNoArgs(int number, int severity) { reportErrorArgs(number, severity, false, {}); }

// Ends the run as a severity-1 error does, without a dialog: for failures
// that have already shown their own message box.
void failRun();

// The error dialog with `text`; shown once a run. Returns 1034 (Exit) when it
// was shown, 0 when a dialog had already been shown.
int showErrorDialog(const std::string& text);

// Starts the text editor on the file at `path` (a disk path) at `line`.
void openEditorAtLine(const std::string& path, int line);
// The arguments that make the editor program `program` open `path` at `line`.
std::vector<std::string> editorArguments(std::string_view program, const std::string& path, int line);

// A Shift-JIS text as one UTF-8 line: its line breaks are joined, with a
// space unless both sides are Japanese.
std::string terminalText(std::string_view sjisText);

// The caption a system message box shows when it is given none.
constexpr std::string_view systemDefaultCaption = "Error";

// A message box with a Shift-JIS caption and text, recorded in the log.
platform::Answer messageBox(std::string_view caption, std::string_view text,
                            platform::Buttons buttons = platform::Buttons::Ok);

}  // namespace kv
