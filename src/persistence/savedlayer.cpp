/*
 * Turns a layer record into its fixed 1680-byte saved state and back. One template, visitState,
 * lists the attributes in order and is run with either StateWriter or StateReader, so both
 * directions share a single layout. Each field keeps a fixed offset whatever the layout version,
 * so reading an older state still steps over the fields it does not fill and finds the later ones
 * in place.
 */
#include "persistence/savedlayer.h"

#include "core/bytes.h"

#include <cstring>
#include <type_traits>

namespace kv {

namespace {

constexpr size_t nameField = 260;  // the longest name the layer command keeps

// Writes each field at the next offset.
struct StateWriter {
    std::vector<uint8_t>& out;
    size_t at = 0;
    // Doubles are stored by their bit pattern and every other type by its size, so each field
    // takes exactly sizeof(T) little-endian bytes.
    template <typename T>
    void field(const T& value, uint32_t /*since*/)
    {
        if constexpr (std::is_same_v<T, double>) {
            uint64_t bits;
            std::memcpy(&bits, &value, 8);
            writeLE64(&out[at], bits);
        } else if constexpr (sizeof(T) == 8) {
            writeLE64(&out[at], static_cast<uint64_t>(value));
        } else if constexpr (sizeof(T) == 4) {
            writeLE32(&out[at], static_cast<uint32_t>(value));
        } else if constexpr (sizeof(T) == 2) {
            writeLE16(&out[at], static_cast<uint16_t>(value));
        } else {
            out[at] = static_cast<uint8_t>(value);
        }
        at += sizeof(T);
    }
    // A name takes a 4-byte length and then a fixed 260-byte area, cut to 260 characters: a
    // 300-character name stores length 260, and the unused rest of the area keeps the buffer's
    // zeros.
    void name(const std::string& text, uint32_t since)
    {
        const size_t n = std::min(text.size(), nameField);
        field(static_cast<uint32_t>(n), since);
        std::memcpy(&out[at], text.data(), n);
        at += nameField;
    }
    bool ok() const { return true; }
};

// Reads the fields a layout version has; newer ones keep their defaults.
struct StateReader {
    std::span<const uint8_t> in;
    uint32_t version;
    size_t at = 0;
    bool damaged = false;
    template <typename T>
    void field(T& value, uint32_t since)
    {
        // The offset moves on before the version test, so a field newer than the state is skipped
        // over and leaves its default, while later fields stay at their fixed offsets.
        const uint8_t* p = &in[at];
        at += sizeof(T);
        if (since > version) return;
        if constexpr (std::is_same_v<T, double>) {
            uint64_t bits = readLE64(p);
            std::memcpy(&value, &bits, 8);
        } else if constexpr (sizeof(T) == 8) {
            value = static_cast<T>(readLE64(p));
        } else if constexpr (sizeof(T) == 4) {
            value = static_cast<T>(readLE32(p));
        } else if constexpr (sizeof(T) == 2) {
            value = static_cast<T>(readLE16(p));
        } else {
            value = static_cast<T>(*p);
        }
    }
    // A stored length above 260 marks the state damaged and leaves the text unchanged; either way
    // the reader steps over the whole 260-byte area.
    void name(std::string& text, uint32_t since)
    {
        uint32_t n = 0;
        field(n, since);
        if (since <= version) {
            if (n > nameField)
                damaged = true;
            else
                text.assign(reinterpret_cast<const char*>(&in[at]), n);
        }
        at += nameField;
    }
};

// The layout, once for both directions. A new attribute goes at the end
// with the layout version that brought it.
template <typename IO, typename Record>
void visitState(IO& io, Record& r, int32_t& width, int32_t& height)
{
    // Writing puts the current layout version at offset 0; reading overwrites this local copy,
    // which nothing uses afterwards. The 4-byte width and height follow at 4 and 8, the offsets
    // layerStateWidthAt and layerStateHeightAt give.
    uint32_t version = layerStateVersion;
    io.field(version, 1);
    io.field(width, 1);
    io.field(height, 1);
    io.field(r.sourceWidth, 1);
    io.field(r.sourceHeight, 1);
    io.field(r.x, 1);
    io.field(r.y, 1);
    io.field(r.xFine, 1);
    io.field(r.yFine, 1);
    io.field(r.scaleX, 1);
    io.field(r.scaleY, 1);
    io.field(r.tagA, 1);
    io.field(r.tagB, 1);
    io.field(r.brightness, 1);
    io.field(r.toneColour, 1);
    io.field(r.secondBrightness, 1);
    io.field(r.secondToneColour, 1);
    io.field(r.opacity, 1);
    io.field(r.maskThreshold, 1);
    io.field(r.maskVague, 1);
    io.field(r.crossFade, 1);
    io.field(r.hasAlpha, 1);
    io.field(r.blendMode, 1);
    io.field(r.visible, 1);
    io.field(r.deviceTexture, 1);
    io.field(r.deviceByte, 1);
    io.field(r.deviceFlag, 1);
    io.field(r.yaw, 1);
    io.field(r.pitch, 1);
    io.field(r.roll, 1);
    // Each device value is its own field, in array order.
    for (auto& v : r.deviceValues) io.field(v, 1);
    io.field(r.textureParameter, 1);
    io.name(r.maskLayerName, 1);
    io.name(r.deviceText, 1);
}

}  // namespace

std::vector<uint8_t> encodeLayerState(const LayerRecord& r)
{
    // The zero fill leaves every byte after the last field, and the unused part of each name area,
    // at zero.
    std::vector<uint8_t> out(layerStateSize, 0);
    StateWriter w{out};
    // A record without pixels is saved as 0 x 0.
    int32_t width = r.image.empty() ? 0 : r.image.width();
    int32_t height = r.image.empty() ? 0 : r.image.height();
    visitState(w, r, width, height);
    return out;
}

LayerStateCheck decodeLayerState(std::span<const uint8_t> state, LayerRecord& r)
{
    // Only a state of exactly 1680 bytes is read.
    if (state.size() != layerStateSize) return LayerStateCheck::Damaged;
    const uint32_t version = readLE32(state.data());
    // The version at offset 0 is checked before any field is read, so version 0, or one newer than
    // this engine knows, is refused with the record untouched.
    if (version < 1 || version > layerStateVersion) return LayerStateCheck::Version;
    StateReader reader{state, version};
    int32_t width = 0, height = 0;
    visitState(reader, r, width, height);
    // The saved pixel size goes into the record's width and height fields.
    r.width = width;
    r.height = height;
    // A damaged name still leaves every other field filled; the caller learns of it from the
    // Damaged result.
    return reader.damaged ? LayerStateCheck::Damaged : LayerStateCheck::Ok;
}

}  // namespace kv
