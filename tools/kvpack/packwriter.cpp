/*
 * Turns named inputs, either files found below a folder or bytes held in memory, into a pack
 * archive, built in memory by writePack or on disk by writePackFile through a temporary file.
 * collectFolder gives each regular file its Shift-JIS engine name, and writeArchive does the rest:
 * it sorts and checks the names, writes a zero-filled header and directory, streams each entry's
 * stored bytes followed by its repair record, and fills the directory in memory as it goes. At the
 * end it seeks back to write the real header and directory, so the output stream must allow
 * seeking. Along the way a transparent PNG may become a .kcg picture, and data is zlib-compressed
 * only when that makes it smaller.
 */
#include "packwriter.h"

#include "core/bytes.h"
#include "core/hash.h"
#include "core/text.h"
#include "kcgwriter.h"
#include "platform/platform.h"
#include "plugins/register.h"
#include "resources/files.h"
#include "resources/packformat.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <zlib.h>

namespace kv::tools {

namespace {

// Kinds whose data is already compressed; writeArchive stores these without trying zlib.
bool alreadyCompressed(uint8_t kind)
{
    return kind == KindPng || kind == KindJpeg || kind == KindGif || kind == KindOgg || kind == KindKcg ||
           kind == KindWebp;
}

}  // namespace

// Throws when the path does not survive the trip to Shift-JIS and back; '/' separators become
// backslashes, so "img/a.png" is stored as "img\a.png".
std::string engineNameOf(const std::filesystem::path& relative)
{
    std::string utf8 = relative.generic_string();
    std::string name = platform::utf8ToSjis(utf8);
    if (platform::sjisToUtf8(name) != utf8) throw std::runtime_error("the name cannot be written in Shift-JIS: " + utf8);
    replaceChar(name, '/', '\\');
    lowercaseName(name);
    return name;
}

std::vector<PackInput> collectFolder(const std::filesystem::path& folder)
{
    std::vector<PackInput> out;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        if (!item.is_regular_file()) continue;
        PackInput in;
        in.name = engineNameOf(std::filesystem::relative(item.path(), folder));
        in.source = item.path();
        out.push_back(std::move(in));
    }
    return out;
}

namespace {

std::vector<uint8_t> dataOf(const PackInput& in)
{
    // An input with an empty source carries its bytes in `data`; otherwise the file is read whole.
    if (in.source.empty()) return in.data;
    std::ifstream f(in.source, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + in.source.string());
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A PNG with transparency as a .kcg picture, which always carries alpha;
// nothing for an opaque one, which stays PNG.
std::optional<std::vector<uint8_t>> kcgOfTransparentPng(const PackInput& in, const std::vector<uint8_t>& png,
                                                        uint32_t method)
{
    Picture picture;
    bool hasAlpha = false;
    std::string error;
    if (!readPng(png, picture, hasAlpha, error))
        throw std::runtime_error(platform::sjisToUtf8(in.name) + " is not a readable PNG: " + error);
    // An opaque PNG gives nothing and keeps its PNG bytes.
    if (!hasAlpha) return std::nullopt;
    return writeKcg(picture, method);
}

// Header and directory first, then each entry's stored bytes and repair
// record; the directory is written once every entry's place is known.
void writeArchive(std::ostream& out, std::vector<PackInput> entries, const PackOptions& options)
{
    // In this sorted order each name is compared only with the one before it.
    std::sort(entries.begin(), entries.end(), [](const PackInput& a, const PackInput& b) { return a.name < b.name; });
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].name;
        // A name must be 1 to 255 bytes, since its length goes into the directory as a single
        // byte.
        if (name.empty() || name.size() > 255)
            throw std::runtime_error("name of " + std::to_string(name.size()) + " bytes (1 to 255 allowed): " +
                                     platform::sjisToUtf8(name));
        if (i > 0 && equalsIgnoringCase(entries[i - 1].name, name))
            throw std::runtime_error("two files have the name " + platform::sjisToUtf8(name));
    }
    if (entries.size() > pack::maxEntries) throw std::runtime_error("more than 200000 files");

    size_t directoryLength = 0;
    // Each directory entry takes entryFixedSize bytes plus its name, so a 10-byte name needs
    // entryFixedSize + 10.
    for (const auto& e : entries) directoryLength += pack::entryFixedSize + e.name.size();
    if (directoryLength > UINT32_MAX) throw std::runtime_error("directory too large");

