// The game's compiled settings, kvbin\kvcfg.kbn.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kv {

// Field offsets of the settings file; the writer in tools uses the same.
namespace settingsLayout {
constexpr size_t gameWidth = 16, gameHeight = 20, showMode = 24, imageExtensionOrder = 28, soundExtensionOrder = 36,
                 frameThreadMode = 40, debugMode = 44, soundMode = 48, resizable = 52, framed = 56, reserved60 = 60,
                 looseFilesFirst = 64, looseFilesFirstWhenPacked = 68, titleLength = 76, title = 78;
constexpr size_t maxTitle = 128;
}  // namespace settingsLayout

struct EngineSettings {
    std::array<uint8_t, 8> imageExtensionOrder{};
    std::array<uint8_t, 4> soundExtensionOrder{};
    uint8_t debugMode = 0;
    uint8_t soundMode = 0;
    uint8_t resizable = 0;
    uint8_t framed = 0;
    uint8_t reserved60 = 0;
    int textureWidth = 0;
    int textureHeight = 0;
};

// 0 success; 1 invalid values (reported); -1 missing or unreadable.
int loadEngineSettings();

// The smallest of 256, 512, 1024, 2048 that holds `dimension`, else 4096.
int textureSizeFor(int dimension);

}  // namespace kv
