// Entry and start-up: single-instance guards, program paths, the appended
// data marker, the screen-saver arguments and the start-up sequence.
#include "core/bytes.h"
#include "core/engine.h"
#include "core/text.h"
#include "image/loader.h"
#include "script/declarations.h"
#include "vm/systemvalues.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace kv {

namespace {

// The marker at the end of the executable that says where the appended data
// block begins: a 64-bit offset and these 8 bytes.
constexpr char trailerMagic[8] = {'K', 'V', '_', 'R', 'E', 'S', '\0', '\1'};
constexpr uint64_t noAppendedData = 4;
constexpr const char* startupLockName = "kiravo1";
constexpr const char* settingsProgramName = "エンジン設定";

// The lower-cased engine form that names and hashes compare.
std::string engineForm(std::string_view diskPath)
{
    std::string s = enginePath(diskPath);
    lowercaseName(s);
    return s;
}

std::string colonForm(std::string s)
{
    for (size_t i = 0; i < s.size(); ++i) {
        if (isSjisLead(static_cast<unsigned char>(s[i])))
            ++i;
        else if (s[i] == '\\')
            s[i] = ':';
    }
    return s;
}

void releaseLocks()
{
    auto& c = engine().core;
    c.startupLock.release();
    c.exeLock.release();
    c.folderLock.release();
}

// Reads the marker block. Sets appendedData/packedData, the archive's place
// and the screen-saver flag when the block is there.
void detectAppendedData()
{
    Engine& e = engine();
    std::ifstream exe(e.core.exePathOnDisk, std::ios::binary | std::ios::ate);
    if (!exe) return;
    auto size = static_cast<uint64_t>(static_cast<std::streamoff>(exe.tellg()));
    uint64_t offset = noAppendedData;
    uint8_t trailer[16];
    if (size >= sizeof trailer) {
        exe.seekg(static_cast<std::streamoff>(size - sizeof trailer));
        if (exe.read(reinterpret_cast<char*>(trailer), sizeof trailer) &&
            std::equal(trailer + 8, trailer + 16, reinterpret_cast<const uint8_t*>(trailerMagic)))
            offset = readLE64(trailer);
    }
    if (offset == noAppendedData || size == 0 || size == offset) return;
    // The block header must lie inside the file, before the trailer.
    if (offset > size || size - offset < 16 + sizeof trailer) return;
    uint8_t block[16];
    exe.seekg(static_cast<std::streamoff>(offset));
    if (!exe.read(reinterpret_cast<char*>(block), sizeof block) || std::memcmp(block, "KVER", 4) != 0) return;
    e.resources.appendedData = true;
    e.resources.packedData = true;
    // The archive offset counts from the block; the archive ends at the trailer.
    e.resources.archiveBase = offset + readLE32(block + 4);
    e.resources.packs.archiveEnd = size - sizeof trailer;
    uint32_t previewSize = readLE32(block + 8);
    e.core.screenSaverMode = previewSize != 0;
    // A preview that would run past the file is not read.
    if (previewSize <= size - offset - 16) {
        e.core.previewSize = previewSize;
        e.core.previewOffset = offset + 16;
    }
}

// The preview image as BGRA rows, top row first; empty when unusable.
std::vector<uint32_t> readPreviewImage(int& width, int& height)
{
    Engine& e = engine();
    width = height = 0;
    std::vector<uint32_t> pixels;
    if (e.core.previewSize < 54) return pixels;
    std::ifstream exe(e.core.exePathOnDisk, std::ios::binary);
    std::vector<uint8_t> bmp(e.core.previewSize);
    exe.seekg(static_cast<std::streamoff>(e.core.previewOffset));
    if (!exe.read(reinterpret_cast<char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()))) return pixels;
    auto w = static_cast<int32_t>(readLE32(bmp.data() + 18));
    auto h = static_cast<int32_t>(readLE32(bmp.data() + 22));
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return pixels;
    // Rows are taken as width x 3 bytes with no padding, bottom row first.
    uint64_t need = 54 + static_cast<uint64_t>(w) * h * 3;
    if (need > bmp.size()) return pixels;
    pixels.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = bmp.data() + 54 + static_cast<size_t>(h - 1 - y) * w * 3;
        for (int x = 0; x < w; ++x, src += 3)
            pixels[static_cast<size_t>(y) * w + x] = 0xFF000000u | (src[2] << 16) | (src[1] << 8) | src[0];
    }
    width = w;
    height = h;
    return pixels;
}

