/*
 * Loads the compiled settings file through the data-file loader and checks the game size and the
 * title length. It then spreads the values over the engine settings, window 0's record, the
 * frame-thread flag and the loose-file switches. It returns 0 on success, 1 for values it reports
 * as invalid, and -1 when the file cannot be had or is too short. A 0x0 game size takes the
 * desktop size, so e.core.screenWidth and screenHeight must already be set.
 */
#include "core/settings.h"

#include <algorithm>

#include "core/bytes.h"
#include "core/engine.h"

namespace kv {

namespace {
constexpr const char* settingsFileName = "kvbin\\kvcfg.kbn";
}

int textureSizeFor(int dimension)
{
    // For example, 800 gives 1024, 2048 gives 2048, and 2049 or 9000 give 4096.
    for (int size : {256, 512, 1024, 2048})
        if (dimension <= size) return size;
    return 4096;
}

int loadEngineSettings()
{
    namespace L = settingsLayout;
    Engine& e = engine();
    // Searched packs first: the loose-file switches are still clear here.
    FileRequest request;
    // A failed load returns -1 without a report here.
    if (loadDataFile(request, settingsFileName) != 0) return -1;

    const std::vector<uint8_t>& d = request.data;
    // A file too short for its fixed fields or its title cannot be read.
    if (d.size() < L::title || d.size() < L::title + readLE16(d.data() + L::titleLength)) {
        reportError(104010, 1, settingsFileName);
        return -1;
    }
    // The length check guarantees at least 78 bytes, so every fixed field up to offset 68 can be
    // read.
    auto field = [&](size_t offset) { return readLE32(d.data() + offset); };

    auto width = static_cast<int32_t>(field(L::gameWidth));
    auto height = static_cast<int32_t>(field(L::gameHeight));
    if (width == 0 && height == 0) {
        width = e.core.screenWidth;
        height = e.core.screenHeight;
    } else if (width < 128 || width > 8192 || height < 16 || height > 8192) {
        reportError(901020, 1);
        return 1;
    }

    // Only 7 and 2 bytes are copied into arrays of 8 and 4, so the remaining entries keep their
    // earlier values.
    std::copy_n(d.begin() + L::imageExtensionOrder, 7, e.settings.imageExtensionOrder.begin());
    std::copy_n(d.begin() + L::soundExtensionOrder, 2, e.settings.soundExtensionOrder.begin());

    size_t titleLength = readLE16(d.data() + L::titleLength);
    if (titleLength > L::maxTitle) {
        reportError(901000, 1);
        return 1;
    }
    std::string title(d.begin() + L::title, d.begin() + static_cast<std::ptrdiff_t>(L::title + titleLength));
    // The title ends at its first NUL, as a C string would.
    title.resize(std::min(title.size(), title.find('\0')));

    WindowRecord& w0 = e.windows.windows[0];
    w0.width = width;
    w0.height = height;
    w0.showMode = static_cast<uint8_t>(field(L::showMode));
    // An empty title becomes a single space.
    w0.title = title.empty() ? " " : title;

    uint32_t frameThread = field(L::frameThreadMode);
    if (frameThread > 1) {
        reportError(901020, 1);
        return 1;
    }
    // Each of these fields is stored as 32 bits but only its low byte is kept: 0x100 reads as 0.
    e.core.frameThreadMode = frameThread == 1;
    e.settings.debugMode = static_cast<uint8_t>(field(L::debugMode));
    e.settings.soundMode = static_cast<uint8_t>(field(L::soundMode));
    e.settings.resizable = static_cast<uint8_t>(field(L::resizable));
    e.settings.framed = static_cast<uint8_t>(field(L::framed));
    e.settings.reserved60 = static_cast<uint8_t>(field(L::reserved60));
    e.resources.looseFilesFirst = static_cast<uint8_t>(field(L::looseFilesFirst)) != 0;
    e.resources.looseFilesFirstWhenPacked = static_cast<uint8_t>(field(L::looseFilesFirstWhenPacked)) != 0;
    w0.resizable = e.settings.resizable != 0;
    w0.framed = e.settings.framed != 0;

    // For a 1280x720 game the texture is 2048x1024.
    e.settings.textureWidth = textureSizeFor(width);
    e.settings.textureHeight = textureSizeFor(height);
    return 0;
}

}  // namespace kv
