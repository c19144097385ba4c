/*
 * Turns argv into RunOptions. Arguments that do not start with "--", and all arguments after a
 * bare "--", go to the game's argument list behind the program name. Known engine options are
 * parsed into their fields, and each accepted one is also recorded in engineArguments, with paths
 * made absolute, so that a restart can repeat the run. Parsing stops at the first unknown or
 * malformed option, which sets an error message, or at --help, -h or --version. Small helpers
 * check whole numbers in a range, WxH sizes and comma lists.
 */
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
    // from_chars takes no leading spaces or '+', so " 5" and "+5" fail; an empty text and a value
    // that overflows T also fail.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "12a" stops at 'a' and is refused. `out` is written only on
    // success, so a refused value leaves the caller's field as it was.
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) return false;
    out = value;
    return true;
}

// Paths are kept absolute: the engine works in the game folder, and a
// restarted run gets them again.
std::string absolute(const std::string& path) { return std::filesystem::absolute(path).string(); }

// "WxH" with both sides from 1 to 16384.
bool parseSize(std::string_view text, int& width, int& height)
{
    // The text is split at the first lowercase 'x': "800x600" gives 800 and 600. "800X600" finds
    // no 'x', and in "8x6x4" the height part "6x4" is refused. The width can already be written
    // when the height then fails.
    auto x = text.find('x');
    return x != std::string_view::npos && parseNumber<int>(text.substr(0, x), 1, 16384, width) &&
           parseNumber<int>(text.substr(x + 1), 1, 16384, height);
}

