#include "core/options.h"

#include <cstdio>
#include <filesystem>
#include <cstdlib>

namespace kv {

bool parseRunOptions(int argc, char** argv, RunOptions& options, std::string& error)
{
    options.arguments.clear();
    if (argc > 0) options.arguments.emplace_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                error = std::string(name) + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "--game") {
            const char* v = value("--game");
            if (!v) return false;
            options.gameFolder = v;
        } else if (a == "--headless") {
            options.headless = true;
        } else if (a == "--frames") {
            const char* v = value("--frames");
            if (!v) return false;
            char* end = nullptr;
            long long n = std::strtoll(v, &end, 10);
            if (!*v || *end || n < 0) {
                error = "--frames needs a count of 0 or more";
                return false;
            }
            options.frameLimit = n;
        } else if (a == "--events") {
            const char* v = value("--events");
            if (!v) return false;
            options.eventsPath = v;
        } else if (a == "--answer") {
            const char* v = value("--answer");
            if (!v) return false;
            auto answer = platform::answerFromName(v);
            if (!answer) {
                error = "--answer takes ok, cancel, yes or no";
                return false;
            }
            options.answers.push_back(*answer);
        } else if (a == "--cursor") {
            const char* v = value("--cursor");
            if (!v) return false;
            int x, y;
            char end;
            if (std::sscanf(v, "%d,%d%c", &x, &y, &end) != 2) {
                error = "--cursor takes X,Y";
                return false;
            }
            options.cursor.emplace_back(x, y);
        } else if (a == "--dump-variables") {
            const char* v = value("--dump-variables");
            if (!v) return false;
            // Absolute: the engine works in the game folder.
            options.dumpVariablesPath = std::filesystem::absolute(v).string();
        } else {
            options.arguments.push_back(std::move(a));
        }
    }
    return true;
}

const char* runOptionsHelp()
{
    return "usage: kvengine [--game DIR] [--headless] [--frames N] [--events FILE]\n"
           "                [--answer ok|cancel|yes|no]... [--cursor X,Y]...\n"
           "                [--dump-variables FILE] [game arguments]\n";
}

}  // namespace kv
