#include "core/options.h"

#include <charconv>
#include <cstdio>
#include <filesystem>

namespace kv {

namespace {

// A whole decimal number within [low, high].
template <typename T>
bool parseNumber(std::string_view text, T low, T high, T& out)
{
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) return false;
    out = value;
    return true;
}

// Paths are kept absolute: the engine works in the game folder, and a
// restarted run gets them again.
std::string absolute(const std::string& path) { return std::filesystem::absolute(path).string(); }

std::string answerList()
{
    std::string list;
    for (platform::Answer a : platform::allAnswers) list += (list.empty() ? "" : ", ") + std::string(platform::answerName(a));
    return list;
}

}  // namespace

ParseResult parseRunOptions(int argc, char** argv, RunOptions& options, std::string& error)
{
    options.arguments.clear();
    options.engineArguments.clear();
    if (argc > 0) options.arguments.emplace_back(argv[0]);
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (optionsEnded || a.size() < 2 || a.compare(0, 2, "--") != 0) {
            if (a == "-h" && !optionsEnded) return ParseResult::Help;
            options.arguments.push_back(std::move(a));
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a == "--help") return ParseResult::Help;
        if (a == "--version") return ParseResult::Version;
        if (a == "--headless") {
            options.headless = true;
            options.engineArguments.push_back(a);
            continue;
        }
        // Every other option takes a value.
        static constexpr const char* valued[] = {"--game", "--frames", "--clock-start", "--events",
                                                 "--answer", "--cursor", "--dump-variables"};
        bool known = false;
        for (const char* v : valued) known = known || a == v;
        if (!known) {
            error = "unknown option " + a;
            return ParseResult::Error;
        }
        if (i + 1 >= argc) {
            error = a + " needs a value";
            return ParseResult::Error;
        }
        std::string v = argv[++i];
        bool ok = true;
        if (a == "--game") {
            options.gameFolder = v = absolute(v);
        } else if (a == "--frames") {
            ok = parseNumber<int64_t>(v, 0, INT64_MAX, options.frameLimit);
            if (!ok) error = "--frames needs a count of 0 or more, not \"" + v + "\"";
        } else if (a == "--clock-start") {
            uint32_t ms = 0;
            ok = parseNumber<uint32_t>(v, 0, UINT32_MAX, ms);
            if (ok) options.clockStart = ms;
            else error = "--clock-start needs milliseconds from 0 to 4294967295, not \"" + v + "\"";
        } else if (a == "--events") {
            options.eventsPath = v = absolute(v);
        } else if (a == "--answer") {
            auto answer = platform::answerFromName(v);
            ok = answer.has_value();
            if (ok) options.answers.push_back(*answer);
            else error = "--answer takes " + answerList() + ", not \"" + v + "\"";
        } else if (a == "--cursor") {
            auto comma = v.find(',');
            int x = 0, y = 0;
            ok = comma != std::string::npos && parseNumber<int>(std::string_view(v).substr(0, comma), INT32_MIN, INT32_MAX, x) &&
                 parseNumber<int>(std::string_view(v).substr(comma + 1), INT32_MIN, INT32_MAX, y);
            if (ok) options.cursor.emplace_back(x, y);
            else error = "--cursor takes X,Y (two whole numbers), not \"" + v + "\"";
        } else if (a == "--dump-variables") {
            options.dumpVariablesPath = v = absolute(v);
        }
        if (!ok) return ParseResult::Error;
        options.engineArguments.push_back(a);
        options.engineArguments.push_back(v);
    }
    return ParseResult::Run;
}

const char* runOptionsHelp()
{
    return "usage: kvengine [options] [--] [game arguments]\n"
           "\n"
           "  --game DIR             the game folder (default: the folder of kvengine)\n"
           "  --headless             no window: a virtual clock, boxes answered without asking\n"
           "  --frames N             end after N frames, as if the game had closed\n"
           "  --clock-start MS       a headless run's clock starts at MS milliseconds\n"
           "  --events FILE          write what the run showed as JSON lines\n"
           "  --answer A             the answer for the next box or error dialog of a headless run:\n"
           "                         ok, cancel, yes, no, edit or exit (repeatable, in order)\n"
           "  --cursor X,Y           the headless mouse cursor's next position (repeatable)\n"
           "  --dump-variables FILE  write the game's variables as JSON at the end\n"
           "  --help, -h             this text\n"
           "  --version              the version and the libraries\n"
           "\n"
           "Arguments that do not start with \"--\" (and all after \"--\") go to the game.\n"
           "Exit codes: 0 the game ended as its scripts wanted; 1 an engine error was reported;\n"
           "2 a bad command line; 128 + N ended by signal N (130 for Ctrl-C).\n";
}

}  // namespace kv
