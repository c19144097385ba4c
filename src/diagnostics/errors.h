// Numbered errors and plain message boxes. Every report goes to the event
// log; the first report of a run is shown to the user.
#pragma once

#include "core/text.h"
#include "diagnostics/eventlog.h"
#include "platform/platform.h"

#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct ShownMessage {
    std::string caption;  // Shift-JIS
    std::string text;
    platform::Answer answer = platform::Answer::Ok;
};

struct ReportedError {
    int number = 0;
    int severity = 0;
    std::string text;  // Shift-JIS, formatted
};

struct DiagnosticsState {
    EventLog log;
    // What this run showed, in order; the event log writes the same.
    std::vector<ShownMessage> messages;
    std::vector<ReportedError> errors;
    bool dialogShown = false;
    std::string dialogTitle = "KIRAVO Debug Info.";
    std::string errorText;  // the last report's final text
    int lastErrorNumber = 0;
};

// The text for an error number: built-in texts first, else the fallback.
std::string errorTextFor(int number);

// Reports `number` with its text formatted by `args`. Severity 1 sets the
// quit flag, 0 clears it.
void reportErrorArgs(int number, int severity, std::span<const FormatArg> args);

template <typename... Args>
void reportError(int number, int severity, Args&&... args)
{
    auto list = formatArgs(std::forward<Args>(args)...);
    reportErrorArgs(number, severity, list);
}

// A message box with a Shift-JIS caption and text, recorded in the log.
platform::Answer messageBox(std::string_view caption, std::string_view text,
                            platform::Buttons buttons = platform::Buttons::Ok);

}  // namespace kv