void runPreview()
{
    Engine& e = engine();
    int w, h;
    std::vector<uint32_t> image = readPreviewImage(w, h);
    if (image.empty()) {
        w = 160;
        h = 120;
        image.assign(static_cast<size_t>(w) * h, 0xFF000000u);
    }
    platform::WindowDesc desc{"KIRAVOScreenSaver", w, h, true, false, true, false, {}};
    platform::WindowId id = e.platform->createWindow(desc);
    if (!id) return;
    e.diagnostics.log.window(0, "preview", desc.title, w, h, true);
    const platform::PresentRequest picture{image.data(), w, {0, 0, w, h}, 0, 0, true};
    e.platform->present(id, picture);
    int64_t rounds = 0;
    for (bool open = true; open;) {
        platform::Event ev;
        while (e.platform->pollEvent(ev)) {
            if (ev.type == platform::EventType::Quit || ev.type == platform::EventType::Close) open = false;
            if (ev.type == platform::EventType::Exposed) e.platform->present(id, picture);
        }
        if (e.options.frameLimit >= 0 && ++rounds > e.options.frameLimit) open = false;
        if (open) e.platform->sleepMs(16);
    }
    e.platform->destroyWindow(id);
}

bool isSwitch(const std::string& a, char letter)
{
    return a.size() >= 2 && (a[0] == '/' || a[0] == '-') && (a[1] | 0x20) == letter;
}

// Returns true when the arguments end the run here.
bool handleScreenSaverArguments()
{
    Engine& e = engine();
    const auto& args = e.options.arguments;  // program name first
    size_t count = args.size() > 0 ? args.size() - 1 : 0;
    auto counts = [&](size_t i) { return args[i].size() >= 2 && (args[i][0] == '/' || args[i][0] == '-'); };
    if (count == 2 && counts(1) && isSwitch(args[1], 'p')) {
        runPreview();
        return true;
    }
    if (count == 2 && counts(1) && isSwitch(args[1], 'a')) return true;
    if (count == 0 || (count == 1 && counts(1) && isSwitch(args[1], 'c'))) {
        messageBox(sjis("情報"), sjis("スクリーンセーバー\n\nVersion 1.00"));
        return true;
    }
    return false;
}

// Start-up options; true when the run ends with them.
bool handleStartupOptions()
{
    Engine& e = engine();
    const std::string& first = e.core.commandArgs[1];
    if (equalsIgnoringCase(first, "/kvcfg")) {
        std::string program = e.core.exeFolderOnDisk + settingsProgramName;
        if (!platform::isExecutableFile(program)) {
            messageBox(sjis("エラー"), sjis(std::string(settingsProgramName) + " が見つかりません。"));
            e.core.failed = true;
            return true;
        }
        bool started = platform::startProcess(program, {"/kvcfg"});
        e.diagnostics.log.process(program, 1, started);
        return true;
    }
    if (equalsIgnoringCase(first, "/info")) {
        // The notice is shown the way errors are, but it is not one.
        e.diagnostics.dialogTitle = "License Information";
        bool failed = e.core.failed;
        reportErrorPlainNoArgs(100000, 0);
        e.core.failed = failed;
        return true;
    }
    return false;
}

void activateRunningInstance()
{
    // The window class of the running instance is its instance name.
    platform::requestActivation(engine().core.instanceName);
}

int sizeMainWindow()
{
    Engine& e = engine();
    WindowRecord& w = e.windows.windows[0];
    if (e.core.screenSaverMode) {
        w.width = e.core.screenWidth;
        w.height = e.core.screenHeight;
    } else if (e.core.screenWidth < w.width || e.core.screenHeight < w.height) {
        w.width = e.core.screenWidth / 2;
        w.height = e.core.screenHeight / 2;
    }
    if (w.width > 8192) {
        messageBox("", formatText(sjis("ＣＧサイズが大きすぎます。X=%d, Y=%d"), formatArgs(w.width, w.height)));
        reportError(100010, 1);
        return 1;
    }
    // How window 0's picture is scaled: the player's options.
    const EngineOptions& o = e.persistence.options;
    PresentState& p = e.windows.present;
    p.scaleMode = o.scaleMode;
    p.bilinear = o.smoothScaling;
    p.simdAllowed = o.allowSse;
    return 0;
}

int startFailed()
{
    engine().core.failed = true;
    return 1;
}

