// kvpack: builds, lists, verifies and extracts pack archives, and appends a
// game to the engine's executable.
#include "appendeddata.h"
#include "cli.h"
#include "core/hash.h"
#include "core/text.h"
#include "image/kcgformat.h"
#include "packwriter.h"
#include "platform/platform.h"
#include "plugins/register.h"
#include "resources/files.h"
#include "resources/packformat.h"
#include "settingswriter.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <zlib.h>

namespace fs = std::filesystem;
using namespace kv;
namespace cli = kv::tools::cli;

namespace {

const char* usage =
    "usage: kvpack build DIR -o NAME.kpf [--store] [--kcg METHOD]\n"
    "                                                 pack every file below DIR; --kcg stores\n"
    "                                                 each PNG with transparency as .kcg (0 stored,\n"
    "                                                 1 zlib, 2 Snappy, 3 lossless WebP)\n"
    "       kvpack list PACK                          list the entries\n"
    "       kvpack verify PACK                        check every entry, try the repair\n"
    "       kvpack extract PACK -o DIR                write every entry below DIR\n"
    "       kvpack append --exe ENGINE [--preview BMP] [--no-plugins] -o GAME DIR\n"
    "       kvpack append --exe ENGINE [--preview BMP] -o GAME PACK\n"
    "                                                 one executable holding the game\n"
    "                                                 (and, from a folder, the plug-ins\n"
    "                                                 found beside ENGINE)\n";

// Prints the message as a warning and gives exit status 1, so a command can simply return
// fail(...).
int fail(const std::string& message)
{
    cli::warn(message);
    return 1;
}

// "wrote NAME (N files, SIZE)" once a file is complete.
void reportWritten(const std::string& path, size_t files)
{
    // The size is read from disk, so this must come after the file is complete; fs::file_size
    // throws when the path does not exist.
    cli::report("wrote " + path + " (" + std::to_string(files) + (files == 1 ? " file, " : " files, ") +
                cli::sizeText(fs::file_size(path)) + ")");
}

void showProgress(size_t done, size_t total)
{
    // Packs of fewer than 1000 files show no progress. The line is redrawn in place with \r and
    // ended once done reaches total; writeArchive calls at every 1000 files and at the last, so
    // 2500 files show 1000, 2000 and 2500.
    if (total < 1000) return;
    std::fprintf(stderr, "\rkvpack: %zu/%zu files", done, total);
    if (done == total) std::fputc('\n', stderr);
}

// An open archive with its parsed header and directory, filled by openPack and then read by list,
// verify, extract and readEntry.
struct Opened {
    pack::Archive archive;
    pack::Header header;
    std::vector<pack::DirectoryEntry> entries;
};

// Returns an empty string on success and an error message otherwise, in which case `o` may be only
// partly filled. The directory is read from just after the header, with the length the header
// gives, and is parsed against the entry count and the archive's size.
std::string openPack(const std::string& path, Opened& o)
{
    cli::requireFile(path);
    if (!pack::openArchive(o.archive, path, 0, UINT64_MAX)) return "cannot open " + path;
    switch (pack::readHeader(o.archive, o.header)) {
    case pack::HeaderResult::NotAnArchive: return path + " is not a pack archive";
    case pack::HeaderResult::Damaged: return path + ": the header does not fit the file";
    case pack::HeaderResult::Ok: break;
    }
    std::vector<uint8_t> directory(o.header.directoryLength);
    if (!o.archive.readAt(pack::headerSize, directory.data(), directory.size()) ||
        !pack::parseDirectory(directory.data(), directory.size(), o.header.entryCount, o.archive.size(), o.entries))
        return path + ": the directory is damaged";
    return {};
}

// An entry's bytes, verified and repaired: 0 intact, 1 repaired, -1 damaged.
int readEntry(const Opened& o, const pack::DirectoryEntry& e, std::vector<uint8_t>& out)
{
    // The repair record sits right after the stored bytes, as writeArchive writes it, so its
    // offset is dataOffset + storedSize; a negative state means the bytes could not be verified or
    // repaired.
    std::vector<uint8_t> stored(e.storedSize);
    if (!o.archive.readAt(e.dataOffset, stored.data(), stored.size())) return -1;
    int state = pack::verifyAndRepair(o.archive, e.dataOffset + e.storedSize, stored.data(), e.storedSize, e.checksum);
    if (state < 0) return -1;
    // Compression 0 means the stored bytes are the content and 1 means zlib; any other value
    // counts as damaged.
    if (e.compression == 0) {
        out = std::move(stored);
        return state;
    }
    if (e.compression != 1) return -1;
    out.resize(e.unpackedSize);
    uLongf length = e.unpackedSize;
    // Inflation must give exactly unpackedSize bytes: an entry listed as 100 bytes that inflates
    // to 90 counts as damaged.
    if (uncompress(out.data(), &length, stored.data(), stored.size()) != Z_OK || length != e.unpackedSize) return -1;
    return state;
}

// argv begins after the word "build". -o and --kcg need a following argument, or they fall through
// to "unexpected argument"; the first argument not starting with '-' is DIR, and a second one is
// an error.
int build(int argc, char** argv)
{
    std::string dir, output;
    tools::PackOptions options;
    options.progress = showProgress;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-o" && i + 1 < argc) output = argv[++i];
        else if (a == "--store") options.compress = false;
        else if (a == "--kcg" && i + 1 < argc) {
            uint32_t method = cli::wholeNumber(argv[++i], "--kcg");
            if (method > kcg::Webp) throw cli::UsageError("--kcg takes 0, 1, 2 or 3");
            options.kcgMethod = method;
        }
        else if (dir.empty() && a[0] != '-') dir = a;
        else throw cli::UsageError("unexpected argument " + a);
    }
    if (dir.empty() || output.empty()) throw cli::UsageError("build needs DIR and -o NAME.kpf");
    cli::requireFolder(dir);
    auto entries = tools::collectFolder(dir);
    // The count is taken here because the entries are moved into writePackFile on the next line.
    size_t count = entries.size();
    tools::writePackFile(output, std::move(entries), options);
    reportWritten(output, count);
    return 0;
}

