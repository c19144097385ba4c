// Writes the game's compiled settings file, kvbin\kvcfg.kbn.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::tools {

struct SettingsSpec {
    int32_t gameWidth = 640;
    int32_t gameHeight = 480;
    uint32_t showMode = 1;
    // Image extensions: 1 .png, 2 .bmp, 3 .jpg, 4 .gif, 5 .psb, 6 .webp.
    std::array<uint8_t, 8> imageExtensionOrder{1, 2, 3, 4, 5, 6, 0, 0};
    // Sound extensions: 1 .ogg, 2 .wav.
    std::array<uint8_t, 4> soundExtensionOrder{1, 2, 0, 0};
    uint32_t frameThreadMode = 0;
    uint32_t debugMode = 0;
    uint32_t soundMode = 1;
    uint32_t resizable = 0;
    uint32_t framed = 1;
    uint32_t looseFilesFirst = 0;
    uint32_t looseFilesFirstWhenPacked = 0;
    std::string title;  // Shift-JIS bytes, at most 65535
};

std::vector<uint8_t> writeSettings(const SettingsSpec& spec);

// Writes bytes to a file, creating its folders; false on failure.
bool writeBinaryFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace kv::tools
