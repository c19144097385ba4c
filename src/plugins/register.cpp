/*
 * Describes each plug-in library (file name, version symbol, entries and the messages shown when
 * something is missing) and loads it. Loading turns the engine's name into a shared-object name
 * and looks beside the executable, then beside the game. If neither has it, it falls back to an
 * archive appended to the executable. It then checks the interface version and resolves the
 * entries in spec order. The start-up functions cast those entries by index into the typed
 * pointers of engine().plugins, so each spec's entry order must match those indices.
 * releasePlugins closes every library and resets the state.
 */
#include "plugins/register.h"

#include "core/engine.h"

#include <cctype>

namespace kv {

namespace {
// One message is shared by both ZEDUZ entries.
constexpr const char* zeduzMissing = "ZEDUZ_PRELOAD が見つかりません。";
}

const PluginSpec& zeduzSpec()
{
    // A static local is built once, on the first call, so the returned reference stays valid.
    // Entry order matters: loadCodecPlugins reads index 0 as uncompress and index 1 as compress.
    static const PluginSpec spec{ZEDUZ_LIBRARY, ZEDUZ_ABI_VERSION_SYMBOL,
                                 "ZEDUZ.DLL エラーです。\r\n\r\nエラー番号 = %d\r\n\r\n%s",
                                 {{ZEDUZ_UNCOMPRESS_SYMBOL, zeduzMissing}, {ZEDUZ_COMPRESS_SYMBOL, zeduzMissing}}};
    return spec;
}

const PluginSpec& zudadSpec()
{
    static const PluginSpec spec{ZUDAD_LIBRARY, ZUDAD_ABI_VERSION_SYMBOL,
                                 "ZUDAD.DLL エラーです。\r\n\r\nエラー番号 = %d\r\n\r\n%s",
                                 {{ZUDAD_PRELOAD_SYMBOL, "ZUDAD_PRELOAD が見つかりません。"},
                                  {ZUDAD_LOAD_SYMBOL, "ZUDAD_LOAD が見つかりません。"},
                                  {ZUDAD_END_SYMBOL, "ZUDAD_END が見つかりません。"}}};
    return spec;
}

const PluginSpec& vezuzSpec()
{
    // Missing entries are reported in this order; a missing worst-case length
    // is not reported.
    static const PluginSpec spec{VEZUZ_LIBRARY, VEZUZ_ABI_VERSION_SYMBOL,
                                 "VEZUZ.DLL エラーです。\r\n\r\nエラー番号 = %d\r\n\r\n%s",
                                 {{VEZUZ_UNCOMPRESS_SYMBOL, "VEZuz_Uncompress が見つかりません。"},
                                  {VEZUZ_COMPRESS_SYMBOL, "VEZuz_Compress が見つかりません。"},
                                  {VEZUZ_UNCOMPRESSED_LENGTH_SYMBOL, "VEZuz_UncompressedLength が見つかりません。"},
                                  {VEZUZ_COMPRESSED_LENGTH_SYMBOL, nullptr}}};
    return spec;
}

const PluginSpec& kvwbpSpec()
{
    // A quiet library: without it WebP pictures are refused when one is read.
    static const PluginSpec spec{KVWBP_LIBRARY, KVWBP_ABI_VERSION_SYMBOL, nullptr,
                                 {{KVWBP_VERSION_SYMBOL, nullptr},
                                  {KVWBP_INFO_SYMBOL, nullptr},
                                  {KVWBP_DECODE_SYMBOL, nullptr}}};
    return spec;
}

const PluginSpec& kvtchSpec()
{
    // A quiet library: without it gestures do nothing.
    static const PluginSpec spec{KVTCH_LIBRARY, KVTCH_ABI_VERSION_SYMBOL, nullptr,
                                 {{KVTCH_DLL_VERSION_SYMBOL, nullptr},
                                  {KVTCH_DECODE_GESTURE_SYMBOL, nullptr},
                                  {KVTCH_REGISTER_TOUCH_WINDOW_SYMBOL, nullptr},
                                  {KVTCH_UNREGISTER_TOUCH_WINDOW_SYMBOL, nullptr},
                                  {KVTCH_TOUCH_INFO_SYMBOL, nullptr}}};
    return spec;
}

// "ZEDUZ.DLL": rfind finds the dot at 5, the base is "ZEDUZ", it is lowered to "zeduz", and the
// result is "libzeduz.so". A name with no dot keeps its whole length. The unsigned char cast keeps
// tolower defined for bytes above 127.
std::string pluginFileName(std::string_view libraryName)
{
    std::string base(libraryName.substr(0, libraryName.rfind('.')));
    for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "lib" + base + ".so";
}

std::vector<std::string> pluginFolders()
{
    const auto& c = engine().core;
    std::vector<std::string> folders{c.exeFolderOnDisk};
    // When both folders are the same, it is listed once, so no folder is searched twice. Folders
    // are joined directly to the file name.
    if (c.programFolderOnDisk != c.exeFolderOnDisk) folders.push_back(c.programFolderOnDisk);
    return folders;
}

bool loadPlugin(const PluginSpec& spec, LoadedPlugin& plugin)
{
    // Starts from an empty state, so a failed load leaves loaded false and no entries.
    plugin = LoadedPlugin{};
    std::string file = pluginFileName(spec.libraryName);
    std::vector<std::string> folders = pluginFolders();
    // The first folder's path is kept when no folder has the file, so error texts still name a
    // path.
    std::string path = folders.front() + file;
    bool onDisk = false;
    // The engine's own folder is its installation; in the game folder, a
    // link that leads out of it counts as no plug-in.
    auto present = [&](const std::string& folder) {
        return folder == folders.front() ? platform::isRegularFile(folder + file)
                                         : platform::entryKindBeneath(folder, file) == platform::EntryKind::File;
    };
    for (const auto& folder : folders)
        if (present(folder)) {
            path = folder + file;
            onDisk = true;
            break;
        }

    // A shipped executable may carry its plug-ins in its own archive.
    std::vector<uint8_t> carried;
    // The archive is read only when no folder has the file. The name inside it uses a backslash.
    bool inArchive = !onDisk && readAppendedStoredEntry(std::string(pluginArchiveFolder) + "\\" + file, carried);

    int errorNumber = 0;
    std::string errorText;
    if (inArchive ? plugin.library.openFromMemory(file, carried) : plugin.library.open(path)) {
        auto version = reinterpret_cast<KvPluginAbiVersionFn>(plugin.library.symbol(spec.abiVersionSymbol));
        // A missing version symbol reads as -1 and is reported as a version mismatch, with error
        // number 0.
        int found = version ? version() : -1;
        if (found == KV_PLUGIN_ABI_VERSION) {
            plugin.loaded = true;
        } else {
            // A library with the wrong version is closed, so none of its entries are resolved.
            plugin.library.close();
            errorText = path + ": plug-in interface version " + std::to_string(found) + ", expected " +
                        std::to_string(KV_PLUGIN_ABI_VERSION);
        }
    } else {
        errorNumber = plugin.library.errorNumber();
        errorText = plugin.library.errorText();
    }

    if (!plugin.loaded) {
        // A quiet library fails without a message and without marking the run failed.
        if (!spec.loadFailedMessage) return false;
        // The game runs without it, but the run does not count as clean.
        engine().core.failed = true;
        // The load message is converted to Shift-JIS. Its %d takes the library's error number (0
        // after a version mismatch) and its %s the error text in Shift-JIS.
        messageBox("", formatText(sjis(spec.loadFailedMessage), formatArgs(errorNumber, platform::utf8ToSjis(errorText))));
        return false;
    }
    // Every entry is pushed, nulls included, so entries[i] always matches spec.entries[i].
    for (const auto& entry : spec.entries) {
        void* p = plugin.library.symbol(entry.symbol);
        plugin.entries.push_back(p);
        // A missing entry with a message marks the run failed, but the library still counts as
        // loaded and true is returned.
        if (!p && entry.missingMessage) {
            engine().core.failed = true;
            messageBox("", sjis(entry.missingMessage));
        }
    }
    return true;
}

void loadCodecPlugins()
{
    auto& p = engine().plugins;
    // The typed pointers are set only when the library loaded, and each may still be null if its
    // entry was missing.
    if (loadPlugin(zeduzSpec(), p.zeduz)) {
        p.zlibUncompress = reinterpret_cast<ZEDUZ_UncompressFn>(p.zeduz.entries[0]);
        p.zlibCompress = reinterpret_cast<ZEDUZ_Compress2Fn>(p.zeduz.entries[1]);
    }
    if (loadPlugin(zudadSpec(), p.zudad)) {
        p.pngPreload = reinterpret_cast<ZUDAD_PreloadFn>(p.zudad.entries[0]);
        p.pngLoad = reinterpret_cast<ZUDAD_LoadFn>(p.zudad.entries[1]);
        p.pngEnd = reinterpret_cast<ZUDAD_EndFn>(p.zudad.entries[2]);
    }
    if (loadPlugin(vezuzSpec(), p.vezuz)) {
        p.blockUncompress = reinterpret_cast<VEZuz_UncompressFn>(p.vezuz.entries[0]);
        p.blockCompress = reinterpret_cast<VEZuz_CompressFn>(p.vezuz.entries[1]);
        p.blockUncompressedLength = reinterpret_cast<VEZuz_UncompressedLengthFn>(p.vezuz.entries[2]);
        p.blockCompressedLength = reinterpret_cast<VEZuz_CompressedLengthFn>(p.vezuz.entries[3]);
    }
}

void loadWebpPlugin()
{
    auto& p = engine().plugins;
    if (!loadPlugin(kvwbpSpec(), p.kvwbp)) return;
    p.webpVersion = reinterpret_cast<KVWBP_VersionFn>(p.kvwbp.entries[0]);
    p.webpInfo = reinterpret_cast<KVWBP_InfoFn>(p.kvwbp.entries[1]);
    p.webpDecode = reinterpret_cast<KVWBP_DecodeFn>(p.kvwbp.entries[2]);
    // Reading WebP needs only the info and decode entries. The version entry is not required.
    p.webpAvailable = p.webpInfo && p.webpDecode;
}

void loadTouchPlugin()
{
    auto& p = engine().plugins;
    // Only the gesture decoder is kept as a typed pointer; it is index 1 in kvtchSpec's order.
    if (loadPlugin(kvtchSpec(), p.kvtch)) p.decodeGesture = reinterpret_cast<KVTCH_DecodeGestureFn>(p.kvtch.entries[1]);
}

void releasePlugins()
{
    auto& p = engine().plugins;
    // Closes the libraries in the order the header gives: touch, VEZUZ, ZUDAD, ZEDUZ, then WebP.
    for (LoadedPlugin* plugin : {&p.kvtch, &p.vezuz, &p.zudad, &p.zeduz, &p.kvwbp}) plugin->library.close();
    // The reset clears every typed pointer, which would otherwise point into closed libraries.
    p = PluginState{};
}

}  // namespace kv