int list(const std::string& path)
{
    Opened o;
    if (auto error = openPack(path, o); !error.empty()) return fail(error);
    // One line per entry: unpacked size, stored size, "zlib " for any nonzero compression, kind,
    // and the name turned from Shift-JIS into UTF-8.
    std::printf("version %u, %u entries\n", o.header.version, o.header.entryCount);
    for (const auto& e : o.entries)
        std::printf("%10u %10u %s %2u %s\n", e.unpackedSize, e.storedSize, e.compression ? "zlib " : "store", e.kind,
                    platform::sjisToUtf8(pack::unmaskName(e.maskedName)).c_str());
    return 0;
}

int verify(const std::string& path)
{
    Opened o;
    if (auto error = openPack(path, o); !error.empty()) return fail(error);
    size_t damaged = 0, repaired = 0;
    for (const auto& e : o.entries) {
        std::string name = platform::sjisToUtf8(pack::unmaskName(e.maskedName));
        std::vector<uint8_t> data;
        // Checks come in order: unreadable or unrepairable, then repaired, then, only for intact
        // entries, the name hash.
        int state = readEntry(o, e, data);
        if (state < 0) {
            ++damaged;
            std::printf("damaged  %s\n", name.c_str());
        } else if (state > 0) {
            ++repaired;
            std::printf("repaired %s\n", name.c_str());
        } else if (murmurHash2(pack::unmaskName(e.maskedName)) != e.hash) {
            ++damaged;
            std::printf("bad hash %s\n", name.c_str());
        }
    }
    // Intact is what remains after subtracting damaged and repaired; entries with a bad hash are
    // counted as damaged.
    std::printf("%zu entries: %zu intact, %zu repairable, %zu damaged\n", o.entries.size(),
                o.entries.size() - damaged - repaired, repaired, damaged);
    // Only damaged entries make the exit status 1; a pack whose entries were all repaired still
    // passes.
    if (damaged)
        return fail(path + " has " + std::to_string(damaged) + (damaged == 1 ? " damaged entry" : " damaged entries"));
    return 0;
}

// Parses like build: the first argument not starting with '-' is PACK, and -o gives the output
// folder.
int extract(int argc, char** argv)
{
    std::string path, output;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-o" && i + 1 < argc) output = argv[++i];
        else if (path.empty() && a[0] != '-') path = a;
        else throw cli::UsageError("unexpected argument " + a);
    }
    if (path.empty() || output.empty()) throw cli::UsageError("extract needs PACK and -o DIR");
    Opened o;
    if (auto error = openPack(path, o); !error.empty()) return fail(error);
    std::error_code ec;
    fs::create_directories(output, ec);
    // Any skipped, damaged or unwritten entry sets the status to 1, but the loop goes on with the
    // remaining entries.
    int status = 0;
    for (const auto& e : o.entries) {
        std::string name = pack::unmaskName(e.maskedName);
        fs::path relative = diskPath(name);
        bool escapes = relative.is_absolute();
        // An absolute path or any ".." component skips the entry, even one such as "a/../b" that
        // would stay inside the folder.
        for (const auto& part : relative) escapes = escapes || part == "..";
        if (escapes) {
            std::fprintf(stderr, "kvpack: skipping %s: outside the folder\n", relative.c_str());
            status = 1;
            continue;
        }
        std::vector<uint8_t> data;
        if (readEntry(o, e, data) < 0) {
            std::fprintf(stderr, "kvpack: %s is damaged\n", relative.c_str());
            status = 1;
            continue;
        }
        // A link already below the output folder is never written through.
        switch (platform::writeFileBelow(output, relative.generic_string(), data)) {
        case platform::WriteResult::Ok: break;
        case platform::WriteResult::LinkInTheWay:
            std::fprintf(stderr, "kvpack: not writing %s: a symbolic link is in its way\n", relative.c_str());
            status = 1;
            break;
        case platform::WriteResult::Failed:
            std::fprintf(stderr, "kvpack: cannot write %s\n", relative.c_str());
            status = 1;
            break;
        }
    }
    // The summary is printed only when every entry was written.
    if (status == 0) cli::report("wrote " + std::to_string(o.entries.size()) + " files to " + output);
    return status;
}

