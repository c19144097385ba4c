// PNG pictures through the PNG plug-in: PRELOAD reads the file and keeps
// the picture, LOAD copies it into our block, END lets it go.
#include "core/engine.h"
#include "image/decoders.h"

#include <string>

namespace kv {

int decodePng(ImageBytes file, std::string_view name, DecodedImage& out)
{
    const PluginState& p = engine().plugins;
    // Without every entry no picture can be read, and none is called.
    if (!p.pngPreload || !p.pngLoad || !p.pngEnd) {
        reportError(100200, 0, name);
        return -1;
    }
    const std::string fileName(name);
    int32_t width = 0, height = 0, noAlpha = 1;
    int32_t result = p.pngPreload(fileName.c_str(), file.data(), static_cast<uint32_t>(file.size()), &width, &height,
                                  &noAlpha);
    if (result != ZUDAD_OK) {
        reportError(result == ZUDAD_TOO_LARGE ? 100091 : 100200, 0, name);
        return -1;
    }
    // The plug-in holds the picture from here until END, whatever happens.
    struct EndCall {
        ZUDAD_EndFn end;
        ~EndCall() { end(); }
    } endCall{p.pngEnd};

    if (width > maxImageWidth || height > maxImageWidth) {
        reportError(100091, 0, name);
        return -1;
    }
    if (width < 1 || height < 1) {
        reportError(100200, 0, name);
        return -1;
    }
    DecodedImage decoded;
    if (!allocImage(decoded.image, width, height, false, name)) return -1;
    if (p.pngLoad(reinterpret_cast<uint8_t*>(decoded.image.pixels()), height, width * 4) != ZUDAD_OK) {
        reportError(100200, 0, name);
        return -1;
    }
    decoded.hasAlpha = noAlpha == 0;
    out = std::move(decoded);
    return 0;
}

}  // namespace kv
