// The engine's own picture format, .kcg: a 56-byte header, then the BGRA
// pixels in two parts that were packed separately, so that two workers can
// unpack them at once.
#include "core/bytes.h"
#include "compose/workers.h"
#include "core/engine.h"
#include "image/decoders.h"
#include "image/kcgformat.h"
#include "image/webp.h"

#include <cstring>
#include <string>

namespace kv {

namespace {

// Unpacks one part into exactly destination.size() bytes. A part is whole
// rows when it is a WebP stream.
bool unpackPart(uint32_t method, ImageBytes packed, std::span<uint8_t> destination, int32_t width)
{
    if (destination.empty()) return true;
    const PluginState& p = engine().plugins;
    const auto capacity = static_cast<uint32_t>(destination.size());
    uint32_t length = capacity;
    const auto packedLength = static_cast<uint32_t>(packed.size());
    switch (method) {
    case kcg::Zlib:
        return p.zlibUncompress && p.zlibUncompress(destination.data(), &length, packed.data(), packedLength) == 0 &&
               length == capacity;
    case kcg::Snappy:
        return p.blockUncompress && p.blockUncompress(packed.data(), packedLength, destination.data(), &length) == 0 &&
               length == capacity;
    case kcg::Webp: {
        size_t rowBytes = static_cast<size_t>(width) * 4;
        return destination.size() % rowBytes == 0 &&
               decodeWebpInto(packed, destination.data(), width, static_cast<int32_t>(destination.size() / rowBytes));
    }
    default: return false;
    }
}

}  // namespace

int decodeKcg(ImageBytes file, std::string_view name, DecodedImage& out)
{
    if (file.size() < kcg::headerSize || std::memcmp(file.data(), kcg::magic, 4) != 0) {
        messageBox("", fileCheckError);
        return -1;
    }
    const uint8_t* h = file.data();
    auto width = static_cast<int32_t>(readLE32(h + kcg::widthAt));
    auto height = static_cast<int32_t>(readLE32(h + kcg::heightAt));
    if (width <= 0 || height <= 0 || width > maxImageWidth || height > maxImageWidth) {
        reportError(100091, 0, name);
        return -1;
    }
    const uint32_t method = readLE32(h + kcg::methodAt);
    const uint64_t unpacked[2] = {readLE32(h + kcg::unpackedAt[0]), readLE32(h + kcg::unpackedAt[1])};
    const uint64_t packed[2] = {readLE32(h + kcg::packedAt[0]), readLE32(h + kcg::packedAt[1])};
    const uint64_t imageBytes = uint64_t{4} * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const uint64_t dataBytes = method == kcg::Stored ? imageBytes : packed[0] + packed[1];
    if (method > kcg::Webp || unpacked[0] + unpacked[1] != imageBytes || file.size() - kcg::headerSize < dataBytes) {
        messageBox("", fileCheckError);
        return -1;
    }

    DecodedImage decoded;
    if (!allocImage(decoded.image, width, height, false, name)) return -1;
    auto* pixels = reinterpret_cast<uint8_t*>(decoded.image.pixels());
    ImageBytes data = file.subspan(kcg::headerSize);
    if (method == kcg::Stored) {
        std::memcpy(pixels, data.data(), imageBytes);
    } else {
        // The two parts are unpacked at once when the pool has two workers
        // (job kinds 1000 stored, 1001 zlib, 1002 Snappy, 1003 WebP: the
        // stored method is copied above).
        const std::span<uint8_t> destination[2] = {{pixels, unpacked[0]}, {pixels + unpacked[0], unpacked[1]}};
        const ImageBytes source[2] = {data.subspan(0, packed[0]), data.subspan(packed[0], packed[1])};
        bool unpackedPart[2] = {false, false};
        auto unpack = [&](int part) {
            return [&, part] { unpackedPart[part] = unpackPart(method, source[part], destination[part], width); };
        };
        runTwoJobs(imageBytes / 4, unpack(0), unpack(1));
        for (int part = 0; part < 2; ++part)
            if (!unpackedPart[part]) {
                messageBox(systemDefaultCaption, "Uncompress Status Error " + std::to_string(part + 1) + ".");
                return -1;
            }
    }
    decoded.hasAlpha = true;
    out = std::move(decoded);
    return 0;
}

}  // namespace kv
