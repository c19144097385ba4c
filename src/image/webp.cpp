// WebP pictures through the WebP plug-in.
#include "image/webp.h"

#include "core/engine.h"

#include <cstring>

namespace kv {

// Returns false without calling the plug-in when it is not available; success means the plug-in
// returned 0.
bool decodeWebpInto(ImageBytes stream, uint8_t* destination, int32_t width, int32_t height)
{
    const PluginState& p = engine().plugins;
    return p.webpAvailable &&
           p.webpDecode(stream.data(), destination, static_cast<uint32_t>(stream.size()), width, height) == 0;
}

// Checks run in order: plug-in present, "RIFF" at byte 0 and "WEBP" at byte 8, the plug-in's size
// read, a positive size, then the maxImageWidth limit on both sides. Only then is the picture
// allocated and decoded, and it is always marked as having alpha.
int decodeWebp(ImageBytes file, std::string_view name, DecodedImage& out)
{
    const PluginState& p = engine().plugins;
    if (!p.webpAvailable) {
        messageBox("", sjis("WebP の読込に対応していません。"));
        return -1;
    }
    int32_t width = 0, height = 0;
    bool riff = file.size() >= 12 && std::memcmp(file.data(), "RIFF", 4) == 0 &&
                std::memcmp(file.data() + 8, "WEBP", 4) == 0;
    if (!riff || p.webpInfo(file.data(), static_cast<uint32_t>(file.size()), &width, &height) != 0 || width < 1 ||
        height < 1) {
        messageBox("", fileCheckError);
        return -1;
    }
    if (width > maxImageWidth || height > maxImageWidth) {
        reportError(100091, 0, name);
        return -1;
    }
    DecodedImage decoded;
    if (!allocImage(decoded.image, width, height, false, name)) return -1;
    // Animations and damaged streams are refused here.
    if (!decodeWebpInto(file, reinterpret_cast<uint8_t*>(decoded.image.pixels()), width, height)) {
        messageBox("", fileCheckError);
        return -1;
    }
    decoded.hasAlpha = true;
    out = std::move(decoded);
    return 0;
}

}  // namespace kv
