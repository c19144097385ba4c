/*
 * Builds a 16-byte header starting "KVER", with the archive base at byte 4, the preview size at
 * byte 8 and zeros at bytes 12 to 15, followed by the preview, and appends that block to a file
 * followed by a 16-byte trailer.
 */
#include "appendeddata.h"

#include <filesystem>
#include <fstream>

namespace kv::tools {

std::vector<uint8_t> appendedDataBlock(uint32_t archiveBase, const std::vector<uint8_t>& preview)
{
    std::vector<uint8_t> block(16 + preview.size(), 0);
    block[0] = 'K';
    block[1] = 'V';
    block[2] = 'E';
    block[3] = 'R';
    writeLE32(&block[4], archiveBase);
    writeLE32(&block[8], static_cast<uint32_t>(preview.size()));
    std::copy(preview.begin(), preview.end(), block.begin() + 16);
    return block;
}

bool appendToExecutable(const std::string& path, const std::vector<uint8_t>& block)
{
    std::error_code ec;
    // The size before appending is where the block will start and goes into the trailer's first 8
    // bytes; it must be read before the append grows the file.
    auto offset = std::filesystem::file_size(path, ec);
    if (ec) return false;
    std::ofstream f(path, std::ios::binary | std::ios::app);
    if (!f) return false;
    uint8_t trailer[16] = {0, 0, 0, 0, 0, 0, 0, 0, 'K', 'V', '_', 'R', 'E', 'S', 0, 1};
    writeLE64(trailer, offset);
    f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    f.write(reinterpret_cast<const char*>(trailer), sizeof trailer);
    return static_cast<bool>(f);
}

}  // namespace kv::tools
