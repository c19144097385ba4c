// The register of plug-in libraries: which file, which entries, and what the
// user is told when a library or an entry is missing.
#pragma once

#include "platform/platform.h"
#include "plugins/abi/kvtch.h"
#include "plugins/abi/kvwbp.h"
#include "plugins/abi/vezuz.h"
#include "plugins/abi/zeduz.h"
#include "plugins/abi/zudad.h"

#include <span>
#include <string>
#include <vector>

namespace kv {

struct PluginEntrySpec {
    const char* symbol;
    const char* missingMessage;  // UTF-8; null: a missing entry is not reported
};

struct PluginSpec {
    const char* libraryName;        // the engine's name for it, "ZEDUZ.DLL"
    const char* abiVersionSymbol;
    const char* loadFailedMessage;  // UTF-8 format with %d and %s; null: quiet
    std::vector<PluginEntrySpec> entries;
};

struct LoadedPlugin {
    platform::Library library;
    std::vector<void*> entries;  // parallel to the spec's entries; null when missing
    bool loaded = false;
};

struct PluginState {
    LoadedPlugin zeduz, zudad, vezuz, kvwbp, kvtch;
    // Typed views of the entries above; null while missing.
    ZEDUZ_UncompressFn zlibUncompress = nullptr;
    ZEDUZ_Compress2Fn zlibCompress = nullptr;
    ZUDAD_PreloadFn pngPreload = nullptr;
    ZUDAD_LoadFn pngLoad = nullptr;
    ZUDAD_EndFn pngEnd = nullptr;
    VEZuz_CompressFn blockCompress = nullptr;
    VEZuz_UncompressFn blockUncompress = nullptr;
    VEZuz_CompressedLengthFn blockCompressedLength = nullptr;
    VEZuz_UncompressedLengthFn blockUncompressedLength = nullptr;
    KVWBP_VersionFn webpVersion = nullptr;
    KVWBP_InfoFn webpInfo = nullptr;
    KVWBP_DecodeFn webpDecode = nullptr;
    // WebP pictures can be read: the library and both of its decoding entries.
    bool webpAvailable = false;
    KVTCH_DecodeGestureFn decodeGesture = nullptr;
};

const PluginSpec& zeduzSpec();
const PluginSpec& zudadSpec();
const PluginSpec& vezuzSpec();
const PluginSpec& kvwbpSpec();
const PluginSpec& kvtchSpec();

// The folder of an appended archive that holds the plug-ins of a shipped
// executable; they are stored uncompressed, since zlib is one of them.
constexpr const char* pluginArchiveFolder = "kvplugins";

// "ZEDUZ.DLL" -> "libzeduz.so".
std::string pluginFileName(std::string_view libraryName);

// Folders searched for plug-ins, in order: beside the executable, then
// beside the game.
std::vector<std::string> pluginFolders();

// Loads one library with its messages; a quiet library (no load message)
// that is missing says nothing and leaves the run clean. True when the
// library is loaded (some entries may still be missing).
bool loadPlugin(const PluginSpec& spec, LoadedPlugin& plugin);

// Start-up: ZEDUZ, ZUDAD, VEZUZ in this order.
void loadCodecPlugins();
// Start-up: the touch library, quietly.
void loadTouchPlugin();
// Start-up, after the touch library: the WebP library, quietly.
void loadWebpPlugin();
// Shutdown: the touch library, VEZUZ, ZUDAD, ZEDUZ in this order, then the
// WebP library.
void releasePlugins();

}  // namespace kv
