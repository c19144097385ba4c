/*
 * Loads the player's settings from small files of little-endian 32-bit integers in the game folder
 * and turns them into engine state. readEngineOptions copies each in-range value from kvcfg.dat
 * into the engine options and keeps the default for any value out of range. readSaveFolderSetting
 * picks one of four save-folder kinds from kvsfs.dat and stores that folder in engine form and in
 * disk form. createSaveFolder then creates the disk folder.
 */
#include "persistence/systemfiles.h"

#include "core/bytes.h"
#include "core/engine.h"
#include "resources/files.h"

#include <array>

namespace kv {

namespace {

// Up to 32 little-endian integers; what the file does not hold stays 0. The
// file is found as every loose file is: in any letter case, a regular file
// below the game folder.
bool readSystemFile(std::string_view name, std::array<int32_t, 32>& values)
{
    // Cleared first so that a failed or short read leaves zeros; readSaveFolderSetting relies on
    // this when its file is missing.
    values.fill(0);
    auto path = looseFilePath(name);
    std::vector<uint8_t> bytes;
    if (!path || platform::readFileBeneath(engine().core.programFolderOnDisk, *path, bytes, 4 * values.size()) !=
                     platform::ReadResult::Ok)
        return false;
    // Only whole 4-byte groups count: a 10-byte file fills values[0] and values[1] and drops its
    // last 2 bytes.
    for (size_t i = 0; i < bytes.size() / 4; ++i) values[i] = static_cast<int32_t>(readLE32(&bytes[4 * i]));
    return true;
}

bool isFlag(int32_t v) { return v == 0 || v == 1; }

}  // namespace

void readEngineOptions()
{
    Engine& e = engine();
    std::array<int32_t, 32> v;
    // A missing or unreadable file returns before fileRead is set, so every default stays.
    if (!readSystemFile("kvcfg.dat", v)) return;
    EngineOptions& o = e.persistence.options;
    o.fileRead = true;
    if (isFlag(v[0])) o.movieMethod = static_cast<uint8_t>(v[0]);
    if (isFlag(v[2])) o.allowSse = static_cast<uint8_t>(v[2]);
    if (isFlag(v[3])) o.allowSse2 = static_cast<uint8_t>(v[3]);
    // Only a stored 0 changes the limit, to a single worker; any other value keeps the default.
    if (v[4] == 0) o.workerThreadLimit = 1;
    if (isFlag(v[6])) o.changeDisplayMode = v[6] == 0;  // stored inverted
    // Stored 0 to 3 map to 1, 2, 3, 0, so a stored 3 gives scaleMode 0.
    if (v[7] >= 0 && v[7] <= 3) o.scaleMode = static_cast<uint8_t>((v[7] + 1) % 4);
    if (v[8] >= 0 && v[8] <= 3) {
        // Stored 0 gives drawMethod 3 and stored 3 gives 0; only 3 turns smoothing off, and 2 or 3
        // forbid device rendering.
        o.drawMethod = static_cast<uint8_t>(3 - v[8]);
        o.smoothScaling = v[8] == 3 ? 0 : 1;
        if (v[8] >= 2) o.deviceRenderingAllowed = false;
    }
    if (isFlag(v[9])) o.doubleClickMaximise = static_cast<uint8_t>(v[9]);
    if (isFlag(v[10])) o.optionFlag10 = static_cast<uint8_t>(v[10]);
    if (isFlag(v[12])) o.skipHardwareVertexProcessing = static_cast<uint8_t>(v[12]);
    if (isFlag(v[13])) {
        o.textureBits = v[13] == 1 ? 16 : 32;
        o.textureFormat = v[13] == 1 ? 26 : 21;
    }
    if (isFlag(v[14])) o.dither = static_cast<uint8_t>(v[14]);
    if (isFlag(v[22])) o.disableComposition = static_cast<uint8_t>(v[22]);
    // Set on every successful read, whatever the file holds.
    o.tileLimitWidth = 512;
    o.tileLimitHeight = 256;
}

std::string saveFolderFor(int kind)
{
    const CoreState& c = engine().core;
    // "\maker_SaveData\title\save\" below the chosen user folder.
    std::string g = "\\" + sjis(KV_MAKER_NAME) + "_SaveData\\" + sjis(KV_GAME_TITLE) + "\\save\\";
    switch (kind) {
    case 1: return c.appDataFolder + g;
    case 2: return c.documentsFolder + g;
    case 3: return c.documentsFolder + "\\My Games" + g;
    // Kind 0 and any unknown kind give the relative folder below the project.
    default: return "save\\";
    }
}

void readSaveFolderSetting()
{
    Engine& e = engine();
    std::array<int32_t, 32> v;
    readSystemFile("kvsfs.dat", v);
    auto& p = e.persistence;
    // The read result is ignored: a missing file leaves v[21] at 0, which selects kind 0, and
    // out-of-range kinds also fall back to 0.
    p.saveFolderKind = v[21] >= 0 && v[21] <= 3 ? v[21] : 0;
    p.saveFolder = saveFolderFor(p.saveFolderKind);
    p.saveFolderOnDisk = diskPath(p.saveFolder);
}

void testProjectFolderWritable()
{
    Engine& e = engine();
    e.persistence.projectFolderReadOnly = !platform::canCreateFileIn(e.core.programFolderOnDisk, "ini");
}

bool createSaveFolder()
{
    Engine& e = engine();
    const std::string& folder = e.persistence.saveFolderOnDisk;
    // Kind 0 lies below the project folder; the others are whole paths.
    std::string path = e.persistence.saveFolderKind == 0 ? e.core.programFolderOnDisk + folder : folder;
    return platform::createFolder(path);
}

}  // namespace kv
