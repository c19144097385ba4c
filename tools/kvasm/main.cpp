// kvasm -o GAMEDIR main.kva other.kva ...
//   compiles the sources into GAMEDIR/kvbin; the first file is script 0,
//   where the game starts. Errors are printed as file:line:column: message,
//   and nothing is written when there is any.
#include "assembler.h"
#include "settingswriter.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

int main(int argc, char** argv)
{
    std::string out;
    std::vector<kv::kvasm::SourceFile> sources;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            out = argv[++i];
            continue;
        }
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "kvasm: cannot read %s\n", argv[i]);
            return 2;
        }
        std::ostringstream text;
        text << in.rdbuf();
        sources.push_back({std::filesystem::path(argv[i]).filename().string(), text.str()});
    }
    if (out.empty() || sources.empty()) {
        std::fprintf(stderr, "usage: kvasm -o GAMEDIR main.kva [other.kva ...]\n");
        return 2;
    }
    kv::kvasm::Result r = kv::kvasm::assemble(sources);
    for (const auto& e : r.errors) std::fprintf(stderr, "%s\n", e.format().c_str());
    if (!r.errors.empty()) return 1;
    for (const auto& [name, bytes] : r.files) {
        std::string path = out + "/kvbin/" + name;
        if (!kv::tools::writeBinaryFile(path, bytes)) {
            std::fprintf(stderr, "kvasm: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