    // Header and directory are written zero-filled first, to reserve their place; the real bytes
    // replace them once every offset is known.
    std::vector<uint8_t> head(pack::headerSize + directoryLength, 0);
    std::copy(pack::magic, pack::magic + 4, head.begin());
    writeLE32(&head[4], options.version);
    writeLE32(&head[8], static_cast<uint32_t>(entries.size()));
    writeLE32(&head[12], static_cast<uint32_t>(directoryLength));
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));

    // The absolute offset of the next entry's stored bytes, starting just after the directory.
    uint64_t position = head.size();
    size_t dirPos = pack::headerSize;
    for (size_t i = 0; i < entries.size(); ++i) {
        const PackInput& in = entries[i];
        std::vector<uint8_t> data = dataOf(in);
        if (data.size() > pack::maxUnpackedSize)
            throw std::runtime_error("file of 2 GiB or more: " + platform::sjisToUtf8(in.name));
        uint8_t kind = kindFromExtension(in.name);
        // Conversion happens only when a kcg method is set and the file is a PNG; the converted
        // bytes then count as the entry's unpacked size.
        if (options.kcgMethod && kind == KindPng)
            if (auto kcg = kcgOfTransparentPng(in, data, *options.kcgMethod)) {
                data = std::move(*kcg);
                kind = KindKcg;
            }
        std::vector<uint8_t> stored;
        uint8_t compression = 0;
        // Plug-ins travel stored: the engine reads them before zlib is loaded.
        bool plugin = in.name.rfind(std::string(pluginArchiveFolder) + "\\", 0) == 0;
        if (options.compress && !plugin && !alreadyCompressed(kind) && !data.empty()) {
            uLongf length = compressBound(data.size());
            stored.resize(length);
            if (compress2(stored.data(), &length, data.data(), data.size(), options.level) == Z_OK &&
                length < data.size()) {
                stored.resize(length);
                compression = 1;
            }
        }
        if (!compression) stored = data;
        uint64_t dataOffset = position;
        // The record covers the stored bytes and is written right after them, where readEntry
        // looks for it.
        std::vector<uint8_t> record = pack::buildRepairRecord(stored.data(), stored.size());
        out.write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
        out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
        position += stored.size() + record.size();

        // The entry holds the name hash, the encoded length and the masked name, then kind,
        // compression, unpacked size, stored size, a 64-bit data offset and a hash of the stored
        // bytes.
        uint8_t* d = &head[dirPos];
        writeLE32(d, murmurHash2(in.name));
        d[4] = pack::encodeLength(static_cast<uint8_t>(in.name.size()));
        std::string masked = pack::maskName(in.name);
        std::copy(masked.begin(), masked.end(), d + 5);
        d += 5 + masked.size();
        d[0] = kind;
        d[1] = compression;
        writeLE32(d + 2, static_cast<uint32_t>(data.size()));
        writeLE32(d + 6, static_cast<uint32_t>(stored.size()));
        writeLE64(d + 10, dataOffset);
        writeLE32(d + 18, murmurHash2(stored.data(), stored.size()));
        dirPos += pack::entryFixedSize + in.name.size();
        if (options.progress && (i + 1 == entries.size() || (i + 1) % 1000 == 0)) options.progress(i + 1, entries.size());
    }
    out.seekp(0);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // The stream state is checked only here, so a failed write anywhere above is reported at this
    // point.
    if (!out) throw std::runtime_error("cannot write the archive");
}

}  // namespace

std::vector<uint8_t> writePack(std::vector<PackInput> entries, const PackOptions& options)
{
    // Opened for both reading and writing, so the seek back to the header works in memory.
    std::stringstream out(std::ios::in | std::ios::out | std::ios::binary);
    writeArchive(out, std::move(entries), options);
    std::string bytes = out.str();
    return {bytes.begin(), bytes.end()};
}

void writePackFile(const std::filesystem::path& path, std::vector<PackInput> entries, const PackOptions& options)
{
    // The archive is written to path + ".tmp" and renamed only on success, so a failed build
    // leaves nothing at `path`; on any exception the temporary file is removed and the exception
    // rethrown.
    auto temp = path;
    temp += ".tmp";
    try {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + path.string());
        writeArchive(out, std::move(entries), options);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(temp, ec);
        throw;
    }
    std::filesystem::rename(temp, path);
}

}  // namespace kv::tools