// Arguments come in any order; the one argument not starting with '-' is the source, which is
// either a folder to pack or an existing pack.
int append(int argc, char** argv)
{
    std::string exe, preview, output, source;
    bool plugins = true;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--no-plugins") plugins = false;
        else if (a == "--exe" && i + 1 < argc) exe = argv[++i];
        else if (a == "--preview" && i + 1 < argc) preview = argv[++i];
        else if (a == "-o" && i + 1 < argc) output = argv[++i];
        else if (source.empty() && a[0] != '-') source = a;
        else throw cli::UsageError("unexpected argument " + a);
    }
    if (exe.empty() || output.empty() || source.empty())
        throw cli::UsageError("append needs --exe ENGINE, -o GAME and DIR or PACK");
    cli::requireFile(exe);
    if (!preview.empty()) cli::requireFile(preview);
    std::vector<uint8_t> archive;
    size_t count = 0;
    // A folder is packed in memory along with the plug-ins; otherwise the source is opened as a
    // pack to check and count it, then copied byte for byte.
    if (fs::is_directory(source)) {
        tools::PackOptions options;
        options.progress = showProgress;
        auto entries = tools::collectFolder(source);
        // The plug-ins beside the engine go along, so the game needs nothing beside it.
        for (const char* name : {ZEDUZ_LIBRARY, ZUDAD_LIBRARY, VEZUZ_LIBRARY, KVWBP_LIBRARY}) {
            fs::path lib = fs::path(exe).parent_path() / pluginFileName(name);
            // A plug-in missing beside the engine is skipped without a message, and --no-plugins
            // skips them all.
            if (!plugins || !fs::exists(lib)) continue;
            // The name starts with pluginArchiveFolder and a backslash, the prefix writeArchive
            // looks for to store a plug-in without compression.
            tools::PackInput in(std::string(pluginArchiveFolder) + "\\" + pluginFileName(name));
            in.source = lib;
            entries.push_back(std::move(in));
        }
        count = entries.size();
        archive = tools::writePack(std::move(entries), options);
    } else {
        Opened o;
        if (auto error = openPack(source, o); !error.empty()) return fail(error);
        count = o.entries.size();
        std::ifstream f(source, std::ios::binary);
        archive.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    std::vector<uint8_t> image;
    if (!preview.empty()) {
        std::ifstream f(preview, std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        // Only a file of at least 54 bytes that begins with "BM" is accepted as a preview.
        if (image.size() < 54 || image[0] != 'B' || image[1] != 'M') return fail(preview + " is not a bitmap");
    }
    // The block: "KVER", the archive's offset from the block, the preview.
    std::vector<uint8_t> block = tools::appendedDataBlock(static_cast<uint32_t>(16 + image.size()), image);
    block.insert(block.end(), archive.begin(), archive.end());
    // The engine is copied over any existing output, the block is appended to the copy, and
    // execute permission is then added for owner, group and others.
    fs::copy_file(exe, output, fs::copy_options::overwrite_existing);
    if (!tools::appendToExecutable(output, block)) return fail("cannot write " + output);
    fs::permissions(output, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    reportWritten(output, count);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // args[0] is the command. build, extract and append are given the raw argv from index 2,
    // skipping the program name and the command, and parse their own options; list and verify take
    // exactly one PACK.
    return cli::run("kvpack", usage, argc, argv, [&](const cli::Arguments& args) {
        if (args.empty()) throw cli::UsageError("");
        const std::string& command = args[0];
        if (command == "build") return build(argc - 2, argv + 2);
        if (command == "extract") return extract(argc - 2, argv + 2);
        if (command == "append") return append(argc - 2, argv + 2);
        if (command != "list" && command != "verify") throw cli::UsageError("unknown command " + command);
        if (args.size() != 2) throw cli::UsageError(command + " takes one PACK");
        return command == "list" ? list(args[1]) : verify(args[1]);
    });
}
