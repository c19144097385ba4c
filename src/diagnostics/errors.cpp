#include "diagnostics/errors.h"

#include "core/engine.h"

namespace kv {

namespace {

struct BuiltinText {
    int number;
    const char* text;  // UTF-8 here, Shift-JIS when used
};

// Texts the engine needs before its error table is loaded, or when it
// cannot be read; they win over the table.
constexpr BuiltinText builtinTexts[] = {
    {100000, nullptr},  // the licence notice, below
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
};

constexpr const char* fallbackText =
    "[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。";

// The outside libraries this build links, with their licences.
constexpr const char* licenceNotice =
    "kv engine\n\n"
    "This program uses the following libraries:\n\n"
    "SDL2 - Copyright (C) 1997-2023 Sam Lantinga. zlib licence.\n"
    "zlib - Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler. zlib licence.\n"
    "Snappy - Copyright 2011 Google Inc. BSD 3-clause licence.\n"
    "libpng - Copyright (c) 1995-2022 The PNG Reference Library Authors. libpng licence.\n\n"
    "Permission is granted to use this software for any purpose, including commercial "
    "applications, subject to the notices of each library above.";

}  // namespace

std::string errorTextFor(int number)
{
    if (number == 100000) return sjis(licenceNotice);
    for (const auto& b : builtinTexts)
        if (b.number == number && b.text) return sjis(b.text);
    return sjis(fallbackText);
}

void reportErrorArgs(int number, int severity, std::span<const FormatArg> args)
{
    Engine& e = engine();
    auto& d = e.diagnostics;
    std::string text = formatText(errorTextFor(number), args);
    d.errorText = text;
    d.lastErrorNumber = number;
    e.core.quitRequested = severity == 1;
    d.errors.push_back({number, severity, text});
    d.log.error(number, severity, text);
    if (!d.dialogShown) {
        d.dialogShown = true;
        std::string title = number == 100000 ? std::string("License Information") : d.dialogTitle;
        messageBox(title, text);
    }
}

platform::Answer messageBox(std::string_view caption, std::string_view text, platform::Buttons buttons)
{
    Engine& e = engine();
    platform::Answer answer = e.platform->messageBox(caption, text, buttons);
    e.diagnostics.messages.push_back({std::string(caption), std::string(text), answer});
    const char* names[] = {"ok", "okcancel", "", "yesnocancel", "yesno"};
    e.diagnostics.log.messageBox(caption, text, names[static_cast<int>(buttons)], platform::answerName(answer));
    return answer;
}

}  // namespace kv
