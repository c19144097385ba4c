/*
 * Serializes a SettingsSpec into the fixed offsets of settingsLayout, with the title last,
 * preceded by its 16-bit length. writeBinaryFile then puts such bytes on disk through a temporary
 * file that is renamed into place.
 */
#include "settingswriter.h"

#include "core/bytes.h"
#include "core/settings.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kv::tools {

// The buffer ends exactly at the end of the title and starts zero-filled, so no field is left
// unset. A title over 65535 bytes is rejected because its length field is 16 bits.
std::vector<uint8_t> writeSettings(const SettingsSpec& spec)
{
    namespace L = kv::settingsLayout;
    if (spec.title.size() > 0xFFFF) throw std::invalid_argument("title longer than 65535 bytes");
    std::vector<uint8_t> out(L::title + spec.title.size(), 0);
    // The leading 16 bytes are a tag of the writer; the engine ignores them.
    const char tag[] = "KVCFG kbnwrite";
    // The 14 tag characters are copied without their terminating NUL; the rest of the 16 bytes
    // stays zero.
    std::copy(tag, tag + sizeof tag - 1, out.begin());
    uint8_t* p = out.data();
    writeLE32(p + L::gameWidth, static_cast<uint32_t>(spec.gameWidth));
    writeLE32(p + L::gameHeight, static_cast<uint32_t>(spec.gameHeight));
    writeLE32(p + L::showMode, spec.showMode);
    // The extension orders are copied as raw bytes, 8 for images and 4 for sounds.
    std::copy(spec.imageExtensionOrder.begin(), spec.imageExtensionOrder.end(), p + L::imageExtensionOrder);
    std::copy(spec.soundExtensionOrder.begin(), spec.soundExtensionOrder.end(), p + L::soundExtensionOrder);
    writeLE32(p + L::frameThreadMode, spec.frameThreadMode);
    writeLE32(p + L::debugMode, spec.debugMode);
    writeLE32(p + L::soundMode, spec.soundMode);
    writeLE32(p + L::resizable, spec.resizable);
    writeLE32(p + L::framed, spec.framed);
    writeLE32(p + L::looseFilesFirst, spec.looseFilesFirst);
    writeLE32(p + L::looseFilesFirstWhenPacked, spec.looseFilesFirstWhenPacked);
    writeLE16(p + L::titleLength, static_cast<uint16_t>(spec.title.size()));
    std::copy(spec.title.begin(), spec.title.end(), p + L::title);
    return out;
}

// Errors from create_directories are ignored. A missing folder then shows up as the open failing.
// A failed open or write returns false before the rename is attempted.
bool writeBinaryFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::error_code ec;
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    // Written beside and renamed, so that a reader never sees half a file.
    std::string temp = path + ".tmp";
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!f) return false;
    }
    // The ofstream scope has already closed the file, so the rename moves complete contents into
    // place.
    std::filesystem::rename(temp, path, ec);
    return !ec;
}

}  // namespace kv::tools