// Calls `item` for each comma-separated part; false when a part is empty or
// `item` refuses it.
template <typename Item>
bool forEachListed(std::string_view text, Item item)
{
    // Parts are handled left to right, so the parts before a refused one have already reached
    // `item`. "a,,b", "a," and an empty text all fail on an empty part.
    for (;;) {
        auto comma = text.find(',');
        std::string_view part = text.substr(0, comma);
        if (part.empty() || !item(part)) return false;
        if (comma == std::string_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

// Joins the answer names with ", " for the --answer error message.
std::string answerList()
{
    std::string list;
    for (platform::Answer a : platform::allAnswers) list += (list.empty() ? "" : ", ") + std::string(platform::answerName(a));
    return list;
}

}  // namespace

// Only the two argument lists are cleared; every other field keeps its earlier value or default. A
// repeated --answer or --cursor appends, a repeated --modes or --capture-frames replaces, and for
// any other option the last value wins.
ParseResult parseRunOptions(int argc, char** argv, RunOptions& options, std::string& error)
{
    options.arguments.clear();
    options.engineArguments.clear();
    // The program name takes the first place even though it is not an option.
    if (argc > 0) options.arguments.emplace_back(argv[0]);
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // "-x", "/kvcfg" and one-character arguments go to the game. "-h" asks for help only
        // before "--".
        if (optionsEnded || a.size() < 2 || a.compare(0, 2, "--") != 0) {
            if (a == "-h" && !optionsEnded) return ParseResult::Help;
            options.arguments.push_back(std::move(a));
            continue;
        }
        // The "--" itself is kept nowhere, not even in engineArguments, so a restart from
        // engineArguments carries no game arguments.
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a == "--help") return ParseResult::Help;
        if (a == "--version") return ParseResult::Version;
        if (a == "--headless") {
            options.headless = true;
            // --headless is the only option recorded without a value.
            options.engineArguments.push_back(a);
            continue;
        }
        // Every other option takes a value.
        static constexpr const char* valued[] = {"--game", "--frames", "--clock-start", "--events",
                                                 "--answer", "--cursor", "--dump-variables",
                                                 "--display", "--modes", "--capture", "--capture-frames", "--input",
                                                 "--capture-audio"};
        bool known = false;
        for (const char* v : valued) known = known || a == v;
        if (!known) {
            error = "unknown option " + a;
            return ParseResult::Error;
        }
        // An option that needs a value but comes last is an error.
        if (i + 1 >= argc) {
            error = a + " needs a value";
            return ParseResult::Error;
        }
        // The next argument is always taken as the value, even one that starts with "--": in
        // "--game --headless" the folder is "--headless".
        std::string v = argv[++i];
        bool ok = true;
        if (a == "--game") {
            // v is replaced by the absolute form, so engineArguments repeats the path that was
            // resolved in this run's folder.
            options.gameFolder = v = absolute(v);
        } else if (a == "--frames") {
            // 0 is accepted. The default of -1 (no limit) cannot be given on the command line.
            ok = parseNumber<int64_t>(v, 0, INT64_MAX, options.frameLimit);
            if (!ok) error = "--frames needs a count of 0 or more, not \"" + v + "\"";
        } else if (a == "--clock-start") {
            uint32_t ms = 0;
            // The value goes through a local first, so a refused value leaves clockStart unset.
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
            // Negatives are accepted: "-5,10" gives (-5, 10). A missing comma fails.
            ok = comma != std::string::npos && parseNumber<int>(std::string_view(v).substr(0, comma), INT32_MIN, INT32_MAX, x) &&
                 parseNumber<int>(std::string_view(v).substr(comma + 1), INT32_MIN, INT32_MAX, y);
            if (ok) options.cursor.emplace_back(x, y);
            else error = "--cursor takes X,Y (two whole numbers), not \"" + v + "\"";
        } else if (a == "--dump-variables") {
            options.dumpVariablesPath = v = absolute(v);
        } else if (a == "--display") {
            ok = parseSize(v, options.displayWidth, options.displayHeight);
            if (!ok) error = "--display takes WxH (two whole numbers from 1 to 16384), not \"" + v + "\"";
        } else if (a == "--modes") {
            // The list is cleared first, so only the last --modes counts.
            options.modes.clear();
            ok = forEachListed(v, [&](std::string_view part) {
                platform::DisplayMode m;
                if (!parseSize(part, m.width, m.height)) return false;
                options.modes.push_back(m);
                return true;
            });
            if (!ok) error = "--modes takes W1xH1,W2xH2,... (whole numbers from 1 to 16384), not \"" + v + "\"";
        } else if (a == "--capture") {
            options.capturePath = v = absolute(v);
        } else if (a == "--capture-frames") {
            options.captureFrames.clear();
            // Giving a list turns off the default last frame unless the list names it: "10"
            // captures only frame 10, "10,last" captures frame 10 and the last frame. Frame 0 is
            // refused.
            options.captureLast = false;
            ok = forEachListed(v, [&](std::string_view part) {
                uint64_t frame = 0;
                if (part == "last") options.captureLast = true;
                else if (parseNumber<uint64_t>(part, 1, UINT64_MAX, frame)) options.captureFrames.push_back(frame);
                else return false;
                return true;
            });
            if (!ok) error = "--capture-frames takes frame numbers from 1 and last, separated by commas, not \"" + v + "\"";
        } else if (a == "--input") {
            options.inputPath = v = absolute(v);
        } else if (a == "--capture-audio") {
            options.audioCapturePath = v = absolute(v);
        }
        // On failure, fields that were already written stay as they are.
        if (!ok) return ParseResult::Error;
        // The option and its stored value are recorded together so that a restart passes them in
        // the same form.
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
           "  --display WxH          the headless monitor's size (default 1920x1080)\n"
           "  --modes W1xH1,...      the headless monitor's display modes (default: its size)\n"
           "  --capture DIR          write frames of a headless run as DIR/w<window>-<frame>.png\n"
           "  --capture-frames LIST  the frames --capture writes: numbers and last, separated by\n"
           "                         commas (default: last, the run's last frame)\n"
           "  --capture-audio FILE   write the sound a headless run played as a WAV file (44.1 kHz,\n"
           "                         16-bit stereo); the run's sound device plays in its virtual time\n"
           "  --input FILE           timed window events for a headless run, JSON lines such as\n"
           "                         {\"frame\": 30, \"event\": \"resize\", \"window\": 0, \"width\": 1024, \"height\": 768}\n"
           "                         events: close, resize (width, height), windowmove (x, y),\n"
           "                         minimise, maximise, restore, focus, blur, expose\n"
           "  --help, -h             this text\n"
           "  --version              the version and the libraries\n"
           "\n"
           "Arguments that do not start with \"--\" (and all after \"--\") go to the game.\n"
           "Exit codes: 0 the game ended as its scripts wanted; 1 an engine error was reported;\n"
           "2 a bad command line or --input file; 128 + N ended by signal N (130 for Ctrl-C).\n";
}

}  // namespace kv
