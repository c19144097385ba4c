/*
 * Turns error numbers into shown texts: a built-in text first, then the table loaded from the
 * game's error file, then a fallback. reportErrorArgs clears and refills the error context in
 * DiagnosticsState and formats the location block and the message within errorTextLimit together.
 * It then records the error in the list, in the event log and, when terminal is set, on standard
 * error, before handing the text to the error dialog. Until loadErrorTexts succeeds, only built-in
 * numbers resolve and every other number gets the fallback text.
 */
#include "diagnostics/errors.h"

#include "core/bytes.h"
#include "core/engine.h"

#include <algorithm>
#include <cstdio>

namespace kv {

namespace {

struct BuiltinText {
    int number;
    const char* text;  // UTF-8 here, Shift-JIS when used
};

// The outside libraries this build links, with their licences.
constexpr const char* licenceNotice =
    "kv engine\n\n"
    "This program uses the following libraries:\n\n"
    "SDL2 - Copyright (C) 1997-2023 Sam Lantinga. zlib licence.\n"
    "zlib - Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler. zlib licence.\n"
    "Snappy - Copyright 2011 Google Inc. BSD 3-clause licence.\n"
    "libpng - Copyright (c) 1995-2022 The PNG Reference Library Authors. libpng licence.\n"
    "libjpeg-turbo - Copyright (C) 2009-2023 D. R. Commander; based in part on the work of the "
    "Independent JPEG Group. IJG licence and BSD 3-clause licence.\n"
    "libwebp - Copyright (c) 2010 Google Inc. BSD 3-clause licence.\n\n"
    "Each library may be used for any purpose, including commercial applications, "
    "subject to its notice above.";

// Texts the engine needs before its error table is loaded, or when it
// cannot be read; they win over the table.
constexpr BuiltinText builtinTexts[] = {
    {100000, licenceNotice},
    {100010, "メモリ不足です。"},
    {104010, "[%s]ファイルを\n読み込めませんでした。"},
    {104030, "メモリ不足のため[%s]ファイルを\n読み込めませんでした。"},
    {104060, "[%s]ファイルが\n存在しません。"},
    {104100, "パックファイル中に破損ファイルが見つかりました。\n\nPacFile = %s\nFile = %s"},
    {104110, "フォルダの数が多すぎます。"},
    {104111, "フォルダの階層が深すぎます。"},
    {104120, "パックファイル仕様が現在の仕様と一致しません。\n\n[%s]"},
    {104130, "パックファイルを同時に扱えるのは %d 個までです。"},
    {104140, "パックファイル内に含まれるファイルが、合計 %d 個を超えました。"},
    {104150, "パックファイル内のファイル\n[%s]が\n重複しています。"},
    {106010, "メモリ不足により\n[%s]ファイルを展開出来ませんでした。"},
    {900040, "[内部エラー]\n\nバッファ不足により\n[%s]ファイルを展開出来ませんでした。"},
    {901040, "[内部エラー]\n\nパックファイル[%s]が\nオープンできませんでした。"},
    {901050, "[内部エラー]\n\nデータファイル[%s]が壊れています。"},
};

// Used for any number in neither the built-in list nor the table, including every non-built-in
// number before the table loads.
constexpr const char* fallbackText =
    "[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。";

// Takes the script name for %s and the line for %d, in that order.
constexpr const char* locationBlock = "[対象ファイル]\n%s\n\n[場所]\n%d 行目\n\n[内容]\n\n";

constexpr const char* errorTableName = "kvbin\\kve.kbn";

}  // namespace

const char* builtinErrorText(int number)
{
    // A linear search; the first matching entry is returned.
    for (const auto& b : builtinTexts)
        if (b.number == number) return b.text;
    return nullptr;
}

std::string errorTextFor(int number)
{
    // Built-in texts are converted on each call, while table entries are already Shift-JIS and
    // returned as stored.
    if (const char* builtin = builtinErrorText(number)) return sjis(builtin);
    for (const auto& entry : engine().diagnostics.table)
        if (entry.number == number) return entry.text;
    return sjis(fallbackText);
}

LoadStatus loadErrorTexts()
{
    Engine& e = engine();
    FileRequest request;
    // A nonzero result from loadDataFile returns Failed without a report here.
    if (loadDataFile(request, errorTableName) != 0) return LoadStatus::Failed;

    // A 16-byte header with the entry count at 8, then each entry: a 32-bit
    // number and a NUL-terminated text. A count or a text that runs past the
    // end of the file makes the file unreadable.
    const std::vector<uint8_t>& d = request.data;
    auto refuse = [&] {
        // reportErrorPlain with severity 1 reports without a location and asks the engine to quit.
        reportErrorPlain(104010, 1, errorTableName);
        return LoadStatus::Failed;
    };
    if (d.size() < 16) return refuse();
    uint32_t count = readLE32(d.data() + 8);
    // Each entry needs at least 5 bytes (a 4-byte number and a NUL), so a 66-byte file allows at
    // most (66 - 16) / 5 = 10 entries. The size check above keeps this subtraction from wrapping.
    if (count > (d.size() - 16) / 5) return refuse();
    std::vector<ErrorTextEntry> table;
    size_t pos = 16;
    // Entries beyond errorTableCapacity are ignored without an error.
    for (uint32_t i = 0; i < count && i < errorTableCapacity; ++i) {
        // pos never passes the end, because it is set just after a NUL that lies inside the data.
        if (d.size() - pos < 4) return refuse();
        auto number = static_cast<int32_t>(readLE32(d.data() + pos));
        auto textBegin = d.begin() + static_cast<std::ptrdiff_t>(pos + 4);
        auto nul = std::find(textBegin, d.end(), 0);
        if (nul == d.end()) return refuse();
        table.push_back({number, std::string(textBegin, nul)});
        pos = static_cast<size_t>(nul - d.begin()) + 1;
    }
    // The table is replaced only after a complete read; a refused file leaves the previous table
    // in place.
    e.diagnostics.table = std::move(table);
    return LoadStatus::Ok;
}

void reportErrorArgs(int number, int severity, bool located, std::span<const FormatArg> args)
{
    Engine& e = engine();
    auto& d = e.diagnostics;
    // The context is cleared on every report, so a location from an earlier error does not carry
    // over.
    d.errorScriptName.reset();
    d.errorLine = 1;
    // The location is formatted on its own, so that a '%' in a script name
    // is never taken for a conversion of the error text.
    std::string block;
    std::string name;
    int line = 1;
    // A location is added only when asked for, when a locator is set and when it reports a running
    // command.
    if (located && d.locateCommand && d.locateCommand(name, line)) {
        block = formatText(sjis(locationBlock), formatArgs(name, line), errorTextLimit);
        d.errorScriptName = name;
        d.errorLine = line;
    }
    // Severity 1 also sets the quit flag; every severity marks the run as failed.
    if (severity == 1) e.core.quitRequested = true;
    e.core.failed = true;

    // The message gets only the room left after the block, so the two together stay within
    // errorTextLimit; a full block leaves an empty message.
    std::string message = formatText(errorTextFor(number), args, errorTextLimit - block.size());
    std::string text = block + message;
    d.errorText = text;
    d.errors.push_back({number, severity, text});
    d.log.error(number, severity, text);
    if (d.terminal) {
        // The script name is converted to UTF-8 for the terminal line.
        std::string where = d.errorScriptName ? platform::sjisToUtf8(*d.errorScriptName) + " line " + std::to_string(d.errorLine) + "; " : "";
        std::fprintf(stderr, "kvengine: error %d: %s (%sgame folder: %s)\n", number, terminalText(message).c_str(),
                     where.c_str(), e.core.programFolderOnDisk.c_str());
    }
    // After the first dialog of a run, later errors are still recorded but not shown.
    showErrorDialog(text);
}

void failRun()
{
    Engine& e = engine();
    // These are the same flags a severity-1 error sets, without a record or a dialog.
    e.core.quitRequested = true;
    e.core.failed = true;
}

std::string terminalText(std::string_view sjisText)
{
    std::string utf8 = platform::sjisToUtf8(sjisText);
    std::string out;
    auto wide = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
    for (size_t i = 0; i < utf8.size();) {
        if (utf8[i] != '\n' && utf8[i] != '\r') {
            out += utf8[i++];
            continue;
        }
        size_t end = i;
        while (end < utf8.size() && (utf8[end] == '\n' || utf8[end] == '\r')) ++end;
        // A run of CR/LF is dropped. A space replaces it unless it is at either end, both
        // neighbours are non-ASCII UTF-8 bytes or a space already precedes it. So "a\r\nb" gives
        // "a b", and two Japanese lines are joined directly.
        bool joined = !out.empty() && end < utf8.size() && wide(out.back()) && wide(utf8[end]);
        if (!out.empty() && end < utf8.size() && !joined && out.back() != ' ') out += ' ';
        i = end;
    }
    return out;
}

platform::Answer messageBox(std::string_view caption, std::string_view text, platform::Buttons buttons)
{
    Engine& e = engine();
    platform::Answer answer = e.platform->messageBox(caption, text, buttons);
    e.diagnostics.messages.push_back({std::string(caption), std::string(text), answer});
    if (e.diagnostics.terminal)
        std::fprintf(stderr, "kvengine: message box \"%s\": %s (answered %s)\n", terminalText(caption).c_str(),
                     terminalText(text).c_str(), platform::answerName(answer));
    // The log name is chosen by the button value used as an index into this list.
    const char* names[] = {"ok", "okcancel", "", "yesnocancel", "yesno"};
    e.diagnostics.log.messageBox(caption, text, names[static_cast<int>(buttons)], platform::answerName(answer));
    return answer;
}

}  // namespace kv