// Ends a run that could not begin, with a line that says why.
int refuseToStart(const std::string& why)
{
    std::fprintf(stderr, "kvengine: %s\n", why.c_str());
    releaseLocks();
    return startFailed();
}

// A lock that another copy holds ends the run quietly; one that cannot be
// taken at all is an error, said on the terminal.
bool lockFailed(const platform::NamedLock& lock, platform::NamedLock::Result result)
{
    if (result != platform::NamedLock::Result::Failed) return false;
    std::fprintf(stderr, "kvengine: cannot take the single-instance lock: %s\n", lock.error().c_str());
    startFailed();
    return true;
}

// A game has its compiled scripts in a kvbin folder, in a pack, or in the
// data appended to the executable.
bool holdsGame(const std::string& folderOnDisk)
{
    if (engine().resources.appendedData) return true;
    for (const std::string& name : platform::listFolder(folderOnDisk)) {
        std::string lower = name;
        lowercaseName(lower);
        if ((lower == "kvbin" && platform::exists(folderOnDisk + name + "/")) ||
            (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".kpf") == 0))
            return true;
    }
    return false;
}

}  // namespace

void computeProgramPaths(const std::string& exeOnDisk, const std::string& gameFolderOnDisk)
{
    auto& c = engine().core;
    c.exePathOnDisk = exeOnDisk;
    c.exeFolderOnDisk = exeOnDisk.substr(0, exeOnDisk.rfind('/') + 1);
    c.programFolderOnDisk = gameFolderOnDisk.empty() ? c.exeFolderOnDisk : gameFolderOnDisk;
    if (c.programFolderOnDisk.empty() || c.programFolderOnDisk.back() != '/') c.programFolderOnDisk += '/';

    // A game named with --game is identified as if the executable sat in its
    // folder, the way a shipped game is laid out: two games from one engine
    // binary run side by side, the same game twice does not.
    std::string identity = gameFolderOnDisk.empty()
                               ? exeOnDisk
                               : c.programFolderOnDisk + exeOnDisk.substr(exeOnDisk.rfind('/') + 1);
    c.exePath = engineForm(identity);
    c.programFolder = engineForm(c.programFolderOnDisk);
    c.instanceName = colonForm(c.exePath);
    c.folderInstanceName = colonForm(c.programFolder);
    c.appDataFolder = enginePath(platform::appDataFolder());
    c.documentsFolder = enginePath(platform::documentsFolder());
}

void initRuntimeTables()
{
    auto& c = engine().core;
    if (c.tablesReady) return;
    c.tablesReady = true;
    c.scratchText = "revokira";
    c.random.seed(engine().platform->timeMs());
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    buildBlendTables();
    c.optionSwitches.fill(1);
    initFonts();
}

int engineMain(RunOptions options)
{
    Engine& e = engine();
    e.options = std::move(options);
    auto& c = e.core;

    // A game folder that is not there is named before anything is tried.
    std::string game;
    if (!e.options.gameFolder.empty()) {
        game = platform::absolutePath(e.options.gameFolder);
        if (!platform::exists(game + "/")) return refuseToStart("no such game folder: " + e.options.gameFolder);
    }

    // 1. Only one start at a time.
    auto started = c.startupLock.acquire(startupLockName);
    if (lockFailed(c.startupLock, started)) return 1;
    if (started != platform::NamedLock::Result::Created) return 0;

    // 2. Paths.
    computeProgramPaths(platform::executablePath(), game);
    c.startDate = localDateFields();

    // 3. One instance per executable.
    auto exeLocked = c.exeLock.acquire(c.instanceName);
    if (lockFailed(c.exeLock, exeLocked)) {
        releaseLocks();
        return 1;
    }
    if (exeLocked != platform::NamedLock::Result::Created) {
        activateRunningInstance();
        releaseLocks();
        return 0;
    }

    // 4.
    c.startupLock.release();
    platform::setCurrentFolder(c.programFolderOnDisk);

    // 5. Appended data.
    detectAppendedData();
    if (!holdsGame(c.programFolderOnDisk))
        return refuseToStart(c.programFolderOnDisk + " holds no game: no kvbin folder and no .kpf pack" +
                             (e.options.gameFolder.empty() ? " (name the game folder with --game DIR)" : ""));

    // 6. Screen saver.
    if (c.screenSaverMode && handleScreenSaverArguments()) {
        releaseLocks();
        return 0;
    }

    // 7.-9.
    if (initEngine() == 0) mainLoop();
    return shutdownEngine();
}

