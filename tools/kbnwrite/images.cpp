/*
 * Builds BMP and GIF files in memory from a spec. writeBmp first works out the layout (header,
 * optional bit masks, palette, gap, padded rows) and then fills the header fields, using each set
 * override in place of the derived value. writeGif writes the screen descriptor, an optional
 * global table and a comment. Then, for each frame, it writes an optional graphic control
 * extension, the image descriptor, an optional local table, the minimum code size and the code
 * data in sub-blocks. encodeLzw feeds CodeWriter, which widens codes the way a decoder does, and
 * storedOrder reorders interlaced rows before encoding.
 */
#include "images.h"

#include "core/bytes.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace kv::tools {

namespace {

void append16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

std::vector<uint8_t> writeBmp(const BmpSpec& spec)
{
    const size_t width = static_cast<size_t>(spec.width), height = static_cast<size_t>(spec.height);
    if (spec.pixels.size() != width * height) throw std::invalid_argument("BMP pixels do not match the size");
    // Rows are padded to a multiple of 4 bytes: width 3 at 24 bits is 72 bits, (72 + 31) / 32 * 4
    // = 12 bytes.
    const size_t rowBytes = (width * spec.depth + 31) / 32 * 4;
    // The 14-byte file header, plus an info header of infoSize bytes clamped to 40..124.
    const size_t header = 14 + std::clamp<size_t>(spec.infoSize, 40, 124);
    // With bit fields and an info header shorter than 52 bytes, 12 extra bytes come before the
    // palette.
    const size_t masks = spec.compression == 3 && spec.infoSize < 52 ? 12 : 0;
    const size_t paletteStart = header + masks;
    const size_t offset = paletteStart + spec.palette.size() * 4 + spec.gap;
    // Zero-filled, so padding, the gap and every field not written below stay zero.
    std::vector<uint8_t> out(offset + rowBytes * height, 0);
    uint8_t* p = out.data();
    for (size_t i = 0; i < 2 && i < spec.magic.size(); ++i) p[i] = static_cast<uint8_t>(spec.magic[i]);
    writeLE32(p + 2, static_cast<uint32_t>(out.size()));
    // The stored offset can differ from where the rows are actually written, which is `offset`.
    writeLE32(p + 10, spec.dataOffset.value_or(static_cast<uint32_t>(offset)));
    writeLE32(p + 14, spec.infoSize);
    writeLE32(p + 18, static_cast<uint32_t>(spec.storedWidth.value_or(spec.width)));
    writeLE32(p + 22, static_cast<uint32_t>(spec.storedHeight.value_or(spec.height)));
    // The plane count is always 1.
    writeLE16(p + 26, 1);
    writeLE16(p + 28, spec.depth);
    writeLE32(p + 30, spec.compression);
    writeLE32(p + 34, static_cast<uint32_t>(rowBytes * height));
    // The resolution fields at 38 and 42 and the important-colour count at 50 stay zero.
    writeLE32(p + 46, spec.coloursUsed.value_or(static_cast<uint32_t>(spec.palette.size())));
    if (spec.compression == 3)
        for (int i = 0; i < 3; ++i) writeLE32(p + 54 + 4 * i, spec.masks[i]);
    for (size_t i = 0; i < spec.palette.size(); ++i) writeLE32(p + paletteStart + 4 * i, spec.palette[i]);

    for (size_t y = 0; y < height; ++y) {
        // Stored bottom-up: spec row 0 goes to the last file row.
        uint8_t* row = p + offset + (height - 1 - y) * rowBytes;
        const uint32_t* src = spec.pixels.data() + y * width;
        for (size_t x = 0; x < width; ++x) {
            const uint32_t v = src[x];
            if (spec.depth == 24) {
                // 0xRRGGBB is stored as the bytes B, G, R.
                row[x * 3] = static_cast<uint8_t>(v);
                row[x * 3 + 1] = static_cast<uint8_t>(v >> 8);
                row[x * 3 + 2] = static_cast<uint8_t>(v >> 16);
            } else if (spec.depth == 32) {
                writeLE32(row + x * 4, v);
            } else if (spec.depth > 0 && spec.depth < 8 && 8 % spec.depth == 0) {
                // Packed from the high bits of each byte.
                const size_t bit = x * spec.depth;
                // At depth 4, x = 0 gives bit 0 and shift 4 (the high nibble), and x = 1 gives bit
                // 4 and shift 0. At depth 1, x = 3 gives shift 4.
                const unsigned shift = 8 - spec.depth - static_cast<unsigned>(bit % 8);
                // OR-ed in because several pixels share a byte; the value is masked to `depth`
                // bits first.
                row[bit / 8] |= static_cast<uint8_t>((v & ((1u << spec.depth) - 1)) << shift);
            } else if (spec.depth == 8) {
                row[x] = static_cast<uint8_t>(v);
            }  // other depths: the rows stay zero
        }
    }
    return out;
}

namespace {

// The bits of a table holding at least `count` colours (at least 1).
unsigned tableBits(size_t count)
{
    // 5 colours give 3 bits (8 entries); 0, 1 or 2 colours give 1 bit.
    unsigned bits = 1;
    while ((size_t{1} << bits) < count) ++bits;
    return bits;
}

// A colour table padded to a power of 2; returns its size field.
uint8_t appendColourTable(std::vector<uint8_t>& out, const std::vector<uint32_t>& palette)
{
    const unsigned bits = tableBits(palette.size());
    for (size_t i = 0; i < (size_t{1} << bits); ++i) {
        // Entries past the palette are black, and each entry is written R, G, B. A 5-colour
        // palette writes 8 entries and returns 2.
        const uint32_t rgb = i < palette.size() ? palette[i] : 0;
        out.push_back(static_cast<uint8_t>(rgb >> 16));
        out.push_back(static_cast<uint8_t>(rgb >> 8));
        out.push_back(static_cast<uint8_t>(rgb));
    }
    return static_cast<uint8_t>(bits - 1);
}

void appendSubBlocks(std::vector<uint8_t>& out, const std::vector<uint8_t>& data)
{
    // Each sub-block has a length byte and at most 255 bytes: 300 bytes become 255 + 45, then the
    // 0 terminator. Empty data writes only the terminator.
    for (size_t i = 0; i < data.size(); i += 255) {
        const size_t n = std::min<size_t>(255, data.size() - i);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
                   data.begin() + static_cast<std::ptrdiff_t>(i + n));
    }
    out.push_back(0);
}

// Packs codes least significant bit first with the width a decoder reads
// them at: it adds an entry for every code after the first since a clear
// code, up to 4096, and widens once the next entry needs another bit.
class CodeWriter {
public:
    explicit CodeWriter(unsigned minCodeSize) : min_(minCodeSize) { reset(); }
    unsigned clearCode() const { return 1u << min_; }
    void put(unsigned code)
    {
        // At most 7 bits are left over plus a 12-bit code, so the 64-bit buffer cannot overflow.
        bits_ |= static_cast<uint64_t>(code) << count_;
        count_ += width_;
        while (count_ >= 8) {
            bytes_.push_back(static_cast<uint8_t>(bits_));
            bits_ >>= 8;
            count_ -= 8;
        }
        // The clear code is written at the old width, and then the width and next entry restart.
        if (code == clearCode()) {
            reset();
            return;
        }
        // The first code after a clear adds no entry. With minimum size 2 (clear 4, next 6, width
        // 3), the second code makes next 7 and the third makes it 8, so from the fourth code on,
        // codes are 4 bits wide.
        if (started_ && next_ < 4096) ++next_;
        started_ = true;
        if (next_ >= (1u << width_) && width_ < 12) ++width_;
    }
    std::vector<uint8_t> finish()
    {
        // Flushes a partial last byte. The bytes are moved out, so a second call returns nothing.
        if (count_ > 0) bytes_.push_back(static_cast<uint8_t>(bits_));
        return std::move(bytes_);
    }

private:
    void reset()
    {
        width_ = min_ + 1;
        next_ = clearCode() + 2;
        started_ = false;
    }
    unsigned min_, width_ = 0, next_ = 0;
    bool started_ = false;
    uint64_t bits_ = 0;
    unsigned count_ = 0;
    std::vector<uint8_t> bytes_;
};

// Plain LZW over the indices: a clear code first, another whenever the
// table fills (unless the table is left full), the end code last.
std::vector<uint8_t> encodeLzw(const std::vector<uint8_t>& indices, unsigned minCodeSize, bool deferClear)
{
    CodeWriter out(minCodeSize);
    const unsigned clear = out.clearCode();
    // current is below 4096 and k below 256, so the key fits in 32 bits.
    std::unordered_map<uint32_t, uint16_t> table;  // (string code << 8 | index) -> code
    unsigned next = clear + 2;
    out.put(clear);
    // -1 means no string yet; empty input writes only the clear and end codes.
    int current = -1;
    for (uint8_t k : indices) {
        // Indices must be below the clear code: with minimum size 2, only 0 to 3 are accepted.
        if (k >= clear) throw std::invalid_argument("GIF index above the code size");
        if (current < 0) {
            current = k;
            continue;
        }
        const uint32_t key = static_cast<uint32_t>(current) << 8 | k;
        if (auto it = table.find(key); it != table.end()) {
            current = it->second;
            continue;
        }
        out.put(static_cast<unsigned>(current));
        if (next < 4096) {
            table.emplace(key, static_cast<uint16_t>(next++));
        }
        // The clear goes right after the code that filled the table. With deferClear, next stays
        // at 4096 and no entries are added from then on.
        if (next == 4096 && !deferClear) {
            out.put(clear);
            table.clear();
            next = clear + 2;
        }
        current = k;
    }
    if (current >= 0) out.put(static_cast<unsigned>(current));
    // The end code is clear + 1.
    out.put(clear + 1);
    return out.finish();
}

// The order rows are stored in: interlaced files hold every eighth row from
// 0, every eighth from 4, every fourth from 2, then every second from 1.
std::vector<uint8_t> storedOrder(const GifFrame& frame)
{
    if (!frame.interlaced) return frame.indices;
    std::vector<uint8_t> out;
    out.reserve(frame.indices.size());
    const unsigned start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    // Height 10 stores rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    for (int pass = 0; pass < 4; ++pass)
        for (size_t y = start[pass]; y < frame.height; y += step[pass])
            out.insert(out.end(), frame.indices.begin() + static_cast<std::ptrdiff_t>(y * frame.width),
                       frame.indices.begin() + static_cast<std::ptrdiff_t>((y + 1) * frame.width));
    return out;
}

}  // namespace

