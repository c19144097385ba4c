// The player's engine options (kvcfg.dat), the save-folder choice
// (kvsfs.dat) and the save folder they give.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

struct EngineOptions {
    bool fileRead = false;
    uint8_t movieMethod = 1;  // 1 system media player, 0 the simple one
    uint8_t allowSse = 1;
    uint8_t allowSse2 = 1;
    uint32_t workerThreadLimit = 4;
    bool changeDisplayMode = true;  // full screen changes the display mode
    uint8_t scaleMode = 1;
    uint8_t drawMethod = 0;
    uint8_t smoothScaling = 1;
    bool deviceRenderingAllowed = true;
    uint8_t doubleClickMaximise = 0;
    uint8_t optionFlag10 = 0;
    uint8_t skipHardwareVertexProcessing = 0;
    uint8_t textureBits = 0;    // 16 or 32 once set
    uint8_t textureFormat = 0;  // 26 for 16 bits, 21 for 32
    uint8_t dither = 1;
    uint8_t disableComposition = 0;
    uint32_t tileLimitWidth = 0;
    uint32_t tileLimitHeight = 0;
};

struct PersistenceState {
    EngineOptions options;
    int saveFolderKind = 0;
    std::string saveFolder;        // engine form: Shift-JIS, '\', ends in '\'
    std::string saveFolderOnDisk;  // ends in '/'; relative to the project folder for kind 0
    bool projectFolderReadOnly = false;
};

// Reads kvcfg.dat from the program folder; a missing file keeps the defaults.
void readEngineOptions();
// Reads kvsfs.dat and builds the save folder.
void readSaveFolderSetting();
// The save folder of a kind (0-3), in engine form.
std::string saveFolderFor(int kind);
// Sets projectFolderReadOnly when no file can be created in the project folder.
void testProjectFolderWritable();
// Creates the save folder (its last level only). True when it exists after.
bool createSaveFolder();

}  // namespace kv