int initEngine()
{
    Engine& e = engine();
    auto& c = e.core;

    // 1. Command arguments: the program name and the first eight.
    for (size_t i = 0; i < c.commandArgs.size(); ++i)
        c.commandArgs[i] = i < e.options.arguments.size() ? platform::utf8ToSjis(e.options.arguments[i]) : std::string();

    // 2. The player's option file and the save folder.
    readEngineOptions();
    readSaveFolderSetting();

    // 3. Processor-specific pixel routines.
    selectPixelFunctions();

    // 4. System values. There is no Windows build number: the code of the
    // newest system.
    c.osCode = 255;
    c.processorCount = platform::usableProcessors();
    platform::DesktopInfo desk = e.platform->desktop();
    c.screenWidth = desk.width;
    c.screenHeight = desk.height;
    c.screenBits = desk.bits;
    c.screenRefresh = desk.refresh < 60 ? -1 : desk.refresh;
    if (c.osCode >= 1 && c.osCode <= 19) {
        messageBox(sjis("エラー"), sjis("Windows95/NT3.5/NT4 では起動できません。"));
        return startFailed();
    }

    // 5. The script key.
    e.script.files.key = deriveScriptKey(scriptKeyText);

    // 6. Start-up options.
    if (handleStartupOptions()) return 1;

    // 7. Compression and image plug-ins.
    loadCodecPlugins();

    // 8. Packs. Saved variables need the block codec, so without it the
    // game does not start.
    if (buildPackDirectory() != 0) return startFailed();
    if (!e.plugins.vezuz.loaded) return startFailed();

    // 9. One instance per folder, unless the data is inside the executable.
    if (!e.resources.appendedData) {
        auto locked = c.folderLock.acquire(c.folderInstanceName);
        if (lockFailed(c.folderLock, locked)) return 1;
        if (locked != platform::NamedLock::Result::Created) {
            activateRunningInstance();
            return 1;
        }
        c.exeLock.release();
    }

    // 10. Compiler link for a development tree: added with it.

    // 11.
    initRuntimeTables();

    // 12. A read-only project folder is noted for the scripts.
    testProjectFolderWritable();

    // 13. Window records and the compiled settings.
    if (createWindowRecords() != 0) return startFailed();
    if (loadEngineSettings() != 0) return startFailed();

    // 15. Window size and picture.
    if (sizeMainWindow() != 0) return startFailed();

    // 16. The main window.
    if (createMainWindow() != 0) {
        messageBox(sjis("エラー"), sjis("ウィンドウが生成できませんでした。"));
        return startFailed();
    }
    e.windows.activation.listen(c.instanceName);

    // 18. The object trees with their default nodes.
    if (createDefaultTrees() != 0 || createDefaultLayerRecords() != 0) return startFailed();

    // 19. The sound device (a game that requires sound does not start
    // without one), and the pads.
    e.sound.soundEnabled = e.settings.soundMode != 0;
    if (e.sound.soundEnabled && initSound() == 0 && e.settings.soundMode == 2) return startFailed();
    initJoysticks();

    // 20.-21. The plug-ins of models: added with their subsystems.


    // 22. The touch library, then the WebP library.
    if (c.osCode >= 80) loadTouchPlugin();
    loadWebpPlugin();

    // 23. The environment report: added with the device renderer.

    // 24. Script data, the error texts first; the command slots are filled
    // with the command table.
    bool loaded = loadErrorTexts() == LoadStatus::Ok && loadCommandTable() == LoadStatus::Ok;
    if (loaded) fillCommandSlots(e.script.slots);
    loaded = loaded && loadProjectHeader() == 0 && loadScriptList() == 0;
    loaded = loaded && loadVariableDeclarations() == 0 && createDeclaredVariables(-1) == 0;
    loaded = loaded && loadLabels() == LoadStatus::Ok && startSystemTask() == 0;
    if (!loaded) {
        requestClose();
        return startFailed();
    }

    // 25. The pixel workers, the sound queue and thread, the channel "ROOT".
    startWorkers(workerCount(c.processorCount, e.persistence.options.workerThreadLimit));
    if (startSound() != 0) return startFailed();

    // 26.
    if (c.frameThreadMode) startFrameThread();

    // 28. Script timers start now.
    uint32_t now = e.platform->timeMs();
    for (auto& t : c.timers) t = ScriptTimer{now, true, 0};
    return 0;
}

}  // namespace kv