std::vector<uint8_t> writeGif(const GifSpec& spec)
{
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    append16(out, spec.screenWidth);
    append16(out, spec.screenHeight);
    const size_t flagsAt = out.size();
    out.insert(out.end(), {0, 0, 0});
    // A global table with 8 bits of colour resolution.
    if (!spec.globalPalette.empty())
        out[flagsAt] = static_cast<uint8_t>(0x80 | 0x70 | appendColourTable(out, spec.globalPalette));
    if (!spec.comment.empty()) {
        // 0x21 0xFE starts a comment extension.
        out.insert(out.end(), {0x21, 0xFE});
        appendSubBlocks(out, std::vector<uint8_t>(spec.comment.begin(), spec.comment.end()));
    }
    for (const GifFrame& frame : spec.frames) {
        if (!frame.rawCodes && frame.indices.size() != static_cast<size_t>(frame.width) * frame.height)
            throw std::invalid_argument("GIF frame indices do not match its size");
        // A graphic control extension: block size 4, flags 1 (transparency on), a delay of 10
        // (little-endian), the transparent index and the terminator.
        if (frame.transparent) out.insert(out.end(), {0x21, 0xF9, 4, 1, 10, 0, *frame.transparent, 0});
        // 0x2C starts an image descriptor.
        out.push_back(0x2C);
        append16(out, frame.left);
        append16(out, frame.top);
        append16(out, frame.width);
        append16(out, frame.height);
        const size_t descriptorFlags = out.size();
        // 0x40 marks an interlaced frame.
        out.push_back(frame.interlaced ? 0x40 : 0);
        if (!frame.localPalette.empty()) out[descriptorFlags] |= 0x80 | appendColourTable(out, frame.localPalette);
        const std::vector<uint32_t>& palette = frame.localPalette.empty() ? spec.globalPalette : frame.localPalette;
        // A 2-colour palette gives tableBits 1, raised to 2; 16 colours give 4.
        const unsigned minCodeSize = frame.minCodeSize ? frame.minCodeSize : std::max(2u, tableBits(palette.size()));
        out.push_back(static_cast<uint8_t>(minCodeSize));
        std::vector<uint8_t> data;
        if (frame.rawCodes) {
            CodeWriter codes(minCodeSize);
            // Raw codes go through unchanged; a clear code among them resets the width as in a
            // decoder.
            for (uint16_t c : *frame.rawCodes) codes.put(c);
            data = codes.finish();
        } else {
            data = encodeLzw(storedOrder(frame), minCodeSize, frame.deferClear);
        }
        appendSubBlocks(out, data);
    }
    // 0x3B is the trailer.
    out.push_back(0x3B);
    return out;
}

}  // namespace kv::tools
