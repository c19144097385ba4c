// How the script-running fuzzer turns its input into kvasm sources: a line
// "%%" starts the next source file, and a probe (a wait with a nonzero
// count, picked by the input's first byte) goes in at the start of script 0,
// after every label and at the start of every while and loop body. Why, see
// scriptrun_fuzz.cpp.
#pragma once

#include "assembler.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::fuzz {

constexpr size_t maxSources = 3;

constexpr std::array<std::string_view, 8> probes = {
    "wait 1", "wait 2", "wait -1", "wait ms 1", "wait ms -1", "wait ms 100", "wait -2147483649", "wait 4294967296",
};

inline bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The first word of a line and what follows it, as kvasm's lexer sees them.
inline std::string_view firstWord(std::string_view line, std::string_view& rest)
{
    size_t i = line.find_first_not_of(" \t\r");
    if (i == std::string_view::npos || !(std::isalpha(static_cast<unsigned char>(line[i])) || line[i] == '_')) return {};
    size_t end = i;
    while (end < line.size() && isNameChar(line[end])) ++end;
    rest = line.substr(end);
    return line.substr(i, end - i);
}

// Whether a probe goes after the line: a label, or the head of a loop. A
// line taken for one by mistake only gets a wait more.
inline bool needsProbe(std::string_view line)
{
    std::string_view rest;
    std::string_view word = firstWord(line, rest);
    if (word.empty()) return false;
    size_t next = rest.find_first_not_of(" \t\r");
    return (next != std::string_view::npos && rest[next] == ':') || word == "while" || word == "loop";
}

// The sources of an input's text, the probe picked by `probeByte` put in.
inline std::vector<kv::kvasm::SourceFile> probedSources(std::string_view text, uint8_t probeByte)
{
    const std::string_view probe = probes[probeByte % probes.size()];
    std::vector<kv::kvasm::SourceFile> sources(1);
    sources[0].text.append(probe).append("\n");
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line == "%%" || line == "%%\r") {
            if (sources.size() == maxSources) break;
            sources.emplace_back();
            continue;
        }
        std::string& out = sources.back().text;
        out.append(line).append("\n");
        if (needsProbe(line)) out.append(probe).append("\n");
    }
    for (size_t i = 0; i < sources.size(); ++i) sources[i].name = "s" + std::to_string(i) + ".kva";
    return sources;
}

}  // namespace kv::fuzz
