// kvasm -o GAMEDIR main.kva other.kva ...
//   compiles the sources into GAMEDIR/kvbin; the first file is script 0,
//   where the game starts. Errors are printed as file:line:column: message,
//   and nothing is written when there is any.
#include "assembler.h"
#include "cli.h"
#include "core/text.h"
#include "platform/platform.h"
#include "settingswriter.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace kv::tools;

namespace {

const char* usage =
    "usage: kvasm -o GAMEDIR main.kva [other.kva ...]\n"
    "  Compiles the sources into GAMEDIR/kvbin; the first file is where the game\n"
    "  starts. Errors are printed as FILE:LINE:COLUMN: MESSAGE, and nothing is\n"
    "  written when there is any.\n";

// Reads the whole file in binary mode, so line endings reach the assembler unchanged; requireFile
// reports a missing path before the open is tried.
std::string readSource(const std::string& path)
{
    cli::requireFile(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw cli::Failure("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Options and paths may come in any order, and a later -o replaces an earlier one. A lone "-"
// counts as a path, because only arguments longer than one character that start with '-' are
// options.
int assemble(const cli::Arguments& args)
{
    std::string out;
    std::vector<std::string> paths;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o")
            out = cli::optionValue(args, i);
        else if (args[i].size() > 1 && args[i][0] == '-')
            throw cli::UsageError("unknown option " + args[i]);
        else
            paths.push_back(args[i]);
    }
    if (out.empty()) throw cli::UsageError("no game folder (-o GAMEDIR)");
    if (paths.empty()) throw cli::UsageError("no source files");

    std::vector<kv::kvasm::SourceFile> sources;
    std::set<fs::path> seen;
    for (const auto& path : paths) {
        // The file is read before the duplicate check, so a path that cannot be read is reported
        // first. weakly_canonical makes "a.kva" and "./a.kva" the same file.
        std::string text = readSource(path);
        if (!seen.insert(fs::weakly_canonical(path)).second) throw cli::Failure(path + " is given twice");
        std::string listed = kv::kvasm::sourcePathFrom(out, path);
        // A listed path that does not survive the trip to Shift-JIS and back only gives a warning;
        // the source is still assembled.
        if (kv::platform::sjisToUtf8(kv::sjis(listed)) != listed)
            cli::warn("Shift-JIS cannot hold the path " + listed + ": the Edit button will not find this source");
        sources.push_back({path, std::move(text), std::move(listed)});
    }
    kv::kvasm::Result r = kv::kvasm::assemble(sources);
    // Every error is printed before the single failure is thrown, so nothing is written when there
    // is even one error.
    for (const auto& e : r.errors) std::fprintf(stderr, "%s\n", e.format().c_str());
    if (!r.errors.empty()) {
        size_t n = r.errors.size();
        throw cli::Failure(std::to_string(n) + (n == 1 ? " error" : " errors") + ", nothing written");
    }
    std::string folder = (fs::path(out) / "kvbin").string();
    for (const auto& [name, bytes] : r.files) {
        std::string path = folder + "/" + name;
        if (!writeBinaryFile(path, bytes)) throw cli::Failure("cannot write " + path);
    }
    cli::report("wrote " + std::to_string(r.files.size()) + " files to " + folder);
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return cli::run("kvasm", usage, argc, argv, assemble); }
