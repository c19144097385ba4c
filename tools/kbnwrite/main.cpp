// kbnwrite: writes compiled data files from the command line.
//   kbnwrite settings OUT [--width N] [--height N] [--title UTF8] [--show N]
//                         [--frame-thread N] [--debug N] [--sound N]
//                         [--resizable N] [--framed N]
//   kbnwrite errors OUT    the default error-text table
//   kbnwrite commands OUT [--texts usual|text|raw]
//                          the default command table; --texts types the label
//                          and text arguments of control flow and tasks
//   kbnwrite labels OUT NAME:SCRIPT:COMMAND...   a label table
//   kbnwrite declarations OUT [NUMBER:int|float|text[:SIZExSIZE...]]...
//                          the system values and the global variables given
//   kbnwrite scripts DIR   the script data of a game that idles, into DIR/kvbin
//   kbnwrite dump FILE     a compiled script as a listing
#include "core/text.h"
#include "declarations.h"
#include "scriptwriter.h"
#include "errortexts.h"
#include "scriptdata.h"
#include "settingswriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "errors") == 0) {
        if (!kv::tools::writeBinaryFile(argv[2], kv::tools::writeErrorTexts(kv::tools::defaultErrorTexts()))) {
            std::fprintf(stderr, "kbnwrite: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if ((argc == 3 || argc == 5) && std::strcmp(argv[1], "commands") == 0) {
        auto texts = kv::tools::TextArguments::Usual;
        if (argc == 5) {
            std::string option = argv[3], value = argv[4];
            if (option != "--texts" || (value != "usual" && value != "text" && value != "raw")) {
                std::fprintf(stderr, "kbnwrite: commands OUT [--texts usual|text|raw]\n");
                return 2;
            }
            texts = value == "text" ? kv::tools::TextArguments::Text
                    : value == "raw" ? kv::tools::TextArguments::Raw
                                     : kv::tools::TextArguments::Usual;
        }
        return kv::tools::writeBinaryFile(argv[2], kv::tools::writeCommandTable(kv::tools::defaultCommandTable(texts)))
                   ? 0
                   : 1;
    }
    if (argc >= 3 && std::strcmp(argv[1], "labels") == 0) {
        std::vector<kv::tools::LabelSpec> labels;
        for (int i = 3; i < argc; ++i) {
            std::string given = argv[i];
            auto a = given.find(':'), b = given.find(':', a == std::string::npos ? a : a + 1);
            if (a == std::string::npos || b == std::string::npos) {
                std::fprintf(stderr, "kbnwrite: a label is NAME:SCRIPT:COMMAND, not %s\n", argv[i]);
                return 2;
            }
            labels.push_back({kv::sjis(given.substr(0, a)), static_cast<uint32_t>(std::strtoul(given.c_str() + b + 1, nullptr, 10)),
                              static_cast<uint16_t>(std::strtoul(given.c_str() + a + 1, nullptr, 10))});
        }
        try {
            return kv::tools::writeBinaryFile(argv[2], kv::tools::writeLabels(labels)) ? 0 : 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kbnwrite: %s\n", e.what());
            return 1;
        }
    }
    if (argc == 3 && std::strcmp(argv[1], "scripts") == 0) {
        for (const auto& [name, bytes] : kv::tools::starterScripts()) {
            std::string path = std::string(argv[2]) + "/kvbin/" + name;
            if (!kv::tools::writeBinaryFile(path, bytes)) {
                std::fprintf(stderr, "kbnwrite: cannot write %s\n", path.c_str());
                return 1;
            }
        }
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "dump") == 0) {
        std::ifstream in(argv[2], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "kbnwrite: cannot read %s\n", argv[2]);
            return 1;
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string listing = kv::tools::dumpScript(bytes, kv::deriveScriptKey(kv::scriptKeyText),
                                                    kv::tools::defaultCommandTable());
        std::fputs(listing.c_str(), stdout);
        return listing.rfind("damaged", 0) == 0 ? 1 : 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "declarations") == 0) {
        // The system values, then global variables NUMBER:int|float|text[:SIZExSIZE...].
        auto list = kv::tools::systemValueDeclarations();
        for (int i = 3; i < argc; ++i) {
            std::string given = argv[i];
            auto a = given.find(':');
            std::string rest = a == std::string::npos ? std::string() : given.substr(a + 1);
            std::string type = rest.substr(0, rest.find(':'));
            kv::tools::Declaration d;
            d.variable = static_cast<uint16_t>(std::strtoul(given.c_str(), nullptr, 10));
            d.type = type == "int" ? 1 : type == "float" ? 2 : type == "text" ? 3 : 0;
            if (d.type == 0 || d.variable < 1000) {
                std::fprintf(stderr, "kbnwrite: a variable is NUMBER:int|float|text[:SIZExSIZE...], NUMBER >= 1000, not %s\n",
                             argv[i]);
                return 2;
            }
            if (rest.find(':') != std::string::npos)
                for (const char* p = rest.c_str() + rest.find(':') + 1; *p;) {
                    char* end;
                    d.dimensions.push_back(static_cast<int32_t>(std::strtol(p, &end, 10)));
                    p = *end == 'x' ? end + 1 : end + std::strlen(end);
                }
            if (d.type == 3) d.text.text("");
            list.push_back(std::move(d));
        }
        try {
            return kv::tools::writeBinaryFile(argv[2], kv::tools::writeDeclarations(list)) ? 0 : 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kbnwrite: %s\n", e.what());
            return 1;
        }
    }
    if (argc < 3 || std::strcmp(argv[1], "settings") != 0) {
        std::fprintf(stderr, "usage: kbnwrite settings OUT [--width N] [--height N] [--title TEXT] [--show N]\n"
                             "       [--frame-thread N] [--debug N] [--sound N] [--resizable N] [--framed N]\n"
                             "       kbnwrite errors OUT\n"
                             "       kbnwrite commands OUT [--texts usual|text|raw]\n"
                             "       kbnwrite labels OUT NAME:SCRIPT:COMMAND...\n");
        return 2;
    }
    kv::tools::SettingsSpec spec;
    std::string out = argv[2];
    for (int i = 3; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        const char* value = argv[i + 1];
        auto number = [&] { return static_cast<uint32_t>(std::strtoul(value, nullptr, 10)); };
        if (key == "--width") spec.gameWidth = static_cast<int32_t>(number());
        else if (key == "--height") spec.gameHeight = static_cast<int32_t>(number());
        else if (key == "--title") spec.title = kv::sjis(value);
        else if (key == "--show") spec.showMode = number();
        else if (key == "--frame-thread") spec.frameThreadMode = number();
        else if (key == "--debug") spec.debugMode = number();
        else if (key == "--sound") spec.soundMode = number();
        else if (key == "--resizable") spec.resizable = number();
        else if (key == "--framed") spec.framed = number();
        else {
            std::fprintf(stderr, "kbnwrite: unknown option %s\n", key.c_str());
            return 2;
        }
    }
    if (!kv::tools::writeBinaryFile(out, kv::tools::writeSettings(spec))) {
        std::fprintf(stderr, "kbnwrite: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
